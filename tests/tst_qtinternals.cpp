// What the tracker view's delegate, the tracker model and the transfer guard
// take from Qt's own workings, each checked where Qt does it: how the tree
// view asks for row heights, that a move to another screen reaches the view,
// how standard items sort, copy, signal and are dropped, and what Qt tells
// while a reply's headers come. Each case names the behaviour it guards and
// fails when a Qt release changes it.
#include "requestdrivers.h"
#include "rowheightdelegate.h"
#include "testsupport.h"
#include "trackermodel.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

#include <memory>

namespace {

// The resident size of the process in bytes, as /proc/self/statm tells it.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> pages = statm.readAll().split(' ');
    return pages.size() > 1 ? pages.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// The role under which each cell of the view below names its shape.
constexpr int shapeRole = Qt::UserRole + 100;

// The tracker view's delegate, telling each question the view asks and how
// often the standard delegate measured a cell to answer it: the standard
// sizeHint starts with initStyleOption, which the delegate's own answer never
// calls. Painting calls it too, so only calls within a question count.
class ProbeDelegate : public ventorix::RowHeightDelegate {
public:
    using RowHeightDelegate::RowHeightDelegate;

    struct Question {
        int width;
        QString shape;
        int measured;
    };

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int before = measurements;
        inQuestion = true;
        const QSize size = RowHeightDelegate::sizeHint(option, index);
        inQuestion = false;
        questions.append(
            { option.rect.width(), index.data(shapeRole).toString(), measurements - before });
        return size;
    }

    mutable QList<Question> questions;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        if (inQuestion)
            ++measurements;
        RowHeightDelegate::initStyleOption(option, index);
    }

private:
    mutable bool inQuestion = false;
    mutable int measurements = 0;
};

// Per shape of cell, how often it was asked for and how often measured.
QMap<QString, int> askedPerShape(const QList<ProbeDelegate::Question>& questions)
{
    QMap<QString, int> asked;
    for (const ProbeDelegate::Question& question : questions)
        ++asked[question.shape];
    return asked;
}

QMap<QString, int> measuredPerShape(const QList<ProbeDelegate::Question>& questions)
{
    QMap<QString, int> measured;
    for (const ProbeDelegate::Question& question : questions)
        measured[question.shape] += question.measured;
    return measured;
}

// The shape that the delegate cannot tell: it is measured every time.
const QString twoLines = QStringLiteral("two lines");

// A tree view as the tracker view is one (rows of their own heights, the
// delegate under test) over cells of a few shapes, in a window of its own.
struct ShapedView {
    ShapedView()
    {
        auto* layout = new QVBoxLayout(&window);
        tree = new QTreeView;
        layout->addWidget(tree);
        QPixmap light(12, 12);
        light.fill(Qt::green);
        const QIcon icon(light);
        for (int r = 0; r < 120; ++r) {
            auto* serial = new QStandardItem(QString::number(1000000 + r));
            serial->setData(Qt::Unchecked, Qt::CheckStateRole);
            if (r % 4 == 0)
                serial->setIcon(icon);
            auto* name = new QStandardItem(QStringLiteral("Name %1").arg(r));
            name->setData(QStringLiteral("text"), shapeRole);
            if (r % 6 == 0) {
                name->setText(QStringLiteral("first\nsecond"));
                name->setData(twoLines, shapeRole);
            } else if (r % 9 == 0) {
                name->setText(QString());
                name->setData(QStringLiteral("empty"), shapeRole);
            }
            auto* firmware = new QStandardItem(icon, QStringLiteral("2.%1").arg(r));
            serial->setData(r % 4 == 0 ? "tick and light" : "tick", shapeRole);
            firmware->setData(QStringLiteral("light"), shapeRole);
            for (const QStandardItem* item : { serial, name, firmware })
                ++cells[item->data(shapeRole).toString()];
            model.appendRow({ serial, name, firmware });
        }
        tree->setModel(&model);
        newDelegate();
        window.resize(600, 400);
    }

    // A delegate that has measured nothing yet.
    void newDelegate()
    {
        delegate = new ProbeDelegate(tree);
        tree->setItemDelegate(delegate);
    }

    // Every row's height asked afresh, top to bottom, as a jump to the end
    // asks them.
    void askEveryHeight()
    {
        tree->doItemsLayout();
        for (int r = 0; r < model.rowCount(); ++r)
            tree->visualRect(model.index(r, 0));
    }

    QWidget window;
    QTreeView* tree = nullptr;
    QStandardItemModel model;
    ProbeDelegate* delegate = nullptr;
    QMap<QString, int> cells; // how many cells of each shape
};

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QEvent::Type type) : type(type)
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type)
            ++count;
        return false;
    }

private:
    QEvent::Type type;
};

// The model restores the order of long lists of activation rows alone.
constexpr int longList = 40;

// A tracker table as the model holds one: five cells a row, the activation
// rows under the serial's cell, some lists long. Serials, names and
// activations each run in an order of their own, so that every sort moves
// rows; `turn` gives another table of the same shape.
void fillTable(QStandardItemModel* model, int turn)
{
    QPixmap light(12, 12);
    light.fill(Qt::red);
    const QIcon icon(light);
    const int rows = 13;
    for (int r = 0; r < rows; ++r) {
        const int k = (r * 7 + turn * 3) % rows;
        auto* serial = new ventorix::TableItem(QString::number(1000000 + (k * 5) % rows));
        serial->setData(Qt::Unchecked, Qt::CheckStateRole);
        serial->setFlags((serial->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        serial->setIcon(icon);
        const int activations = k % 3 == 0 ? longList : k % 3;
        QList<QStandardItem*> activationRows;
        for (int a = 0; a < activations; ++a) {
            activationRows.append(new ventorix::TableItem(
                QStringLiteral("2026-%1 %2").arg((a * 11) % activations).arg(k)));
        }
        serial->appendRows(activationRows);
        QList<QStandardItem*> row { serial };
        for (const QString& text :
            { QStringLiteral("Name %1").arg(k % 4), QStringLiteral("C%1").arg(k),
                QStringLiteral("205"), QStringLiteral("2341%1").arg(k) })
            row.append(new ventorix::TableItem(text));
        model->appendRow(row);
    }
}

// The rows top to bottom, each with its activations when they are a long
// list; read straight from the items, as it is also read while the model
// goes.
QStringList layoutOf(const QStandardItem* root)
{
    QStringList rows;
    for (int r = 0; r < root->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < root->columnCount(); ++c)
            cells << (root->child(r, c) ? root->child(r, c)->text() : QStringLiteral("-"));
        const QStandardItem* serial = root->child(r, 0);
        if (serial && serial->rowCount() > 32) {
            for (int a = 0; a < serial->rowCount(); ++a)
                cells << serial->child(a)->text();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Sorts "1a 0d": column 1 ascending, then column 0 descending.
void sortBy(QStandardItemModel* model, const QString& sorts)
{
    for (const QString& sort : sorts.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        model->sort(sort.left(1).toInt(),
            sort.endsWith(QLatin1Char('d')) ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

// A header item that reads the rows as it is dropped: ~QStandardItemModel
// drops its header items before its rows, after ~TrackerModel has run.
class DestructionProbe : public QStandardItem {
public:
    explicit DestructionProbe(QStringList* seen) : seen(seen) { }
    ~DestructionProbe() override
    {
        const QStandardItemModel* owner = model();
        const QStandardItem* root = owner ? owner->invisibleRootItem() : nullptr;
        *seen = root ? layoutOf(root) : QStringList { QStringLiteral("no rows left") };
    }

private:
    QStringList* seen;
};

// A standard item that sorts by a rank of its own, reversed against its text,
// and counts its comparisons.
class RankedItem : public QStandardItem {
public:
    RankedItem(const QString& text, int rank, int* comparisons)
        : QStandardItem(text), rank(rank), comparisons(comparisons)
    {
    }
    bool operator<(const QStandardItem& other) const override
    {
        ++*comparisons;
        return rank < static_cast<const RankedItem&>(other).rank;
    }

private:
    int rank;
    int* comparisons;
};

// A standard item whose assignment is callable: QStandardItem's is protected.
class AssignableItem : public QStandardItem {
public:
    using QStandardItem::QStandardItem;
    void assign(const QStandardItem& other) { QStandardItem::operator=(other); }
};

} // namespace

class tst_QtInternals : public QObject {
    Q_OBJECT

private slots:
    void rowHeightQuestionsComeWithoutWidth();
    void questionsWithWidthReachTheStandardDelegate_data();
    void questionsWithWidthReachTheStandardDelegate();
    void screenChangeReachesTheViewAndEmptiesTheCache_data();
    void screenChangeReachesTheViewAndEmptiesTheCache();
    void sortedRowsAreHomeBeforeTheyAreDropped_data();
    void sortedRowsAreHomeBeforeTheyAreDropped();
    void ticksAfterSortSignalAsSetDataDoes_data();
    void ticksAfterSortSignalAsSetDataDoes();
    void sortComparesThroughTheItemsOperatorLess_data();
    void sortComparesThroughTheItemsOperatorLess();
    void copiesTakeDataAndFlagsAlone();
    void endlessHeaderLineGivesNoSignal();
};

// QTreeView::indexRowSizeHint (QTreeViewPrivate::itemHeight, for a view
// without uniform row heights) asks for each cell's size with an option whose
// rect has width -1: the delegate takes that for the height question and
// answers it from one measurement per shape of cell.
void tst_QtInternals::rowHeightQuestionsComeWithoutWidth()
{
    ShapedView view;
    view.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    QVERIFY(!view.tree->uniformRowHeights());
    // Measured in the shown window's state from the start.
    view.newDelegate();
    view.askEveryHeight();

    const QList<ProbeDelegate::Question>& questions = view.delegate->questions;
    QVERIFY(!questions.isEmpty());
    for (const ProbeDelegate::Question& question : questions)
        QCOMPARE(question.width, -1);
    const QMap<QString, int> asked = askedPerShape(questions);
    const QMap<QString, int> measured = measuredPerShape(questions);
    QCOMPARE(asked.keys(), view.cells.keys());
    for (const QString& shape : view.cells.keys()) {
        QVERIFY2(asked.value(shape) >= view.cells.value(shape), qPrintable(shape));
        // Once for each shape the delegate can tell, every time for the other.
        QCOMPARE(measured.value(shape), shape == twoLines ? asked.value(shape) : 1);
    }
}

void tst_QtInternals::questionsWithWidthReachTheStandardDelegate_data()
{
    QTest::addColumn<bool>("resize");
    QTest::newRow("QTreeView::sizeHintForColumn") << false;
    QTest::newRow("QTreeView::resizeColumnToContents") << true;
}

// QTreeView::sizeHintForColumn (QTreeViewPrivate::widthHintForIndex), for a
// column's width, asks with the view's option as it is, a rect of width 0:
// the delegate leaves every such question to the standard delegate.
void tst_QtInternals::questionsWithWidthReachTheStandardDelegate()
{
    QFETCH(bool, resize);
    ShapedView view;
    view.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    view.askEveryHeight(); // the delegate knows every shape
    view.delegate->questions.clear();
    for (int c = 0; c < view.model.columnCount(); ++c) {
        if (resize)
            view.tree->resizeColumnToContents(c);
        else
            QVERIFY(static_cast<QAbstractItemView*>(view.tree)->sizeHintForColumn(c) > 0);
    }
    const QList<ProbeDelegate::Question>& questions = view.delegate->questions;
    QVERIFY(questions.size() >= view.model.rowCount() * view.model.columnCount());
    for (const ProbeDelegate::Question& question : questions) {
        QVERIFY2(question.width >= 0, qPrintable(question.shape));
        QCOMPARE(question.measured, 1);
    }
}

void tst_QtInternals::screenChangeReachesTheViewAndEmptiesTheCache_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("QWindow::setScreen") << "setScreen";
    QTest::newRow("window moved onto the other screen") << "move";
    QTest::newRow("the window's screenChanged alone") << "signal";
}

// QWidgetWindow::handleScreenChange, on QWindow::screenChanged, sends
// QEvent::ScreenChangeInternal to every widget of the window: the view's
// delegate hears it and measures every shape again. The screens have the
// same resolution, so only the event can tell the delegate.
//
// Qt 5.15's offscreen platform has one screen and takes no configuration,
// so there no window can move to another; the window's screenChanged, which
// the move emits, still shows the rest.
void tst_QtInternals::screenChangeReachesTheViewAndEmptiesTheCache()
{
    QFETCH(QString, change);
    ShapedView view;
    view.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view.window));
    QWindow* window = view.window.windowHandle();
    QVERIFY(window);
    QScreen* other = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != window->screen())
            other = screen;
    }
    if (change != QLatin1String("signal")) {
        if (!other && QT_VERSION < QT_VERSION_CHECK(6, 0, 0))
            QSKIP("Qt 5.15's offscreen platform offers one screen and reads no configuration");
        QVERIFY2(other, "the offscreen platform was given two screens");
        QCOMPARE(other->logicalDotsPerInchY(), window->screen()->logicalDotsPerInchY());
        QCOMPARE(other->devicePixelRatio(), window->screen()->devicePixelRatio());
    }
    // Measured once; without a change, not again.
    view.askEveryHeight();
    view.delegate->questions.clear();
    view.askEveryHeight();
    const QMap<QString, int> again = measuredPerShape(view.delegate->questions);
    for (const QString& shape : view.cells.keys()) {
        if (shape != twoLines)
            QCOMPARE(again.value(shape), 0);
    }

    EventCounter screenChanges(view.tree, QEvent::ScreenChangeInternal);
    view.delegate->questions.clear();
    if (change == QLatin1String("setScreen")) {
        window->setScreen(other);
    } else if (change == QLatin1String("move")) {
        view.window.move(other->geometry().topLeft() + QPoint(50, 50));
    } else {
        emit window->screenChanged(window->screen());
    }
    QTRY_COMPARE(screenChanges.count, 1);
    if (other && change != QLatin1String("signal"))
        QCOMPARE(window->screen(), other);
    view.askEveryHeight();
    const QMap<QString, int> measured = measuredPerShape(view.delegate->questions);
    for (const QString& shape : view.cells.keys()) {
        if (shape != twoLines)
            QCOMPARE(measured.value(shape), 1);
    }
}

void tst_QtInternals::sortedRowsAreHomeBeforeTheyAreDropped_data()
{
    QTest::addColumn<QString>("sorts");
    QTest::addColumn<bool>("destroyed");
    const std::pair<const char*, const char*> sorts[] = {
        { "names ascending", "1a" },
        { "names descending", "1d" },
        { "serials ascending, their activations too", "0a" },
        { "serials descending", "0d" },
        { "serials, then names", "0d 1a" },
        { "names, then serials", "1d 0a" },
    };
    for (const auto& sort : sorts) {
        QTest::addRow("%s, cleared", sort.first) << sort.second << false;
        QTest::addRow("%s, model destroyed", sort.first) << sort.second << true;
    }
}

// QStandardItem remembers where it last saw each child among its siblings
// (QStandardItemPrivate::childIndex, lastKnownIndex) and looks there first
// whenever it needs a child's row: on every data change and on every item
// dropped. QStandardItem::sortChildren moves rows without those places, so
// the model puts the rows back in the order they were added (the top level,
// and long lists of activations) before Qt drops them: when
// QStandardItemModel::clear announces the reset (modelAboutToBeReset, before
// any item goes) and in the model's destructor.
//
// The remembered place itself shows through no public call, and a stale one
// costs time alone: bench/interactionbench.cpp measures it ("clear after sort
// 0" against "clear floor", "close after sort" against "close unsorted").
void tst_QtInternals::sortedRowsAreHomeBeforeTheyAreDropped()
{
    QFETCH(QString, sorts);
    QFETCH(bool, destroyed);
    auto model = std::make_unique<ventorix::TrackerModel>();
    QStringList seen;
    connect(model.get(), &QAbstractItemModel::modelAboutToBeReset, this,
        [&] { seen = layoutOf(model->invisibleRootItem()); });
    // A second table after the first is cleared: its own order is home.
    for (int turn = 0; turn < 2; ++turn) {
        fillTable(model.get(), turn);
        const QStringList added = layoutOf(model->invisibleRootItem());
        sortBy(model.get(), sorts);
        QVERIFY(layoutOf(model->invisibleRootItem()) != added);
        if (destroyed && turn == 1) {
            model->setHorizontalHeaderItem(0, new DestructionProbe(&seen));
            model.reset();
        } else {
            model->clear();
            QCOMPARE(model->rowCount(), 0);
        }
        QCOMPARE(seen, added);
    }
}

void tst_QtInternals::ticksAfterSortSignalAsSetDataDoes_data()
{
    QTest::addColumn<QString>("sorts");
    QTest::addColumn<QVariant>("held");
    QTest::addColumn<int>("state");
    const QVariant unticked { int(Qt::Unchecked) };
    const QVariant ticked { int(Qt::Checked) };
    QTest::newRow("tick before any sort") << "" << unticked << int(Qt::Checked);
    QTest::newRow("tick after a sort by serials") << "0a" << unticked << int(Qt::Checked);
    QTest::newRow("untick after a sort by names") << "1d" << ticked << int(Qt::Unchecked);
    QTest::newRow("partly ticked after two sorts")
        << "1d 0d" << unticked << int(Qt::PartiallyChecked);
    QTest::newRow("the tick it holds") << "1a" << ticked << int(Qt::Checked);
    QTest::newRow("the tick it holds, as another type")
        << "0d" << QVariant::fromValue(Qt::Checked) << int(Qt::Checked);
}

// QStandardItem::setData signals through QStandardItemModelPrivate::itemChanged,
// which looks the item's row up (by its remembered place, stale after a
// sort); QStandardItem::setData stores a role's new value and signals
// dataChanged with that role, and neither for a value of the same type and
// equal; dataChanged brings itemChanged. The model's ticks after a sort
// skip the look-up and must do and signal exactly what setData does.
void tst_QtInternals::ticksAfterSortSignalAsSetDataDoes()
{
    QFETCH(QString, sorts);
    QFETCH(QVariant, held);
    QFETCH(int, state);
    ventorix::TrackerModel model;
    fillTable(&model, 0);
    for (int r = 0; r < model.rowCount(); ++r)
        model.item(r, 0)->setData(held, Qt::CheckStateRole);
    sortBy(&model, sorts);
    const QStringList layout = layoutOf(model.invisibleRootItem());

    for (int r = 0; r < model.rowCount(); ++r) {
        QStandardItem* target = model.item(r, 0);
        const int activations = target->rowCount();
        QStandardItemModel standard;
        QStandardItem* twin = target->clone();
        standard.appendRow(twin);
        QSignalSpy expected(&standard, &QStandardItemModel::dataChanged);
        twin->setData(state, Qt::CheckStateRole);

        QSignalSpy changed(&model, &QStandardItemModel::dataChanged);
        QList<QStandardItem*> items;
        const QMetaObject::Connection heard = connect(&model, &QStandardItemModel::itemChanged,
            this, [&items](QStandardItem* item) { items << item; });
        model.setCheckState(r, Qt::CheckState(state));
        disconnect(heard);
        QCOMPARE(changed.size(), expected.size());
        QCOMPARE(items.size(), expected.size());
        if (!expected.isEmpty()) {
            const QModelIndex index = changed.at(0).at(0).toModelIndex();
            QCOMPARE(index, model.index(r, 0));
            QCOMPARE(changed.at(0).at(1).toModelIndex(), index);
            QCOMPARE(changed.at(0).at(2).value<QVector<int>>(),
                expected.at(0).at(2).value<QVector<int>>());
            QCOMPARE(items.at(0), target);
        }
        QCOMPARE(testsupport::rolesAsText(model.itemData(target->index())),
            testsupport::rolesAsText(standard.itemData(twin->index())));
        QCOMPARE(target->flags(), twin->flags());
        QCOMPARE(target->rowCount(), activations);
    }
    QCOMPARE(layoutOf(model.invisibleRootItem()), layout);
}

void tst_QtInternals::sortComparesThroughTheItemsOperatorLess_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("wholeModel");
    QTest::newRow("QStandardItemModel::sort, ascending") << int(Qt::AscendingOrder) << true;
    QTest::newRow("QStandardItemModel::sort, descending") << int(Qt::DescendingOrder) << true;
    QTest::newRow("QStandardItem::sortChildren") << int(Qt::AscendingOrder) << false;
}

// QStandardItemModel::sort and QStandardItem::sortChildren compare items by
// their virtual operator<, in either order, in every sibling group below,
// children of any column's items too: the model's table items compare the
// keys it prepared, and its home order is a sort by rank.
void tst_QtInternals::sortComparesThroughTheItemsOperatorLess()
{
    QFETCH(int, order);
    QFETCH(bool, wholeModel);
    int comparisons = 0;
    const auto ranked = [&](int i) {
        // Texts a..f, ranks in the opposite order.
        return new RankedItem(QString(QLatin1Char(char('a' + i))), 5 - i, &comparisons);
    };
    QStandardItemModel model;
    QStandardItem* parent = nullptr;
    for (const int i : { 2, 0, 4, 1, 5, 3 }) {
        QList<QStandardItem*> row { ranked(i), ranked(i) };
        if (i == 4) {
            parent = row[1];
            for (const int k : { 3, 5, 0 })
                parent->appendRow(ranked(k));
        }
        model.appendRow(row);
    }
    const auto texts = [](const QStandardItem* item) {
        QString result;
        for (int r = 0; r < item->rowCount(); ++r)
            result += item->child(r)->text();
        return result;
    };
    const QString ascending = QStringLiteral("fedcba");
    const QString descending = QStringLiteral("abcdef");
    if (wholeModel) {
        model.sort(0, Qt::SortOrder(order));
        QCOMPARE(
            texts(model.invisibleRootItem()), order == Qt::AscendingOrder ? ascending : descending);
    } else {
        parent->sortChildren(0, Qt::SortOrder(order));
        QCOMPARE(texts(model.invisibleRootItem()), QStringLiteral("caebfd"));
    }
    QCOMPARE(
        texts(parent), order == Qt::AscendingOrder ? QStringLiteral("fda") : QStringLiteral("adf"));
    QVERIFY(comparisons > 0);
}

// QStandardItem::operator=, and so its copy constructor and clone(), copies
// the data and flags (one list of values) and nothing else, without a
// signal: the model builds its items as copies of prepared ones, and sets a
// tick on an item outside any model and copies it back, the item keeping its
// place, its rows and its model.
void tst_QtInternals::copiesTakeDataAndFlagsAlone()
{
    QStandardItemModel model;
    auto* target = new AssignableItem(QStringLiteral("target"));
    auto* child = new QStandardItem(QStringLiteral("target's child"));
    target->appendRow(child);
    model.appendRow(new QStandardItem(QStringLiteral("first")));
    model.appendRow({ target, new QStandardItem(QStringLiteral("beside")) });

    QStandardItemModel origin;
    auto* source = new QStandardItem(QIcon(QPixmap(4, 4)), QStringLiteral("source"));
    source->setData(Qt::Checked, Qt::CheckStateRole);
    source->setToolTip(QStringLiteral("tip"));
    source->setData(7, Qt::UserRole + 1);
    source->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    source->appendRow(new QStandardItem(QStringLiteral("source's child")));
    origin.appendRow(source);
    const QMap<int, QString> roles = testsupport::rolesAsText(origin.itemData(source->index()));

    QStandardItem* copy = source->clone();
    QCOMPARE(copy->rowCount(), 0);
    QVERIFY(!copy->model());
    QCOMPARE(copy->flags(), source->flags());
    QStandardItemModel copies;
    copies.appendRow(copy);
    QCOMPARE(testsupport::rolesAsText(copies.itemData(copy->index())), roles);

    int heard = 0;
    const auto count = [&heard] { ++heard; };
    for (QStandardItemModel* watched : { &model, &origin }) {
        connect(watched, &QStandardItemModel::dataChanged, this, count);
        connect(watched, &QStandardItemModel::itemChanged, this, count);
        connect(watched, &QStandardItemModel::rowsInserted, this, count);
        connect(watched, &QStandardItemModel::rowsRemoved, this, count);
        connect(watched, &QStandardItemModel::layoutChanged, this, count);
    }
    target->assign(*source);
    QCOMPARE(heard, 0);
    QCOMPARE(testsupport::rolesAsText(model.itemData(target->index())), roles);
    QCOMPARE(target->flags(), source->flags());
    QCOMPARE(target->model(), &model);
    QCOMPARE(model.item(1, 0), target);
    QCOMPARE(target->row(), 1);
    QCOMPARE(target->rowCount(), 1);
    QCOMPARE(target->child(0), child);
    QCOMPARE(source->model(), &origin);
    QCOMPARE(source->rowCount(), 1);
}

// Qt tells nothing while a reply's headers come, however long their line
// grows, and gathers the line in memory: the transfer guard watches the
// process's resident size while a reply's headers are awaited
// (headerMemoryCap in transferguard.h).
void tst_QtInternals::endlessHeaderLineGivesNoSignal()
{
    testsupport::StandIn standIn;
    QVERIFY(standIn.ok());
    standin::Fault fault;
    fault.kind = standin::Fault::EndlessHeader;
    fault.delay = std::chrono::seconds(20);
    standIn.server().setFault(testsupport::pathOf(ventorix::Request::Groups).toStdString(), fault);
    QNetworkAccessManager manager;
    const qint64 before = residentBytes();
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(
        testsupport::serviceOriginForTests() + testsupport::pathOf(ventorix::Request::Groups))));
    QSignalSpy headers(reply, &QNetworkReply::metaDataChanged);
    QSignalSpy data(reply, &QNetworkReply::readyRead);
    QSignalSpy progress(reply, &QNetworkReply::downloadProgress);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QTest::qWait(2000);

    QCOMPARE(headers.count(), 0);
    QCOMPARE(data.count(), 0);
    QCOMPARE(progress.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(reply->isRunning());
    // Tens of MiB a second on a loaded machine's loopback; a limit of Qt's
    // own on a header line would stop it far below.
    QVERIFY2(residentBytes() - before > 16 * 1024 * 1024,
        qPrintable(QString::number((residentBytes() - before) / 1024)));
    reply->abort();
    delete reply;
}

int main(int argc, char* argv[])
{
    // Two screens side by side, alike but for their place, where the
    // offscreen platform reads a configuration (Qt 6; Qt 5.15 ignores it).
    QTemporaryDir folder;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == "offscreen") && folder.isValid()) {
        QFile config(folder.filePath(QStringLiteral("screens.json")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({ "screens": [
                { "name": "left", "x": 0, "y": 0, "width": 1000, "height": 800,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 },
                { "name": "right", "x": 1000, "y": 0, "width": 1000, "height": 800,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
        }
    }
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    tst_QtInternals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtinternals.moc"
