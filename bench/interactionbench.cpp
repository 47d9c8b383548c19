// Measures what a user does with a large tracker table once it is loaded, on a
// real MainWindow shown offscreen, each action timed alone:
//   click      a mouse click on a row near the top, and on a row after the view
//              was scrolled somewhere down the table;
//   keys       Down near the top, End, Home, Page Down at the top and near the
//              end;
//   scan       signalGotSN for a row near the current one, for the row at the
//              other end of the table, and for rows at random;
//   sort       a click on each header section (both orders), against a
//              std::stable_sort of the same column's values with the same
//              comparison;
//   select     "Select All" / "Select none" after a sort, against the same on
//              the unsorted table;
//   clear      emptying the table unsorted and after a sort by each column,
//              against deleting the same items built without a view; and after
//              a sort by serial number with many activations per tracker.
// Every action that moves far starts, like the first one after a load or a
// sort, with the view's row heights unmeasured (QTreeView::doItemsLayout).
// Each figure is reported as the median and the worst of its samples. The
// information log is measured twice, written to /dev/null and disabled
// through QT_LOGGING_RULES, each mode in a child process of its own.
//
// Usage: ventorix-bench-interaction [--trackers 50000] [--rounds 3]
#include "benchsupport.h"
#include "mainwindow.h"
#include "qtcompat.h"
#include "servicedata.h"
#include "trackerrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QProcess>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- generated replies

QString timeText(Random& random)
{
    // Month, day and hour are padded to two digits, so comparing these texts as strings orders
    // them by time. The day stops at 28, a date that exists in any month.
    return QStringLiteral("2024-%1-%2 %3:00:00")
        .arg(1 + random.below(12), 2, 10, QLatin1Char('0'))
        .arg(1 + random.below(28), 2, 10, QLatin1Char('0'))
        .arg(random.below(24), 2, 10, QLatin1Char('0'));
}

// `count` trackers in an order unrelated to any column, with names, compe ids
// and firmware that repeat (ties for the sort), and `activations` activations
// each (a negative number: 0 to 4 at random).
QByteArray trackerReply(int count, int activations)
{
    // Two of the words start in lower case: the sorts compare by case, so "heron" and "merlin"
    // come after "Swift".
    static const char* const words[]
        = { "Glider", "Falcon", "Swift", "Kestrel", "Condor", "heron", "Osprey", "merlin" };
    // The seed comes from both arguments, so equal arguments build equal bodies in both log modes.
    // The + 1 turns an `activations` of -1 into 0 before the conversion to unsigned.
    Random random(7 + quint64(count) * 31 + quint64(activations + 1));
    QJsonArray trackers;
    for (int i = 0; i < count; ++i) {
        QJsonObject tracker;
        // Serials climb by 7919 and wrap at 9,000,000: row 1136 has 9995984 and row 1137 falls
        // back to 1003903, so a longer table isn't in serial order.
        tracker.insert(QStringLiteral("deviceSn"), serialOf(i));
        tracker.insert(QStringLiteral("TrackerName"),
            QStringLiteral("%1 %2")
                .arg(QLatin1String(words[random.below(8)]))
                .arg(random.below(300)));
        tracker.insert(QStringLiteral("compe_id"), QStringLiteral("C%1").arg(random.below(500)));
        tracker.insert(QStringLiteral("v"), QString::number(200 + random.below(60)));
        // next() gives 31 bits, and seven times that no longer fits 32 bits, so the value is
        // widened before it is multiplied.
        tracker.insert(QStringLiteral("imsi"),
            QStringLiteral("20801%1").arg(
                qulonglong(random.next()) * 7 % 10000000000ULL, 10, 10, QLatin1Char('0')));
        // Left out for about two trackers in three, so the replies hold rows both with and without
        // this field.
        if (random.below(3) == 0)
            tracker.insert(QStringLiteral("state"), QStringLiteral("A"));
        if (random.below(4) == 0)
            tracker.insert(QStringLiteral("p"), QStringLiteral("E"));
        QJsonArray list;
        const int n = activations < 0 ? random.below(5) : activations;
        for (int a = 0; a < n; ++a)
            list.append(QJsonObject { { QStringLiteral("id"), QString::number(a + 1) },
                { QStringLiteral("done"), QString::number(random.below(2)) },
                { QStringLiteral("startTime"), timeText(random) },
                { QStringLiteral("endTime"), timeText(random) } });
        tracker.insert(QStringLiteral("activations"), list);
        trackers.append(tracker);
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("rcode"), 0 },
                             { QStringLiteral("balance"), QStringLiteral("10.00") },
                             { QStringLiteral("trackers"), trackers } })
        .toJson(QJsonDocument::Compact);
}

// Delivering this list is how the table is emptied, both in the timed clears and at the start of
// Window::load().
const QByteArray emptyReply = QByteArrayLiteral("{\"rcode\":0,\"balance\":\"0\",\"trackers\":[]}");

// The rows' items as the standard model keeps them, in a model no view shows:
// what deleting them costs at the least.
void fillBareModel(QStandardItemModel* model, const QByteArray& body)
{
    // Built at the first call, by which time main() has its QApplication, and shared by the items
    // after that, so reading the image isn't repeated per row.
    static const QIcon light(QStringLiteral(":/redlight.png"));
    model->clear();
    const QJsonArray trackers
        = QJsonDocument::fromJson(body).object().value(QLatin1String("trackers")).toArray();
    for (const QJsonValue& element : trackers) {
        const QJsonObject t = element.toObject();
        // A plain `new` is enough here: the item belongs to the model once appendRow takes it, and
        // the model's clear() deletes it with its children.
        auto* item = new QStandardItem(t.value(QLatin1String("deviceSn")).toString());
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        item->setIcon(light);
        item->setToolTip(QString());
        for (const QJsonValue& value : t.value(QLatin1String("activations")).toArray()) {
            const QJsonObject a = value.toObject();
            auto* child = new QStandardItem(a.value(QLatin1String("startTime")).toString()
                + QStringLiteral(" -> ") + a.value(QLatin1String("endTime")).toString());
            child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // Two values under roles of their own, so that deleting a child also frees stored data
            // and not just its text.
            child->setData(a.value(QLatin1String("done")).toString().toInt(), Qt::UserRole + 1);
            child->setData(a.value(QLatin1String("id")).toString().toInt(), Qt::UserRole + 2);
            item->appendRow(child);
        }
        // The activations hang below the first item of the row alone; the other four carry one
        // text each.
        model->appendRow(
            { item, new QStandardItem(t.value(QLatin1String("TrackerName")).toString()),
                new QStandardItem(t.value(QLatin1String("compe_id")).toString()),
                new QStandardItem(ventorix::firmwareText(t.value(QLatin1String("v")).toString())),
                new QStandardItem(t.value(QLatin1String("imsi")).toString()) });
    }
}

// ---------------------------------------------------------------- the window

class Window {
public:
    // Shows the window at a fixed size and finds the widgets to drive. What findChild returns is
    // used as it is, so MainWindow must have a tree view named treeView and a button box named
    // selectionBox.
    Window()
    {
        window.resize(1100, 800);
        window.show();
        view = window.findChild<QTreeView*>(QStringLiteral("treeView"));
        const auto buttons
            = window.findChild<QDialogButtonBox*>(QStringLiteral("selectionBox"))->buttons();
        // A button whose text isn't exactly "Select All" is taken as the "Select none" one. This
        // relies on the box holding those two buttons and on the first one's text staying
        // untranslated.
        for (QAbstractButton* button : buttons)
            (button->text() == QLatin1String("Select All") ? selectAll : selectNone) = button;
        // Lets the first layout and paint pass here, so that they don't count in the first action
        // timed.
        settle();
        // A list reaches the window only through a request, and a request
        // waits for the system's CAs that the window loads in the background
        // (Qt 6): that loading is start-up work, not part of what follows.
        ventorix::compat::awaitDefaultCaCertificates();
    }

    // Asked of the view at each call, not stored. The cast is unchecked: putting a proxy model in
    // front of the view's model would break the callers.
    QStandardItemModel* model() const { return static_cast<QStandardItemModel*>(view->model()); }

    // Hands the body to the window's slot as a finished reply. Sender and receiver live in one
    // thread, so the slot has run when deliver() returns, and a timed delivery includes its work.
    // The slot is bound by its name at run time: a rename there still compiles, but the connection
    // then fails.
    void deliver(const QByteArray& body)
    {
        auto* reply = new BodyReply(body);
        QObject::connect(reply, SIGNAL(finished()), &window, SLOT(onGetTrackersResult()));
        reply->deliver();
    }

    // A fresh table, unsorted, with the focus in the view and the top row current.
    void load(const QByteArray& body)
    {
        // Section -1 means no sort column. Resetting it first drops the order left by earlier
        // header clicks, and sorting() relies on it: the first click on column 0 after a load has
        // to be an ascending one.
        view->header()->setSortIndicator(-1, Qt::AscendingOrder);
        // The old rows go first, and the settle() after it runs their deferred deletions, so that
        // cost isn't left over for the action timed after the load.
        deliver(emptyReply);
        settle();
        deliver(body);
        settle();
        view->setFocus();
        clickTop();
    }

    // Scrolled to the top, the top row current and selected.
    void clickTop()
    {
        // Scrolling comes before the click because click() aims at the row's place in the
        // viewport, and a row scrolled out of view has none. The table must have at least one row.
        view->verticalScrollBar()->setValue(0);
        settle();
        click(model()->index(0, ventorix::NameColumn));
        settle();
    }

    // What the event loop does after an action: deferred deletions and layouts,
    // and the paint of what the action marked for repainting.
    static void settle()
    {
        // processEvents() leaves deferred deletions alone, so they are sent explicitly, for all
        // receivers. The second processEvents() handles what the first one posted, such as a
        // repaint asked for by a layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Row heights unmeasured, as right after a load or a sort.
    void forgetHeights()
    {
        // The new layout drops the heights the view has cached. It is settled here, untimed, so
        // that the action timed next pays for measuring rows but not for the layout itself.
        view->doItemsLayout();
        settle();
    }

    // visualRect() is in viewport coordinates, which is why the event goes to the viewport and not
    // to the view. The row has to be scrolled into sight beforehand.
    void click(const QModelIndex& index)
    {
        QTest::mouseClick(
            view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    }
    void key(Qt::Key key) { QTest::keyClick(view, key); }
    // Invoked by name and in the window's own thread, so what is connected directly to it has run
    // when this returns.
    void scan(const QString& serial)
    {
        QMetaObject::invokeMethod(&window, "signalGotSN", Q_ARG(QString, serial));
    }
    // Aims at the middle of the section, away from its edges, where a press could grip the resize
    // handle instead of sorting. A second click on the same section reverses the order.
    void clickHeader(int column)
    {
        QHeaderView* header = view->header();
        const QPoint point(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }
    // A row shown in the viewport, some way below its top.
    QModelIndex shownRow(int fromTop)
    {
        // Starts at the row under a point just inside the top left corner and goes down `fromTop`
        // rows, or as far as the last row if the table ends sooner. The walk doesn't look at the
        // viewport's height, so callers keep `fromTop` small (at most 20 in a window 800 high).
        const QModelIndex top = view->indexAt(QPoint(5, 2));
        QModelIndex index = top.sibling(top.row(), 1);
        for (int i = 0; i < fromTop && view->indexBelow(index).isValid(); ++i)
            index = view->indexBelow(index);
        // Column 1 is asked for again because indexBelow() need not keep the column it was given.
        return index.sibling(index.row(), 1);
    }

    // Held by value, so deleting a Window destroys the main window with it, which is what the
    // closing figures time. The pointers below are borrowed from it and must not be deleted.
    MainWindow window;
    QTreeView* view = nullptr;
    QAbstractButton* selectAll = nullptr;
    QAbstractButton* selectNone = nullptr;
};

// Wall-clock milliseconds: 2,500,000 ns come back as 2.5. Work left to the event loop counts only
// if the callback settles it, hence the settle() at the end of most timed actions.
double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

using Samples = std::map<std::string, std::vector<double>>;

// ---------------------------------------------------------------- child: the actions

void navigation(Window& w, int count, Random& random, Samples& s)
{
    // Expects a table just loaded with exactly `count` trackers, since rows as far down as count -
    // 1 are read below without a check.
    QScrollBar* bar = w.view->verticalScrollBar();
    const int clicks = 8;
    for (int i = 0; i < clicks; ++i) {
        w.clickTop();
        w.forgetHeights();
        // The row is picked before the clock starts. It lies 1 to 20 rows down and so is never the
        // top one, which is already current: clicking that would move nothing.
        const QModelIndex near = w.shownRow(1 + random.below(20));
        // The key is also the figure's name in the child's output, and parent() looks it up by the
        // same text. A name changed on one side alone prints as "-". It must not contain a '|',
        // which ends the name there.
        s["click near top"].push_back(timed([&] {
            w.click(near);
            Window::settle();
        }));
    }
    for (int i = 0; i < clicks; ++i) {
        // Spread over the lower part of the table, the current row at the top.
        w.clickTop();
        w.forgetHeights();
        // With a maximum of 8000, the eight clicks start from 2000 up to 7250 in steps of 750,
        // plus a random 0 to 499, so the highest possible value is 7749 and stays inside the
        // range. The qMax keeps the bound of below() from being 0, a division by zero, when the
        // maximum is under 16.
        bar->setValue(bar->maximum() / 4 + (i * bar->maximum() * 3 / 4) / clicks
            + random.below(qMax(1, bar->maximum() / (2 * clicks))));
        // Scrolling and the paint that follows it are finished here, which leaves the click alone
        // to be timed.
        Window::settle();
        const QModelIndex far = w.shownRow(1 + random.below(20));
        s["click far down"].push_back(timed([&] {
            w.click(far);
            Window::settle();
        }));
    }
    // One key press, with row heights unmeasured, until the event loop is idle.
    const auto press = [&](const char* figure, Qt::Key key) {
        // Comes before the clock starts, so the figure holds the key press with its measuring of
        // rows, but not the relayout.
        w.forgetHeights();
        s[figure].push_back(timed([&] {
            w.key(key);
            Window::settle();
        }));
    };
    for (int i = 0; i < 4; ++i) {
        w.clickTop();
        // The order of these three matters: Down leaves the current row near the top, End then
        // crosses the whole table, and Home crosses it back.
        press("Down near top", Qt::Key_Down);
        press("End", Qt::Key_End);
        press("Home", Qt::Key_Home);
        w.clickTop();
        press("Page Down at top", Qt::Key_PageDown);
        // Goes to the end and two pages back, untimed, so that the Page Down measured next still
        // has a full page to move through close to the end.
        w.key(Qt::Key_End);
        w.key(Qt::Key_PageUp);
        w.key(Qt::Key_PageUp);
        Window::settle();
        press("Page Down near end", Qt::Key_PageDown);
    }

    // Scans: near the current row, from one end to the other, then at random.
    w.clickTop();
    for (int i = 0; i < 8; ++i) {
        w.forgetHeights();
        // Alternates between rows 1 and 11, so that a scan doesn't name the row that is already
        // current. The serial is read before the clock starts.
        const QString serial = w.model()->item(1 + (i % 2) * 10, 0)->text();
        s["scan near top"].push_back(timed([&] {
            w.scan(serial);
            Window::settle();
        }));
    }
    for (int i = 0; i < 8; ++i) {
        w.forgetHeights();
        // Even turns go to row count - 2 and odd ones to row 1: with 50,000 trackers, rows 49,998
        // and 1. The first turn comes from row 11, where the scans above ended, so it crosses the
        // table as well.
        const int row = i % 2 ? 1 : count - 2;
        const QString serial = w.model()->item(row, ventorix::SerialColumn)->text();
        s["scan end to end"].push_back(timed([&] {
            w.scan(serial);
            Window::settle();
        }));
    }
    // Done once for the hundred scans, not before each of them: early scans may pay for measuring
    // rows that later ones find measured, which shows in the worst value more than in the median.
    w.forgetHeights();
    for (int i = 0; i < 100; ++i) {
        const QString serial = w.model()->item(random.below(count), 0)->text();
        s["scan at random"].push_back(timed([&] {
            w.scan(serial);
            Window::settle();
        }));
    }
}

// The values of a column as (text, row) pairs, and the children's texts of
// every tracker for column 0: what the header sort orders.
struct ColumnValues {
    // The number beside each text is the row it came from. It is carried along by the sort but not
    // compared.
    std::vector<std::pair<QString, int>> rows;
    std::vector<std::vector<std::pair<QString, int>>> children;
};

// Copies the texts in the order the table has now, so it must run before the header click. The
// floor then sorts the same input as the header does, including the order left by the column
// sorted before.
ColumnValues columnValues(QStandardItemModel* model, int column)
{
    ColumnValues values;
    values.rows.reserve(size_t(model->rowCount()));
    for (int row = 0; row < model->rowCount(); ++row) {
        values.rows.emplace_back(model->item(row, column)->text(), row);
        // One list per tracker row, empty lists included. For other columns `children` stays
        // empty, and sortValues() then has just the rows to sort.
        if (column == 0) {
            QStandardItem* tracker = model->item(row, ventorix::SerialColumn);
            std::vector<std::pair<QString, int>> kids;
            for (int c = 0; c < tracker->rowCount(); ++c)
                kids.emplace_back(tracker->child(c, 0)->text(), c);
            values.children.push_back(std::move(kids));
        }
    }
    return values;
}

// Sorts in place, so that afterwards the same object serves sameOrder() as the expected result. It
// is kept out of line, which leaves it a function of its own in a profile.
__attribute__((noinline)) void sortValues(ColumnValues& values, Qt::SortOrder order)
{
    const auto less = [](const std::pair<QString, int>& a, const std::pair<QString, int>& b) {
        return a.first.compare(b.first) < 0;
    };
    // Swaps the operands instead of reversing an ascending result, which keeps ties in their
    // earlier order. From A0, B1, A2 a descending sort gives B1, A0, A2; a reversal would give B1,
    // A2, A0.
    const auto greater = [](const std::pair<QString, int>& a, const std::pair<QString, int>& b) {
        return b.first.compare(a.first) < 0;
    };
    const auto sortOne = [&](std::vector<std::pair<QString, int>>& v) {
        if (order == Qt::AscendingOrder)
            std::stable_sort(v.begin(), v.end(), less);
        else
            std::stable_sort(v.begin(), v.end(), greater);
    };
    sortOne(values.rows);
    for (auto& kids : values.children)
        sortOne(kids);
}

// Compares texts alone, so rows with equal texts may stand in any order among themselves. The
// order of activations below a tracker isn't compared. `sorted` must come from this same model, as
// its size isn't checked.
bool sameOrder(QStandardItemModel* model, int column, const ColumnValues& sorted)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, column)->text() != sorted.rows[size_t(row)].first)
            return false;
    }
    return true;
}

// Times two clicks on each header section, one per order. The table is loaded once, so each sort
// starts from the order the one before left. `ordersMatch` can go from true to false but not back,
// so a single mismatch in any round stays visible at the end.
void sorting(Window& w, const QByteArray& body, Samples& s, bool* ordersMatch)
{
    w.load(body);
    for (int column = 0; column < ventorix::ColumnCount; ++column) {
        for (int click = 0; click < 2; ++click) {
            // Works out which order the coming click will give, so it must be read before the
            // click. The first click on a section gives ascending; the second finds that section
            // already ascending and gives descending.
            const Qt::SortOrder order = w.view->header()->sortIndicatorSection() == column
                    && w.view->header()->sortIndicatorOrder() == Qt::AscendingOrder
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
            ColumnValues values = columnValues(w.model(), column);
            const std::string name = "sort column " + std::to_string(column);
            // The floor is timed on the copied values first, which also leaves them sorted for the
            // comparison after the click.
            s[name + " floor"].push_back(timed([&] { sortValues(values, order); }));
            s[name].push_back(timed([&] {
                w.clickHeader(column);
                Window::settle();
            }));
            *ordersMatch &= w.view->header()->sortIndicatorOrder() == order
                && sameOrder(w.model(), column, values);
        }
    }
}

void selecting(Window& w, const QByteArray& body, Samples& s)
{
    // -1 stands for the unsorted table, the baseline the other rows of the report are divided by.
    // A fresh load per pass keeps one column's sort from affecting the next.
    for (int column = -1; column < 5; ++column) {
        w.load(body);
        if (column >= 0) {
            w.clickHeader(column);
            Window::settle();
        }
        const std::string name = column < 0 ? "unsorted" : "after sort " + std::to_string(column);
        // The two actions alternate, so "Select none" is measured on a table where everything has
        // just been selected.
        for (int i = 0; i < 2; ++i) {
            s["select all " + name].push_back(timed([&] {
                w.selectAll->click();
                Window::settle();
            }));
            s["select none " + name].push_back(timed([&] {
                w.selectNone->click();
                Window::settle();
            }));
        }
    }
}

// Times emptying the window's table against clearing a bare model filled from the same body.
// `suffix` is added to the names of both figures, to keep runs on different bodies apart.
void clearing(Window& w, const QByteArray& body, Samples& s, const std::string& suffix)
{
    for (int column = -1; column < 5; ++column) {
        // Loaded anew for each pass, because the measured step leaves the table empty.
        w.load(body);
        if (column >= 0) {
            w.clickHeader(column);
            Window::settle();
        }
        const std::string name = column < 0 ? "unsorted" : "after sort " + std::to_string(column);
        // The settle() is part of the figure, so deletions the window defers are counted too.
        s["clear " + name + suffix].push_back(timed([&] {
            w.deliver(emptyReply);
            Window::settle();
        }));
        // Filled outside the timing. Sorting doesn't enter into it, so the six passes add their
        // samples to one floor, which thus gets six per round where each clear figure gets one.
        QStandardItemModel bare;
        fillBareModel(&bare, body);
        s["clear floor" + suffix].push_back(timed([&] { bare.clear(); }));
    }
}

// Runs the actions in a process of its own and prints the results as lines that begin with a fixed
// word, which runMode() recognises. Changing such a word or its layout means changing it there as
// well.
int child(int count, int rounds)
{
    std::printf("info-enabled %d\n", QLoggingCategory::defaultCategory()->isInfoEnabled() ? 1 : 0);
    Window w;
    // One generator runs on through the rounds, so they pick different rows, while the fixed seed
    // makes both log modes pick the same ones.
    Random random(42);
    Samples s;
    bool ordersMatch = true;
    const QByteArray body = trackerReply(count, -1);
    for (int round = 0; round < rounds; ++round) {
        w.load(body);
        navigation(w, count, random, s);
        sorting(w, body, s, &ordersMatch);
        selecting(w, body, s);
        clearing(w, body, s, "");
    }
    // Many activations per tracker, sorted by serial number (which sorts them
    // too): clearing must stay linear in their number.
    const int trackers = qMax(10, count / 100);
    // With 50,000 trackers this loads 500 of them, holding 50,000 and then 500,000 activations.
    // The number of trackers is the same in both, so their times can be compared per activation.
    for (int each : { 100, 1000 }) {
        const QByteArray many = trackerReply(trackers, each);
        for (int round = 0; round < rounds; ++round) {
            w.load(many);
            w.clickHeader(0);
            Window::settle();
            s["clear after sort 0, " + std::to_string(each) + " activations each"].push_back(
                timed([&] {
                    w.deliver(emptyReply);
                    Window::settle();
                }));
            QStandardItemModel bare;
            fillBareModel(&bare, many);
            s["clear floor, " + std::to_string(each) + " activations each"].push_back(
                timed([&] { bare.clear(); }));
        }
    }
    // Closing the window: its model goes with it, after a sort too.
    const int closing = qMax(50, count / 5);
    // A fifth of the table, 10,000 trackers out of 50,000, since each sample needs a whole new
    // window.
    const QByteArray closeBody = trackerReply(closing, -1);
    for (int round = 0; round < rounds; ++round) {
        for (const bool sorted : { false, true }) {
            // Allocated on the heap so that its destruction can be timed alone. Building, loading
            // and sorting happen before the clock starts, and the main window `w` stays open
            // meanwhile.
            auto* other = new Window;
            other->load(closeBody);
            if (sorted) {
                other->clickHeader(1);
                Window::settle();
            }
            s[sorted ? "close after sort" : "close unsorted"].push_back(timed([&] {
                delete other;
                Window::settle();
            }));
        }
    }
    // The parent doesn't work these two sizes out itself; it prints what is reported here.
    std::printf("closing-trackers %d\n", closing);
    std::printf("many-trackers %d\n", trackers);
    std::printf("orders-match %d\n", ordersMatch ? 1 : 0);
    // One line per figure, as in "sample End| 1.2000 3.4000", with raw samples: the parent takes
    // the median and the worst.
    for (const auto& entry : s) {
        std::printf("sample %s|", entry.first.c_str());
        for (double v : entry.second)
            std::printf(" %.4f", v);
        std::printf("\n");
    }
    std::fflush(stdout);
    // A wrong sort order makes the child fail, so the parent's exit code shows it as well as its
    // report.
    return ordersMatch ? 0 : 1;
}

// One kind of action again and again on a loaded table: a target for a
// sampling profiler.
// Out of line, for a profiler to single out.
Q_NEVER_INLINE void farClick(Window& w, const QModelIndex& index)
{
    w.click(index);
    Window::settle();
}

// Started by hand with --child-repeat, an action, a tracker count and a number of turns. It
// reports no figures, and an action it doesn't know leaves a loop that merely settles.
int childRepeat(const QString& action, int count, int times)
{
    Window w;
    const QByteArray body = trackerReply(count, -1);
    w.load(body);
    for (int i = 0; i < times; ++i) {
        if (action == QLatin1String("sort")) {
            // Walks through columns 0 to 4 in turn, so each click sorts by another column than the
            // last one did.
            w.clickHeader(i % 5);
        } else if (action == QLatin1String("select")) {
            // The same section each time, so the order flips from turn to turn and the selection
            // follows a real sort.
            w.clickHeader(1);
            Window::settle();
            w.selectAll->click();
            w.selectNone->click();
        } else if (action == QLatin1String("clear")) {
            w.load(body);
            w.clickHeader(i % 5);
            Window::settle();
            w.deliver(emptyReply);
        } else if (action == QLatin1String("far")) {
            w.clickTop();
            w.forgetHeights();
            w.key(Qt::Key_End);
        } else if (action == QLatin1String("click")) {
            // As the far clicks are measured: scrolled down, the top row current.
            w.clickTop();
            w.forgetHeights();
            QScrollBar* bar = w.view->verticalScrollBar();
            // Eight positions repeated: with a maximum of 8800 they run from 2200 to 7800 in steps
            // of 800.
            bar->setValue(bar->maximum() / 4 + (i % 8) * bar->maximum() / 11);
            Window::settle();
            farClick(w, w.shownRow(1 + i % 20));
        }
        Window::settle();
    }
    return 0;
}

// ---------------------------------------------------------------- parent: the report

struct Figure {
    // -1 stands for no samples, which ms() and ratio() turn into "-" in the tables.
    double median = -1;
    double worst = -1;
    int samples = 0;
};

// Takes a copy because it sorts. The samples 4, 1, 3, 2 give a median of (2 + 3) / 2 = 2.5 and a
// worst of 4; with 5, 1, 3 the median is the middle value, 3. An empty list returns early, as
// there is no last element to read.
Figure figureOf(std::vector<double> values)
{
    Figure f;
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    f.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    f.worst = values.back();
    f.samples = int(values.size());
    return f;
}

// The defaults describe a run that failed, so a child that can't be started needs no special
// handling in the report.
struct ModeResult {
    std::map<std::string, Figure> figures;
    bool infoEnabled = false;
    bool ordersMatch = false;
    int manyTrackers = 0;
    int closingTrackers = 0;
    bool ok = false;
};

// Starts this same program as a child with the given environment and gathers its figures. `ok`
// becomes true just for a normal exit with code 0.
ModeResult runMode(const QProcessEnvironment& env, int count, int rounds)
{
    QProcess process;
    process.setProcessEnvironment(env);
    // The log lines are still formatted and written by the child, so their cost stays in the
    // figures, but nothing has to read them.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--child"), QString::number(count), QString::number(rounds) });
    ModeResult result;
    // -1 waits without a limit, since a large table can take longer than the default 30 seconds.
    // The child's output is buffered meanwhile, so a full pipe can't block it.
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return result;
    // The output is parsed even when this is false, so the figures that did arrive are still
    // shown.
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("info-enabled "))
            result.infoEnabled = line.endsWith('1');
        else if (line.startsWith("orders-match "))
            result.ordersMatch = line.endsWith('1');
        else if (line.startsWith("many-trackers "))
            result.manyTrackers = line.mid(14).toInt();
        else if (line.startsWith("closing-trackers "))
            result.closingTrackers = line.mid(17).toInt();
        else if (line.startsWith("sample ")) {
            // "sample <name>|v1 v2 ..."
            const int bar = line.indexOf('|');
            // The name runs from after "sample " up to the bar and may hold spaces and commas: in
            // "sample End| 1.2000" the bar is at index 10, and 3 characters from index 7 give
            // "End".
            const QByteArray name = line.mid(7, bar - 7);
            std::vector<double> values;
            for (const QByteArray& word : line.mid(bar + 1).split(' ')) {
                // The list begins with a space, so the first word is empty. It fails to convert
                // and is skipped, not counted as a sample of 0.
                bool number = false;
                const double v = word.toDouble(&number);
                if (number)
                    values.push_back(v);
            }
            result.figures[name.toStdString()] = figureOf(values);
        }
    }
    return result;
}

int parent(int count, int rounds)
{
    // Holds the settings the children write, in place of the user's own, and is removed when this
    // function returns, after both children have ended.
    QTemporaryDir home;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // Makes Qt log to standard error wherever it would otherwise send messages, so the log mode
    // writes to the null device on each machine alike.
    base.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    if (!base.contains(QStringLiteral("QT_QPA_PLATFORM")))
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcessEnvironment logOn = base;
    // Rules inherited from the caller could switch the information log off, and both modes would
    // then measure the same thing.
    logOn.remove(QStringLiteral("QT_LOGGING_RULES"));
    QProcessEnvironment logOff = base;
    logOff.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.info=false"));

    // Turns false if either mode fails, yet both are run and printed before the exit code tells.
    bool allOk = true;
    std::printf("Interaction with a table of %d trackers, %d rounds; milliseconds, median / worst "
                "of each action timed alone.\n",
        count, rounds);
    for (const auto& mode : { std::make_pair("log", logOn), std::make_pair("nolog", logOff) }) {
        const ModeResult r = runMode(mode.second, count, rounds);
        allOk &= r.ok && r.ordersMatch;
        const auto f = [&](const std::string& name) {
            // A figure the child didn't report comes back with its -1 defaults and prints as "-",
            // where operator[] couldn't be used on the const result.
            const auto it = r.figures.find(name);
            return it == r.figures.end() ? Figure() : it->second;
        };
        const auto mw
            = [](const Figure& x) { return ms(x.median) + QStringLiteral(" / ") + ms(x.worst); };
        std::printf("\n### Mode %s (info enabled in the child: %d; header sort orders as the "
                    "standard sort's: %s)\n\n",
            mode.first, int(r.infoEnabled), r.ordersMatch ? "yes" : "NO");

        printRow({ QStringLiteral("far action"), QStringLiteral("median / worst"),
            QStringLiteral("same action near the top"), QStringLiteral("median / worst"),
            QStringLiteral("worst far / median near") });
        printRow({ "---", "---", "---", "---", "---" });
        // Each far action with its counterpart near the top; one counterpart may serve two of
        // them.
        const std::vector<std::pair<std::string, std::string>> pairs {
            { "click far down", "click near top" }, { "End", "Down near top" },
            { "Home", "Down near top" }, { "Page Down near end", "Page Down at top" },
            { "scan end to end", "scan near top" }, { "scan at random", "scan near top" }
        };
        for (const auto& p : pairs) {
            const Figure far = f(p.first), near = f(p.second);
            // The number in brackets is the sample count: three rounds of eight clicks show as
            // "click far down (24)". The ratio is strict, the worst far sample over the typical
            // near one: 6 ms over 2 ms prints 3.00x.
            printRow({ QString::fromStdString(p.first) + QStringLiteral(" (%1)").arg(far.samples),
                mw(far), QString::fromStdString(p.second), mw(near),
                ratio(far.worst, near.median) });
        }

        std::printf("\n");
        printRow({ QStringLiteral("header sort"), QStringLiteral("median / worst"),
            QStringLiteral("std::stable_sort of the values"), QStringLiteral("worst / floor") });
        printRow({ "---", "---", "---", "---" });
        for (int c = 0; c < ventorix::ColumnCount; ++c) {
            const std::string name = "sort column " + std::to_string(c);
            const Figure sort = f(name), floor = f(name + " floor");
            printRow({ QString::fromStdString(name), mw(sort), mw(floor),
                ratio(sort.worst, floor.median) });
        }

        std::printf("\n");
        printRow({ QStringLiteral("table"), QStringLiteral("select all"),
            QStringLiteral("select none"), QStringLiteral("all, worst / unsorted median"),
            QStringLiteral("none, worst / unsorted median") });
        printRow({ "---", "---", "---", "---", "---" });
        // The baselines for the rows below. The unsorted row is divided by its own median, so its
        // ratio shows the spread of the samples and can't be under 1.
        const Figure allPlain = f("select all unsorted"), nonePlain = f("select none unsorted");
        for (int c = -1; c < 5; ++c) {
            const std::string name = c < 0 ? "unsorted" : "after sort " + std::to_string(c);
            const Figure all = f("select all " + name), none = f("select none " + name);
            printRow({ QString::fromStdString(name), mw(all), mw(none),
                ratio(all.worst, allPlain.median), ratio(none.worst, nonePlain.median) });
        }

        std::printf("\n");
        printRow({ QStringLiteral("clear"), QStringLiteral("median / worst"),
            QStringLiteral("deleting the items without a view"), QStringLiteral("worst / floor") });
        printRow({ "---", "---", "---", "---" });
        // A single floor for the six rows, as the bare model is built the same way whatever the
        // table was sorted by.
        const Figure floor = f("clear floor");
        for (int c = -1; c < 5; ++c) {
            const std::string name = c < 0 ? "unsorted" : "after sort " + std::to_string(c);
            const Figure clear = f("clear " + name);
            printRow({ QString::fromStdString(name), mw(clear), mw(floor),
                ratio(clear.worst, floor.median) });
        }
        for (int each : { 100, 1000 }) {
            // Must repeat the ending child() gives these names, comma and spaces included.
            const std::string tail = std::to_string(each) + " activations each";
            const Figure clear = f("clear after sort 0, " + tail);
            const Figure bare = f("clear floor, " + tail);
            printRow({ QStringLiteral("%1 trackers, %2, after sort 0")
                           .arg(r.manyTrackers)
                           .arg(QString::fromStdString(tail)),
                mw(clear), mw(bare), ratio(clear.worst, bare.median) });
        }
        const Figure hundred = f("clear after sort 0, 100 activations each");
        const Figure thousand = f("clear after sort 0, 1000 activations each");
        // Divides each median by its activations per tracker. If 100 each take 10 ms and 1000 each
        // take 100 ms, both come to 0.1 and the result is 1.00x; 1000 ms for the larger table
        // would give 10.00x, the sign of quadratic growth.
        std::printf("\nPer activation, 1000 each over 100 each (1.00x is linear): %s\n",
            qPrintable(ratio(thousand.median / 1000, hundred.median / 100)));
        const Figure closeSorted = f("close after sort"), closePlain = f("close unsorted");
        std::printf("\nClosing the window with %d trackers: unsorted %s, after a sort %s (%s)\n",
            r.closingTrackers, qPrintable(mw(closePlain)), qPrintable(mw(closeSorted)),
            qPrintable(ratio(closeSorted.worst, closePlain.median)));
    }
    std::fflush(stdout);
    if (!allOk)
        std::fprintf(stderr, "ventorix-bench-interaction: a measurement failed\n");
    return allOk ? 0 : 1;
}

} // namespace

// With --child or --child-repeat the process performs the actions itself; otherwise it reads the
// options and acts as the parent that starts the children and prints the report.
int main(int argc, char* argv[])
{
    // Has to be set before the QApplication is built, which picks its platform plugin then. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    const QStringList args = QCoreApplication::arguments();
    // The child forms take their values by position and are handled before the options. value()
    // gives an empty string for an argument that isn't there, so no length check is needed.
    if (args.value(1) == QLatin1String("--child"))
        return child(args.value(2).toInt(), qMax(1, args.value(3).toInt()));
    if (args.value(1) == QLatin1String("--child-repeat"))
        return childRepeat(args.value(2), args.value(3).toInt(), args.value(4).toInt());

    int count = 50000, rounds = 3;
    // Text that isn't a number converts to 0 and is raised to the minimum: "--rounds x" runs one
    // round. At least 50 trackers are used, enough for the fixed rows navigation() reads. An
    // option without its value ends in the usage message.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--trackers") && i + 1 < args.size())
            count = qMax(50, args[++i].toInt());
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = qMax(1, args[++i].toInt());
        else {
            std::fprintf(
                stderr, "usage: ventorix-bench-interaction [--trackers 50000] [--rounds 3]\n");
            // Distinct from 1, which reports a measurement that failed.
            return 2;
        }
    }
    return parent(count, rounds);
}
