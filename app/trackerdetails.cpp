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
    connect(reply, SIGNAL(finished()), this, SLOT(onGotTrackerDetail()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
        SLOT(onUploadProgress(qint64, qint64)));
}

void MainWindow::onGotTrackerDetail()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !acceptReply(reply))
        return;
    const QByteArray body = readBody(reply);
    const QJsonObject object = readReplyObject(body);
    const QString name = object.value(QLatin1String("name")).toString();
    const QString deviceSn = object.value(QLatin1String("deviceSN")).toString();
    const QString key = object.value(QLatin1String("SN")).toString();
    qInfo() << body;
    qInfo() << name << ":" << deviceSn;

    // Held by a guarded pointer: the window owns the dialog, and the dialog's
    // event loop must not leave a dangling stack object behind.
    QPointer<EditTracker> dialog = new EditTracker(this);
    dialog->setName(name);
    if (dialog->exec() == QDialog::Accepted && dialog) {
        QNetworkReply* save = getWithQuery(networkManager, infoPath,
            { { QStringLiteral("fx"), QStringLiteral("saveInfo") },
                { QStringLiteral("groupId"), ui->groupComboBox->currentText() },
                { QStringLiteral("SN"), key }, { QStringLiteral("name"), dialog->getName() } });
        connect(save, SIGNAL(finished()), this, SLOT(onSavedTrackerDetail()));
        connect(save, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(onUploadProgress(qint64, qint64)));
    }
    delete dialog;
    // Released only now: this slot may run inside the reply's abort(), which
    // goes on using the reply once finished() returns, and the dialog's event
    // loop may carry out a deferred deletion posted before it started (Qt 6.8
    // does for one posted while no event loop was running).
    reply->deleteLater();
}

void MainWindow::onSavedTrackerDetail()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !acceptReply(reply))
        return;
    qInfo() << readBody(reply);
    reply->deleteLater();
}
