// The record of actions, the window's side: the panel below the table, an
// entry for every write the user confirms, its outcome from the reply, and
// its check against the tracker lists that follow.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activitypanel.h"
#include "activityrecord.h"
#include "serviceclient.h"
#include "statusnotes.h"
#include "transferguard.h"

#include <QMenu>
#include <QMenuBar>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardItemModel>
#include <QStatusBar>

using namespace ventorix;

namespace {

// The reply property that names the entry of a write.
const char entryProperty[] = "ventorixActivityEntry";
// The settings key of the docks' size and place.
const QLatin1String windowStateKey("windowState");
constexpr int activityMessageMs = 30000;

} // namespace

void MainWindow::setUpActivity()
{
    activity = new ActivityRecord(this);
    activityPanel = new ActivityPanel(activity, this);
    addDockWidget(Qt::BottomDockWidgetArea, activityPanel);
    // The panel's own action, in a menu of the window's, opens it again
    // once it is closed.
    QMenu* view = ui->menuBar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    QAction* toggle = activityPanel->toggleViewAction();
    toggle->setObjectName(QStringLiteral("showActivity"));
    view->addAction(toggle);
    restoreState(settings->value(windowStateKey).toByteArray());

    // Until the logout: the record is this account's.
    connect(activity, &ActivityRecord::problem, this,
        [this](const QString& text) { statusNotes->setNote(StatusNotes::Record, text); });
    connect(activity, &ActivityRecord::reset, this,
        [this]() { statusNotes->clearNote(StatusNotes::Record); });
    connect(activityPanel, &ActivityPanel::saveFailed, this,
        [this](const QString& text) { tellActionFailed(text); });
}

void MainWindow::saveActivityState()
{
    // The docks' size and place, as the user left them, for the next start.
    settings->setValue(windowStateKey, saveState());
}

ActivityEntry MainWindow::draftEntry(int kind, const QStringList& serials) const
{
    ActivityEntry entry;
    entry.kind = ActivityEntry::Kind(kind);
    entry.account = activity->account();
    entry.group = ui->groupComboBox->currentText();
    entry.serials = serials;
    entry.balanceBefore = ui->accountBalance->text();
    return entry;
}

QString MainWindow::recordConfirmed(ActivityEntry entry, bool inSession, bool asAsked)
{
    if (!inSession || !asAsked) {
        entry.outcome = ActivityEntry::NotSent;
        entry.why = !inSession ? tr("The session ended while the question was open")
                               : tr("The table changed while the question was open");
        activity->add(std::move(entry));
        return QString();
    }
    // What stood under the trackers on the activation's day: a row of that
    // day seen afterwards is a new one only if it was not among them.
    ActivitySnapshot before;
    if (entry.kind == ActivityEntry::Activation) {
        const int rows = trackerModel->rowCount();
        for (int row = 0; row < rows; ++row) {
            const QStandardItem* tracker = trackerModel->item(row, 0);
            if (!tracker || tracker->checkState() != Qt::Checked || !tracker->hasChildren())
                continue;
            for (int child = 0; child < tracker->rowCount(); ++child) {
                const QStandardItem* activation = tracker->child(child, 0);
                if (activation && activation->text().startsWith(entry.start))
                    before[tracker->text()].insert(activation->data(activationIdRole).toInt());
            }
        }
    }
    return activity->add(std::move(entry), before);
}

void MainWindow::recordSent(const QString& entry, QNetworkReply* reply)
{
    if (reply && !entry.isEmpty())
        reply->setProperty(entryProperty, entry);
}

void MainWindow::recordJudged(QNetworkReply* reply, const ExchangeResult& result)
{
    const QString entry = reply ? reply->property(entryProperty).toString() : QString();
    if (entry.isEmpty())
        return;
    const TransferGuard* guard = TransferGuard::of(reply);
    const bool unsent = guard && guard->delivery() == Delivery::Unsent;
    activity->update(entry, [&](ActivityEntry* e) { settleActivity(e, result, unsent); });
}

void MainWindow::recordTrackerList(const QString& group, const TrackerList& list, bool loaded)
{
    const QStringList settled = activity->listArrived(group, list, loaded);
    if (!settled.isEmpty())
        ui->statusBar->showMessage(settled.join(QStringLiteral("  ")), activityMessageMs);
}
