// Tracker table: loading a group's trackers into the model, and ticking or
// unticking every row at once.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "endpoints.h"
#include "statusnotes.h"
#include "trackermodel.h"
#include "trackerview.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkReply>

using namespace ventorix;

void MainWindow::onGroupChanged(int iIdx)
{
    requestTrackers(iIdx);
}

void MainWindow::reloadTrackers()
{
    requestTrackers(ui->groupComboBox->currentIndex());
}

void MainWindow::requestTrackers(int index)
{
    if (index < 0)
        return;
    const QString group = groupIdText(ui->groupComboBox->itemData(index));
    trackerModel->clear();
    ui->numberTrackers->setText(QString());
    ui->progressBar->show();
    // Only the latest list may fill the table, so that it always shows the
    // group that the combo box names. The group is told as the user knows it.
    ReplyContext context;
    context.subject = ui->groupComboBox->itemText(index);
    sendRequest(
        Request::Trackers, { group }, SLOT(onGetTrackersResult()), Qt::AutoConnection, context);
}

void MainWindow::onGetTrackersResult()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !acceptReply(reply))
        return;
    QByteArray body = readBody(reply);
    // The message log drops disabled information lines only after formatting
    // them; a large group's body and its activation lines are not formatted for
    // nothing. Enabled, the body is written as qInfo() << body writes it, but
    // without a stream character by character, and escaped straight into the
    // string the message handler gets.
    const bool logged = QLoggingCategory::defaultCategory()->isInfoEnabled();
    if (logged)
        qInfo().noquote() << debugQuotedText(body);
    ui->progressBar->hide();

    TrackerList list;
    ExchangeResult result;
    {
        bool isObject = false;
        const QJsonObject object = readReplyObject(body, &isObject);
        result = judgeReply(reply, object, isObject, ReplyBody::Object);
        body = QByteArray(); // parsed: the document has what is needed
        list = readTrackerList(object, &result);
    } // the parsed reply goes here, before the table is built
    qInfo() << list.balance;
    ui->accountBalance->setText(result.failed ? QString() : list.balance);
    trackerModel->clear();

    qInfo() << list.rcode;
    noteListResult(StatusNotes::Trackers, list.rcode, result,
        tr("The trackers of %1 could not be loaded: %2")
            .arg(shownText(replyContext(reply).subject), result.reason));

    trackerModel->setHorizontalHeaderLabels(columnLabels());
    ui->treeView->setHeaderHidden(false);
    ui->treeView->setColumnWidth(SerialColumn, 300);
    ui->numberTrackers->setText(QStringLiteral("(%1)").arg(int(list.rows.size())));
    table()->appendTrackers(list, logged);
    // The writes that wait for this group's rows are compared with them; the
    // record keeps the rows for the next activation's entry.
    recordTrackerList(replyContext(reply).subject, std::move(list), !result.failed);

    reply->deleteLater();
}

void MainWindow::onSelectAll(bool)
{
    if (trackerModel->rowCount() == 0)
        return;
    // The view repaints once instead of locating every changed row.
    const TrackerView::Quiet quiet(ui->treeView);
    table()->setEveryTick(Qt::Checked);
}

void MainWindow::onSelectNone(bool)
{
    if (trackerModel->rowCount() == 0)
        return;
    const TrackerView::Quiet quiet(ui->treeView);
    table()->setEveryTick(Qt::Unchecked);
}
