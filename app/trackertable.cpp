// Tracker table: loading a group's trackers, filling the tracker and
// activation rows, and ticking or unticking every row at once.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serviceclient.h"
#include "statusnotes.h"
#include "trackermodel.h"
#include "trackerview.h"

#include <QBrush>
#include <QDebug>
#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QStandardItemModel>

using namespace ventorix;

namespace {

const char* const groupNameProperty = "ventorixGroupName";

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
// usual, but the view does not hear them during the walk: it would locate
// every changed row on its own by adding up the heights of the rows above it,
// which is quadratic in the number of rows. It repaints once instead. The
// table's own model sets each tick by its row, with no search for the item
// (which after a header sort starts from a stale place).
void setEveryTick(QStandardItemModel* model, TrackerView* view, Qt::CheckState state)
{
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    const TrackerView::Quiet quiet(view);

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
}

// What one tracker row shows, read from its tracker object. The rows are read
// into these first and the items made from them after the parsed reply has
// gone: the texts are the very strings the items keep, and the items are
// built in the memory the reply leaves free, instead of the reply, its
// document and the whole table being alive at once.
struct ActivationValues {
    QString text;
    int done = 0;
    int id = 0;
};

struct TrackerValues {
    QString deviceSn, name, compeId, firmware, imsi, otherGroups;
    bool orange = false;
    bool disabled = false;
    bool active = false;
    int activations = 0; // how many of the next ActivationValues are this row's
};

void readTracker(const QJsonObject& tracker, std::vector<TrackerValues>& rows,
    std::vector<ActivationValues>& activations)
{
    TrackerValues row;
    row.deviceSn = readText(tracker, QLatin1String("deviceSn"));
    row.name = readText(tracker, QLatin1String("TrackerName"));
    row.compeId = readText(tracker, QLatin1String("compe_id"));
    const QJsonValue stateValue = tracker.value(QLatin1String("state"));
    row.firmware = firmwareText(readText(tracker, QLatin1String("v")));
    row.imsi = readText(tracker, QLatin1String("imsi"));
    row.orange = readText(tracker, QLatin1String("p")) == QLatin1String("E");
    row.disabled = stateValue.isNull();
    row.active = readText(stateValue) == QLatin1String("A");
    row.otherGroups = otherGroupsText(readArray(tracker.value(QLatin1String("groups"))));

    const QJsonArray list = readArray(tracker.value(QLatin1String("activations")));
    for (const QJsonValue& element : list) {
        const QJsonObject activation = element.toObject();
        ActivationValues values;
        values.text = readText(activation, QLatin1String("startTime")) + QStringLiteral(" -> ")
            + readText(activation, QLatin1String("endTime"));
        values.done = decimalOrZero(readText(activation, QLatin1String("done")));
        values.id = decimalOrZero(readText(activation, QLatin1String("id")));
        activations.push_back(std::move(values));
    }
    row.activations = list.size();
    rows.push_back(std::move(row));
}

// Tracker items differ, beyond their text and tooltip, only in a few
// combinations of enabled state, light and colour; activation items only in
// their text and roles. Each new item is a copy of a prepared item of its
// kind, which carries the shared values at once: setting them one by one
// costs several times the copy.
class ItemPatterns {
public:
    enum Light { Green, Yellow, Red };

    ItemPatterns()
    {
        const StateLights& lights = stateLights();
        const QIcon* icons[] = { &lights.green, &lights.yellow, &lights.red };
        for (int disabled = 0; disabled < 2; ++disabled) {
            for (int orange = 0; orange < 2; ++orange) {
                for (int light = 0; light < 3; ++light) {
                    QStandardItem& item = trackers[disabled][orange][light];
                    if (orange)
                        item.setForeground(QBrush(QColor(221, 85, 0, 255)));
                    // Disabled for a null state, ticked by the user, not
                    // edited in place, unticked as a new tick box starts.
                    Qt::ItemFlags flags
                        = (item.flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable;
                    if (disabled)
                        flags &= ~Qt::ItemIsEnabled;
                    item.setData(Qt::Unchecked, Qt::CheckStateRole);
                    item.setFlags(flags);
                    item.setIcon(*icons[light]);
                }
            }
        }
        activation.setFlags(activation.flags() & ~Qt::ItemIsEditable);
    }

    TableItem trackers[2][2][3]; // [disabled][orange][light]
    TableItem activation;
};

const ItemPatterns& itemPatterns()
{
    static const ItemPatterns patterns;
    return patterns;
}

// The five items of one tracker row, with its activation rows already under
// the tracker item, so that the row enters the model in one step.
QList<QStandardItem*> trackerRow(
    const TrackerValues& row, const ActivationValues* activations, bool logged)
{
    bool pending = false;
    for (int i = 0; i < row.activations; ++i)
        pending = pending || activations[i].done == 0;
    const ItemPatterns& patterns = itemPatterns();
    const ItemPatterns::Light light = row.active ? ItemPatterns::Green
        : pending                                ? ItemPatterns::Yellow
                                                 : ItemPatterns::Red;

    QStandardItem* item = patterns.trackers[row.disabled][row.orange][light].clone();
    item->setText(row.deviceSn);
    item->setToolTip(row.otherGroups);

    // All activation rows at once, in reply order: the same one-column child
    // rows as appending them one by one.
    QList<QStandardItem*> activationRows;
    activationRows.reserve(row.activations);
    for (int i = 0; i < row.activations; ++i) {
        const ActivationValues& activation = activations[i];
        QStandardItem* activationItem = patterns.activation.clone();
        activationItem->setText(activation.text);
        activationItem->setData(activation.done, doneRole);
        activationItem->setData(activation.id, activationIdRole);
        // The same line as qInfo() << done << ":" << id, without a stream per line.
        if (logged)
            qInfo("%d : %d", activation.done, activation.id);
        activationRows.append(activationItem);
    }
    item->appendRows(activationRows);

    return { item, textItem(row.name), textItem(row.compeId), textItem(row.firmware),
        textItem(row.imsi) };
}

} // namespace

void MainWindow::onGroupChanged(int iIdx)
{
    if (iIdx < 0)
        return;
    const QString group = groupIdText(ui->groupComboBox->itemData(iIdx));
    trackerModel->clear();
    ui->numberTrackers->setText(QString());
    ui->progressBar->show();
    QNetworkReply* reply = getWithQuery(networkManager, QStringLiteral("/bsGetGroupTrackers.php"),
        { { QStringLiteral("idgroup"), group } });
    // The group as the user knows it, for telling a failed load.
    reply->setProperty(groupNameProperty, ui->groupComboBox->itemText(iIdx));
    // Only the latest list may fill the table, so that it always shows the
    // group that the combo box names.
    networkManager->supersede(reply);
    connect(reply, SIGNAL(finished()), this, SLOT(onGetTrackersResult()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
        SLOT(onUploadProgress(qint64, qint64)));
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
    // without a stream character by character.
    const bool logged = QLoggingCategory::defaultCategory()->isInfoEnabled();
    if (logged)
        qInfo("%s", debugQuoted(body).constData());
    ui->progressBar->hide();

    std::vector<TrackerValues> rows;
    std::vector<ActivationValues> activations;
    int rcode;
    ExchangeResult result;
    {
        bool isObject = false;
        const QJsonObject object = readReplyObject(body, &isObject);
        result = judgeReply(reply, object, isObject, ReplyBody::Object);
        body = QByteArray(); // parsed: the document has what is needed
        // A reply that carries its list is the list, whatever its "rcode".
        const QJsonValue list = object.value(QLatin1String("trackers"));
        acceptCarriedResult(&result, list.isArray());

        // A failed exchange (a cut body among them) shows nothing of what
        // parsed: the table is left as for an empty reply.
        const QString balance = readText(object.value(QLatin1String("balance")));
        qInfo() << balance;
        ui->accountBalance->setText(result.failed ? QString() : balance);

        const QJsonArray trackers = result.failed ? QJsonArray() : readArray(list);
        rows.reserve(size_t(trackers.size()));
        for (const QJsonValue& tracker : trackers)
            readTracker(tracker.toObject(), rows, activations);
        rcode = readInt(object.value(QLatin1String("rcode")));
    } // the parsed reply goes here, before the table is built
    trackerModel->clear();

    qInfo() << rcode;
    if (rcode == -99) {
        Logout();
        statusNotes->setNote(StatusNotes::Session, tr("The session has ended: log in again"));
    } else if (result.failed) {
        statusNotes->setNote(StatusNotes::Trackers,
            tr("The trackers of %1 could not be loaded: %2")
                .arg(shownText(reply->property(groupNameProperty).toString()), result.reason));
    } else {
        // The service's words beside a list it sent are a note, not a failure.
        statusNotes->setNote(StatusNotes::Trackers, rcode != 0 ? result.message : QString());
    }

    trackerModel->setHorizontalHeaderLabels(
        { QStringLiteral("Serial Number"), QStringLiteral("Tracker Name"),
            QStringLiteral("CompeId"), QStringLiteral("Firmware"), QStringLiteral("Imsi") });
    ui->treeView->setHeaderHidden(false);
    ui->treeView->setColumnWidth(0, 300);
    ui->numberTrackers->setText(QStringLiteral("(%1)").arg(int(rows.size())));

    const ActivationValues* rowActivations = activations.data();
    for (size_t row = 0; row < rows.size(); ++row) {
        trackerModel->appendRow(trackerRow(rows[row], rowActivations, logged));
        rowActivations += rows[row].activations;
    }
    rows = {};
    activations = {};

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
