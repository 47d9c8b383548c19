// The tracker table's model: a standard item model whose header sort compares
// keys read once per sort, and which can bring its rows back, for a walk over
// all of them, to the order in which it finds every item at once.
#pragma once

#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>

#include <functional>
#include <vector>

namespace ventorix {

// The items of the tracker table. They hold, besides what every standard item
// holds, their row in the order the model calls home, and, while the model
// sorts them, the place of their sort key.
class TableItem : public QStandardItem {
public:
    using QStandardItem::QStandardItem;

    // While the model sorts, compares the keys the model prepared; otherwise
    // exactly as any standard item does.
    bool operator<(const QStandardItem& other) const override;

private:
    friend class TrackerModel;
    int homeRow = -1;
    int keySlot = -1;
};

class TrackerModel : public QStandardItemModel {
    Q_OBJECT

public:
    explicit TrackerModel(QObject* parent = nullptr);
    ~TrackerModel() override;

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Runs `walk`, which may change item data but must not add or remove
    // rows, with the top-level rows in their home order, then shows them in
    // the order they had before.
    void walkInHomeOrder(const std::function<void()>& walk);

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
    enum class KeyKind { Value, HomeRank, CurrentRank };
    bool prepareKeys(QStandardItem* parent, int column, KeyKind kind, std::vector<SortKey>* out,
        std::vector<SortKey>* current);
    bool restoreGroup(QStandardItem* parent, int column, std::vector<SortKey>* home,
        std::vector<SortKey>* current);
    void clearKeys();
    void captureHomeOrder(QStandardItem* parent);
    void sortByKeys(int column, Qt::SortOrder order, const std::vector<SortKey>& table);

    // A sort has moved rows since they were added; their home order then is
    // the order before that first sort.
    bool sortedSinceAdded = false;
    // A sort has also moved the child rows of some item.
    bool childrenMoved = false;
    std::vector<TableItem*> keyed;
    const SortKey* activeKeys = nullptr;
};

} // namespace ventorix
