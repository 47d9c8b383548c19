// Groups: the group list request and the combo box it refills.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"
#include "statusnotes.h"

#include <QDebug>
#include <QIcon>
#include <QNetworkReply>

using namespace ventorix;

void MainWindow::requestGroups()
{
    QNetworkReply* reply
        = getWithQuery(networkManager, QStringLiteral("/bsGetMyGroups.php"), {}, ContentType::Form);
    connect(reply, SIGNAL(finished()), this, SLOT(onGetGroupsResult()));
}

void MainWindow::onButtonRefresh(bool)
{
    requestGroups();
}

void MainWindow::onNewGroup(bool)
{
    // The service offers no way to create a group; the button stays inert.
}

void MainWindow::onGetGroupsResult()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !acceptReply(reply))
        return;
    const QByteArray body = readBody(reply);
    qInfo() << body;
    bool isObject = false;
    const QJsonObject object = readReplyObject(body, &isObject);
    const ExchangeResult result = judgeReply(reply, object, isObject, ReplyBody::Object);

    // Clearing makes the index -1, which the group change ignores; the first
    // insert makes entry 0 current and loads its trackers.
    ui->groupComboBox->clear();
    if (readInt(object.value(QLatin1String("rcode"))) == -99) {
        Logout();
        statusNotes->setNote(StatusNotes::Session, tr("The session has ended: log in again"));
    } else if (result.failed) {
        statusNotes->setNote(
            StatusNotes::Groups, tr("The group list could not be loaded: %1").arg(result.reason));
    } else {
        statusNotes->clearNote(StatusNotes::Groups);
    }

    const QJsonArray groups = readArray(object.value(QLatin1String("groups")));
    for (const QJsonValue& element : groups) {
        const QJsonObject group = element.toObject();
        const QJsonValue id = group.value(QLatin1String("id"));
        const QString text = readText(id) + QStringLiteral(" - ")
            + readText(group.value(QLatin1String("group_name")));
        ui->groupComboBox->insertItem(ui->groupComboBox->count(), QIcon(), text, groupIdData(id));
        qInfo() << id;
    }
    reply->deleteLater();
}
