// The tracker table's model: a standard item model whose header sort compares
// keys read once per sort, whose ticks need no search for the ticked item, and
// which puts its rows back where its items expect them before it drops them.
#pragma once

#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>

#include <vector>

namespace ventorix {

// The items of the tracker table. They hold, besides what every standard item
// holds, their row in the order the model calls home and, while the model
// sorts them, the place of their sort key. A table has hundreds of thousands
// of them; two words more than a standard item keep them in the allocator's
// smallest chunks but one.
class TableItem : public QStandardItem {
public:
    using QStandardItem::QStandardItem;

    // A copy of the data and flags, as a table item, so that rows built from
    // prepared items sort and tick as any other.
    TableItem* clone() const override { return new TableItem(*this); }

    // While the model sorts, compares the keys the model prepared; otherwise
    // exactly as any standard item does.
    bool operator<(const QStandardItem& other) const override;

private:
    friend class TrackerModel;
    // The data and flags of `other`, without a word to the model.
    void copyDataFrom(const QStandardItem& other) { QStandardItem::operator=(other); }
    bool hasKey() const { return sortSlot >= 0; }
    int keySlot() const { return sortSlot; }
    void setKeySlot(size_t slot) { sortSlot = int(slot); }
    void dropKey() { sortSlot = -1; }

    int homeRow = -1;
    // The place of the sort key while the model sorts, else -1.
    int sortSlot = -1;
};

class TrackerModel : public QStandardItemModel {
    Q_OBJECT

public:
    explicit TrackerModel(QObject* parent = nullptr);
    ~TrackerModel() override;

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The check state of the item in column 0 of a top-level row, set and
    // signalled exactly as QStandardItem::setData does.
    void setCheckState(int row, Qt::CheckState state);

    // One comparison key: a sort value (text, or none) or a rank.
    struct SortKey {
        QString text;
        int rank = -1;
        bool valid = true;
    };
    const SortKey* keys() const { return activeKeys; }

private slots:
    void restoreHomeOrder();
    void forgetHomeOrder();

private:
    enum class KeyKind { Value, HomeRank };
    bool prepareKeys(QStandardItem* parent, int column, KeyKind kind, std::vector<SortKey>* out);
    bool restoreGroup(QStandardItem* parent, int column);
    void clearKeys();
    void captureHomeOrder(QStandardItem* parent);

    // A sort has moved rows since they were added; their home order then is
    // the order before that first sort.
    bool sortedSinceAdded = false;
    // A sort has also moved the child rows of some item.
    bool childrenMoved = false;
    std::vector<TableItem*> keyed;
    const SortKey* activeKeys = nullptr;
    TableItem scratch; // outside the model: sets data without signals
};

} // namespace ventorix
