// The tracker table's model: the one owner of the table's rows. It builds
// them from the values of a tracker list (trackerrows.h), ticks them, and
// says which are ticked. A standard item model whose header sort compares
// keys read once per sort, whose ticks need no search for the ticked item,
// and which puts its rows back where its items expect them before it drops
// them.
//
// What it takes from Qt, checked against Qt 5.15.8, 5.15.15, 6.4.2 and 6.8.2
// (their sources read and the tests run, on Debian 12 and 13), and the test
// that fails when it changes:
// - A standard item remembers where it last saw each child among its
//   siblings (QStandardItemPrivate::childIndex, lastKnownIndex) and searches
//   outwards from there whenever it needs the child's row: on every
//   QStandardItem::setData and for every item dropped. A sort moves rows
//   without those places, and no public call sets them: so the rows are put
//   back in their home order before they are dropped, and a tick after a
//   sort is set without the item's own notice. The places show through no
//   public call and a stale one costs time alone: bench/interactionbench.cpp,
//   "clear after sort" against deleting the items without a view, "closing
//   the window after a sort", "select all after sort".
// - QStandardItemModel::clear announces the reset (modelAboutToBeReset)
//   before it drops any item, and ~QStandardItemModel drops the rows after
//   this class's destructor has run. tst_qtinternals:
//   sortedRowsAreHomeBeforeTheyAreDropped.
// - QStandardItemModel::sort and QStandardItem::sortChildren order each
//   sibling group by std::stable_sort through the items' virtual operator<,
//   visiting the children of every column's items; QStandardItem::operator<
//   puts no value last and compares texts by QString::compare,
//   case-sensitive. tst_qtinternals: sortComparesThroughTheItemsOperatorLess;
//   tst_trackerview: sortOrdersAsStandardItems,
//   headerClicksOrderTheWindowsRowsAsStandardItems.
// - QStandardItem::setData signals dataChanged (and with it itemChanged) for
//   the item's index and role, except for an equal value of the same type.
//   tst_qtinternals: ticksAfterSortSignalAsSetDataDoes.
// - QStandardItem::operator=, and so its copy constructor and clone(),
//   copies the data and flags alone, without a signal: not the rows, the
//   model or the place. tst_qtinternals: copiesTakeDataAndFlagsAlone.
// - (Checked against 5.15.8 and 6.4.2 alone.) QStandardItemModel::data and
//   headerData ask the item through its virtual data(); the accessible cell
//   of an item view names itself by Qt::AccessibleTextRole, and by the
//   display text only when that is empty, and describes itself by
//   Qt::AccessibleDescriptionRole; a header cell likewise by headerData.
//   tst_accessibility: trackerItemsTellTheirState,
//   stateColumnAndWidgetsAreNamed.
#pragma once

#include "trackerrows.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QVector>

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

    // A tracker item tells assistive tools its serial number and state in
    // words (Qt::AccessibleTextRole) and adds its profile and other groups
    // (Qt::AccessibleDescriptionRole). The words are made when asked, from
    // the light, the enabled flag, the text colour and the tooltip the item
    // shows, so that they cost a large table nothing and never disagree with
    // what the item shows. Every other role, and every other item, as a
    // standard item.
    QVariant data(int role = Qt::UserRole + 1) const override;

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
    // The first column's header tells assistive tools that it holds the tick
    // and the state as well as the serial number.
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A row per tracker of `list`, each with its activation rows; with
    // `logged`, one information line per activation.
    void appendTrackers(const TrackerList& list, bool logged);

    // The check state of a tracker row's serial item, set and signalled
    // exactly as QStandardItem::setData does.
    void setCheckState(int row, Qt::CheckState state);
    // Gives every tracker row whose tick differs from `state` that state,
    // top to bottom.
    void setEveryTick(Qt::CheckState state);
    // The serials of the ticked tracker rows, top to bottom.
    QStringList tickedSerials() const;

    // What a scan of a serial number did.
    struct ScanTick {
        enum Outcome { NotFound, Ticked, AlreadyTicked };
        Outcome outcome = NotFound;
        QVector<int> rows; // the rows of that serial, top to bottom
        int tickedRows = 0; // the ticked tracker rows afterwards
    };
    // Ticks every tracker row whose serial number has the numeric value of
    // `serial` (QString::toInt: leading zeros do not count, a text that is no
    // number reads as 0), disabled rows too; a scan never unticks.
    ScanTick tickScanned(const QString& serial);
    // Shows `name` in the row of the tracker `serial`, the first such row.
    void setTrackerName(const QString& serial, const QString& name);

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
    void noteRowsFromElsewhere();

private:
    static QList<QStandardItem*> trackerRow(
        const TrackerValues& row, const ActivationValues* activations, bool logged, int home);
    enum class KeyKind { Value, HomeRank };
    bool prepareKeys(QStandardItem* parent, int column, KeyKind kind, std::vector<SortKey>* out);
    bool restoreGroup(QStandardItem* parent, int column);
    void clearKeys();
    void captureHomeOrder(QStandardItem* parent);

    // A sort has moved rows since they were added; their home order then is
    // the order before that first sort.
    bool sortedSinceAdded = false;
    // Every row came through appendTrackers, which gave its items their home
    // rows: the first sort need not record them.
    bool homeRowsGiven = true;
    int nextHomeRow = 0;
    // The most columns of any group of child rows, or -1 when rows came in
    // another way: a sort by a column that no group has moves only the
    // top-level rows.
    int widestGroup = 0;
    // The model itself is adding or moving rows.
    bool ownChange = false;
    // A sort has also moved the child rows of some item.
    bool childrenMoved = false;
    std::vector<TableItem*> keyed;
    const SortKey* activeKeys = nullptr;
    TableItem scratch; // outside the model: sets data without signals
    QMetaObject::Connection rowsEntered;
};

} // namespace ventorix
