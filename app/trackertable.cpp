// Tracker table: loading a group's trackers, filling the tracker and
// activation rows, and ticking or unticking every row at once.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"

#include <QBrush>
#include <QDebug>
#include <QIcon>
#include <QNetworkReply>
#include <QStandardItemModel>

using namespace ventorix;

namespace {

constexpr int doneRole = Qt::UserRole + 1;
constexpr int activationIdRole = Qt::UserRole + 2;

// One icon object per light, shared by every row: building an icon from its
// resource path for each row would dominate the cost of a large group.
struct StateLights {
    QIcon green { QStringLiteral(":/greenlight.png") };
    QIcon yellow { QStringLiteral(":/yellowlight.png") };
    QIcon red { QStringLiteral(":/redlight.png") };
};

const StateLights& stateLights()
{
    static const StateLights lights;
    return lights;
}

QStandardItem* textItem(const QString& text)
{
    return new QStandardItem(text);
}

// The five items of one tracker row, with its activation rows already under
// the tracker item, so that the row enters the model in one step.
QList<QStandardItem*> trackerRow(const QJsonObject& tracker)
{
    const QString deviceSn = readText(tracker.value(QLatin1String("deviceSn")));
    const QString name = readText(tracker.value(QLatin1String("TrackerName")));
    const QString compeId = readText(tracker.value(QLatin1String("compe_id")));
    const QJsonValue stateValue = tracker.value(QLatin1String("state"));
    const QString state = readText(stateValue);
    const QString firmware = firmwareText(readText(tracker.value(QLatin1String("v"))));
    const QString imsi = readText(tracker.value(QLatin1String("imsi")));
    const QString profile = readText(tracker.value(QLatin1String("p")));

    auto* item = new QStandardItem(deviceSn);
    if (profile == QLatin1String("E"))
        item->setForeground(QBrush(QColor(221, 85, 0, 255)));
    if (stateValue.isNull())
        item->setEnabled(false);
    item->setCheckable(true);
    item->setEditable(false);
    const bool active = state == QLatin1String("A");
    bool pending = false;

    item->setToolTip(otherGroupsText(readArray(tracker.value(QLatin1String("groups")))));

    const QJsonArray activations = readArray(tracker.value(QLatin1String("activations")));
    for (const QJsonValue& element : activations) {
        const QJsonObject activation = element.toObject();
        const QString startTime = readText(activation.value(QLatin1String("startTime")));
        const QString endTime = readText(activation.value(QLatin1String("endTime")));
        const int done = decimalOrZero(readText(activation.value(QLatin1String("done"))));
        const int id = decimalOrZero(readText(activation.value(QLatin1String("id"))));

        auto* activationItem = new QStandardItem(startTime + QStringLiteral(" -> ") + endTime);
        activationItem->setEditable(false);
        activationItem->setData(done, doneRole);
        activationItem->setData(id, activationIdRole);
        qInfo() << done << ":" << id;
        item->appendRow(activationItem);
        if (done == 0)
            pending = true;
    }
    const StateLights& lights = stateLights();
    item->setIcon(active ? lights.green : pending ? lights.yellow : lights.red);

    return { item, textItem(name), textItem(compeId), textItem(firmware), textItem(imsi) };
}

} // namespace

void MainWindow::onGroupChanged(int iIdx)
{
    if (iIdx < 0)
        return;
    const QString group = ui->groupComboBox->itemData(iIdx).toString();
    trackerModel->clear();
    ui->numberTrackers->setText(QString());
    ui->progressBar->show();
    QNetworkReply* reply = getWithQuery(networkManager, QStringLiteral("/bsGetGroupTrackers.php"),
        { { QStringLiteral("idgroup"), group } });
    connect(reply, SIGNAL(finished()), this, SLOT(onGetTrackersResult()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
        SLOT(onUploadProgress(qint64, qint64)));
}

void MainWindow::onGetTrackersResult()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    qInfo() << body;
    ui->progressBar->hide();
    const QJsonObject object = readReplyObject(body);

    const QString balance = readText(object.value(QLatin1String("balance")));
    qInfo() << balance;
    ui->accountBalance->setText(balance);

    const QJsonArray trackers = readArray(object.value(QLatin1String("trackers")));
    trackerModel->clear();

    const int rcode = readInt(object.value(QLatin1String("rcode")));
    qInfo() << rcode;
    if (rcode == -99)
        Logout();

    trackerModel->setHorizontalHeaderLabels(
        { QStringLiteral("Serial Number"), QStringLiteral("Tracker Name"),
            QStringLiteral("CompeId"), QStringLiteral("Firmware"), QStringLiteral("Imsi") });
    ui->treeView->setHeaderHidden(false);
    ui->treeView->setColumnWidth(0, 300);
    ui->numberTrackers->setText(QStringLiteral("(%1)").arg(trackers.size()));

    for (const QJsonValue& tracker : trackers)
        trackerModel->appendRow(trackerRow(tracker.toObject()));

    reply->deleteLater();
}

void MainWindow::onSelectAll(bool)
{
    for (int row = 0; row < trackerModel->rowCount(); ++row) {
        QStandardItem* item = trackerModel->item(row, 0);
        if (item && item->data(Qt::CheckStateRole).toInt() != Qt::Checked)
            item->setData(Qt::Checked, Qt::CheckStateRole);
    }
}

void MainWindow::onSelectNone(bool)
{
    for (int row = 0; row < trackerModel->rowCount(); ++row) {
        QStandardItem* item = trackerModel->item(row, 0);
        if (item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            item->setData(Qt::Unchecked, Qt::CheckStateRole);
    }
}

int MainWindow::countTickedTrackers() const
{
    int count = 0;
    for (int row = 0; row < trackerModel->rowCount(); ++row) {
        const QStandardItem* item = trackerModel->item(row, 0);
        if (item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            ++count;
    }
    return count;
}

QStringList MainWindow::tickedSerialNumbers() const
{
    QStringList serials;
    for (int row = 0; row < trackerModel->rowCount(); ++row) {
        const QStandardItem* item = trackerModel->item(row, 0);
        if (item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            serials.append(item->text());
    }
    return serials;
}
