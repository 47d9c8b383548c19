// Activation management: scheduling activations, changing profiles, removing
// a pending activation, and the completion and progress shared by them.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkReply>
#include <QStandardItemModel>

using namespace ventorix;

namespace {

// What the completion tells when the action failed, with %1 for the reason:
// refused or never sent, or sent with no answer heard.
const char* const failureProperty = "ventorixFailure";
const char* const uncertainProperty = "ventorixUncertain";

} // namespace

void MainWindow::onActivateButton(bool)
{
    if (trackerModel->rowCount() == 0)
        return;
    // What the question names is what is sent, or nothing.
    const QStringList serials = tickedSerialNumbers();
    const int count = int(serials.size());
    if (count == 0)
        return;

    const QString start = ui->calendarWidget->selectedDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString days = ui->weeksSpinBox->text();
    const quint64 session = networkManager->sessionId();
    const quint64 loads = tableLoads;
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
    if (answer != QMessageBox::Yes || !stillInSession(session, "activation")
        || !stillAsAsked(loads, serials, "activation"))
        return;

    const QByteArray document = activationDocument(serials, start, days);
    // As qInfo() << document writes it; a large group's document is not
    // formatted when the line would be dropped anyway.
    if (QLoggingCategory::defaultCategory()->isInfoEnabled())
        qInfo("%s", debugQuoted(document).constData());

    ui->progressBar->show();
    QNetworkReply* reply = postForm(networkManager, QStringLiteral("/activateTrackers.php"),
        { { QStringLiteral("posted"), QString::fromUtf8(document) } }, CookieSave::Automatic,
        Resend::Never);
    reply->setProperty(failureProperty,
        count == 1 ? tr("The activation of 1 tracker failed: %1")
                   : tr("The activation of %1 trackers failed: %2").arg(count));
    reply->setProperty(uncertainProperty,
        count == 1 ? tr("No answer came from the service (%1): the activation of 1 tracker may "
                        "have been carried out. The table shows the service's state.")
                   : tr("No answer came from the service (%2): the activation of %1 trackers may "
                        "have been carried out. The table shows the service's state.")
                         .arg(count));
    // Queued: a reply may finish inside its abort(), and Qt frees its
    // connection only after that returns.
    connect(reply, SIGNAL(finished()), this, SLOT(onDoneActivations()), Qt::QueuedConnection);
    connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this,
        SLOT(onUploadProgress(qint64, qint64)));
}

void MainWindow::setProfileButton(bool)
{
    const QObject* button = sender();
    if (!button)
        return;
    const bool normal = button->objectName() == QLatin1String("normalProfile");
    const QString extend = normal ? QStringLiteral("N") : QStringLiteral("Y");
    const QString profile = normal ? QStringLiteral("normal") : QStringLiteral("extended");

    const QStringList serials = tickedSerialNumbers();
    const int count = int(serials.size());
    if (count == 0)
        return;
    const quint64 session = networkManager->sessionId();
    const quint64 loads = tableLoads;
    enterModal();
    const QMessageBox::StandardButton answer = QMessageBox::question(this, tr("Activate ?"),
        tr("You are about to set %2 profile on %1 trackers.\n Are you sure?")
            .arg(count)
            .arg(profile),
        QMessageBox::Yes | QMessageBox::No);
    leaveModal();
    if (answer != QMessageBox::Yes || !stillInSession(session, "profile change")
        || !stillAsAsked(loads, serials, "profile change"))
        return;

    const QByteArray document = profileDocument(serials);
    ui->progressBar->show();
    QNetworkReply* reply = postForm(networkManager, QStringLiteral("/extendTrackers.php"),
        { { QStringLiteral("extend"), extend },
            { QStringLiteral("posted"), QString::fromUtf8(document) } },
        CookieSave::Automatic, Resend::Never);
    reply->setProperty(failureProperty,
        count == 1
            ? tr("The change to the %1 profile of 1 tracker failed: %2").arg(profile)
            : tr("The change to the %1 profile of %2 trackers failed: %3").arg(profile).arg(count));
    reply->setProperty(uncertainProperty,
        count == 1 ? tr("No answer came from the service (%2): the change to the %1 profile of 1 "
                        "tracker may have been carried out. The table shows the service's state.")
                         .arg(profile)
                   : tr("No answer came from the service (%3): the change to the %1 profile of %2 "
                        "trackers may have been carried out. The table shows the service's state.")
                         .arg(profile)
                         .arg(count));
    connect(reply, SIGNAL(finished()), this, SLOT(onDoneActivations()), Qt::QueuedConnection);
    connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this,
        SLOT(onUploadProgress(qint64, qint64)));
}

void MainWindow::onTrackerContextMenuRequested(QPoint pnt)
{
    const QModelIndex index = ui->treeView->indexAt(pnt);
    int activationId = -1;
    int row;
    if (index.parent().isValid()) {
        row = index.parent().row();
        if (index.data(doneRole).toInt() == 0)
            activationId = index.data(activationIdRole).toInt();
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
    enterModal();
    const QAction* chosen = menu.exec(ui->treeView->viewport()->mapToGlobal(pnt));
    leaveModal();
    if (chosen == remove && stillInSession(session, "removal")) {
        qInfo() << "Remove:" << activationId;
        QNetworkReply* reply = getWithQuery(networkManager, QStringLiteral("/removeActivation.php"),
            { { QStringLiteral("activationId"), QString::number(activationId) } },
            ContentType::None, Resend::Never);
        reply->setProperty(
            failureProperty, tr("The removal of activation %1 failed: %2").arg(activationId));
        reply->setProperty(uncertainProperty,
            tr("No answer came from the service (%2): the removal of activation %1 may have been "
               "carried out. The table shows the service's state.")
                .arg(activationId));
        connect(reply, SIGNAL(finished()), this, SLOT(onDoneActivations()), Qt::QueuedConnection);
    }
    qInfo() << row;
}

void MainWindow::onDoneActivations()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply && !acceptReply(reply))
        return;
    qInfo() << "Done";
    ExchangeResult result;
    QString failure;
    if (reply) {
        const QByteArray body = readBody(reply);
        qInfo() << body;
        result = judgeReply(reply, body);
        failure
            = reply->property(result.uncertain ? uncertainProperty : failureProperty).toString();
        reply->deleteLater();
    }
    ui->progressBar->hide();
    // The reload shows the service's state, whatever the answer said.
    onGroupChanged(ui->groupComboBox->currentIndex());
    if (!result.failed)
        tellActionDone(result);
    else if (failure.isEmpty())
        tellActionFailed(result.reason);
    else
        tellActionFailed(failure.arg(result.reason));
}

void MainWindow::onUploadProgress(qint64 sent, qint64 total)
{
    // A list that no longer answers the latest request is not what the bar shows.
    const auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply && !networkManager->isCurrent(reply))
        return;
    qInfo() << sent << ":" << total;
    ui->progressBar->setMaximum(int(total));
    ui->progressBar->setValue(int(sent));
}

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
    if (days >= 4 && days <= 6)
        ui->weeksSpinBox->setValue(7);
}
