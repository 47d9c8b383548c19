// The tracker view and its model at work: row heights, column widths and the
// picture are those of the standard delegate; a header sort orders rows and
// activation rows exactly as standard items compare; ticking every row after
// a sort leaves the rows, their children, the current row and the expanded
// rows as they were; emptying the table after a sort finds the rows where they
// were before it, however they came in.
#include "mainwindow.h"
#include "testsupport.h"
#include "trackermodel.h"
#include "trackerrows.h"
#include "trackerview.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <random>

using namespace testsupport;

namespace {

// Every cell of a model, children included, as one text per position.
QStringList layoutOf(const QStandardItemModel& model)
{
    // Each cell adds one line made of its path, text and type, such as "/0.1=Alpha:QString", and a
    // child's path extends its parent's, as in "/0.0/1.0=". The type keeps the number 10 apart
    // from the text "10", and a cell without data, which ends in a bare colon, apart from an empty
    // text.
    QStringList cells;
    std::function<void(const QModelIndex&, const QString&)> walk
        = [&](const QModelIndex& parent, const QString& path) {
              for (int r = 0; r < model.rowCount(parent); ++r) {
                  for (int c = 0; c < model.columnCount(parent); ++c) {
                      const QModelIndex index = model.index(r, c, parent);
                      const QString place = path + QStringLiteral("/%1.%2").arg(r).arg(c);
                      cells << place + QLatin1Char('=') + index.data().toString() + QLatin1Char(':')
                              + index.data().typeName();
                      // Children may hang under any column, so later columns are walked when they
                      // have some. Walking a childless first cell is harmless: its row count is 0
                      // and the recursion ends at once.
                      if (c == 0 || model.hasChildren(index))
                          walk(index, place);
                  }
              }
          };
    walk(QModelIndex(), QString());
    return cells;
}

// The same cells as standard items, without any of the table's own classes.
void copyInto(const QStandardItemModel& from, QStandardItemModel* to)
{
    // Only the display role is copied, which is enough for a sort by the default role. A missing
    // cell stays a null pointer in the copy, so gaps keep their place in the row. The target takes
    // ownership of the new items through appendRow.
    std::function<void(const QStandardItem*, QStandardItem*)> copy
        = [&](const QStandardItem* source, QStandardItem* target) {
              for (int r = 0; r < source->rowCount(); ++r) {
                  QList<QStandardItem*> row;
                  for (int c = 0; c < source->columnCount(); ++c) {
                      const QStandardItem* cell = source->child(r, c);
                      QStandardItem* item = cell ? new QStandardItem : nullptr;
                      if (cell) {
                          item->setData(cell->data(Qt::DisplayRole), Qt::DisplayRole);
                          copy(cell, item);
                      }
                      row << item;
                  }
                  target->appendRow(row);
              }
          };
    to->clear();
    copy(from.invisibleRootItem(), to->invisibleRootItem());
}

// Texts that tie, differ only in case, sort differently by code and by
// locale, are empty, or are numbers.
const char* const texts[] = { "", "a", "B", "b", "ab", "Ab", "a b", "\xc3\xa4", "10", "9", "Z" };

// One standard or table item of the random table below.
QStandardItem* randomItem(std::mt19937& random, bool table)
{
    // Exactly one number is drawn per item, whichever class is asked for. That keeps the random
    // sequences of the two models in step, so the n-th item gets the same content in both.
    QStandardItem* item = table ? new ventorix::TableItem : new QStandardItem;
    // Values 0 to 10 index the eleven entries of texts. An entry added there needs this range and
    // the limit below moved with it, or it is never picked.
    const int pick = int(random() % 14);
    if (pick < 11)
        item->setText(QString::fromUtf8(texts[pick]));
    // 11, 12: no text at all; 13: a null text
    else if (pick == 13)
        item->setData(QString(), Qt::DisplayRole);
    return item;
}

// The same random table of tracker-like rows in both models: empty cells,
// cells without text, children of two shapes.
void fillRandom(QStandardItemModel* model, bool table, bool withNumbers)
{
    std::mt19937 random(1234);
    for (int r = 0; r < 300; ++r) {
        QList<QStandardItem*> row;
        for (int c = 0; c < ventorix::ColumnCount; ++c)
            row << (c > 0 && random() % 25 == 0 ? nullptr : randomItem(random, table));
        if (withNumbers && row[2] && random() % 7 == 0)
            row[2]->setData(int(random() % 20), Qt::DisplayRole);
        const int children = int(random() % 5);
        const int width = r % 40 == 0 ? 2 : 1; // a few child rows have two cells
        for (int k = 0; k < children; ++k) {
            QList<QStandardItem*> child;
            for (int c = 0; c < width; ++c)
                child << randomItem(random, table);
            row[0]->appendRow(child);
        }
        model->appendRow(row);
    }
}

} // namespace

class tst_TrackerView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowHeightsAndPictureAreTheStandardDelegates_data();
    void rowHeightsAndPictureAreTheStandardDelegates();
    void rowHeightsFollowChangedCells_data();
    void rowHeightsFollowChangedCells();
    void columnWidthsForContentsAreTheStandardDelegates();
    void sortOrdersAsStandardItems_data();
    void sortOrdersAsStandardItems();
    void headerClicksOrderTheWindowsRowsAsStandardItems();
    void scanSelectsTheScannedRowAlone();
    void quietViewHearsNoChangeUntilItEnds();
    void selectAllAfterSortKeepsRowsCurrentAndExpansion_data();
    void selectAllAfterSortKeepsRowsCurrentAndExpansion();
    void clearAfterSortFindsRowsAtHome_data();
    void clearAfterSortFindsRowsAtHome();

private:
    QTreeView* view(MainWindow& window) { return widget<QTreeView>(&window, "treeView"); }
    QStandardItemModel* model(MainWindow& window)
    {
        // The cast yields null if the view's model is not a QStandardItemModel. The tests use the
        // result unchecked, so they rely on the window keeping that base class for its model.
        return qobject_cast<QStandardItemModel*>(view(window)->model());
    }
    // Shows the window and logs in; false means the login failed or the row count is not the
    // expected one. Call it within QVERIFY before touching the table.
    bool showTable(MainWindow& window);

    // Lives as long as the test object, so the settings directory outlasts every window the tests
    // create.
    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    // Filled by init for the current server and used by showTable to log in.
    StandIn::Account m_account;
};

void tst_TrackerView::initTestCase()
{
    QVERIFY(m_settings.isValid());
    // Runs before any test constructs a MainWindow, so none of them starts on the user's own
    // settings.
    isolateSettings(m_settings.path());
}

void tst_TrackerView::init()
{
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    auto& s = m_standIn->server();
    m_account = m_standIn->addAccount(
        QStringLiteral("club@example.org"), QStringLiteral("pw-1"), QStringLiteral("Club Holder"));
    const std::int64_t club = s.addGroup(m_account.id, "Club A");
    // serial, name, compe id, firmware, imsi, state ("" = null), profile:
    // every shape of row the delegate may meet, and names that tie.
    s.addTracker(m_account.id, club, "1000007", "Alpha", "C1", "205", "2341", "A", "N");
    s.addActivation("1000007", "2026-01-01 00:00:00", "2026-01-08 00:00:00", false);
    s.addActivation("1000007", "2025-01-01 00:00:00", "2025-01-08 00:00:00", true);
    s.addTracker(m_account.id, club, "1000002", "Two\nlines", "C1", "7", "2342", "I", "E");
    // These three activations give the row the most children. The last two share their start and
    // differ only in their end, while the two of 1000008 differ only in the final flag, so near
    // ties occur among children too.
    s.addActivation("1000002", "2026-03-01 00:00:00", "2026-03-15 00:00:00", false);
    s.addActivation("1000002", "2025-05-01 00:00:00", "2025-05-08 00:00:00", true);
    s.addActivation("1000002", "2025-05-01 00:00:00", "2025-05-09 00:00:00", true);
    // The tracker with its texts left empty checks that empty cells are measured, drawn and sorted
    // like the standard ones.
    s.addTracker(m_account.id, club, "1000005", "", "", "", "", "I", "N");
    s.addTracker(m_account.id, club, "1000001", "M\xc3\xbcller \xc3\x86r\xc3\xb8", "C2", "312",
        "2344", "", "N");
    s.addTracker(m_account.id, club, "1000004", "\xe8\xbf\xbd\xe8\xb8\xaa \xce\xa3", "C2", "205",
        "2345", "A", "E");
    s.addTracker(m_account.id, club, "1000003", "Tab\there", "c1", "205", "2346", "I", "N");
    s.addActivation("1000003", "2025-06-01 00:00:00", "2025-06-08 00:00:00", true);
    s.addTracker(m_account.id, club, "1000006", "alpha", "C1", "205", "2347", "A", "N");
    s.addTracker(m_account.id, club, "1000008", "Alpha", "C3", "205", "2348", "I", "N");
    s.addActivation("1000008", "2025-06-01 00:00:00", "2025-06-08 00:00:00", false);
    s.addActivation("1000008", "2025-06-01 00:00:00", "2025-06-08 00:00:00", true);
}

void tst_TrackerView::cleanup()
{
    // The window is a local of the test function and is already gone here, so it never outlives
    // the server it talks to.
    m_standIn.reset();
}

bool tst_TrackerView::showTable(MainWindow& window)
{
    // A fixed size gives the measured positions and pictures the same viewport in each test.
    window.resize(1100, 800);
    window.show();
    if (!logIn(window, m_account.email, m_account.password))
        return false;
    // The eight addTracker calls in init. Activations are children of these rows and do not count;
    // a tracker added there needs this number changed, along with the other eights in the tests.
    return model(window)->rowCount() == 8;
}

void tst_TrackerView::rowHeightsAndPictureAreTheStandardDelegates_data()
{
    QTest::addColumn<int>("pointSize");
    // Zero stands for leaving the view's font as the window sets it.
    QTest::newRow("window font") << 0;
    QTest::newRow("small font") << 6;
    QTest::newRow("large font") << 20;
}

void tst_TrackerView::rowHeightsAndPictureAreTheStandardDelegates()
{
    QFETCH(int, pointSize);
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    if (pointSize > 0) {
        QFont font = tree->font();
        font.setPointSize(pointSize);
        tree->setFont(font);
    }
    tree->expandAll();

    // Every row's height and place, and the viewport as drawn.
    const auto measure = [&](QList<int>* heights, QImage* picture) {
        tree->doItemsLayout();
        QCoreApplication::processEvents();
        for (QModelIndex index = tree->model()->index(0, ventorix::SerialColumn); index.isValid();
             index = tree->indexBelow(index))
            *heights << tree->visualRect(index).top() << tree->visualRect(index).height();
        *picture = tree->viewport()->grab().toImage();
    };
    QList<int> ours, standard;
    QImage ourPicture, standardPicture;
    measure(&ours, &ourPicture);
    QAbstractItemDelegate* own = tree->itemDelegate();
    QStyledItemDelegate plain;
    tree->setItemDelegate(&plain);
    measure(&standard, &standardPicture);
    tree->setItemDelegate(own);

    QCOMPARE(ours.size(), 2 * (8 + 8)); // eight trackers, eight activations
    QCOMPARE(ours, standard);
    QVERIFY(ourPicture == standardPicture);
    // The two-line name makes its row taller than the others.
    const QModelIndex twoLines = trackerIndex(tree, QStringLiteral("1000002"));
    QVERIFY(tree->visualRect(twoLines).height()
        > tree->visualRect(trackerIndex(tree, QStringLiteral("1000007"))).height());
}

void tst_TrackerView::rowHeightsFollowChangedCells_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("setText, two lines") << 0;
    QTest::newRow("model setData, two lines") << 1;
    QTest::newRow("model setItemData, two lines") << 2;
    QTest::newRow("large font role") << 3;
    QTest::newRow("two-line name made one line") << 4;
    QTest::newRow("icon dropped") << 5;
    QTest::newRow("clearData through a standard item") << 6;
    QTest::newRow("style sheet rule turned on by a property") << 7;
}

// Heights measured once, then a cell changed: the rows are as high as the
// standard delegate makes them for the changed cells.
void tst_TrackerView::rowHeightsFollowChangedCells()
{
    QFETCH(int, change);
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    QStandardItemModel* items = model(window);
    tree->expandAll();
    // A rule that a dynamic property turns on, as style sheets often do; the
    // re-polish that follows sends the view no StyleChange event.
    if (change == 6) {
        QFont small = tree->font();
        small.setPointSize(5);
        tree->setFont(small);
    }
    if (change == 7)
        tree->setStyleSheet(QStringLiteral("QTreeView[roomy=\"true\"]::item { padding: 12px; }"));
    const auto heights = [&] {
        tree->doItemsLayout();
        QCoreApplication::processEvents();
        QList<int> result;
        for (QModelIndex index = items->index(0, ventorix::SerialColumn); index.isValid();
             index = tree->indexBelow(index))
            result << tree->visualRect(index).height();
        return result;
    };
    const QList<int> before = heights();

    const QModelIndex plain = trackerIndex(tree, QStringLiteral("1000007"));
    const QModelIndex name = plain.sibling(plain.row(), 1);
    const QString twoLines = QStringLiteral("first\nsecond");
    QFont large = tree->font();
    large.setPointSize(large.pointSize() * 3);
    switch (change) {
    case 0:
        items->itemFromIndex(name)->setText(twoLines);
        break;
    case 1:
        QVERIFY(items->setData(name, twoLines));
        break;
    case 2:
        QVERIFY(items->setItemData(name, { { Qt::DisplayRole, twoLines } }));
        break;
    case 3:
        items->itemFromIndex(name)->setData(large, Qt::FontRole);
        break;
    case 4: {
        const QModelIndex tall = trackerIndex(tree, QStringLiteral("1000002"));
        items->itemFromIndex(tall.sibling(tall.row(), 1))->setText(QStringLiteral("one line"));
        break;
    }
    case 5:
        items->itemFromIndex(plain)->setIcon(QIcon());
        break;
    case 6: {
        // Not virtual: a table item's own overloads are not called here. In
        // a small font the light is what makes the row as high as it is.
        QStandardItem* base = items->itemFromIndex(plain);
        base->clearData();
        break;
    }
    case 7:
        tree->setProperty("roomy", true);
        tree->style()->unpolish(tree);
        tree->style()->polish(tree);
        break;
    }
    const QList<int> ours = heights();
    QAbstractItemDelegate* own = tree->itemDelegate();
    QStyledItemDelegate standardDelegate;
    tree->setItemDelegate(&standardDelegate);
    const QList<int> standard = heights();
    tree->setItemDelegate(own);
    QCOMPARE(ours, standard);
    // Each change moves some row's height, except dropping an icon no larger
    // than the text.
    if (change != 5)
        QVERIFY(ours != before);
}

void tst_TrackerView::columnWidthsForContentsAreTheStandardDelegates()
{
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    tree->expandAll();
    // The same start for both delegates; the last column must not stretch.
    tree->header()->setStretchLastSection(false);
    const auto widths = [&] {
        QList<int> result;
        for (int c = 0; c < ventorix::ColumnCount; ++c)
            tree->setColumnWidth(c, 40);
        for (int c = 0; c < ventorix::ColumnCount; ++c) {
            tree->resizeColumnToContents(c);
            result << tree->columnWidth(c);
        }
        return result;
    };
    const QList<int> ours = widths();
    QAbstractItemDelegate* own = tree->itemDelegate();
    QStyledItemDelegate plain;
    tree->setItemDelegate(&plain);
    const QList<int> standard = widths();
    tree->setItemDelegate(own);
    QCOMPARE(ours, standard);
}

void tst_TrackerView::sortOrdersAsStandardItems_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("withNumbers");
    for (int column = 0; column < ventorix::ColumnCount; ++column) {
        for (const Qt::SortOrder order : { Qt::AscendingOrder, Qt::DescendingOrder }) {
            QTest::addRow(
                "column %d %s", column, order == Qt::AscendingOrder ? "ascending" : "descending")
                << column << int(order) << false;
        }
    }
    QTest::newRow("numbers among the texts") << 2 << int(Qt::AscendingOrder) << true;
    QTest::newRow("texts beside numbers") << 1 << int(Qt::DescendingOrder) << true;
}

void tst_TrackerView::sortOrdersAsStandardItems()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(bool, withNumbers);
    ventorix::TrackerModel ours;
    QStandardItemModel standard;
    fillRandom(&ours, true, withNumbers);
    fillRandom(&standard, false, withNumbers);
    // The later comparisons mean something only if both models start out equal.
    QCOMPARE(layoutOf(ours), layoutOf(standard));
    QSignalSpy ourLayouts(&ours,
        SIGNAL(layoutChanged(QList<QPersistentModelIndex>, QAbstractItemModel::LayoutChangeHint)));
    QSignalSpy standardLayouts(&standard,
        SIGNAL(layoutChanged(QList<QPersistentModelIndex>, QAbstractItemModel::LayoutChangeHint)));

    // Ties keep the order an earlier sort left, so sort three times.
    for (const int first : { (column + 2) % 5, 0, column }) {
        // For column 3 the sorts run over columns 0, 0 and 3, the first two descending and the
        // last in the order under test. For column 0 they run over 2, 0 and 0, so the tested order
        // is applied twice and the repeat must leave ties alone.
        const auto sortOrder = first == column ? Qt::SortOrder(order) : Qt::DescendingOrder;
        ours.sort(first, sortOrder);
        standard.sort(first, sortOrder);
        QCOMPARE(layoutOf(ours), layoutOf(standard));
    }
    // The number of signals is compared with the standard model's and not with a fixed count, so
    // the test holds whatever a sort emits there.
    QCOMPARE(ourLayouts.size(), standardLayouts.size());

    // Item data and the comparison of items outside a sort are untouched.
    ours.setSortRole(Qt::UserRole);
    standard.setSortRole(Qt::UserRole);
    // fillRandom stores nothing under this role, so the sort has no texts to compare and must
    // still leave both models in the same order.
    ours.sort(column, Qt::SortOrder(order));
    standard.sort(column, Qt::SortOrder(order));
    QCOMPARE(layoutOf(ours), layoutOf(standard));
    QCOMPARE(*ours.item(0, 0) < *ours.item(1, 0), *standard.item(0, 0) < *standard.item(1, 0));
}

void tst_TrackerView::headerClicksOrderTheWindowsRowsAsStandardItems()
{
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    QHeaderView* header = tree->header();
    QStandardItemModel standard;
    // The second 4 in a row clicks the column already sorted, which turns its order round. Going
    // back to 0 and 1 sorts again what other columns have rearranged.
    for (const int column : { 1, 0, 2, 0, 3, 4, 4, 1 }) {
        // The copy is taken before each click, so both sides sort from the same arrangement and
        // ties must fall alike.
        copyInto(*model(window), &standard);
        const QPoint point(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(header->sortIndicatorSection(), column);
        // The direction is read from the header after the click, since the click itself decides
        // it.
        standard.sort(column, header->sortIndicatorOrder());
        QCOMPARE(layoutOf(*model(window)), layoutOf(standard));
    }
}

void tst_TrackerView::scanSelectsTheScannedRowAlone()
{
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    tree->sortByColumn(ventorix::NameColumn, Qt::AscendingOrder);
    const QModelIndex first = trackerIndex(tree, QStringLiteral("1000006"), ventorix::NameColumn);
    QTest::mouseClick(
        tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(first).center());
    QCOMPARE(tree->selectionModel()->selectedRows(), { first.sibling(first.row(), 0) });

    for (const char* serial : { "1000003", "1000003", "1000002", "1000005" }) {
        QMetaObject::invokeMethod(
            &window, "signalGotSN", Q_ARG(QString, QString::fromLatin1(serial)));
        const QModelIndex scanned = trackerIndex(tree, QString::fromLatin1(serial));
        QCOMPARE(tree->currentIndex(), scanned);
        // The row alone, every cell of it, as making it current selects it.
        QCOMPARE(tree->selectionModel()->selectedRows(), { scanned });
        QCOMPARE(tree->selectionModel()->selectedIndexes().size(), 5);
    }
}

// Select All and a scan keep the view from hearing the model's changes,
// however Qt connects the view to the model. An open editor shows whether the
// view heard a change: the view writes every change of its cell into it.
void tst_TrackerView::quietViewHearsNoChangeUntilItEnds()
{
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    QStandardItemModel* items = model(window);
    const QModelIndex tracker = trackerIndex(tree, QStringLiteral("1000007"));
    const QModelIndex name = tracker.sibling(tracker.row(), 1);
    tree->openPersistentEditor(name);
    auto* editor = qobject_cast<QLineEdit*>(tree->indexWidget(name));
    QVERIFY(editor);
    const auto rename = [&](const char* text) {
        items->itemFromIndex(name)->setText(QString::fromLatin1(text));
        return editor->text();
    };
    QCOMPARE(rename("heard"), QStringLiteral("heard"));
    auto* trackerView = qobject_cast<ventorix::TrackerView*>(tree);
    QVERIFY(trackerView);
    {
        const ventorix::TrackerView::Quiet quiet(trackerView);
        QVERIFY(quiet.isQuiet());
        QCOMPARE(rename("unheard"), QStringLiteral("heard"));
    }
    QCOMPARE(rename("heard again"), QStringLiteral("heard again"));
    tree->closePersistentEditor(name);
}

void tst_TrackerView::selectAllAfterSortKeepsRowsCurrentAndExpansion_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("serial numbers, which sorts the activations too") << 0;
    QTest::newRow("names") << 1;
    QTest::newRow("imsi") << 4;
}

void tst_TrackerView::selectAllAfterSortKeepsRowsCurrentAndExpansion()
{
    QFETCH(int, column);
    MainWindow window;
    QVERIFY(showTable(window));
    QTreeView* tree = view(window);
    QStandardItemModel* rows = model(window);
    const QModelIndex twoLines = trackerIndex(tree, QStringLiteral("1000002"));
    tree->expand(twoLines);
    tree->sortByColumn(column, Qt::DescendingOrder);
    const QModelIndex current
        = trackerIndex(tree, QStringLiteral("1000008"), ventorix::CompeIdColumn);
    tree->setCurrentIndex(current);
    QStandardItem* currentItem = rows->itemFromIndex(current);

    // Every item at its place, by identity.
    const auto places = [&] {
        QList<QStandardItem*> items;
        for (int r = 0; r < rows->rowCount(); ++r) {
            for (int c = 0; c < ventorix::ColumnCount; ++c)
                items << rows->item(r, c);
            for (int k = 0; k < rows->item(r, ventorix::SerialColumn)->rowCount(); ++k)
                items << rows->item(r, ventorix::SerialColumn)->child(k, 0);
        }
        return items;
    };
    const QList<QStandardItem*> before = places();
    const QStringList layout = layoutOf(*rows);
    QList<QStandardItem*> changed;
    connect(rows, &QStandardItemModel::itemChanged, this,
        [&changed](QStandardItem* item) { changed << item; });
    QSignalSpy changedRows(rows, SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)));
    // What a standard item holds after the same tick as the current row's.
    QStandardItemModel expected;
    expected.appendRow(rows->itemFromIndex(current.sibling(current.row(), 0))->clone());
    expected.item(0, 0)->setData(Qt::Checked, Qt::CheckStateRole);
    auto* box = widget<QDialogButtonBox>(&window, "selectionBox");

    tickByMouse(tree, trackerIndex(tree, QStringLiteral("1000005")));
    QCOMPARE(changed.size(), 1);
    clickButtonWithText(box, QStringLiteral("Select All"));
    QCOMPARE(changed.size(), 1 + 7); // the rows that were not ticked yet, once each
    QCOMPARE(tickedSerials(tree).size(), 8);
    // Once per row, top to bottom as the rows are shown, each signal with
    // the index of that row and the tick's role.
    QCOMPARE(changedRows.size(), changed.size());
    for (int i = 1; i < changed.size(); ++i) {
        QVERIFY(i == 1 || before.indexOf(changed.at(i - 1)) < before.indexOf(changed.at(i)));
        const QModelIndex index = changedRows.at(i).at(0).toModelIndex();
        QCOMPARE(rows->itemFromIndex(index), changed.at(i));
        QCOMPARE(changedRows.at(i).at(1).toModelIndex(), index);
        QCOMPARE(
            changedRows.at(i).at(2).value<QVector<int>>(), QVector<int> { Qt::CheckStateRole });
    }
    const QModelIndex ticked = tree->currentIndex().sibling(tree->currentIndex().row(), 0);
    QCOMPARE(
        rolesAsText(rows->itemData(ticked)), rolesAsText(expected.itemData(expected.index(0, 0))));
    QCOMPARE(rows->flags(ticked), expected.flags(expected.index(0, 0)));
    clickButtonWithText(box, QStringLiteral("Select none"));
    QVERIFY(tickedSerials(tree).isEmpty());

    QCOMPARE(places(), before);
    QCOMPARE(layoutOf(*rows), layout);
    QCOMPARE(rows->itemFromIndex(tree->currentIndex()), currentItem);
    QVERIFY(tree->isExpanded(trackerIndex(tree, QStringLiteral("1000002"))));
    QCOMPARE(tree->header()->sortIndicatorSection(), column);

    // A reload after the sort shows the reply again, every row unticked.
    clickButtonWithText(box, QStringLiteral("Select All"));
    click(&window, "buttonRefresh");
    QVERIFY(QTest::qWaitFor(
        [&] { return rows->rowCount() == 8 && tickedSerials(tree).isEmpty(); }, 10000));
}

void tst_TrackerView::clearAfterSortFindsRowsAtHome_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the reply's rows alone") << "none";
    QTest::newRow("a row inserted at the top") << "insert";
    QTest::newRow("a row appended, its child rows two cells wide") << "append";
    QTest::newRow("a cell replaced") << "replace";
    QTest::newRow("a row removed") << "remove";
}

// The model puts its rows back in the order they had before the first sort
// just before it drops them, for rows of a reply and for rows that came in
// any other way after it.
void tst_TrackerView::clearAfterSortFindsRowsAtHome()
{
    QFETCH(QString, change);
    // A long list of activations, in reply order neither ascending nor
    // descending: short lists are found quickly wherever they are, and the
    // model leaves them where the sort put them.
    for (int i = 0; i < 40; ++i) {
        const int day = (i * 17) % 40;
        char start[32];
        std::snprintf(start, sizeof start, "2024-%02d-%02d 00:00:00", 1 + day / 28, 1 + day % 28);
        m_standIn->server().addActivation("1000005", start, "2024-12-31 00:00:00", i % 3 == 0);
    }
    MainWindow window;
    QVERIFY(showTable(window));
    QStandardItemModel* rows = model(window);
    const auto tableRow = [](const QStringList& texts) {
        QList<QStandardItem*> row;
        for (const QString& text : texts)
            row << new ventorix::TableItem(text);
        return row;
    };
    if (change == QLatin1String("insert")) {
        rows->insertRow(0, tableRow({ "2000001", "", "C9", "1.0", "9" }));
    } else if (change == QLatin1String("append")) {
        QList<QStandardItem*> row = tableRow({ "2000002", "zzz", "C9", "1.0", "9" });
        for (const char* text : { "b", "c", "a" })
            row[0]->appendRow(tableRow({ QStringLiteral("child"), QString::fromLatin1(text) }));
        rows->appendRow(row);
    } else if (change == QLatin1String("replace")) {
        rows->setItem(2, 1, new ventorix::TableItem(QStringLiteral("zzz")));
    } else if (change == QLatin1String("remove")) {
        rows->removeRow(2);
    }

    // Every item by identity: the tracker rows, then the child rows of the
    // long list and of two cells.
    const auto places = [rows] {
        QList<QStandardItem*> items;
        for (int r = 0; r < rows->rowCount(); ++r) {
            QStandardItem* tracker = rows->item(r, ventorix::SerialColumn);
            for (int c = 0; c < rows->columnCount(); ++c)
                items << rows->item(r, c);
            if (tracker->rowCount() < 40 && tracker->columnCount() < 2)
                continue;
            for (int k = 0; k < tracker->rowCount(); ++k) {
                for (int c = 0; c < tracker->columnCount(); ++c)
                    items << tracker->child(k, c);
            }
        }
        return items;
    };
    const QList<QStandardItem*> home = places();
    QStandardItemModel standard;
    copyInto(*rows, &standard);
    for (const int column : { 0, 1 }) {
        view(window)->sortByColumn(column, Qt::DescendingOrder);
        standard.sort(column, Qt::DescendingOrder);
        QCOMPARE(layoutOf(*rows), layoutOf(standard));
    }
    QVERIFY(places() != home);

    QList<QStandardItem*> atReset;
    const QMetaObject::Connection seen = connect(
        rows, &QAbstractItemModel::modelAboutToBeReset, this, [&] { atReset = places(); });
    rows->clear();
    disconnect(seen);
    QCOMPARE(atReset, home);
}

QTEST_MAIN(tst_TrackerView)
#include "tst_trackerview.moc"
