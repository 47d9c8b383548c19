// Tracker table: loading a group's trackers into the model, and ticking or
// unticking every row at once.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "platform.h"
#include "serviceclient.h"
#include "statusnotes.h"
#include "trackermodel.h"
#include "trackerview.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

using namespace ventorix;

void MainWindow::onGroupChanged(int iIdx)
{
    requestTrackers(iIdx);
}

void MainWindow::reloadTrackers()
{
    requestTrackers(ui->groupComboBox->currentIndex());
}

int MainWindow::secondLookMs()
{
    // A few seconds; a test's shorter timeout makes it shorter too.
    return qMin(5000, transferTimeoutMs());
}

MainWindow::WriteReload MainWindow::reloadAfterWrite(const QString& groupId)
{
    const int current = ui->groupComboBox->currentIndex();
    WriteReload reload = WriteReload::NotShown;
    if (!loggedIn) {
        reload = WriteReload::NotShown;
    } else if (current < 0) {
        // The list that emptied the combo box failed: without it, no group
        // can be loaded.
        groupListAwaited = groupId;
        requestGroups();
        reload = WriteReload::AfterGroupList;
    } else if (groupIdText(ui->groupComboBox->itemData(current)) == groupId) {
        trackerReloadsAwaited.insert(groupId, true);
        reloadTrackers();
        reload = WriteReload::Table;
    }
    qInfo() << "Reload after a write:" << groupId << int(reload);
    if (reload == WriteReload::NotShown) {
        // Told from the event loop, as the reloads that were sent are.
        QMetaObject::invokeMethod(
            this, [this, groupId]() { emit writeReloadFinished(groupId, false, true); },
            Qt::QueuedConnection);
    }
    return reload;
}

void MainWindow::scheduleSecondLook(const QString& groupId)
{
    secondLooksDue.insert(groupId);
    const quint64 session = networkManager->sessionId();
    QTimer::singleShot(secondLookMs(), this, [this, groupId, session]() {
        if (session != networkManager->sessionId() || !secondLooksDue.remove(groupId))
            return;
        const int current = ui->groupComboBox->currentIndex();
        if (!loggedIn || current < 0
            || groupIdText(ui->groupComboBox->itemData(current)) != groupId) {
            emit writeReloadFinished(groupId, false, true);
            return;
        }
        trackerReloadsAwaited.insert(groupId, trackerReloadsAwaited.value(groupId));
        reloadTrackers();
    });
}

void MainWindow::dropWriteReloads()
{
    QStringList dropped = trackerReloadsAwaited.keys() + secondLooksDue.values();
    if (!groupListAwaited.isEmpty())
        dropped.append(groupListAwaited);
    trackerReloadsAwaited.clear();
    secondLooksDue.clear();
    groupListAwaited.clear();
    dropped.removeDuplicates();
    for (const QString& group : qAsConst(dropped))
        emit writeReloadFinished(group, false, true);
}

void MainWindow::requestTrackers(int index)
{
    if (index < 0)
        return;
    const QString group = groupIdText(ui->groupComboBox->itemData(index));
    // Another group's list supersedes the reload of a write's group.
    for (auto awaited = trackerReloadsAwaited.begin(); awaited != trackerReloadsAwaited.end();) {
        if (awaited.key() == group) {
            ++awaited;
            continue;
        }
        const QString dropped = awaited.key();
        awaited = trackerReloadsAwaited.erase(awaited);
        emit writeReloadFinished(dropped, false, true);
    }
    tableGroup = group;
    tableGroupName = ui->groupComboBox->itemText(index);
    trackerModel->clear();
    ui->numberTrackers->setText(QString());
    ui->progressBar->show();
    // Only the latest list may fill the table, so that it always shows the
    // group that the combo box names. The group is told as the user knows it.
    RequestRecord told;
    told.subject = tableGroupName;
    told.group = group;
    sendRequest(
        Request::Trackers, { group }, SLOT(onGetTrackersResult()), Qt::AutoConnection, told);
}

void MainWindow::onGetTrackersResult()
{
    ServiceAnswer answer;
    if (!takeAnswer(sender(), Request::Trackers, &answer))
        return;
    // A large group's activation lines are not formatted for nothing: the
    // message log drops disabled information lines only after formatting them.
    const bool logged = QLoggingCategory::defaultCategory()->isInfoEnabled();
    ui->progressBar->hide();

    ExchangeResult& result = answer.result;
    answer.body = QByteArray(); // parsed: the document has what is needed
    TrackerList list = readTrackerList(answer.object, &result);
    answer.object = QJsonObject(); // the parsed reply goes here, before the table is built
    qInfo() << list.balance;
    ui->accountBalance->setText(
        result.failed ? QString() : shownText(list.balance, shownBalanceLength, 1));
    trackerModel->clear();

    qInfo() << list.rcode;
    noteListResult(StatusNotes::Trackers, list.rcode, result,
        tr("The trackers of %1 could not be loaded: %2")
            .arg(shownText(answer.record.subject), result.reason));

    trackerModel->setHorizontalHeaderLabels(columnLabels());
    ui->treeView->setHeaderHidden(false);
    ui->treeView->setColumnWidth(SerialColumn, 300);
    ui->numberTrackers->setText(QStringLiteral("(%1)").arg(int(list.rows.size())));
    table()->appendTrackers(list, logged);
    const QString group = answer.record.group;
    const auto awaited = trackerReloadsAwaited.find(group);
    const bool secondLook = awaited != trackerReloadsAwaited.end() && awaited.value();
    // The writes that wait for this group's rows are compared with them (or
    // with the second look's, when one follows); the record keeps the rows
    // for the next activation's entry.
    recordTrackerList(
        answer.record.subject, std::move(list), !result.failed, secondLook && !result.failed);
    answer.reply->deleteLater();
    if (awaited != trackerReloadsAwaited.end()) {
        trackerReloadsAwaited.erase(awaited);
        emit writeReloadFinished(group, !result.failed, !secondLook);
        if (secondLook)
            scheduleSecondLook(group);
    }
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
