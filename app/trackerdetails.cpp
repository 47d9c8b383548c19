// Tracker details: a double-click fetches a tracker's details, the name
// dialog edits its name, and an accepted name is saved on the service.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "edittracker.h"
#include "serviceclient.h"

#include <QDebug>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardItemModel>

using namespace ventorix;

namespace {

const QString infoPath = QStringLiteral("/bsGetGroupTrackerInfo.php");
// The serial number of the tracker a details or save request is for, and the
// name a save sends.
const char* const serialProperty = "ventorixTrackerSerial";
const char* const nameProperty = "ventorixTrackerName";

} // namespace

void MainWindow::onTrackerDoubleClick(QModelIndex mindex)
{
    if (mindex.parent().isValid()) {
        const QStandardItem* tracker = trackerModel->item(mindex.parent().row(), 0);
        qInfo() << (tracker ? tracker->text() : QString());
        qInfo() << mindex.data().toString();
        qInfo() << mindex.data(doneRole);
        qInfo() << mindex.data(activationIdRole);
        return;
    }
    if (mindex.row() < 0)
        return;
    const QStandardItem* tracker = trackerModel->item(mindex.row(), 0);
    const QString serial = tracker ? tracker->text() : QString();
    const QString group = ui->groupComboBox->currentText();
    qInfo() << "get info for " << serial << group;

    QNetworkReply* reply = getWithQuery(networkManager, infoPath,
        { { QStringLiteral("fx"), QStringLiteral("getInfo") }, { QStringLiteral("groupId"), group },
            { QStringLiteral("SN"), serial } });
    reply->setProperty(serialProperty, serial);
    // Queued: a reply may finish inside its abort(), and Qt frees its
    // connection only after that returns; the dialog must not run inside it.
    connect(reply, SIGNAL(finished()), this, SLOT(onGotTrackerDetail()), Qt::QueuedConnection);
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
        SLOT(onUploadProgress(qint64, qint64)));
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
    const QString serial = reply->property(serialProperty).toString();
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

    // Held by a guarded pointer: the window owns the dialog, and the dialog's
    // event loop must not leave a dangling stack object behind.
    const quint64 session = networkManager->sessionId();
    QPointer<EditTracker> dialog = new EditTracker(this);
    dialog->setName(name);
    enterModal();
    const int answer = dialog->exec();
    leaveModal();
    if (answer == QDialog::Accepted && dialog && stillInSession(session, "name")) {
        const QString newName = dialog->getName();
        QNetworkReply* save = getWithQuery(networkManager, infoPath,
            { { QStringLiteral("fx"), QStringLiteral("saveInfo") },
                { QStringLiteral("groupId"), ui->groupComboBox->currentText() },
                { QStringLiteral("SN"), key }, { QStringLiteral("name"), newName } },
            ContentType::None, Resend::Never);
        save->setProperty(serialProperty, serial);
        save->setProperty(nameProperty, newName);
        connect(save, SIGNAL(finished()), this, SLOT(onSavedTrackerDetail()), Qt::QueuedConnection);
        connect(save, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(onUploadProgress(qint64, qint64)));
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
    if (!reply || !acceptReply(reply))
        return;
    const QByteArray body = readBody(reply);
    qInfo() << body;
    const ExchangeResult result = judgeReply(reply, body);
    const QString serial = reply->property(serialProperty).toString();
    const QString name = reply->property(nameProperty).toString();
    reply->deleteLater();
    if (result.uncertain) {
        // The table shows whether the name was saved.
        onGroupChanged(ui->groupComboBox->currentIndex());
        tellActionFailed(tr("No answer came from the service (%2): the new name of tracker %1 "
                            "may have been saved. The table shows the service's state.")
                             .arg(shownText(serial), result.reason));
        return;
    }
    if (result.failed) {
        tellActionFailed(tr("The new name of tracker %1 could not be saved: %2")
                             .arg(shownText(serial), result.reason));
        return;
    }
    // The row shows the saved name at once, wherever the tracker now stands.
    for (int row = 0; row < trackerModel->rowCount(); ++row) {
        const QStandardItem* tracker = trackerModel->item(row, 0);
        QStandardItem* nameItem = trackerModel->item(row, 1);
        if (tracker && nameItem && tracker->text() == serial) {
            nameItem->setText(name);
            break;
        }
    }
    tellActionDone(result);
}
