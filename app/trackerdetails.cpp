// Tracker details: a double-click fetches a tracker's details, the name
// dialog edits its name, and an accepted name is saved on the service.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activityrecord.h"
#include "edittracker.h"
#include "endpoints.h"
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

    ReplyContext context;
    context.subject = serial;
    context.nameDialogsBefore = nameDialogsOpened;
    // Queued: a reply may finish inside its abort(), and Qt frees its
    // connection only after that returns; the dialog must not run inside it.
    sendRequest(Request::Details, { group, serial }, SLOT(onGotTrackerDetail()),
        Qt::QueuedConnection, context);
}

void MainWindow::onGotTrackerDetail()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !acceptReply(reply))
        return;
    const QByteArray body = readBody(reply);
    bool isObject = false;
    const QJsonObject object = readReplyObject(body, &isObject);
    const ExchangeResult result = judgeReply(reply, object, isObject, ReplyBody::Object);
    const ReplyContext asked = replyContext(reply);
    const QString& serial = asked.subject;
    const QString name = object.value(QLatin1String("name")).toString();
    const QString deviceSn = object.value(QLatin1String("deviceSN")).toString();
    const QString key = object.value(QLatin1String("SN")).toString();
    qInfo() << body;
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
    const int answer = dialog->exec();
    leaveModal();
    if (answer == QDialog::Accepted && dialog) {
        ActivityEntry entry = draftEntry(ActivityEntry::Name, { serial });
        entry.oldName = name;
        entry.newName = dialog->getName();
        const bool inSession = stillInSession(session, "name");
        const QString recorded = recordConfirmed(entry, inSession, true);
        if (inSession) {
            ReplyContext saving;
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
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const ReplyContext context = replyContext(reply);
    if (!acceptReply(reply)) {
        // Only the session's end drops a save's reply.
        noteWriteEndedWithSession(context);
        return;
    }
    const QByteArray body = readBody(reply);
    qInfo() << body;
    const ExchangeResult result = judgeReply(reply, body);
    const QString& serial = context.subject;
    recordJudged(reply, context, result);
    reply->deleteLater();
    if (result.uncertain) {
        // The reload shows whether the name was saved.
        tellUncertainWrite(result, context);
        return;
    }
    if (result.failed) {
        tellActionFailed(tr("The new name of tracker %1 could not be saved: %2")
                             .arg(shownText(serial), result.reason));
        return;
    }
    // The row shows the saved name at once, wherever the tracker now stands.
    table()->setTrackerName(serial, context.newName);
    tellActionDone(result);
}
