// Tracker details: a double-click fetches a tracker's details, the name
// dialog edits its name, and an accepted name is saved on the service.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activityrecord.h"
#include "edittracker.h"
#include "serviceclient.h"
#include "trackermodel.h"

#include <QDebug>
#include <QNetworkReply>
#include <QPointer>

using namespace ventorix;

void MainWindow::onTrackerDoubleClick(QModelIndex mindex)
{
    if (mindex.parent().isValid()) {
        const QStandardItem* tracker = trackerModel->item(mindex.parent().row(), SerialColumn);
        qInfo() << (tracker ? tracker->text() : QString());
        qInfo() << mindex.data().toString();
        qInfo() << mindex.data(doneRole);
        qInfo() << mindex.data(activationIdRole);
        return;
    }
    if (mindex.row() < 0)
        return;
    const QStandardItem* tracker = trackerModel->item(mindex.row(), SerialColumn);
    const QString serial = tracker ? tracker->text() : QString();
    const QString group = ui->groupComboBox->currentText();
    qInfo() << "get info for " << serial << group;

    RequestRecord told;
    told.subject = serial;
    told.nameDialogsBefore = nameDialogsOpened;
    // Queued: a reply may finish inside its abort(), and Qt frees its
    // connection only after that returns; the dialog must not run inside it.
    sendRequest(Request::Details, { group, serial }, SLOT(onGotTrackerDetail()),
        Qt::QueuedConnection, told);
}

void MainWindow::onGotTrackerDetail()
{
    ServiceAnswer answer;
    if (!takeAnswer(sender(), Request::Details, &answer))
        return;
    QNetworkReply* reply = answer.reply;
    const ExchangeResult& result = answer.result;
    const RequestRecord& asked = answer.record;
    const QString& serial = asked.subject;
    const QString name = answer.object.value(QLatin1String("name")).toString();
    const QString deviceSn = answer.object.value(QLatin1String("deviceSN")).toString();
    const QString key = answer.object.value(QLatin1String("SN")).toString();
    qInfo() << name << ":" << deviceSn;
    // Without the details there is no name to edit and no key to save it under.
    if (result.failed) {
        tellActionFailed(tr("The details of tracker %1 could not be loaded: %2")
                             .arg(shownText(serial), result.reason));
        reply->deleteLater();
        return;
    }

    // One name dialog at a time: a reply that comes while one is open, or
    // after one opened since it was asked for (a second double-click on a
    // slow request), opens none, so that no key held down in one dialog
    // accepts another with the name it came with.
    if (asked.nameDialogsBefore != nameDialogsOpened) {
        qInfo() << "Not shown, a name dialog opened after it was asked for:" << serial;
        ui->statusBar->showMessage(tr("Tracker %1 was not opened for editing: another name "
                                      "dialog opened meanwhile. Double-click it again to edit "
                                      "its name.")
                                       .arg(shownText(serial)),
            10000);
        reply->deleteLater();
        return;
    }
    ++nameDialogsOpened;

    // Held by a guarded pointer: the window owns the dialog, and the dialog's
    // event loop must not leave a dangling stack object behind.
    const quint64 session = networkManager->sessionId();
    QPointer<EditTracker> dialog = new EditTracker(this);
    dialog->setName(name);
    enterModal();
    const int choice = dialog->exec();
    leaveModal();
    if (choice == QDialog::Accepted && dialog) {
        ActivityEntry entry = draftEntry(ActivityEntry::Name, { serial });
        entry.oldName = name;
        entry.newName = dialog->getName();
        const bool inSession = stillInSession(session, "name");
        const QString recorded = recordConfirmed(entry, inSession, true);
        if (inSession) {
            RequestRecord saving;
            saving.subject = serial;
            saving.newName = dialog->getName();
            describeWrite(&saving,
                tr("the new name of tracker %1 may have been saved").arg(shownText(serial)));
            saving.activityEntry = recorded;
            sendRequest(Request::NameSave,
                { ui->groupComboBox->currentText(), key, saving.newName },
                SLOT(onSavedTrackerDetail()), Qt::QueuedConnection, saving);
        }
    }
    delete dialog;
    // Released only now: the dialog's event loop may carry out a deferred
    // deletion posted before it started (Qt 6.8 does for one posted while no
    // event loop was running).
    reply->deleteLater();
}

void MainWindow::onSavedTrackerDetail()
{
    ServiceAnswer answer;
    if (!takeAnswer(sender(), Request::NameSave, &answer)) {
        // Only the session's end drops a save's reply.
        if (answer.reply)
            noteWriteEndedWithSession(answer.record);
        return;
    }
    const ExchangeResult& result = answer.result;
    const RequestRecord& record = answer.record;
    const QString& serial = record.subject;
    recordJudged(answer);
    answer.reply->deleteLater();
    if (result.uncertain) {
        // The reload shows whether the name was saved.
        tellUncertainWrite(result, record);
        return;
    }
    if (result.failed) {
        tellActionFailed(tr("The new name of tracker %1 could not be saved: %2")
                             .arg(shownText(serial), result.reason));
        return;
    }
    // The row shows the saved name at once, wherever the tracker now stands.
    table()->setTrackerName(serial, record.newName);
    tellActionDone(result);
}
