// Login: the login exchange, and the window as a session begins.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "activityrecord.h"
#include "serviceclient.h"
#include "statusnotes.h"

#include <QDebug>
#include <QNetworkReply>
#include <QSettings>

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
    sendRequest(Request::Login, { ui->userLineEdit->text(), ui->passwordLineEdit->text() },
        SLOT(onLoginResult()), Qt::AutoConnection, {});
    ui->loginButton->setEnabled(false);
}

void MainWindow::onLoginReturnPressed()
{
    onLoginClicked(false);
}

void MainWindow::onLoginResult()
{
    ServiceAnswer answer;
    if (!takeAnswer(sender(), Request::Login, &answer))
        return;
    const QJsonObject& object = answer.object;
    ExchangeResult& result = answer.result;
    // An "id" is the login itself, whatever "rcode" comes beside it.
    const bool accepted = readInt(object.value(QLatin1String("id"))) >= 1;
    acceptCarriedResult(&result, accepted);
    if (result.failed || !accepted) {
        // The service's own words when it answered; why the exchange failed
        // when it did not.
        tellActionFailed(result.failed ? result.reason : result.message);
    } else {
        qInfo() << readText(object.value(QLatin1String("name")));
        storeCookies(answer.reply);
        Login();
        // What the service says beside a login it accepted may warn of
        // something (a password about to expire): it stays until the logout.
        if (readInt(object.value(QLatin1String("rcode"))) != 0)
            statusNotes->setNote(StatusNotes::Session, result.message);
    }
    ui->loginButton->setEnabled(true);
    answer.reply->deleteLater();
}

void MainWindow::Login()
{
    loggedIn = true;
    settings->setValue(QStringLiteral("lastuser"), ui->userLineEdit->text());
    // The panel shows this account's actions.
    activity->open(ui->userLineEdit->text());
    ui->loginButton->setText(tr("Logout"));
    ui->userLineEdit->setEnabled(false);
    ui->passwordLineEdit->setEnabled(false);
    ui->groupComboBox->setEnabled(true);
    ui->calendarWidget->setEnabled(true);
    ui->treeView->setEnabled(true);
    // What failed in an earlier session says nothing of this one; what it
    // may have done is in the table now.
    for (const auto kind :
        { StatusNotes::Session, StatusNotes::Groups, StatusNotes::Trackers, StatusNotes::Writes })
        statusNotes->clearNote(kind);
    writesEndedWithSession.clear();
    requestGroups();
}
