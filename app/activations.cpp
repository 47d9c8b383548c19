// Activation management: scheduling activations, changing profiles, removing
// a pending activation, the completion shared by them, and the day count.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activityrecord.h"
#include "serviceclient.h"
#include "trackermodel.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkReply>

using namespace ventorix;

void MainWindow::onActivateButton(bool)
{
    if (trackerModel->rowCount() == 0)
        return;
    // What the question names is what is sent, or nothing.
    const QStringList serials = table()->tickedSerials();
    const int count = int(serials.size());
    if (count == 0)
        return;

    const QString start = ui->calendarWidget->selectedDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString days = ui->weeksSpinBox->text();
    const quint64 session = networkManager->sessionId();
    const quint64 loads = tableLoads;
    ActivityEntry entry = draftEntry(ActivityEntry::Activation, serials);
    entry.start = start;
    entry.days = days.toInt();
    enterModal();
    const QMessageBox::StandardButton answer = QMessageBox::question(this, tr("Activate ?"),
        tr("You are about to activate %1 trackers.\n Starting %2 and during %3 days. Are you sure?")
            .arg(count)
            .arg(start)
            .arg(days.toInt()),
        QMessageBox::Yes | QMessageBox::No);
    leaveModal();
    // The question ran an event loop in which replies may have rebuilt the
    // rows or ticks may have changed.
    if (answer != QMessageBox::Yes)
        return;
    const bool inSession = stillInSession(session, "activation");
    const bool asAsked = inSession && stillAsAsked(loads, serials, "activation");
    const QString recorded = recordConfirmed(std::move(entry), inSession, asAsked);
    if (!inSession || !asAsked)
        return;

    const QByteArray document = activationDocument(serials, start, days);
    // As qInfo() << document writes it; a large group's document is not
    // formatted when the line would be dropped anyway.
    if (QLoggingCategory::defaultCategory()->isInfoEnabled())
        qInfo("%s", debugQuoted(document).constData());

    RequestRecord told;
    told.failedText = count == 1 ? tr("The activation of 1 tracker failed: %1")
                                 : tr("The activation of %1 trackers failed: %2").arg(count);
    describeWrite(&told,
        count == 1 ? tr("the activation of 1 tracker may have been carried out")
                   : tr("the activation of %1 trackers may have been carried out").arg(count));
    told.activityEntry = recorded;
    ui->progressBar->show();
    // Queued: a reply may finish inside its abort(), and Qt frees its
    // connection only after that returns.
    sendRequest(Request::Activation, { QString::fromUtf8(document) }, SLOT(onDoneActivations()),
        Qt::QueuedConnection, told);
}

void MainWindow::setProfileButton(bool)
{
    const QObject* button = sender();
    if (!button)
        return;
    const bool normal = button->objectName() == QLatin1String("normalProfile");
    const QString extend = normal ? QStringLiteral("N") : QStringLiteral("Y");
    const QString profile = normal ? QStringLiteral("normal") : QStringLiteral("extended");

    const QStringList serials = table()->tickedSerials();
    const int count = int(serials.size());
    if (count == 0)
        return;
    const quint64 session = networkManager->sessionId();
    const quint64 loads = tableLoads;
    const ActivityEntry entry = draftEntry(
        normal ? ActivityEntry::NormalProfile : ActivityEntry::ExtendedProfile, serials);
    enterModal();
    const QMessageBox::StandardButton answer = QMessageBox::question(this, tr("Activate ?"),
        tr("You are about to set %2 profile on %1 trackers.\n Are you sure?")
            .arg(count)
            .arg(profile),
        QMessageBox::Yes | QMessageBox::No);
    leaveModal();
    if (answer != QMessageBox::Yes)
        return;
    const bool inSession = stillInSession(session, "profile change");
    const bool asAsked = inSession && stillAsAsked(loads, serials, "profile change");
    const QString recorded = recordConfirmed(entry, inSession, asAsked);
    if (!inSession || !asAsked)
        return;

    const QByteArray document = profileDocument(serials);
    RequestRecord told;
    told.failedText = count == 1
        ? tr("The change to the %1 profile of 1 tracker failed: %2").arg(profile)
        : tr("The change to the %1 profile of %2 trackers failed: %3").arg(profile).arg(count);
    describeWrite(&told,
        count == 1
            ? tr("the change to the %1 profile of 1 tracker may have been carried out").arg(profile)
            : tr("the change to the %1 profile of %2 trackers may have been carried out")
                  .arg(profile)
                  .arg(count));
    told.activityEntry = recorded;
    ui->progressBar->show();
    sendRequest(Request::Profile, { extend, QString::fromUtf8(document) },
        SLOT(onDoneActivations()), Qt::QueuedConnection, told);
}

void MainWindow::onTrackerContextMenuRequested(QPoint pnt)
{
    const QModelIndex index = ui->treeView->indexAt(pnt);
    int activationId = -1;
    QString period;
    int row;
    if (index.parent().isValid()) {
        row = index.parent().row();
        if (index.data(doneRole).toInt() == 0) {
            activationId = index.data(activationIdRole).toInt();
            period = index.data().toString();
        }
    } else {
        row = index.row();
    }

    // Nothing to offer, no pop-up: an empty menu would only have to be closed
    // again (and some Qt versions do not show one at all).
    if (activationId < 0) {
        qInfo() << row;
        return;
    }
    QMenu menu;
    QAction* remove = menu.addAction(QStringLiteral("Remove"));
    const quint64 session = networkManager->sessionId();
    // Read before the menu's event loop, which may rebuild the rows.
    const QStandardItem* tracker = trackerModel->item(row, SerialColumn);
    ActivityEntry entry
        = draftEntry(ActivityEntry::Removal, { tracker ? tracker->text() : QString() });
    entry.activationId = activationId;
    entry.period = period;
    enterModal();
    const QAction* chosen = menu.exec(ui->treeView->viewport()->mapToGlobal(pnt));
    leaveModal();
    if (chosen == remove) {
        const bool inSession = stillInSession(session, "removal");
        const QString recorded = recordConfirmed(std::move(entry), inSession, true);
        if (inSession) {
            qInfo() << "Remove:" << activationId;
            RequestRecord told;
            told.failedText = tr("The removal of activation %1 failed: %2").arg(activationId);
            describeWrite(&told,
                tr("the removal of activation %1 may have been carried out").arg(activationId));
            told.activityEntry = recorded;
            sendRequest(Request::Removal, { QString::number(activationId) },
                SLOT(onDoneActivations()), Qt::QueuedConnection, told);
        }
    }
    qInfo() << row;
}

void MainWindow::onDoneActivations()
{
    // The three writes' replies are read alike.
    ServiceAnswer answer;
    if (!takeAnswer(sender(), Request::Activation, &answer)) {
        // Only the session's end drops a write's reply.
        if (answer.reply)
            noteWriteEndedWithSession(answer.record);
        return;
    }
    qInfo() << "Done";
    const ExchangeResult& result = answer.result;
    const RequestRecord& record = answer.record;
    recordJudged(answer);
    answer.reply->deleteLater();
    ui->progressBar->hide();
    if (result.uncertain && !record.uncertainText.isEmpty()) {
        // Reloaded so that the table can show what the service did.
        tellUncertainWrite(result, record);
        return;
    }
    // The reload shows the service's state, whatever the answer said.
    reloadTrackers();
    if (!result.failed)
        tellActionDone(result);
    else if (record.failedText.isEmpty())
        tellActionFailed(result.reason);
    else
        tellActionFailed(record.failedText.arg(result.reason));
}

// Connected by setupUi() through its name, on_object_signal, so renaming the spin box or the slot
// breaks the link without a compile error.
void MainWindow::on_weeksSpinBox_editingFinished()
{
    applyDaysRule(ui->weeksSpinBox->value());
}

void MainWindow::on_weeksSpinBox_valueChanged(int arg1)
{
    applyDaysRule(arg1);
}

// Activations of four to six days are not offered: they become a week.
void MainWindow::applyDaysRule(int days)
{
    // setValue() emits valueChanged, which calls this again with 7 and ends there. So 5 becomes 7,
    // while 3 and 8 stay.
    if (days >= 4 && days <= 6)
        ui->weeksSpinBox->setValue(7);
}
