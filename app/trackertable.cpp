// Tracker table: loading a group's trackers, filling the tracker and
// activation rows, and ticking or unticking every row at once.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"
#include "trackermodel.h"

#include <QAccessible>
#include <QBrush>
#include <QDebug>
#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QStandardItemModel>
#include <QTreeView>

using namespace ventorix;

namespace {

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
    return new TableItem(text);
}

// Gives every tracker item whose tick differs from `state` that state, walking
// the rows top to bottom as they are shown. The model signals each change as
// usual, but the view is detached from those signals for the walk: it would
// locate every changed row on its own by adding up the heights of the rows
// above it, which is quadratic in the number of rows. It repaints once instead.
// The table's own model sets each tick by its row, with no search for the item
// (which after a header sort starts from a stale place).
void setEveryTick(QStandardItemModel* model, QTreeView* view, Qt::CheckState state)
{
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    // With an assistive technology listening, the view reports each change.
    const bool detached = !QAccessible::isActive()
        && QObject::disconnect(model, SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)),
            view, SLOT(dataChanged(QModelIndex, QModelIndex, QVector<int>)));

    auto* table = qobject_cast<TrackerModel*>(model);
    const bool checked = state == Qt::Checked;
    for (int row = 0; row < rows; ++row) {
        QStandardItem* item = model->item(row, 0);
        if (!item || (item->data(Qt::CheckStateRole).toInt() == Qt::Checked) == checked)
            continue;
        if (table)
            table->setCheckState(row, state);
        else
            item->setData(state, Qt::CheckStateRole);
    }

    if (detached) {
        QObject::connect(model, SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)), view,
            SLOT(dataChanged(QModelIndex, QModelIndex, QVector<int>)));
        view->viewport()->update();
    }
}

// The five items of one tracker row, with its activation rows already under
// the tracker item, so that the row enters the model in one step.
QList<QStandardItem*> trackerRow(const QJsonObject& tracker, bool logged)
{
    const QString deviceSn = readText(tracker.value(QLatin1String("deviceSn")));
    const QString name = readText(tracker.value(QLatin1String("TrackerName")));
    const QString compeId = readText(tracker.value(QLatin1String("compe_id")));
    const QJsonValue stateValue = tracker.value(QLatin1String("state"));
    const QString state = readText(stateValue);
    const QString firmware = firmwareText(readText(tracker.value(QLatin1String("v"))));
    const QString imsi = readText(tracker.value(QLatin1String("imsi")));
    const QString profile = readText(tracker.value(QLatin1String("p")));

    auto* item = new TableItem(deviceSn);
    if (profile == QLatin1String("E"))
        item->setForeground(QBrush(QColor(221, 85, 0, 255)));
    // Disabled for a null state, ticked by the user, not edited in place: the
    // flags are set at once, with the unticked state a tick box starts from.
    Qt::ItemFlags flags = (item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable;
    if (stateValue.isNull())
        flags &= ~Qt::ItemIsEnabled;
    item->setData(Qt::Unchecked, Qt::CheckStateRole);
    item->setFlags(flags);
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

        auto* activationItem = new TableItem(startTime + QStringLiteral(" -> ") + endTime);
        activationItem->setFlags(activationItem->flags() & ~Qt::ItemIsEditable);
        activationItem->setData(done, doneRole);
        activationItem->setData(id, activationIdRole);
        if (logged)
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
    // The message log drops disabled information lines only after formatting
    // them; a large group's body and its activation lines are not formatted for
    // nothing.
    const bool logged = QLoggingCategory::defaultCategory()->isInfoEnabled();
    if (logged)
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

    for (int row = 0; row < trackers.size(); ++row)
        trackerModel->appendRow(trackerRow(trackers.at(row).toObject(), logged));

    reply->deleteLater();
}

void MainWindow::onSelectAll(bool)
{
    setEveryTick(trackerModel, ui->treeView, Qt::Checked);
}

void MainWindow::onSelectNone(bool)
{
    setEveryTick(trackerModel, ui->treeView, Qt::Unchecked);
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
