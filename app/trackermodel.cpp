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

#include <QVariant>

#include <typeinfo>

namespace ventorix {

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
}

TrackerModel::~TrackerModel()
{
    // The items are dropped one by one, each looked up among its siblings.
    restoreHomeOrder();
}

void TrackerModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || rowCount() == 0) {
        QStandardItemModel::sort(column, order);
        return;
    }
    if (!sortedSinceAdded) {
        captureHomeOrder(invisibleRootItem());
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

void TrackerModel::setCheckState(int row, Qt::CheckState state)
{
    QStandardItem* target = item(row, 0);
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
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, { Qt::CheckStateRole });
}

void TrackerModel::restoreHomeOrder()
{
    if (!sortedSinceAdded)
        return;
    // Column 1 moves the top-level rows alone.
    QStandardItem* root = invisibleRootItem();
    if ((restoreGroup(root, 1) || restoreGroup(root, 0)) && childrenMoved) {
        // A few child rows are found quickly wherever they are; only long
        // lists of them are worth a sort of their own.
        constexpr int shortList = 32;
        for (int row = 0; row < rowCount(); ++row) {
            QStandardItem* tracker = item(row, 0);
            if (tracker && tracker->rowCount() > shortList)
                restoreGroup(tracker, 0);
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
    // Only items with rows of their own can hold a group the sort visits.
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
    // The key replaced the item's note; the view measures its rows afresh
    // after a sort in any case.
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
