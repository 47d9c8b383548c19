// The record of actions, the window's side: the panel below the table, an
// entry for every write the user confirms, its outcome from the reply, and
// its check against the tracker lists that follow.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activitypanel.h"
#include "activityrecord.h"
#include "serviceclient.h"
#include "transferguard.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkReply>
#include <QSettings>
#include <QStatusBar>

using namespace ventorix;

namespace {

// The settings key of the docks' size and place.
const QLatin1String windowStateKey("windowState");

} // namespace

void MainWindow::setUpActivity()
{
    activity = new ActivityRecord(this);
    activityPanel = new ActivityPanel(activity, this);
    addDockWidget(Qt::BottomDockWidgetArea, activityPanel);
    // Closed until the user first opens it: open, it takes half the table's
    // height in a window of the form's size. From then on it is where the
    // user left it.
    activityPanel->hide();
    // The panel's own action, in a menu of the window's, opens it again
    // once it is closed.
    QMenu* view = ui->menuBar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    QAction* toggle = activityPanel->toggleViewAction();
    toggle->setObjectName(QStringLiteral("showActivity"));
    view->addAction(toggle);
    restoreState(settings->value(windowStateKey).toByteArray());

    // Beside the notes, and not covered by a passing message: what the
    // table showed of an uncertain write is what the user waits for.
    auto* note = new QLabel(ui->statusBar);
    note->setObjectName(QStringLiteral("activityNote"));
    note->setTextFormat(Qt::PlainText);
    ui->statusBar->addPermanentWidget(note);
    connect(activity, &ActivityRecord::noticeChanged, note, [note](const QString& text) {
        note->setText(text);
        note->setToolTip(plainToolTip(text));
    });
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
    return activity->add(std::move(entry));
}

void MainWindow::recordJudged(const ServiceAnswer& answer)
{
    const QString& entry = answer.record.activityEntry;
    if (entry.isEmpty())
        return;
    const TransferGuard* guard = TransferGuard::of(answer.reply);
    const bool unsent = guard && guard->delivery() == Delivery::Unsent;
    activity->update(entry, [&](ActivityEntry* e) { settleActivity(e, answer.result, unsent); });
}

void MainWindow::recordTrackerList(
    const QString& group, TrackerList&& list, bool loaded, bool lookFollows)
{
    activity->listArrived(group, std::move(list), loaded, lookFollows);
}
