// Scheduling activations through the window against the stand-in: ticking,
// the calendar and the days field, the question, the exact document the
// service receives, the new rows after the reload, the days rule, the
// progress bar, and replies that fail.
#include "activationfixture.h"
#include "mainwindow.h"
#include "requestdrivers.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

using namespace testsupport;
using ventorix::Request;
using namespace fixture;

namespace {

// The completion test reads both roles from column 0 of an activation row, so their numbers have
// to equal the ones under which the window stores the values; with a shifted number data() gives
// an invalid variant, which toInt() turns into 0.
constexpr int doneRole = Qt::UserRole + 1;
constexpr int activationIdRole = Qt::UserRole + 2;

// Mouse ticks the serials of the byMouse column one at a time; SelectAll presses the button and
// leaves that column empty, so the ticking loop then has nothing to do.
enum class Tick { Mouse, SelectAll };
enum class Pick { Keyboard, ClickDay15NextMonth, Untouched };
// What happens while the activation or profile question is open.
enum Change { Unchanged, ScanTicks, Untick, Reload };

} // namespace

// QTest::addColumn and QFETCH carry values through QMetaType, so both scoped enums are declared
// here, at global scope and before their first use in a data table. Change is not declared and
// therefore travels as an int column.
Q_DECLARE_METATYPE(Tick)
Q_DECLARE_METATYPE(Pick)

class tst_Activations : public ClubTest {
    Q_OBJECT

private slots:

    // Qt Test pairs a slot with the one of the same name plus _data by name alone and runs the
    // test once per row; renaming one without the other breaks the pair.
    void scheduleSendsTheTickedTrackers_data();
    void scheduleSendsTheTickedTrackers();
    void whatTheQuestionNamedIsSentOrNothing_data();
    void whatTheQuestionNamedIsSentOrNothing();
    void noOrEscapeSendsNothing_data();
    void noOrEscapeSendsNothing();
    void withoutATickThereIsNoQuestion();
    void daysRuleOnTyping_data();
    void daysRuleOnTyping();
    void daysRuleOnStepping_data();
    void daysRuleOnStepping();
    void progressBarFollowsTheUpload();
    void completionWithoutGroupsOnlyHidesTheBar();
    void failedRepliesStillHideTheBarAndReload_data();
    void failedRepliesStillHideTheBarAndReload();

private:
    QProgressBar* bar(MainWindow& window) { return widget<QProgressBar>(&window, "progressBar"); }
    // Waits for the reload that follows a completed request.
    bool reloaded(MainWindow& window, int listsBefore);
};

// listsBefore has to be counted before the action that causes the reload. Counted afterwards it
// could already include the new list request, and the wait would then run out.
bool tst_Activations::reloaded(MainWindow& window, int listsBefore)
{
    // All three conditions have to hold at the same moment: exactly one more list request, the bar
    // hidden, and the four trackers of the test club back in the table. The request count rises
    // before the reply has filled the model, so the row count is what shows that the reload has
    // ended.
    return QTest::qWaitFor(
        [&]() {
            return sentCount(*m_standIn, Request::Trackers) == listsBefore + 1
                && !bar(window)->isVisible() && trackerModel(window)->rowCount() == 4;
        },
        10000);
}

void tst_Activations::scheduleSendsTheTickedTrackers_data()
{
    QTest::addColumn<Tick>("tick");
    QTest::addColumn<QStringList>("byMouse");
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QStringList>("sent");

    const QDate today = QDate::currentDate();
    // Year and month are both taken from the shifted date, so the turn of the year works: from 10
    // December 2024 addMonths(1) gives 10 January 2025, and the result is 15 January 2025. The
    // 15th exists in every month and appears only once on the six-week calendar page, unlike the
    // days near either end.
    const QDate next15(today.addMonths(1).year(), today.addMonths(1).month(), 15);
    // The ticks are made in the order 4, 1, 2 but expected as 1, 2, 4: the document follows the
    // order of the table, not that of the clicks. This is also the only row with three serials,
    // which the written-out comparison in the test depends on.
    QTest::newRow("three by mouse, 1 May 2024 by keyboard, 14 days")
        << Tick::Mouse << QStringList { "1000004", "1000001", "1000002" } << Pick::Keyboard
        << QDate(2024, 5, 1) << QStringLiteral("14") << QStringLiteral("14")
        << QStringList { "1000001", "1000002", "1000004" };
    QTest::newRow("select all takes the disabled one, a clicked day, 3 days")
        << Tick::SelectAll << QStringList() << Pick::ClickDay15NextMonth << next15
        << QStringLiteral("3") << QStringLiteral("3")
        << QStringList { "1000001", "1000002", "1000003", "1000004" };
    // The calendar is not touched, so its preset date of today is what gets sent. The typed 5 lies
    // in the range that the field turns into 7, and question and document must both carry the 7.
    QTest::newRow("one tick, today, typed 5 goes as 7")
        << Tick::Mouse << QStringList { "1000004" } << Pick::Untouched << today
        << QStringLiteral("5") << QStringLiteral("7") << QStringList { "1000004" };
    QTest::newRow("365 days") << Tick::Mouse << QStringList { "1000002" } << Pick::Keyboard
                              << QDate(2027, 2, 28) << QStringLiteral("365")
                              << QStringLiteral("365") << QStringList { "1000002" };
}

void tst_Activations::scheduleSendsTheTickedTrackers()
{
    QFETCH(Tick, tick);
    QFETCH(QStringList, byMouse);
    QFETCH(Pick, pick);
    QFETCH(QDate, date);
    QFETCH(QString, typed);
    QFETCH(QString, days);
    QFETCH(QStringList, sent);

    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);

    if (tick == Tick::SelectAll)
        clickButtonWithText(widget<QDialogButtonBox>(&window, "selectionBox"), "Select All");
    for (const QString& serial : byMouse)
        tickByMouse(view, trackerIndex(view, serial));
    // The ticks are compared with the expected list before anything is sent, so that a wrong tick
    // shows up here and not as a wrong document later.
    QStringList ticked = tickedSerials(view);
    QCOMPARE(ticked, sent);

    auto* calendar = widget<QCalendarWidget>(&window, "calendarWidget");
    QCOMPARE(calendar->selectedDate(), QDate::currentDate());
    if (pick == Pick::Keyboard) {
        pickDateByKeyboard(window, date);
    } else if (pick == Pick::ClickDay15NextMonth) {
        // The arrow is a button inside QCalendarWidget that can only be reached by Qt's internal
        // object name. The calendar still shows the current month at this point, so one click
        // leads to the month of next15.
        QTest::mouseClick(
            calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_nextmonth")), Qt::LeftButton);
        clickCalendarDay(window, 15);
    }
    QCOMPARE(calendar->selectedDate(), date);
    typeDays(window, typed);
    // The text is compared with days, not with typed: this is the value left after the field's own
    // rule, and the one the question and the document are checked against.
    QCOMPARE(widget<QSpinBox>(&window, "weeksSpinBox")->text(), days);

    const int listsBefore = sentCount(*m_standIn, Request::Trackers);
    const QString start = date.toString(QStringLiteral("yyyy-MM-dd"));
    // The answer is arranged before the click because the question runs its own event loop; once
    // it is open, something already waiting has to press Yes.
    auto box = answerNextMessageBox(QMessageBox::Yes);
    click(&window, "activateButton");
    QTRY_VERIFY(box->seen);
    QCOMPARE(box->title, QStringLiteral("Activate ?"));
    // The first arg() fills the lowest marker, %1, with the count; the second call fills %2 and %3
    // together. For the first data row this reads 3 trackers, starting 2024-05-01 and during 14
    // days.
    QCOMPARE(box->text,
        QStringLiteral("You are about to activate %1 trackers.\n Starting %2 and during %3 "
                       "days. Are you sure?")
            .arg(sent.size())
            .arg(start, days));
    QCOMPARE(box->icon, QMessageBox::Question);

    QTRY_COMPARE(sentCount(*m_standIn, Request::Activation), 1);
    const auto request = sentOf(*m_standIn, Request::Activation).first();
    QCOMPARE(QString::fromStdString(request.method), QStringLiteral("POST"));
    QCOMPARE(QString::fromStdString(request.rawQuery), QString());
    QCOMPARE(QString::fromStdString(request.header("Content-Type")),
        QStringLiteral("application/x-www-form-urlencoded"));
    const QString document = activationText(sent, start, days);
    // Comparing the whole list of fields, not just the one value, also proves that the form holds
    // a single field and nothing besides it.
    QCOMPARE(fieldsOf(request), (QList<QPair<QString, QString>> { { "posted", document } }));
    QVERIFY(log.contains(loggedBytes(document)));
    if (sent.size() == 3) {
        // The same document written out, so that the helper cannot hide a fault.
        QCOMPARE(QString::fromStdString(request.field("posted")),
            QStringLiteral("[\n    {\n        \"days\": \"14\",\n        \"deviceSn\": "
                           "\"1000001\",\n        \"start\": \"2024-05-01\"\n    },\n    {\n"
                           "        \"days\": \"14\",\n        \"deviceSn\": \"1000002\",\n"
                           "        \"start\": \"2024-05-01\"\n    },\n    {\n        \"days\":"
                           " \"14\",\n        \"deviceSn\": \"1000004\",\n        \"start\": "
                           "\"2024-05-01\"\n    }\n]\n"));
    }

    // The reply reloads the current group; the new activations show as rows.
    QVERIFY(reloaded(window, listsBefore));
    // The last list request is the one caused by the reply; it must ask for the group that was
    // shown, not for some default.
    QCOMPARE(QString::fromStdString(sentOf(*m_standIn, Request::Trackers).last().field("idgroup")),
        QString::number(m_club.groupA));
    QVERIFY(log.contains(QStringLiteral("Done")));
    QVERIFY(tickedSerials(view).isEmpty());
    QStandardItemModel* model = trackerModel(window);
    for (const QString& serial : sent) {
        // The service's own record is the reference for the table. Its last activation must be the
        // one just posted, and the tracker's child rows must match the record in number and, for
        // the last one, in text and id.
        const auto stored = m_standIn->server().activations(serial.toStdString());
        QVERIFY(!stored.empty());
        const standin::ActivationRow& added = stored.back();
        // Only a date is posted; the service stores it as midnight of that day, so 2024-05-01
        // becomes 2024-05-01 00:00:00.
        QCOMPARE(QString::fromStdString(added.startTime), start + QStringLiteral(" 00:00:00"));
        QStandardItem* tracker = model->item(trackerIndex(view, serial).row(), 0);
        QCOMPARE(tracker->rowCount(), int(stored.size()));
        QStandardItem* row = tracker->child(tracker->rowCount() - 1, 0);
        QCOMPARE(row->text(), QString::fromStdString(added.startTime + " -> " + added.endTime));
        QCOMPARE(row->data(doneRole).toInt(), 0);
        QCOMPARE(row->data(activationIdRole).toInt(), int(added.id));
    }
    // Trackers that were not ticked got nothing.
    for (const char* serial : { "1000001", "1000002", "1000003", "1000004" }) {
        if (sent.contains(QLatin1String(serial)))
            continue;
        const auto stored = m_standIn->server().activations(serial);
        // rfind with position 0 can match only at the very start, so it works as a prefix test: a
        // stored 2024-05-01 00:00:00 against 2024-05-01 returns 0 and fails. This relies on the
        // club's initial activations not starting on a date used in the data rows.
        for (const auto& activation : stored)
            QVERIFY(activation.startTime.rfind(start.toStdString(), 0) != 0);
    }
}

void tst_Activations::whatTheQuestionNamedIsSentOrNothing_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("button");
    // Two buttons with four changes each give eight rows. Both uploads go through a question, so
    // both have to notice that the table is no longer what the question named.
    for (const char* button : { "activateButton", "extendProfile" }) {
        QTest::addRow("%s, nothing changes", button) << int(Unchanged) << button;
        QTest::addRow("%s, a scan ticks one more", button) << int(ScanTicks) << button;
        QTest::addRow("%s, the tick is taken back", button) << int(Untick) << button;
        QTest::addRow("%s, the table is reloaded", button) << int(Reload) << button;
    }
}

// The question opens an event loop of its own; if the ticks or the table
// change meanwhile, the Yes sends nothing, and the status bar says why.
void tst_Activations::whatTheQuestionNamedIsSentOrNothing()
{
    QFETCH(int, change);
    QFETCH(QString, button);
    // The button decides which request is counted and which document is expected; the course of
    // the test is the same for both.
    const bool activation = button == QLatin1String("activateButton");
    const Request request = activation ? Request::Activation : Request::Profile;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000002")));
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    // The text has two uses: it keeps the question as it was before the change, and being
    // non-empty it marks the change as done. Both values are shared pointers because the callback
    // runs later, from the event loop, and keeps its own hold on them.
    auto text = std::make_shared<QString>();
    auto reloadedWhileOpen = std::make_shared<bool>(false);
    whenReady([&window, text, change, this, listsBefore, reloadedWhileOpen]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        // The callback can run several times before it returns true. This guard applies the change
        // only on the first run that finds the box open; without it the reload case would press
        // refresh again on each run.
        if (text->isEmpty()) {
            *text = box->text();
            switch (Change(change)) {
            case Unchanged:
                break;
            case ScanTicks:
                // The signal is emitted directly, as if a serial had been read. It ticks a second
                // tracker while the question still speaks of one.
                emit window.signalGotSN(QStringLiteral("1000004"));
                break;
            case Untick: {
                QStandardItemModel* model = trackerModel(window);
                // The open modal box keeps mouse input from the window, so the check state is
                // changed on the model item itself.
                model->item(trackerIndex(trackerView(window), "1000002").row(), 0)
                    ->setCheckState(Qt::Unchecked);
                break;
            }
            case Reload:
                // The click slot is called by name for the same reason: a real mouse click would
                // not get past the modal box.
                QMetaObject::invokeMethod(
                    widget<QAbstractButton>(&window, "buttonRefresh"), "click");
                break;
            }
        }
        // A reload must have filled the table again before the answer.
        if (Change(change) == Reload) {
            // The count of list requests shows that the reload was asked for, the four rows that
            // it has arrived. Returning false before that keeps the box open, so Yes is pressed
            // only on a refilled table.
            if (sentCount(*m_standIn, Request::Trackers) <= listsBefore
                || trackerModel(window)->rowCount() != 4)
                return false;
            *reloadedWhileOpen = true;
        }
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    click(&window, button.toLatin1().constData());
    QTRY_VERIFY(!text->isEmpty());
    // The leading space matters: without it a count such as 11 would match as well.
    QVERIFY(text->contains(QStringLiteral(" 1 trackers")));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // Confirms that the reload case really took the path it is named after, and that the other
    // cases did not.
    QCOMPARE(*reloadedWhileOpen, Change(change) == Reload);

    if (Change(change) == Unchanged) {
        QTRY_COMPARE(sentCount(*m_standIn, request), 1);
        const QString sent
            = QString::fromStdString(sentOf(*m_standIn, request).first().field("posted"));
        const QString start = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(sent,
            activation ? activationText({ "1000002" }, start, QStringLiteral("7"))
                       : profileText({ "1000002" }));
        return;
    }
    QTRY_COMPARE(widget<QStatusBar>(&window, "statusBar")->currentMessage(),
        QStringLiteral("Nothing was sent: the table changed while the question was open"));
    // That nothing is sent can only be shown by giving a request time to arrive; a count taken at
    // once could be 0 merely because it was early.
    QTest::qWait(200);
    QCOMPARE(sentCount(*m_standIn, request), 0);
    QVERIFY(!bar(window)->isVisible());
}

void tst_Activations::noOrEscapeSendsNothing_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("No") << int(QMessageBox::No);
    // NoButton tells the helper to press no button, which this row uses for closing the question
    // with Escape.
    QTest::newRow("Escape") << int(QMessageBox::NoButton);
}

void tst_Activations::noOrEscapeSendsNothing()
{
    QFETCH(int, answer);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000001")));
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    auto box = answerNextMessageBox(QMessageBox::StandardButton(answer));
    click(&window, "activateButton");
    QTRY_VERIFY(box->seen);
    QCOMPARE(box->text,
        QStringLiteral("You are about to activate 1 trackers.\n Starting %1 and during 7 days. "
                       "Are you sure?")
            .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    QTest::qWait(200);
    QCOMPARE(sentCount(*m_standIn, Request::Activation), 0);
    QCOMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore);
    QVERIFY(!bar(window)->isVisible());
    // Declining leaves the tick in place and the table as it was, so the same question can be
    // asked again. The service still holds the single activation the tracker began with.
    QCOMPARE(tickedSerials(view), QStringList { "1000001" });
    QCOMPARE(m_standIn->server().activations("1000001").size(), std::size_t(1));
}

void tst_Activations::withoutATickThereIsNoQuestion()
{
    MainWindow window;
    window.show();
    // An empty table, before logging in.
    auto before = answerNextMessageBox(QMessageBox::Yes, 300);
    click(&window, "activateButton");
    // The wait is longer than the 300 given to the helper, so the first watcher is done before the
    // login and cannot answer a box that opens later.
    QTest::qWait(400);
    QVERIFY(!before->seen);

    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    // Ticked and unticked again, and Select All then Select none.
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000001")));
    // The second click on the same row takes the tick back. The table is then filled but has no
    // ticks, unlike the empty table above.
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000001")));
    auto* selection = widget<QDialogButtonBox>(&window, "selectionBox");
    clickButtonWithText(selection, "Select All");
    clickButtonWithText(selection, "Select none");
    QVERIFY(tickedSerials(view).isEmpty());
    auto after = answerNextMessageBox(QMessageBox::Yes, 300);
    click(&window, "activateButton");
    QTest::qWait(400);
    QVERIFY(!after->seen);
    QCOMPARE(sentCount(*m_standIn, Request::Activation), 0);
    QVERIFY(!bar(window)->isVisible());
}

void tst_Activations::daysRuleOnTyping_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // These values stay as typed: the two ends of the range, 2 and 365, their neighbours 3 and
    // 364, and 7 and 8 just above the gap. The numbers 4 to 6 form that gap and become 7 in the
    // next loop.
    for (const char* stands : { "2", "3", "7", "8", "14", "364", "365" })
        QTest::newRow(stands) << QString::fromLatin1(stands) << QString::fromLatin1(stands);
    for (const char* becomesAWeek : { "4", "5", "6" })
        QTest::newRow(becomesAWeek) << QString::fromLatin1(becomesAWeek) << QStringLiteral("7");
}

void tst_Activations::daysRuleOnTyping()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* spin = widget<QSpinBox>(&window, "weeksSpinBox");
    // The field starts at 7. Without this detour a typed 5 that was simply ignored would leave 7
    // standing and look like a correct result.
    typeDays(window, QStringLiteral("10")); // away from the start value first
    QCOMPARE(spin->text(), QStringLiteral("10"));
    typeDays(window, typed);
    QCOMPARE(spin->text(), shown);
    QCOMPARE(spin->value(), shown.toInt());
}

// A step that lands between 4 and 6 ends at 7 whichever way it goes: 3 up would be 4 and becomes
// 7, 7 down would be 6 and returns to 7. Stepping down therefore never gets from 7 to 3; only
// typing does. At 2 and 365 the range itself stops the step.
void tst_Activations::daysRuleOnStepping_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("down from 7 stays at 7")
        << QStringLiteral("7") << int(Qt::Key_Down) << QStringLiteral("7");
    QTest::newRow("up from 3 jumps to 7")
        << QStringLiteral("3") << int(Qt::Key_Up) << QStringLiteral("7");
    QTest::newRow("down from 8 gives 7")
        << QStringLiteral("8") << int(Qt::Key_Down) << QStringLiteral("7");
    QTest::newRow("down from 3 gives 2")
        << QStringLiteral("3") << int(Qt::Key_Down) << QStringLiteral("2");
    QTest::newRow("down from 2 stays at 2")
        << QStringLiteral("2") << int(Qt::Key_Down) << QStringLiteral("2");
    QTest::newRow("up from 365 stays at 365")
        << QStringLiteral("365") << int(Qt::Key_Up) << QStringLiteral("365");
}

void tst_Activations::daysRuleOnStepping()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, shown);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* spin = widget<QSpinBox>(&window, "weeksSpinBox");
    typeDays(window, from);
    QCOMPARE(spin->text(), from);
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key(key));
    QCOMPARE(spin->text(), shown);
    // And with the arrow buttons of the field, clicked by mouse.
    typeDays(window, from);
    // The arrows are not widgets of their own but are drawn by the style, so the place to click
    // has to be asked from it. The option is filled by hand because the spin box's initStyleOption
    // is protected; symbols and subcontrols have to match the real field, or the rectangle may lie
    // elsewhere.
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.buttonSymbols = spin->buttonSymbols();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QRect arrow = spin->style()->subControlRect(QStyle::CC_SpinBox, &option,
        key == Qt::Key_Up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, spin);
    QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, arrow.center());
    QCOMPARE(spin->text(), shown);
}

void tst_Activations::progressBarFollowsTheUpload()
{
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    QProgressBar* progress = bar(window);
    QVERIFY(!progress->isVisible());
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000001")));
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000004")));
    // Holding the reply back for 1500 ms opens a stretch in which the upload is complete but
    // unanswered. The checks on the visible bar and the unchanged list count have to fit into it.
    setFault(*m_standIn, pathOf(Request::Activation), standin::Fault::Delay, 1500);
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    auto box = answerNextMessageBox(QMessageBox::Yes);
    click(&window, "activateButton");
    QTRY_VERIFY(box->seen);
    // While the service holds the reply: the bar is shown for the upload and
    // reaches the whole body; nothing is reloaded yet.
    QVERIFY(progress->isVisible());
    QTRY_COMPARE(sentCount(*m_standIn, Request::Activation), 1);
    const int body = int(sentOf(*m_standIn, Request::Activation).first().rawBody.size());
    QVERIFY(body > 0);
    // The bar counts bytes, so at the end maximum and value both equal the size of the posted
    // body. The log shows the same pair: one arg() replaces both markers, and a body of 200 bytes
    // would read 200 : 200.
    QTRY_COMPARE(progress->maximum(), body);
    QCOMPARE(progress->value(), body);
    QVERIFY(log.contains(QStringLiteral("%1 : %1").arg(body)));
    QVERIFY(progress->isVisible());
    QCOMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore);
    // Done belongs to the reply, not to the end of the upload, so it must not be in the log before
    // the delayed answer has come.
    QVERIFY(!log.contains(QStringLiteral("Done")));

    QVERIFY(reloaded(window, listsBefore));
    QVERIFY(log.contains(QStringLiteral("Done")));
    QVERIFY(!progress->isVisible());
}

// With an empty combo box there is no current group to ask for, so completion has to skip the
// reload. The trackers loaded earlier stay in the table and can still be ticked and activated.
void tst_Activations::completionWithoutGroupsOnlyHidesTheBar()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    // A group list without groups empties the combo box; the table stays.
    setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::CustomBody, 0, R"({"rcode":0})");
    click(&window, "buttonRefresh");
    QTRY_COMPARE(widget<QComboBox>(&window, "groupComboBox")->count(), 0);
    QTreeView* view = trackerView(window);
    QCOMPARE(view->model()->rowCount(), 4);
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000004")));
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    auto box = answerNextMessageBox(QMessageBox::Yes);
    click(&window, "activateButton");
    QTRY_VERIFY(box->seen);
    // The bar must be seen visible first. It is hidden before the upload too, so waiting only for
    // it to vanish could succeed before anything had happened.
    QVERIFY(bar(window)->isVisible());
    QTRY_VERIFY(!bar(window)->isVisible());
    QCOMPARE(sentCount(*m_standIn, Request::Activation), 1);
    QCOMPARE(m_standIn->server().activations("1000004").size(), std::size_t(1));
    // Leaves time for a list request that should not come; the counts after it show that neither
    // the service was asked nor the table emptied.
    QTest::qWait(200);
    QCOMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore);
    QCOMPARE(view->model()->rowCount(), 4);
}

void tst_Activations::failedRepliesStillHideTheBarAndReload_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("body");
    // Three of these are object names of buttons, the last is the text of a menu entry; the test
    // tells them apart by that text. With two failures each they give eight rows, and three single
    // cases follow.
    const char* actions[] = { "activateButton", "normalProfile", "extendProfile", "Remove" };
    for (const char* action : actions) {
        QTest::newRow(qPrintable(QStringLiteral("%1, HTTP error").arg(action)))
            << QString::fromLatin1(action) << int(standin::Fault::HttpError) << QString();
        QTest::newRow(qPrintable(QStringLiteral("%1, dropped connection").arg(action)))
            << QString::fromLatin1(action) << int(standin::Fault::DropConnection) << QString();
    }
    QTest::newRow("activateButton, empty body")
        << QStringLiteral("activateButton") << int(standin::Fault::EmptyBody) << QString();
    // The msg value has to stay the last quoted piece of the body, because the test cuts it out by
    // counting quotes from the end: here section() at -2 gives refused, which must then be found
    // in the log.
    QTest::newRow("activateButton, refusal")
        << QStringLiteral("activateButton") << int(standin::Fault::CustomBody)
        << QStringLiteral(R"({"rcode":2,"msg":"refused"})");
    QTest::newRow("Remove, refusal") << QStringLiteral("Remove") << int(standin::Fault::CustomBody)
                                     << QStringLiteral(R"({"rcode":1,"msg":"no such"})");
}

void tst_Activations::failedRepliesStillHideTheBarAndReload()
{
    QFETCH(QString, action);
    QFETCH(int, fault);
    QFETCH(QString, body);
    // Everything that is neither Remove nor activateButton counts as a profile request, so both
    // profile buttons share one path on the service.
    const bool removal = action == QLatin1String("Remove");
    const Request request = removal                 ? Request::Removal
        : action == QLatin1String("activateButton") ? Request::Activation
                                                    : Request::Profile;

    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    setFault(*m_standIn, pathOf(request), standin::Fault::Kind(fault), 0, body.toStdString());
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    // Every fault but an empty body is told in one "Error" box, answered here
    // as it opens; the question before it is left to its own helper.
    const bool told = fault != int(standin::Fault::EmptyBody);
    // For the untold case an object that nobody fills takes the helper's place. Its seen flag
    // stays false, so the later comparison with told works for both cases without a branch.
    const auto failure = told
        ? answerNextMessageBox(QMessageBox::Ok, 10000, QStringLiteral("Error"))
        : std::make_shared<MessageBoxSeen>();

    if (removal) {
        // Tracker 1000002 has two activations, and index 1 names the second. The index must be
        // valid, since an invalid one has an empty rectangle and the right click would miss the
        // row.
        const QModelIndex pending = activationIndex(view, QStringLiteral("1000002"), 1);
        QVERIFY(pending.isValid());
        auto menu = answerNextMenu(QStringLiteral("Remove"));
        rightClick(view, view->visualRect(pending).center());
        QVERIFY(menu->seen);
    } else {
        tickByMouse(view, trackerIndex(view, QStringLiteral("1000001")));
        auto box = answerNextMessageBox(QMessageBox::Yes);
        click(&window, action.toLatin1().constData());
        QTRY_VERIFY(box->seen);
        QVERIFY(bar(window)->isVisible());
    }
    // At least one request is asked for, not exactly one, so a request repeated after a dropped
    // connection does not fail the test.
    QTRY_VERIFY(sentCount(*m_standIn, request) >= 1);
    QVERIFY(reloaded(window, listsBefore));
    // Seen must equal told in both directions: a failure that should be reported needs its box,
    // and the empty body passes without one.
    QTRY_COMPARE(failure->seen, told);
    QVERIFY(log.contains(QStringLiteral("Done")));
    QVERIFY(!QApplication::activeModalWidget());
    // The service's answer goes to the log too.
    if (!body.isEmpty())
        QVERIFY(log.anyContains(body.section(QLatin1Char('"'), -2, -2)));
    // Nothing changed on the service, and the rows show it.
    QCOMPARE(m_standIn->server().activations("1000001").size(), std::size_t(1));
    // The two activations prove that a failed removal removed nothing; the profile N below does
    // the same for the two profile buttons, and the child row count shows that the reloaded table
    // agrees.
    QCOMPARE(m_standIn->server().activations("1000002").size(), std::size_t(2));
    QCOMPARE(m_standIn->server().trackerProfile("1000001"), std::string("N"));
    QCOMPARE(trackerModel(window)->item(trackerIndex(view, "1000002").row(), 0)->rowCount(), 2);
}

// The macro supplies main() with a QApplication, which the widgets need. The class is declared in
// this source file, so its moc output has to be included after it.
QTEST_MAIN(tst_Activations)
#include "tst_activations.moc"
