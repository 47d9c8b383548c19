// The tracker table's model: header sorts by keys read once, ticks without a
// search, and the home order of the rows for dropping them.
//
// A standard item remembers where it last saw each child among its siblings
// and looks there first whenever it needs the child's index: on every change
// of the child's data and on every removal. A sort moves the rows but not
// those remembered places, and no public call sets them, so afterwards each
// look-up searches outwards from a stale place: ticking or dropping every row
// then costs time quadratic in the number of rows (and dropping the child rows
// of a tracker quadratic in their number). A tick is therefore set without
// the item's own notice and signalled with the index of its row; and in the
// order the rows had before their first sort, their home order, every
// remembered place is right again for dropping them.
#include "trackermodel.h"

#include <QBrush>
#include <QDebug>
#include <QIcon>
#include <QScopedValueRollback>
#include <QVariant>

#include <typeinfo>

namespace ventorix {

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

// The text colour of a tracker on the extended profile.
const QColor extendedProfileColour(221, 85, 0, 255);

// What a tracker item shows of its state, in words: the light, and whether
// the tracker is disabled. Empty for an item that shows no state light.
QString stateWords(const QStandardItem& item)
{
    const QVariant decoration = item.QStandardItem::data(Qt::DecorationRole);
    if (decoration.userType() != QMetaType::QIcon)
        return QString();
    const qint64 light = decoration.value<QIcon>().cacheKey();
    const StateLights& lights = stateLights();
    const bool enabled = item.isEnabled();
    if (light == lights.green.cacheKey())
        return enabled ? TrackerModel::tr("active") : TrackerModel::tr("disabled, active");
    if (light == lights.yellow.cacheKey())
        return enabled ? TrackerModel::tr("activation pending")
                       : TrackerModel::tr("disabled, activation pending");
    if (light == lights.red.cacheKey())
        return enabled ? TrackerModel::tr("not active") : TrackerModel::tr("disabled, not active");
    return QString();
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
                        item.setForeground(QBrush(extendedProfileColour));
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

} // namespace

// The items of one tracker row, with its activation rows already under the
// serial item, so that the row enters the model in one step; each item with
// its home row.
QList<QStandardItem*> TrackerModel::trackerRow(
    const TrackerValues& row, const ActivationValues* activations, bool logged, int home)
{
    bool pending = false;
    for (int i = 0; i < row.activations; ++i)
        pending = pending || activations[i].done == 0;
    const ItemPatterns& patterns = itemPatterns();
    const ItemPatterns::Light light = row.active ? ItemPatterns::Green
        : pending                                ? ItemPatterns::Yellow
                                                 : ItemPatterns::Red;

    TableItem* item = patterns.trackers[row.disabled][row.orange][light].clone();
    item->homeRow = home;
    item->setText(cellText(row, SerialColumn));
    item->setToolTip(row.otherGroups);

    // All activation rows at once, in reply order: the same one-column child
    // rows as appending them one by one.
    QList<QStandardItem*> activationRows;
    activationRows.reserve(row.activations);
    for (int i = 0; i < row.activations; ++i) {
        const ActivationValues& activation = activations[i];
        TableItem* activationItem = patterns.activation.clone();
        activationItem->homeRow = i;
        activationItem->setText(activation.text);
        activationItem->setData(activation.done, doneRole);
        activationItem->setData(activation.id, activationIdRole);
        // The same line as qInfo() << done << ":" << id, without a stream per line.
        if (logged)
            qInfo("%d : %d", activation.done, activation.id);
        activationRows.append(activationItem);
    }
    item->appendRows(activationRows);

    QList<QStandardItem*> items;
    items.reserve(ColumnCount);
    items.append(item);
    for (int column = SerialColumn + 1; column < ColumnCount; ++column) {
        auto* cell = new TableItem(cellText(row, Column(column)));
        cell->homeRow = home;
        items.append(cell);
    }
    return items;
}

QVariant TableItem::data(int role) const
{
    if (role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole)
        return QStandardItem::data(role);
    // Tracker items alone have a tick box and a light.
    if (!(flags() & Qt::ItemIsUserCheckable))
        return QStandardItem::data(role);
    QString words = stateWords(*this);
    if (words.isEmpty())
        return QStandardItem::data(role);
    const QVariant colour = QStandardItem::data(Qt::ForegroundRole);
    if (colour.userType() == QMetaType::QBrush
        && colour.value<QBrush>().color() == extendedProfileColour)
        words = TrackerModel::tr("%1, extended profile").arg(words);
    if (role == Qt::AccessibleTextRole) {
        const QString serial = text();
        return serial.isEmpty() ? words : TrackerModel::tr("%1, %2").arg(serial, words);
    }
    const QString groups = toolTip();
    return groups.isEmpty() ? words : TrackerModel::tr("%1, %2").arg(words, groups);
}

bool TableItem::operator<(const QStandardItem& other) const
{
    // Only the model's own sort gives slots, and it gives one to every item of
    // a sibling group or to none: `other` is then a TableItem too.
    if (!hasKey())
        return QStandardItem::operator<(other);
    const auto& that = static_cast<const TableItem&>(other);
    const auto* owner = static_cast<const TrackerModel*>(model());
    const TrackerModel::SortKey& a = owner->keys()[keySlot()];
    const TrackerModel::SortKey& b = owner->keys()[that.keySlot()];
    if (a.rank >= 0 || b.rank >= 0)
        return a.rank < b.rank;
    // What the standard comparison does with two texts, or a text and no
    // value: no value sorts last; texts by QString::compare, case-sensitive.
    if (!a.valid)
        return false;
    if (!b.valid)
        return true;
    return a.text.compare(b.text) < 0;
}

TrackerModel::TrackerModel(QObject* parent) : QStandardItemModel(parent)
{
    connect(this, SIGNAL(modelAboutToBeReset()), this, SLOT(restoreHomeOrder()));
    connect(this, SIGNAL(modelReset()), this, SLOT(forgetHomeOrder()));
    rowsEntered = connect(
        this, &QAbstractItemModel::rowsInserted, this, &TrackerModel::noteRowsFromElsewhere);
    connect(this, &QAbstractItemModel::columnsInserted, this, &TrackerModel::noteRowsFromElsewhere);
    connect(this, &QAbstractItemModel::rowsMoved, this, &TrackerModel::noteRowsFromElsewhere);
    connect(this, &QAbstractItemModel::columnsMoved, this, &TrackerModel::noteRowsFromElsewhere);
    // Items set into a cell, and sorts of a group, that are not the model's own.
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this,
        &TrackerModel::noteRowsFromElsewhere);
}

TrackerModel::~TrackerModel()
{
    // The items are dropped one by one, each looked up among its siblings.
    restoreHomeOrder();
}

void TrackerModel::sort(int column, Qt::SortOrder order)
{
    // The rows it moves, or leaves in place when there is no column to
    // compare, have not come from elsewhere.
    QScopedValueRollback<bool> own(ownChange, true);
    if (column < 0 || rowCount() == 0) {
        QStandardItemModel::sort(column, order);
        return;
    }
    if (!sortedSinceAdded) {
        if (!homeRowsGiven) {
            captureHomeOrder(invisibleRootItem());
            nextHomeRow = rowCount();
        }
        sortedSinceAdded = true;
    }
    std::vector<SortKey> table;
    table.reserve(size_t(rowCount()));
    keyed.reserve(size_t(rowCount()));
    prepareKeys(invisibleRootItem(), column, KeyKind::Value, &table);
    activeKeys = table.data();
    QStandardItemModel::sort(column, order);
    activeKeys = nullptr;
    clearKeys();
}

QVariant TrackerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == SerialColumn && section < columnCount()) {
        if (role == Qt::AccessibleTextRole)
            return tr("Serial number, tick and state");
        if (role == Qt::AccessibleDescriptionRole)
            return tr("Each tracker's serial number, its tick box and its state light: active, "
                      "activation pending or not active");
    }
    return QStandardItemModel::headerData(section, orientation, role);
}

void TrackerModel::appendTrackers(const TrackerList& list, bool logged)
{
    // Each row's home is known as it is built: tracker rows count on from the
    // rows before them, activation rows are in reply order. The first sort
    // then has no walk to make, and these rows need no notice one by one.
    QScopedValueRollback<bool> own(ownChange, true);
    disconnect(rowsEntered);
    const ActivationValues* rowActivations = list.activations.data();
    for (const TrackerValues& row : list.rows) {
        if (row.activations > 0 && widestGroup == 0)
            widestGroup = 1;
        appendRow(trackerRow(row, rowActivations, logged, nextHomeRow++));
        rowActivations += row.activations;
    }
    rowsEntered = connect(
        this, &QAbstractItemModel::rowsInserted, this, &TrackerModel::noteRowsFromElsewhere);
}

void TrackerModel::setEveryTick(Qt::CheckState state)
{
    const bool checked = state == Qt::Checked;
    for (int row = 0; row < rowCount(); ++row) {
        const QStandardItem* tracker = item(row, SerialColumn);
        if (tracker && (tracker->data(Qt::CheckStateRole).toInt() == Qt::Checked) != checked)
            setCheckState(row, state);
    }
}

QStringList TrackerModel::tickedSerials() const
{
    QStringList serials;
    for (int row = 0; row < rowCount(); ++row) {
        const QStandardItem* tracker = item(row, SerialColumn);
        if (tracker && tracker->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            serials.append(tracker->text());
    }
    return serials;
}

TrackerModel::ScanTick TrackerModel::tickScanned(const QString& serial)
{
    ScanTick result;
    const int wanted = serial.toInt();
    bool newlyTicked = false;
    for (int row = 0; row < rowCount(); ++row) {
        const QStandardItem* tracker = item(row, SerialColumn);
        if (!tracker)
            continue;
        bool ticked = tracker->data(Qt::CheckStateRole).toInt() == Qt::Checked;
        if (tracker->text().toInt() == wanted) {
            result.rows.append(row);
            if (!ticked) {
                setCheckState(row, Qt::Checked);
                newlyTicked = true;
                ticked = tracker->data(Qt::CheckStateRole).toInt() == Qt::Checked;
            }
        }
        if (ticked)
            ++result.tickedRows;
    }
    if (!result.rows.isEmpty())
        result.outcome = newlyTicked ? ScanTick::Ticked : ScanTick::AlreadyTicked;
    return result;
}

void TrackerModel::setTrackerName(const QString& serial, const QString& name)
{
    for (int row = 0; row < rowCount(); ++row) {
        const QStandardItem* tracker = item(row, SerialColumn);
        QStandardItem* nameItem = item(row, NameColumn);
        if (tracker && nameItem && tracker->text() == serial) {
            nameItem->setText(name);
            return;
        }
    }
}

void TrackerModel::setCheckState(int row, Qt::CheckState state)
{
    QStandardItem* target = item(row, SerialColumn);
    if (!target)
        return;
    const QVariant value { int(state) };
    // Before any sort the item is found at once.
    if (!sortedSinceAdded || typeid(*target) != typeid(TableItem)) {
        target->setData(value, Qt::CheckStateRole);
        return;
    }
    // When QStandardItem::setData signals: not for the value it holds already.
    const QVariant old = target->data(Qt::CheckStateRole);
    if (old.isValid() && old.userType() == value.userType() && old == value)
        return;
    // What it stores: the same data set on an item outside any model, then
    // copied back (data and flags, nothing else).
    scratch.copyDataFrom(*target);
    scratch.setData(value, Qt::CheckStateRole);
    static_cast<TableItem*>(target)->copyDataFrom(scratch);
    const QModelIndex changed = index(row, SerialColumn);
    emit dataChanged(changed, changed, { Qt::CheckStateRole });
}

void TrackerModel::restoreHomeOrder()
{
    if (!sortedSinceAdded)
        return;
    // A sort by the name column moves the top-level rows alone: activation
    // rows have no such column.
    QStandardItem* root = invisibleRootItem();
    if ((restoreGroup(root, NameColumn) || restoreGroup(root, SerialColumn)) && childrenMoved) {
        // A few child rows are found quickly wherever they are; only long
        // lists of them are worth a sort of their own.
        constexpr int shortList = 32;
        for (int row = 0; row < rowCount(); ++row) {
            QStandardItem* tracker = item(row, SerialColumn);
            if (tracker && tracker->rowCount() > shortList)
                restoreGroup(tracker, SerialColumn);
        }
    }
}

// Puts the rows under `parent` back in their home order by a sort of
// `column`, when every group that sort visits can take ranks.
bool TrackerModel::restoreGroup(QStandardItem* parent, int column)
{
    if (column >= parent->columnCount())
        return false;
    std::vector<SortKey> home;
    const bool prepared = prepareKeys(parent, column, KeyKind::HomeRank, &home);
    if (prepared) {
        QScopedValueRollback<bool> own(ownChange, true);
        activeKeys = home.data();
        parent->sortChildren(column, Qt::AscendingOrder);
        activeKeys = nullptr;
    }
    clearKeys();
    return prepared;
}

void TrackerModel::forgetHomeOrder()
{
    sortedSinceAdded = false;
    childrenMoved = false;
    homeRowsGiven = true;
    nextHomeRow = 0;
    widestGroup = 0;
}

// Rows entered or moved in another way than through appendTrackers and the
// model's own sorts: before the first sort, some items then carry no home row
// or one that no longer tells their order, and that sort records them all;
// and the groups of child rows may have any width.
void TrackerModel::noteRowsFromElsewhere()
{
    // Without rows (column titles set on an empty model) nothing came in.
    if (ownChange || rowCount() == 0)
        return;
    if (!sortedSinceAdded)
        homeRowsGiven = false;
    widestGroup = -1;
}

// Gives a key to every item that a sort by `column` compares, visiting the
// sibling groups as QStandardItem::sortChildren does. For a value sort, a
// group that cannot take keys (an item that is no TableItem, a value that is
// not text) keeps none and compares as standard items do. For the ranks, such
// a group, or one with an empty cell, makes the walk fail: its rows could not
// be put back exactly.
bool TrackerModel::prepareKeys(
    QStandardItem* parent, int column, KeyKind kind, std::vector<SortKey>* out)
{
    const int rows = parent->rowCount();
    const int columns = parent->columnCount();
    if (column >= columns)
        return true;
    if (kind == KeyKind::Value && rows > 1 && parent != invisibleRootItem())
        childrenMoved = true;
    const size_t start = keyed.size();
    bool keyable = true;
    for (int row = 0; row < rows && keyable; ++row) {
        QStandardItem* child = parent->child(row, column);
        if (!child) {
            keyable = kind == KeyKind::Value;
            continue;
        }
        // Exactly this class: a subclass may compare in its own way.
        if (typeid(*child) != typeid(TableItem)) {
            keyable = false;
            break;
        }
        auto* item = static_cast<TableItem*>(child);
        SortKey key;
        if (kind == KeyKind::Value) {
            const QVariant value = item->data(sortRole());
            if (!value.isValid())
                key.valid = false;
            else if (value.userType() == QMetaType::QString)
                key.text = value.toString();
            else
                keyable = false;
        } else {
            key.rank = qMax(0, item->homeRow);
        }
        item->setKeySlot(out->size());
        out->push_back(std::move(key));
        keyed.push_back(item);
    }
    if (!keyable) {
        if (kind != KeyKind::Value)
            return false;
        for (size_t i = start; i < keyed.size(); ++i)
            keyed[i]->dropKey();
        keyed.resize(start);
    }
    // Only items with rows of their own can hold a group the sort visits, and
    // none does when every group is narrower than the column.
    if (parent == invisibleRootItem() && widestGroup >= 0 && column >= widestGroup)
        return true;
    for (int row = 0; row < rows; ++row) {
        for (int c = 0; c < columns; ++c) {
            QStandardItem* child = parent->child(row, c);
            if (child && child->rowCount() > 0 && !prepareKeys(child, column, kind, out))
                return false;
        }
    }
    return true;
}

void TrackerModel::clearKeys()
{
    for (TableItem* item : keyed)
        item->dropKey();
    keyed.clear();
}

void TrackerModel::captureHomeOrder(QStandardItem* parent)
{
    for (int row = 0; row < parent->rowCount(); ++row) {
        for (int c = 0; c < parent->columnCount(); ++c) {
            QStandardItem* child = parent->child(row, c);
            if (!child)
                continue;
            if (typeid(*child) == typeid(TableItem))
                static_cast<TableItem*>(child)->homeRow = row;
            if (child->rowCount() > 0)
                captureHomeOrder(child);
        }
    }
}

} // namespace ventorix
