// Login and logout: the two states of the window and the login exchange.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"
#include "statusnotes.h"

#include <QDebug>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardItemModel>

using namespace ventorix;

void MainWindow::onLoginClicked(bool)
{
    if (loggedIn) {
        Logout();
        return;
    }
    // A new attempt ends whatever came before it, an earlier attempt
    // included: only the latest login's reply may log the window in, and its
    // cookies enter the store only when it does.
    networkManager->endSession();
    // The request body carries the password: it is never logged.
    QNetworkReply* reply = postForm(networkManager, QStringLiteral("/bslogin.php"),
        { { QStringLiteral("email"), ui->userLineEdit->text() },
            { QStringLiteral("password"), ui->passwordLineEdit->text() } },
        CookieSave::Manual);
    connect(reply, SIGNAL(finished()), this, SLOT(onLoginResult()));
    ui->loginButton->setEnabled(false);
}

void MainWindow::onLoginReturnPressed()
{
    onLoginClicked(false);
}

void MainWindow::onLoginResult()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !acceptReply(reply))
        return;
    const QByteArray body = readBody(reply);
    qInfo() << body;

    bool isObject = false;
    const QJsonObject object = readReplyObject(body, &isObject);
    ExchangeResult result = judgeReply(reply, object, isObject, ReplyBody::Object);
    // An "id" is the login itself, whatever "rcode" comes beside it.
    const bool accepted = readInt(object.value(QLatin1String("id"))) >= 1;
    acceptCarriedResult(&result, accepted);
    if (result.failed || !accepted) {
        // The service's own words when it answered; why the exchange failed
        // when it did not.
        tellActionFailed(result.failed ? result.reason : result.message);
    } else {
        qInfo() << readText(object.value(QLatin1String("name")));
        storeCookies(reply);
        Login();
        // What the service says beside a login it accepted may warn of
        // something (a password about to expire): it stays until the logout.
        if (readInt(object.value(QLatin1String("rcode"))) != 0)
            statusNotes->setNote(StatusNotes::Session, result.message);
    }
    ui->loginButton->setEnabled(true);
    reply->deleteLater();
}

void MainWindow::Login()
{
    loggedIn = true;
    settings->setValue(QStringLiteral("lastuser"), ui->userLineEdit->text());
    ui->loginButton->setText(tr("Logout"));
    ui->userLineEdit->setEnabled(false);
    ui->passwordLineEdit->setEnabled(false);
    ui->groupComboBox->setEnabled(true);
    ui->calendarWidget->setEnabled(true);
    ui->treeView->setEnabled(true);
    // What failed in an earlier session says nothing of this one.
    for (const auto kind : { StatusNotes::Session, StatusNotes::Groups, StatusNotes::Trackers })
        statusNotes->clearNote(kind);
    requestGroups();
}

void MainWindow::Logout()
{
    // Nothing of the session may come back into the window: its cookies go,
    // and every request still in flight ends unheard. Logged out already, a
    // login may be pending, which stays.
    if (loggedIn)
        networkManager->endSession();
    loggedIn = false;
    ui->loginButton->setText(tr("Login"));
    ui->userLineEdit->setEnabled(true);
    ui->passwordLineEdit->setEnabled(true);
    // setText(), unlike clear(), also drops the field's undo history, which
    // would otherwise keep every character of the password typed so far.
    ui->passwordLineEdit->setText(QString());
    ui->groupComboBox->setEnabled(false);
    ui->calendarWidget->setEnabled(false);
    ui->treeView->setEnabled(false);
    trackerModel->clear();
    ui->numberTrackers->setText(QString());
    ui->groupComboBox->clear();
    // The transfers the bar followed have ended with the session.
    ui->progressBar->hide();
    for (const auto kind : { StatusNotes::Session, StatusNotes::Groups, StatusNotes::Trackers })
        statusNotes->clearNote(kind);
}
