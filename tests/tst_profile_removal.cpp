// Profile changes and activation removal through the window against the
// stand-in: the two profile buttons and their question, the fields the
// service receives, and the context menu of the tracker view.
#include "activationfixture.h"
#include "mainwindow.h"
#include "requestdrivers.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

using namespace testsupport;
using ventorix::Request;
using namespace fixture;

namespace {

constexpr int activationIdRole = Qt::UserRole + 2;

// Where a right-click lands.
enum class Spot {
    DoneActivation,
    TrackerFirstColumn,
    TrackerFourthColumn,
    ActivationOtherColumn,
    BelowTheRows,
};

} // namespace

// The test table keeps its values as meta-types, so the enum has to be declared as one. The macro
// specializes a Qt template and must stay at file scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Spot)

class tst_ProfileRemoval : public ClubTest {
    Q_OBJECT

private slots:

    // Qt Test runs the private slots as tests, but a slot ending in _data only fills the table for
    // the slot of the same name, so both names must change together.
    void profileButtonsSendTheirProfile_data();
    void profileButtonsSendTheirProfile();
    void profileNoOrEscapeSendsNothing_data();
    void profileNoOrEscapeSendsNothing();
    void profileWithoutATickAsksNothing();

    void removeOnAPendingActivation();
    void activationWithoutUsableIdOffersRemoveForZero();
    void noEntryElsewhere_data();
    void noEntryElsewhere();
    void closingTheMenuSendsNothing();
};

void tst_ProfileRemoval::profileButtonsSendTheirProfile_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QStringList>("byMouse");
    QTest::addColumn<QString>("extend");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("sent");

    // Ticked as 1000004, then 1000002, but expected as 1000002, 1000004: the order of ticking must
    // not reach the document that is sent.
    QTest::newRow("normal on two")
        << QStringLiteral("normalProfile") << false << QStringList { "1000004", "1000002" }
        << QStringLiteral("N") << QStringLiteral("normal") << QStringList { "1000002", "1000004" };
    QTest::newRow("extended on one")
        << QStringLiteral("extendProfile") << false << QStringList { "1000001" }
        << QStringLiteral("Y") << QStringLiteral("extended") << QStringList { "1000001" };
    QTest::newRow("extended on all, the disabled one too")
        << QStringLiteral("extendProfile") << true << QStringList() << QStringLiteral("Y")
        << QStringLiteral("extended") << QStringList { "1000001", "1000002", "1000003", "1000004" };
}

// Runs one row through the whole cycle: tick, press, answer Yes, check the request, then wait for
// the reload and compare the service's state with the view's.
void tst_ProfileRemoval::profileButtonsSendTheirProfile()
{
    QFETCH(QString, button);
    QFETCH(bool, selectAll);
    QFETCH(QStringList, byMouse);
    QFETCH(QString, extend);
    QFETCH(QString, word);
    QFETCH(QStringList, sent);

    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    if (selectAll)
        clickButtonWithText(widget<QDialogButtonBox>(&window, "selectionBox"), "Select All");
    for (const QString& serial : byMouse)
        tickByMouse(view, trackerIndex(view, serial));
    // Confirms the ticks before the button is pressed, so that a missed click fails here and not
    // as a wrong document further down.
    QCOMPARE(tickedSerials(view), sent);
    // The login has already fetched the list, so the reload is counted from this number and not
    // from zero.
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    // The answer has to be armed before the click, because the question may open while the click
    // is still being handled.
    auto box = answerNextMessageBox(QMessageBox::Yes);
    click(&window, button.toLatin1().constData());
    QTRY_VERIFY(box->seen);
    QCOMPARE(box->title, QStringLiteral("Activate ?"));
    // The first row reads "set normal profile on 2 trackers.", the second "set extended profile on
    // 1 trackers.": the plural is fixed.
    QCOMPARE(box->text,
        QStringLiteral("You are about to set %1 profile on %2 trackers.\n Are you sure?")
            .arg(word)
            .arg(sent.size()));
    // Checked without waiting: the bar is up after Yes and goes away with the reload, so this has
    // to come before the waits below.
    QVERIFY(widget<QProgressBar>(&window, "progressBar")->isVisible());

    // The wait also guards the next line, as first() must not be called on an empty list.
    QTRY_COMPARE(sentCount(*m_standIn, Request::Profile), 1);
    const auto request = sentOf(*m_standIn, Request::Profile).first();
    QCOMPARE(QString::fromStdString(request.method), QStringLiteral("POST"));
    QCOMPARE(QString::fromStdString(request.rawQuery), QString());
    QCOMPARE(QString::fromStdString(request.header("Content-Type")),
        QStringLiteral("application/x-www-form-urlencoded"));
    // Compares the whole list, so an additional field, a missing one or another order fails as
    // well.
    QCOMPARE(fieldsOf(request),
        (QList<QPair<QString, QString>> { { "extend", extend }, { "posted", profileText(sent) } }));
    // Unlike the activation document, the profile document is not logged.
    QVERIFY(!log.contains(loggedBytes(profileText(sent))));

    // The reload shows the stored profile: orange serial numbers when extended.
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore + 1);
    // The count rises when the service gets the request, which is before the window has shown the
    // reply. The item lookups below need the four rows back in the model.
    QTRY_VERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible()
        && trackerModel(window)->rowCount() == 4);
    QVERIFY(log.contains(QStringLiteral("Done")));
    // The request and the store use different letters: extend=Y is kept as E, while extend=N is
    // kept as N.
    const std::string stored = extend == QLatin1String("Y") ? "E" : "N";
    for (const QString& serial : sent) {
        QCOMPARE(m_standIn->server().trackerProfile(serial.toStdString()), stored);
        // The row found through the view is used on the model directly, which holds only while
        // both number their rows alike.
        QStandardItem* item = trackerModel(window)->item(trackerIndex(view, serial).row(), 0);
        QCOMPARE(item->data(Qt::ForegroundRole).isValid(), stored == "E");
    }
    // The reload drops the ticks, unlike a refused question, which keeps them.
    QVERIFY(tickedSerials(view).isEmpty());
}

void tst_ProfileRemoval::profileNoOrEscapeSendsNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    // Gives four rows, two answers for each button. The tags are built in temporaries, which is
    // fine because newRow copies the text.
    for (const char* button : { "normalProfile", "extendProfile" }) {
        QTest::newRow(qPrintable(QStringLiteral("%1, No").arg(button)))
            << QString::fromLatin1(button) << int(QMessageBox::No);
        // NoButton stands for closing the box with Escape. The column is an int, and the test
        // casts it back to a StandardButton.
        QTest::newRow(qPrintable(QStringLiteral("%1, Escape").arg(button)))
            << QString::fromLatin1(button) << int(QMessageBox::NoButton);
    }
}

void tst_ProfileRemoval::profileNoOrEscapeSendsNothing()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000002")));
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    auto box = answerNextMessageBox(QMessageBox::StandardButton(answer));
    click(&window, button.toLatin1().constData());
    QTRY_VERIFY(box->seen);
    QVERIFY(box->text.contains(QStringLiteral(" profile on 1 trackers.")));
    // That nothing is sent can't be polled for, since a count of 0 would pass at once; a fixed
    // wait gives a wrong request time to arrive.
    QTest::qWait(200);
    QCOMPARE(sentCount(*m_standIn, Request::Profile), 0);
    QCOMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore);
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
    // For the normalProfile rows this would turn to N if the request went out despite the answer.
    // For the extendProfile rows it would be E either way, so there the count of 0 is what
    // decides.
    QCOMPARE(m_standIn->server().trackerProfile("1000002"), std::string("E"));
    QCOMPARE(tickedSerials(view), QStringList { "1000002" });
}

void tst_ProfileRemoval::profileWithoutATickAsksNothing()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    for (const char* button : { "normalProfile", "extendProfile" }) {
        // The watch lasts 300 ms and the wait below 400 ms, so the first button's watch is over
        // before the second one starts. Yes is armed so that a box shown by mistake would also
        // lead to a request, which the last check counts.
        auto box = answerNextMessageBox(QMessageBox::Yes, 300);
        click(&window, button);
        QTest::qWait(400);
        QVERIFY2(!box->seen, button);
    }
    QCOMPARE(sentCount(*m_standIn, Request::Profile), 0);
}

void tst_ProfileRemoval::removeOnAPendingActivation()
{
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    // Tracker 1000002 has two activations: row 0 is the done one, row 1 the pending one.
    const QModelIndex pending = activationIndex(view, QStringLiteral("1000002"), 1);
    QVERIFY(pending.isValid());
    QCOMPARE(pending.data(activationIdRole).toInt(), int(m_club.yellowPending));
    // Taken now because the reload replaces the list, after which the index can't be relied on.
    // The log check below needs the number.
    const int trackerRow = pending.parent().row();
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    auto menu = answerNextMenu(QStringLiteral("Remove"));
    rightClick(view, view->visualRect(pending).center());
    // Not polled: the menu has to have opened and been answered by the time the right-click
    // returns.
    QVERIFY(menu->seen);
    QCOMPARE(menu->entries, QStringList { QStringLiteral("Remove") });
    // The request is on its way; a removal shows no progress bar.
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());

    QTRY_COMPARE(sentCount(*m_standIn, Request::Removal), 1);
    const auto request = sentOf(*m_standIn, Request::Removal).first();
    QCOMPARE(QString::fromStdString(request.method), QStringLiteral("GET"));
    QCOMPARE(QString::fromStdString(request.rawQuery),
        QStringLiteral("activationId=%1").arg(m_club.yellowPending));
    QCOMPARE(fieldsOf(request),
        (QList<QPair<QString, QString>> {
            { "activationId", QString::number(m_club.yellowPending) } }));
    // The id travels in the query alone, so there is neither a body nor a type for one.
    QCOMPARE(QString::fromStdString(request.header("Content-Type")), QString());
    QVERIFY(request.rawBody.empty());
    const QStringList lines = log.lines();
    // The log has the id on one line and the tracker's row, not the activation's, on the next.
    // value() gives an empty string past the end, so a missing line fails the comparison instead
    // of crashing.
    const int removeLine = lines.indexOf(QStringLiteral("Remove: %1").arg(m_club.yellowPending));
    QVERIFY(removeLine >= 0);
    QCOMPARE(lines.value(removeLine + 1), QString::number(trackerRow));

    // The reload shows the tracker with its done activation only.
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore + 1);
    QTRY_VERIFY(trackerModel(window)->rowCount() == 4
        && !widget<QProgressBar>(&window, "progressBar")->isVisible());
    QVERIFY(log.contains(QStringLiteral("Done")));
    // Looked up again by serial number, since indexes and items from before the reload are stale.
    QStandardItem* tracker
        = trackerModel(window)->item(trackerIndex(view, QStringLiteral("1000002")).row(), 0);
    QCOMPARE(tracker->rowCount(), 1);
    QCOMPARE(tracker->child(0, 0)->data(activationIdRole).toInt(), int(m_club.yellowDone));
    const auto stored = m_standIn->server().activations("1000002");
    QCOMPARE(stored.size(), std::size_t(1));
    QCOMPARE(stored.front().id, m_club.yellowDone);
}

void tst_ProfileRemoval::activationWithoutUsableIdOffersRemoveForZero()
{
    // The id "x" is no number, and converting it gives 0. With done "0" the activation counts as
    // pending, so the menu still offers Remove and the request carries activationId=0.
    setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::CustomBody, 0,
        R"({"rcode":0,"balance":"1.00","trackers":[{"deviceSn":"1000001","state":"I",
            "activations":[{"startTime":"a","endTime":"b","done":"0","id":"x"}]}]})");
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(logIn(window, m_club.account.email, m_club.account.password));
    QTreeView* view = trackerView(window);
    QTRY_COMPARE(view->model()->rowCount(), 1);
    const QModelIndex pending = activationIndex(view, QStringLiteral("1000001"), 0);
    QVERIFY(pending.isValid());

    auto menu = answerNextMenu(QStringLiteral("Remove"));
    // The service knows no activation 0: the refusal is told in one box.
    auto refusal = answerNextMessageBox(QMessageBox::Ok);
    rightClick(view, view->visualRect(pending).center());
    QCOMPARE(menu->entries, QStringList { QStringLiteral("Remove") });
    QTRY_COMPARE(sentCount(*m_standIn, Request::Removal), 1);
    QCOMPARE(sentOf(*m_standIn, Request::Removal).first().field("activationId"), std::string("0"));
    QCOMPARE(m_standIn->server().activations("1000001").size(), std::size_t(1));
    QTRY_VERIFY(refusal->seen);
    QCOMPARE(refusal->title, QStringLiteral("Error"));
}

void tst_ProfileRemoval::noEntryElsewhere_data()
{
    QTest::addColumn<Spot>("spot");
    QTest::newRow("done activation") << Spot::DoneActivation;
    QTest::newRow("tracker row, serial number") << Spot::TrackerFirstColumn;
    QTest::newRow("tracker row, firmware") << Spot::TrackerFourthColumn;
    QTest::newRow("activation row, another column") << Spot::ActivationOtherColumn;
    QTest::newRow("empty space below the rows") << Spot::BelowTheRows;
}

void tst_ProfileRemoval::noEntryElsewhere()
{
    QFETCH(Spot, spot);
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    const QModelIndex spare = trackerIndex(view, QStringLiteral("1000004"));

    QPoint point;
    // Row the window is expected to log for the click: the tracker's row, also for a click on its
    // activation, or -1 where there is no index.
    int loggedRow = -1;
    switch (spot) {
    case Spot::DoneActivation: {
        const QModelIndex done = activationIndex(view, QStringLiteral("1000002"), 0);
        QVERIFY(done.isValid());
        point = view->visualRect(done).center();
        loggedRow = done.parent().row();
        break;
    }
    case Spot::TrackerFirstColumn:
        point = view->visualRect(spare).center();
        loggedRow = spare.row();
        break;
    case Spot::TrackerFourthColumn:
        point = view->visualRect(spare.sibling(spare.row(), 3)).center();
        loggedRow = spare.row();
        break;
    case Spot::ActivationOtherColumn: {
        // The row of a pending activation, under the firmware column.
        const QModelIndex pending = activationIndex(view, QStringLiteral("1000001"), 0);
        QVERIFY(pending.isValid());
        // Activation rows have no cell in this column, so visualRect can't give the point. The x
        // comes from the header, 10 pixels into section 3, and the y from the pending row;
        // loggedRow stays -1.
        point = QPoint(view->header()->sectionViewportPosition(3) + 10,
            view->visualRect(pending).center().y());
        break;
    }
    case Spot::BelowTheRows: {
        QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
        point = QPoint(40, view->visualRect(last).bottom() + 30);
        // A point outside the viewport would not test the empty space, so a window that is too
        // small fails here.
        QVERIFY(point.y() < view->viewport()->height());
        break;
    }
    }
    // Proves that the point hits what the row means: a cell for the first three spots, nothing for
    // the last two.
    QCOMPARE(view->indexAt(point).isValid(), loggedRow >= 0);

    // No pop-up at all: one shown would be open until the watch closed it,
    // and the watch ends before the wait below does.
    auto menu = answerNextMenu(QStringLiteral("Remove"), 100);
    rightClick(view, point);
    QVERIFY(!QApplication::activePopupWidget());
    // The click logs its row even when no menu follows, which shows that the handler ran and chose
    // not to open one.
    QCOMPARE(log.lines().value(log.lines().size() - 1), QString::number(loggedRow));
    QTest::qWait(200);
    QVERIFY(!menu->seen);
    QCOMPARE(sentCount(*m_standIn, Request::Removal), 0);
    QCOMPARE(m_standIn->server().activations("1000002").size(), std::size_t(2));
}

void tst_ProfileRemoval::closingTheMenuSendsNothing()
{
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    const QModelIndex pending = activationIndex(view, QStringLiteral("1000001"), 0);
    QVERIFY(pending.isValid());
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    // Here the menu does open with its entry, but none is picked, so what is tested is the way out
    // after the menu was shown.
    auto menu = answerNextMenu(QString());
    rightClick(view, view->visualRect(pending).center());
    QVERIFY(menu->seen);
    QCOMPARE(menu->entries, QStringList { QStringLiteral("Remove") });
    QTest::qWait(200);
    QCOMPARE(sentCount(*m_standIn, Request::Removal), 0);
    QCOMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore);
    // Searches for part of a line, because the id follows the colon.
    QVERIFY(!log.anyContains(QStringLiteral("Remove:")));
    QCOMPARE(m_standIn->server().activations("1000001").size(), std::size_t(1));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ProfileRemoval)
#include "tst_profile_removal.moc"
