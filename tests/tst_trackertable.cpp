// The group list and the tracker table, through the window against the
// stand-in: filling, reloading, the row layout, replies of odd shapes, the
// "rcode" -99 logout, and ticking every row at once.
#include "mainwindow.h"
#include "requestdrivers.h"
#include "testsupport.h"
#include "trackerrows.h"

#include <QBrush>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

using namespace testsupport;
using ventorix::Request;

namespace {

// Custom roles start above Qt::UserRole (256), so these two are 257 and 258. The tests read them
// from the activation items under a tracker.
constexpr int doneRole = Qt::UserRole + 1;
// Also the upper end of the scan in rolesOf, so a custom role with a higher number would go
// unnoticed there until the loop is extended.
constexpr int activationIdRole = Qt::UserRole + 2;

// An item's roles as texts. Icons compare by their cache key: Qt 6's
// QVariant has no equality for QIcon.
QMap<int, QString> rolesOf(const QStandardItem& item)
{
    QMap<int, QString> texts;
    // Counts from 0, the display role, to 258, which takes in Qt's own item roles as well as the
    // two above.
    for (int role = 0; role <= activationIdRole; ++role) {
        const QVariant value = item.data(role);
        // A role that was never set is left out of the map, while one set to an empty string stays
        // in. The comparison therefore tells "no tooltip" from "empty tooltip".
        if (!value.isValid())
            continue;
        // The type name in front keeps equal-looking values apart: the number 0 becomes "int:0"
        // and the text 0 becomes "QString:0". A type without a text form contributes just its
        // name, so its content needs a check of its own.
        texts.insert(role,
            QString::fromLatin1(value.typeName()) + QLatin1Char(':')
                + (value.userType() == QMetaType::QIcon
                        ? QString::number(value.value<QIcon>().cacheKey())
                        : value.toString()));
    }
    return texts;
}

// Builds the text a group's entry should have: id 17 with the name "Club A" gives "17 - Club A".
QString groupText(std::int64_t id, const char* name)
{
    return QString::number(id) + QStringLiteral(" - ") + QString::fromLatin1(name);
}

} // namespace

class tst_TrackerTable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void groupsFillInReplyOrderAndLoadTheFirst();
    void rowsShowEveryCaseOfTheLayout();
    void choosingAGroupReloadsTheTable();
    void refreshRefillsAndSelectsTheFirstGroupAgain();
    void oddlyTypedValuesFollowTheReadingRules();
    void itemsHoldWhatStandardItemsWouldHold();
    void numericGroupIdsAreSentAsText();
    // Qt Test calls the slot ending in _data first and then runs the test of the same name once
    // per row it added, with init() and cleanup() around each run.
    void groupIdKeepsItsJsonType_data();
    void groupIdKeepsItsJsonType();
    void failedTrackerListLeavesHeaderAndZero_data();
    void failedTrackerListLeavesHeaderAndZero();
    void emptyGroupListKeepsTheTable();
    void expiredSessionOnGroupsLogsOut();
    void expiredSessionOnTrackersLogsOutButShowsTheRows();
    void selectAllAndNoneReachEveryTrackerRow();
    void logLinesAreWhatTheStreamWrites_data();
    void logLinesAreWhatTheStreamWrites();

private:
    void setFault(const QString& path, standin::Fault::Kind kind, const std::string& body = {});
    QTreeView* view(MainWindow& window) { return widget<QTreeView>(&window, "treeView"); }

    // Lives as long as the test object, so the redirected settings stay valid through every test.
    // The directory is deleted with it.
    QTemporaryDir m_settings;
    // Replaced for every test, so recorded requests, faults and expired sessions cannot leak from
    // one test into the next.
    std::unique_ptr<StandIn> m_standIn;
    StandIn::Account m_account;
    std::int64_t m_clubA = 0, m_clubB = 0, m_clubC = 0;
};

// Runs once, before any window is built. If the temporary directory could not be made, the failed
// check keeps Qt Test from running the tests at all.
void tst_TrackerTable::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
}

void tst_TrackerTable::init()
{
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    auto& s = m_standIn->server();
    // Tests log in with this e-mail and password and expect the balance text "25.40" in the
    // window.
    m_account = m_standIn->addAccount(QStringLiteral("club@example.org"), QStringLiteral("pw-1"),
        QStringLiteral("Club Holder"), QStringLiteral("25.40"));
    // The order of these calls matters: tests expect Club A at index 0, and it is the group loaded
    // right after login.
    m_clubA = s.addGroup(m_account.id, "Club A");
    m_clubB = s.addGroup(m_account.id, "Club B");
    m_clubC = s.addGroup(m_account.id, "Club C");
    // serial, name, compe id, firmware, imsi, state ("" = null), profile
    s.addTracker(
        m_account.id, m_clubA, "1000001", "Green", "G1", "205", "234150000000001", "A", "N");
    // The last argument says whether the activation is done. This one is pending, yet the
    // tracker's light is green because its state is "A".
    s.addActivation("1000001", "2026-01-01 00:00:00", "2026-01-08 00:00:00", false);
    s.addTracker(
        m_account.id, m_clubA, "1000002", "Yellow", "Y2", "7", "234150000000002", "I", "E");
    // One done and one pending activation on an inactive tracker: the pending one is what makes
    // the light yellow.
    s.addActivation("1000002", "2025-05-01 00:00:00", "2025-05-08 00:00:00", true);
    s.addActivation("1000002", "2026-03-01 00:00:00", "2026-03-15 00:00:00", false);
    s.addTracker(m_account.id, m_clubA, "1000003", "Red", "R3", "", "234150000000003", "I", "N");
    // Both activations of this tracker are done, so nothing is pending and the light is red.
    s.addActivation("1000003", "2025-05-01 00:00:00", "2025-05-08 00:00:00", true);
    s.addActivation("1000003", "2025-06-01 00:00:00", "2025-06-08 00:00:00", true);
    // The null state is the case that disables the serial item. The empty imsi and missing
    // activations also cover a row with little in it.
    s.addTracker(m_account.id, m_clubA, "1000004", "Off", "", "312", "", "", "N");
    s.addTracker(m_account.id, m_clubA, "1000005", "Shared", "S5", "205", "", "A", "N");
    // Puts the same tracker into all three groups. Club A's list must then name B and C in its
    // tooltip, Club B has two trackers, and Club C has this one alone.
    s.addTrackerToGroup("1000005", m_clubB);
    s.addTrackerToGroup("1000005", m_clubC);
    s.addTracker(m_account.id, m_clubB, "2000001", "Other", "", "205", "", "A", "N");
}

void tst_TrackerTable::cleanup()
{
    m_standIn.reset();
}

// Registers the fault under the path of one kind of request, leaving the other paths alone. The
// body is what a CustomBody fault sends back. A fault that needs a certain delay is built by the
// test itself, since this helper sets just kind and body.
void tst_TrackerTable::setFault(
    const QString& path, standin::Fault::Kind kind, const std::string& body)
{
    standin::Fault fault;
    fault.kind = kind;
    fault.body = body;
    m_standIn->server().setFault(path.toStdString(), fault);
}

void tst_TrackerTable::groupsFillInReplyOrderAndLoadTheFirst()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), groupText(m_clubA, "Club A"));
    QCOMPARE(combo->itemText(1), groupText(m_clubB, "Club B"));
    QCOMPARE(combo->itemText(2), groupText(m_clubC, "Club C"));
    // The entry's user data, not its text, is the source of the id sent as "idgroup".
    QCOMPARE(combo->itemData(1).toString(), QString::number(m_clubB));
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(combo->itemIcon(0).isNull());

    // Exactly one tracker list request, for the first group, without headers.
    QTest::qWait(100);
    // Read after a pause of 100 ms, so that a second request set off by filling the list would
    // have arrived and be counted.
    const auto lists = m_standIn->requests(pathOf(Request::Trackers));
    QCOMPARE(lists.size(), 1);
    QCOMPARE(QString::fromStdString(lists.first().field("idgroup")), QString::number(m_clubA));
    // The group id is the sole field. The cast is there because QCOMPARE wants the same type on
    // both sides.
    QCOMPARE(lists.first().fields.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(lists.first().header("Content-Type")), QString());

    auto* tree = view(window);
    QVERIFY(!tree->isHeaderHidden());
    QCOMPARE(tree->columnWidth(0), 300);
    QStringList labels;
    for (int c = 0; c < tree->model()->columnCount(); ++c)
        labels << tree->model()->headerData(c, Qt::Horizontal).toString();
    // The inner parentheses keep the commas of the list from being taken as further macro
    // arguments.
    QCOMPARE(
        labels, (QStringList { "Serial Number", "Tracker Name", "CompeId", "Firmware", "Imsi" }));
    QCOMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(5)"));
    QCOMPARE(widget<QLabel>(&window, "accountBalance")->text(), QStringLiteral("25.40"));
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
}

void tst_TrackerTable::rowsShowEveryCaseOfTheLayout()
{
    // Created before the window so that it catches the lines written while the first list loads;
    // they are checked near the end.
    LogCapture log;
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* tree = view(window);
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    QVERIFY(model);
    // Guards the loop below, which fetches items by row and would dereference null if a row were
    // missing.
    QCOMPARE(model->rowCount(), 5);

    // The lights are compared as 16 pixel images, because two QIcon objects loaded from the same
    // resource need not compare as equal in any other simple way.
    const QImage green = QIcon(":/greenlight.png").pixmap(16).toImage();
    const QImage yellow = QIcon(":/yellowlight.png").pixmap(16).toImage();
    const QImage red = QIcon(":/redlight.png").pixmap(16).toImage();
    // What differs from tracker to tracker. "enabled" and "orange" concern the serial item, and
    // "activations" is the number of child rows under it.
    struct Expected {
        const char* serial;
        const char* name;
        const char* firmware;
        QImage light;
        bool enabled;
        bool orange;
        int activations;
    };
    // The firmware text is the first character, a dot and the rest: "205" gives "2.05", "312"
    // gives "3.12", "7" gives "7." and an empty value gives " .". Orange marks the tracker with
    // profile "E". The light is green for state "A", otherwise yellow with a pending activation
    // and red without one.
    const Expected rows[] = {
        { "1000001", "Green", "2.05", green, true, false, 1 },
        { "1000002", "Yellow", "7.", yellow, true, true, 2 },
        { "1000003", "Red", " .", red, true, false, 2 },
        { "1000004", "Off", "3.12", red, false, false, 0 },
        { "1000005", "Shared", "2.05", green, true, false, 0 },
    };
    for (int r = 0; r < 5; ++r) {
        const Expected& e = rows[r];
        QStandardItem* item = model->item(r, ventorix::SerialColumn);
        QCOMPARE(item->text(), QString::fromLatin1(e.serial));
        QCOMPARE(model->item(r, ventorix::NameColumn)->text(), QString::fromLatin1(e.name));
        QCOMPARE(model->item(r, ventorix::FirmwareColumn)->text(), QString::fromLatin1(e.firmware));
        // Passing the serial as the message names the failing row, which a bare image comparison
        // would not.
        QVERIFY2(item->icon().pixmap(16).toImage() == e.light, e.serial);
        QCOMPARE(item->isEnabled(), e.enabled);
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isEditable());
        QCOMPARE(item->checkState(), Qt::Unchecked);
        // Tests whether a colour was set at all. foreground() returns a default brush for an unset
        // role, so reading the colour alone could not show that.
        QCOMPARE(item->data(Qt::ForegroundRole).isValid(), e.orange);
        if (e.orange)
            QCOMPARE(item->foreground().color(), QColor(221, 85, 0, 255));
        QCOMPARE(item->rowCount(), e.activations);
        // The restrictions sit on the serial item alone. Even in the row of the disabled tracker
        // 1000004 the other cells keep the default flags.
        QVERIFY(model->item(r, ventorix::NameColumn)->isEditable());
        QVERIFY(model->item(r, ventorix::ImsiColumn)->isEnabled());
    }
    QCOMPARE(model->item(1, ventorix::CompeIdColumn)->text(), QStringLiteral("Y2"));
    QCOMPARE(model->item(0, ventorix::ImsiColumn)->text(), QStringLiteral("234150000000001"));
    // The other groups' ids are joined by a comma without a space, and the group being shown is
    // left out: for ids 1, 2 and 3 with group 1 shown, the text is "other groups:2,3".
    QCOMPARE(model->item(4, ventorix::SerialColumn)->toolTip(),
        QStringLiteral("other groups:%1,%2").arg(m_clubB).arg(m_clubC));
    QCOMPARE(model->item(0, ventorix::SerialColumn)->toolTip(), QString());

    // Activation rows: one item, the two times as delivered, the roles.
    QStandardItem* pending = model->item(1, ventorix::SerialColumn)->child(1, 0);
    QCOMPARE(pending->text(), QStringLiteral("2026-03-01 00:00:00 -> 2026-03-15 00:00:00"));
    // The activation is reached by the serial item's child row 1, since its children keep the
    // order in which init() added them: the done one first, the pending one second.
    QCOMPARE(pending->data(doneRole).toInt(), 0);
    const auto stored = m_standIn->server().activations("1000002");
    QCOMPARE(pending->data(activationIdRole).toInt(), int(stored.at(1).id));
    QVERIFY(!pending->isCheckable());
    QVERIFY(!pending->isEditable());
    // An activation row has a single column, so there is no item beside the text.
    QVERIFY(!model->item(1, ventorix::SerialColumn)->child(1, 1));
    QCOMPARE(model->item(1, ventorix::SerialColumn)->child(0, 0)->data(doneRole).toInt(), 1);
    // Each activation writes a line "done : id", here 0 for not done and then the id.
    QVERIFY(log.contains(QStringLiteral("0 : %1").arg(stored.at(1).id)));
    // The balance is logged as a QString, which the debug stream puts in quotes.
    QVERIFY(log.contains(QStringLiteral("\"25.40\"")));
    QVERIFY(log.contains(QStringLiteral("0"))); // the rcode line

    // A disabled tracker cannot be ticked by clicking; an enabled one can.
    tickByMouse(tree, model->index(3, ventorix::SerialColumn));
    // This second click proves that clicking works at all. Without it, the missing tick on row 3
    // could just mean that the helper missed the box.
    tickByMouse(tree, model->index(0, ventorix::SerialColumn));
    QCOMPARE(tickedSerials(tree), QStringList { QStringLiteral("1000001") });
}

void tst_TrackerTable::choosingAGroupReloadsTheTable()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* tree = view(window);
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* count = widget<QLabel>(&window, "numberTrackers");
    // This tracker is in both groups, so the same serial is back after the reload and a tick
    // carried over would show up at the end.
    tickByMouse(tree, trackerIndex(tree, QStringLiteral("1000005")));
    QCOMPARE(tickedSerials(tree).size(), 1);

    setFault(pathOf(Request::Trackers), standin::Fault::Delay);
    standin::Fault slow;
    slow.kind = standin::Fault::Delay;
    // Half a second leaves time to look at the loading state below before the reply replaces it.
    slow.delay = std::chrono::milliseconds(500);
    m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), slow);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down); // the user picks the next group
    QCOMPARE(combo->currentIndex(), 1);
    // Loading: empty table and count, the old balance, the bar shown.
    QCOMPARE(tree->model()->rowCount(), 0);
    // While loading, the count is blank. That differs from "(0)", which a failed reply leaves
    // behind.
    QCOMPARE(count->text(), QString());
    QCOMPARE(widget<QLabel>(&window, "accountBalance")->text(), QStringLiteral("25.40"));
    QVERIFY(widget<QProgressBar>(&window, "progressBar")->isVisible());

    // Club B holds 2000001 and the shared tracker 1000005.
    QTRY_COMPARE(count->text(), QStringLiteral("(2)"));
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
    QVERIFY(trackerIndex(tree, QStringLiteral("2000001")).isValid());
    // The shared tracker's tooltip lists the groups other than this one.
    QCOMPARE(trackerIndex(tree, QStringLiteral("1000005")).data(Qt::ToolTipRole).toString(),
        QStringLiteral("other groups:%1,%2").arg(m_clubA).arg(m_clubC));
    QVERIFY(tickedSerials(tree).isEmpty()); // ticks do not survive a reload
}

void tst_TrackerTable::refreshRefillsAndSelectsTheFirstGroupAgain()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    // Leaves the first group on purpose, so that index 0 after the refresh is a real change. Club
    // C shows "(1)" for the shared tracker.
    combo->setCurrentIndex(2);
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(1)"));
    // Known to the service but not yet to the window, so a count of 4 proves that the list was
    // fetched again and not merely kept.
    m_standIn->server().addGroup(m_account.id, "Club D");
    // From here on the recorded requests stem from the two refreshes, so they can be counted from
    // zero.
    m_standIn->server().clearRequests();

    // Two refreshes before the first reply: each refill loads the first group.
    // The second list request aborts the first if that is still under way,
    // at times before it reaches the service.
    LogCapture log;
    click(&window, "buttonRefresh");
    click(&window, "buttonRefresh");
    // A function rather than a stored number, because the waiting check below must count afresh at
    // each try.
    const auto listRequests
        = [this]() { return m_standIn->requests(pathOf(Request::Trackers)).size(); };
    // Two outcomes are valid. Either both list requests reached the service, or the first was
    // aborted on the way, in which case one arrived and the log must hold the line about the
    // superseded reply. Accepting a lone request without that line would hide a refresh that
    // loaded nothing.
    QTRY_VERIFY(listRequests() == 2
        || (listRequests() == 1
            && log.anyContains(QStringLiteral("Ignored a superseded reply: \"%1\"")
                                   .arg(pathOf(Request::Trackers)))));
    // Unlike the tracker lists, neither group request may be lost, so exactly two are expected.
    QCOMPARE(m_standIn->requests(pathOf(Request::Groups)).size(), 2);
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->currentIndex(), 0);
    for (const auto& request : m_standIn->requests(pathOf(Request::Trackers)))
        QCOMPARE(QString::fromStdString(request.field("idgroup")), QString::number(m_clubA));
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(5)"));

    // "New Group" does nothing.
    m_standIn->server().clearRequests();
    click(&window, "pushButtonNewGroup");
    QTest::qWait(100);
    // Looks at requests to every path, after a pause in which one could have arrived.
    QVERIFY(m_standIn->server().requests().empty());
    QCOMPARE(combo->count(), 4);
}

void tst_TrackerTable::oddlyTypedValuesFollowTheReadingRules()
{
    // Set before login, because the first tracker list is requested as part of it. The body mixes
    // numbers, objects and plain strings into places where texts, arrays or objects belong.
    setFault(pathOf(Request::Trackers), standin::Fault::CustomBody, R"({
        "rcode": 0, "balance": 12.5, "extra": [1],
        "trackers": [
            {"deviceSn": "1", "p": "e", "v": 205, "state": "A",
             "activations": [{"startTime": "x", "endTime": 3, "done": 1, "id": 57}]},
            {"deviceSn": "2", "p": "EE", "groups": {"id": "4"}, "activations": "none"},
            {"deviceSn": 3, "TrackerName": ["n"], "groups": [{"id": 4}, {"id": "9"}],
             "activations": [7, {"done": "x", "id": "-2"}]},
            "not an object",
            {"deviceSn": "5", "state": null, "activations": [{"done": "1", "id": "8"}]}
        ]})");
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* model = qobject_cast<QStandardItemModel*>(view(window)->model());
    // The balance is the number 12.5, not a string, so it reads as empty text.
    QCOMPARE(widget<QLabel>(&window, "accountBalance")->text(), QString());
    // Counts the elements of the array, including the one that is no object.
    QCOMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(5)"));
    QCOMPARE(model->rowCount(), 5);

    QStandardItem* first = model->item(0, ventorix::SerialColumn);
    QVERIFY(!first->data(Qt::ForegroundRole).isValid()); // "e" is not "E"
    QCOMPARE(model->item(0, ventorix::FirmwareColumn)->text(),
        QStringLiteral(" .")); // a number is no text
    QStandardItem* numeric = first->child(0, 0);
    // The start time "x" is a string and is shown; the end time 3 is a number and leaves its side
    // of the arrow empty.
    QCOMPARE(numeric->text(), QStringLiteral("x -> "));
    QCOMPARE(numeric->data(doneRole).toInt(), 0); // numbers read as empty text
    // The id 57 is a number, so it becomes empty text first and then 0.
    QCOMPARE(numeric->data(activationIdRole).toInt(), 0);

    QVERIFY(!model->item(1, ventorix::SerialColumn)->data(Qt::ForegroundRole).isValid()); // "EE"
    // "groups" is an object here, not an array, so no other group is listed. In the same way
    // "activations" as a string gives no child rows.
    QCOMPARE(model->item(1, ventorix::SerialColumn)->toolTip(), QString());
    QCOMPARE(model->item(1, ventorix::SerialColumn)->rowCount(), 0);

    QStandardItem* third = model->item(2, ventorix::SerialColumn);
    QCOMPARE(third->text(), QString());
    QCOMPARE(model->item(2, ventorix::NameColumn)->text(), QString());
    // The numeric id 4 becomes empty text but still takes its place in the list, hence the comma
    // in front of the 9.
    QCOMPARE(third->toolTip(), QStringLiteral("other groups:,9"));
    // The element 7 is no object and still gets a row, one with empty times.
    QCOMPARE(third->rowCount(), 2);
    QCOMPARE(third->child(0, 0)->text(), QStringLiteral(" -> "));
    QCOMPARE(third->child(1, 0)->data(activationIdRole).toInt(), -2);
    const QImage yellow = QIcon(":/yellowlight.png").pixmap(16).toImage();
    // The done value "x" does not parse and reads as 0, so the activation counts as pending and
    // the light is yellow.
    QVERIFY(third->icon().pixmap(16).toImage() == yellow);

    // A non-object element: empty row, enabled, red, nothing under it.
    QStandardItem* fourth = model->item(3, ventorix::SerialColumn);
    QCOMPARE(fourth->text(), QString());
    // An absent state leaves the item enabled; it is an explicit JSON null that disables it, as in
    // the last row.
    QVERIFY(fourth->isEnabled());
    QCOMPARE(model->item(3, ventorix::FirmwareColumn)->text(), QStringLiteral(" ."));
    QCOMPARE(fourth->rowCount(), 0);
    const QImage red = QIcon(":/redlight.png").pixmap(16).toImage();
    QVERIFY(fourth->icon().pixmap(16).toImage() == red);

    QVERIFY(!model->item(4, ventorix::SerialColumn)->isEnabled()); // JSON null state
    QVERIFY(model->item(4, ventorix::SerialColumn)->icon().pixmap(16).toImage()
        == red); // only done activations
}

// Every item of a loaded table holds exactly the roles and flags of a plain
// standard item given the same values one call at a time, in every shape a
// row takes: light, colour, null or absent state, tooltip or none, done and
// id as texts, numbers or absent.
void tst_TrackerTable::itemsHoldWhatStandardItemsWouldHold()
{
    // The second tracker's activations cover done and id as texts, as numbers and absent; the last
    // two forms both end up as 0 and 0. The third has state "B", which is neither "A" nor null, so
    // it stays enabled but gets no green light.
    setFault(pathOf(Request::Trackers), standin::Fault::CustomBody, R"({
        "rcode": 0, "balance": "1.00",
        "trackers": [
            {"deviceSn": "1000001", "TrackerName": "Alpha", "compe_id": "A1", "v": "205",
             "imsi": "262011234567890", "state": "A", "p": "E",
             "groups": [{"id": "4"}, {"id": "9"}],
             "activations": [{"startTime": "2024-05-01 08:00:00", "endTime": "2024-05-08",
                              "done": "0", "id": "31"}]},
            {"deviceSn": "1000002", "state": null, "p": "N", "groups": [],
             "activations": [{"startTime": "s", "endTime": "e", "done": "1", "id": "32"},
                             {"done": 0, "id": 33}, {}]},
            {"deviceSn": "", "state": "B", "p": "E", "v": "7"},
            "not an object"
        ]})");
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* model = qobject_cast<QStandardItemModel*>(view(window)->model());
    QCOMPARE(model->rowCount(), 4);

    // The text and the two integers an activation item must hold under doneRole and
    // activationIdRole.
    struct Activation {
        QString text;
        int done, id;
    };
    // One expected table row, from which the loop below builds its reference items.
    struct Row {
        QStringList texts; // the five columns
        bool orange, disabled;
        const char* light;
        QString toolTip;
        QList<Activation> activations;
    };
    const QList<Row> rows {
        { { "1000001", "Alpha", "A1", "2.05", "262011234567890" }, true, false, ":/greenlight.png",
            "other groups:4,9", { { "2024-05-01 08:00:00 -> 2024-05-08", 0, 31 } } },
        { { "1000002", "", "", " .", "" }, false, true, ":/yellowlight.png", "",
            { { "s -> e", 1, 32 }, { " -> ", 0, 0 }, { " -> ", 0, 0 } } },
        { { "", "", "", "7.", "" }, true, false, ":/redlight.png", "", {} },
        { { "", "", "", " .", "" }, false, false, ":/redlight.png", "", {} },
    };
    // What the tracker items tell assistive tools besides: the state in words.
    const QList<QPair<QString, QString>> words {
        { "1000001, active, extended profile", "active, extended profile, other groups:4,9" },
        { "1000002, disabled, activation pending", "disabled, activation pending" },
        { "not active, extended profile", "not active, extended profile" },
        { "not active", "not active" },
    };
    // Icons compare by cache key: the window's lights are icons of their own.
    const auto iconKey = [&](int row) {
        // Reads the key from the loaded item, so the expected role can name the very icon the
        // window used.
        return model->item(row, ventorix::SerialColumn)
            ->data(Qt::DecorationRole)
            .value<QIcon>()
            .cacheKey();
    };
    for (int r = 0; r < rows.size(); ++r) {
        const Row& row = rows.at(r);
        // The reference item is built through QStandardItem's public setters. Whatever roles and
        // flags those leave behind is the standard the loaded item has to match.
        QStandardItem tracker(row.texts.at(0));
        if (row.orange)
            tracker.setForeground(QBrush(QColor(221, 85, 0, 255)));
        if (row.disabled)
            tracker.setEnabled(false);
        // Making an item checkable also gives it an unchecked state if it has none, so the loaded
        // item must hold that role too.
        tracker.setCheckable(true);
        tracker.setEditable(false);
        tracker.setIcon(QIcon(QLatin1String(row.light)));
        // An empty tooltip set this way is still a stored value. Rows without other groups must
        // therefore hold an empty text, not an unset role.
        tracker.setToolTip(row.toolTip);
        QStandardItem* loaded = model->item(r, ventorix::SerialColumn);
        QMap<int, QString> expected = rolesOf(tracker);
        // The light itself, by its image; then its role as the window's.
        QVERIFY(loaded->icon().pixmap(16).toImage()
            == QIcon(QLatin1String(row.light)).pixmap(16).toImage());
        // The key comes from the loaded item itself, so this entry shows just that the role holds
        // an icon. Whether it is the right light is settled by the image comparison before it.
        expected[Qt::DecorationRole] = QStringLiteral("QIcon:") + QString::number(iconKey(r));
        // The accessible text starts with the serial. With an empty serial it starts straight with
        // the state, without a leading comma.
        expected[Qt::AccessibleTextRole] = QStringLiteral("QString:") + words.at(r).first;
        // The description leaves out the serial and ends with the tooltip text where there is one.
        expected[Qt::AccessibleDescriptionRole] = QStringLiteral("QString:") + words.at(r).second;
        QCOMPARE(rolesOf(*loaded), expected);
        QCOMPARE(loaded->flags(), tracker.flags());

        for (int c = 1; c < 5; ++c) {
            // An item built from an empty string still has a display role, so a blank cell must
            // hold an empty text to match.
            const QStandardItem cell(row.texts.at(c));
            QCOMPARE(rolesOf(*model->item(r, c)), rolesOf(cell));
            QCOMPARE(model->item(r, c)->flags(), cell.flags());
        }

        QCOMPARE(loaded->rowCount(), row.activations.size());
        // Without activations the serial item must have no child columns either; an item prepared
        // with one column and no rows would fail here.
        QCOMPARE(loaded->columnCount(), row.activations.isEmpty() ? 0 : 1);
        for (int a = 0; a < row.activations.size(); ++a) {
            QStandardItem activation(row.activations.at(a).text);
            activation.setEditable(false);
            // Stored as an int, so the role text is "int:1" for a done activation. A loaded item
            // that kept the reply's string "1" would differ.
            activation.setData(row.activations.at(a).done, doneRole);
            activation.setData(row.activations.at(a).id, activationIdRole);
            QCOMPARE(rolesOf(*loaded->child(a, 0)), rolesOf(activation));
            QCOMPARE(loaded->child(a, 0)->flags(), activation.flags());
        }
    }
}

void tst_TrackerTable::numericGroupIdsAreSentAsText()
{
    // A numeric id, an entry without a name and an element that is no object, all in the list the
    // login fetches.
    setFault(pathOf(Request::Groups), standin::Fault::CustomBody,
        R"({"rcode":0,"groups":[{"id":17,"group_name":"Numeric"},{"id":"5"}, 3]})");
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    QCOMPARE(combo->count(), 3);
    // The entry text takes strings only, so the numeric id 17 is missing from it. The user data
    // keeps the number, which is why "17" is still sent below.
    QCOMPARE(combo->itemText(0), QStringLiteral(" - Numeric"));
    QCOMPARE(combo->itemText(1), QStringLiteral("5 - "));
    // The element 3 has neither id nor name, but it still becomes an entry.
    QCOMPARE(combo->itemText(2), QStringLiteral(" - "));
    QTRY_COMPARE(m_standIn->requests(pathOf(Request::Trackers)).size(), 1);
    QCOMPARE(
        m_standIn->requests(pathOf(Request::Trackers)).first().field("idgroup"), std::string("17"));
}

void tst_TrackerTable::groupIdKeepsItsJsonType_data()
{
    QTest::addColumn<QString>("id"); // as JSON
    QTest::addColumn<int>("type"); // of the entry's user data
    QTest::addColumn<QString>("sent"); // as "idgroup"

    // Held as int because the "type" column is int, and the values streamed into a row must match
    // the column's type.
    const int number = QMetaType::Double;
    const int text = QMetaType::QString;
    // JSON numbers are kept as doubles, so even a whole number has the type Double here.
    QTest::newRow("whole number") << "12" << number << "12";
    QTest::newRow("fraction") << "12.5" << number << "12.5";
    // Too large for a 32 bit integer, so a conversion through int would change the id.
    QTest::newRow("large whole number") << "1234567890123" << number << "1234567890123";
    // Shortest forms that a general format would write with an exponent.
    QTest::newRow("round million") << "1000000" << number << "1000000";
    QTest::newRow("round large number") << "123000000000" << number << "123000000000";
    // The spelling in the reply is lost when it is parsed: 2e3 becomes the number 2000 and is sent
    // as such.
    QTest::newRow("exponent in the reply") << "2e3" << number << "2000";
    QTest::newRow("negative") << "-4" << number << "-4";
    // A string must pass through untouched. Reading it as a number would drop the leading zeros
    // and send "12".
    QTest::newRow("string") << "\"0012\"" << text << "0012";
    QTest::newRow("string with an exponent") << "\"1e6\"" << text << "1e6";
}

void tst_TrackerTable::groupIdKeepsItsJsonType()
{
    QFETCH(QString, id);
    QFETCH(int, type);
    QFETCH(QString, sent);

    // The id is pasted in as raw JSON, which is why the string rows bring their own quotes.
    setFault(pathOf(Request::Groups), standin::Fault::CustomBody,
        R"({"rcode":0,"groups":[{"id":)" + id.toStdString() + R"(,"group_name":"G"}]})");
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemData(0).userType(), type);
    QTRY_COMPARE(m_standIn->requests(pathOf(Request::Trackers)).size(), 1);
    QCOMPARE(QString::fromStdString(
                 m_standIn->requests(pathOf(Request::Trackers)).first().field("idgroup")),
        sent);
}

void tst_TrackerTable::failedTrackerListLeavesHeaderAndZero_data()
{
    // The kind travels through the column as an int, and the test casts it back to
    // standin::Fault::Kind.
    QTest::addColumn<int>("fault");
    QTest::newRow("http error page") << int(standin::Fault::HttpError);
    QTest::newRow("empty body") << int(standin::Fault::EmptyBody);
    QTest::newRow("dropped connection") << int(standin::Fault::DropConnection);
}

void tst_TrackerTable::failedTrackerListLeavesHeaderAndZero()
{
    QFETCH(int, fault);
    setFault(pathOf(Request::Trackers), standin::Fault::Kind(fault));
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    // A failed reply still ends the loading: the count goes from blank to "(0)" and, as checked
    // below, the bar is hidden.
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(0)"));
    auto* tree = view(window);
    QCOMPARE(tree->model()->rowCount(), 0);
    QCOMPARE(tree->model()->columnCount(), 5);
    QVERIFY(!tree->isHeaderHidden());
    QCOMPARE(widget<QLabel>(&window, "accountBalance")->text(), QString());
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
    // Failing to get the list is not a logout; that takes the result code -99.
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Logout"));
}

void tst_TrackerTable::emptyGroupListKeepsTheTable()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    // Set after login, so the table is already filled and it can be seen whether it is kept. The
    // reply has no "groups" at all.
    setFault(pathOf(Request::Groups), standin::Fault::CustomBody, R"({"rcode":0})");
    m_standIn->server().clearRequests();
    click(&window, "buttonRefresh");
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    QTRY_COMPARE(combo->count(), 0);
    // Qt's value for a combo box without a current entry.
    QCOMPARE(combo->currentIndex(), -1);
    QTest::qWait(100);
    // With no first group there is nothing to load, so no request goes out and nothing clears the
    // five rows checked next.
    QVERIFY(m_standIn->requests(pathOf(Request::Trackers)).isEmpty());
    QCOMPARE(view(window)->model()->rowCount(), 5);
    QCOMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(5)"));
}

void tst_TrackerTable::expiredSessionOnGroupsLogsOut()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    // The window still believes it is logged in; it learns of the expiry from the reply to the
    // refresh.
    m_standIn->server().expireSessions();
    click(&window, "buttonRefresh");
    auto* button = widget<QPushButton>(&window, "loginButton");
    QTRY_COMPARE(button->text(), QStringLiteral("Login"));
    // Logging out empties both the group list and the table.
    QCOMPARE(widget<QComboBox>(&window, "groupComboBox")->count(), 0);
    QCOMPARE(view(window)->model()->rowCount(), 0);

    // -99 with groups in the same reply: they are still inserted, into the
    // disabled list, and the first one still starts a tracker request. The
    // logout has ended the session, so that request carries none, and its
    // own -99 logs out once more and empties the list.
    QVERIFY(logIn(window, m_account.email, m_account.password));
    setFault(pathOf(Request::Groups), standin::Fault::CustomBody,
        R"({"rcode":-99,"groups":[{"id":"91","group_name":"Late"},{"id":"92","group_name":"Later"}]})");
    m_standIn->server().clearRequests();
    LogCapture log;
    click(&window, "buttonRefresh");
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    QTRY_COMPARE(button->text(), QStringLiteral("Login"));
    QTRY_COMPARE(m_standIn->requests(pathOf(Request::Trackers)).size(), 1);
    const auto trackers = m_standIn->requests(pathOf(Request::Trackers)).first();
    QCOMPARE(trackers.field("idgroup"), std::string("91"));
    QCOMPARE(trackers.account, std::int64_t(0));
    // The id of the second group in the log shows that the loop over the groups went on after the
    // -99.
    QVERIFY(log.contains(QStringLiteral("QJsonValue(string, \"92\")")));
    QTRY_VERIFY(log.contains(QStringLiteral("-99")));
    QCOMPARE(combo->count(), 0);
    QVERIFY(!combo->isEnabled());
}

void tst_TrackerTable::expiredSessionOnTrackersLogsOutButShowsTheRows()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    // Set after login so that the session is established first. The reply carries rows and a
    // balance along with the -99.
    setFault(pathOf(Request::Trackers), standin::Fault::CustomBody,
        R"({"rcode":-99,"balance":"3.00","trackers":[{"deviceSn":"7"},{"deviceSn":"8"}]})");
    // Choosing another entry is what sends the request that meets the fault.
    widget<QComboBox>(&window, "groupComboBox")->setCurrentIndex(1);
    auto* button = widget<QPushButton>(&window, "loginButton");
    QTRY_COMPARE(button->text(), QStringLiteral("Login"));
    auto* tree = view(window);
    QVERIFY(!tree->isEnabled());
    // The rows are filled in although the tree is already disabled, so the logout must not stop
    // the rest of the reply from being used.
    QCOMPARE(tree->model()->rowCount(), 2);
    QCOMPARE(tree->model()->columnCount(), 5);
    QCOMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(2)"));
    QCOMPARE(widget<QComboBox>(&window, "groupComboBox")->count(), 0);
    // The balance comes from the same reply and replaces the "25.40" of the login.
    QCOMPARE(widget<QLabel>(&window, "accountBalance")->text(), QStringLiteral("3.00"));
}

void tst_TrackerTable::selectAllAndNoneReachEveryTrackerRow()
{
    MainWindow window;
    window.show();
    auto* box = widget<QDialogButtonBox>(&window, "selectionBox");
    const auto buttons = box->buttons();
    QCOMPARE(buttons.size(), 2);
    // Left to right: Select All, then Select none.
    QVERIFY(buttons.at(0)->x() < buttons.at(1)->x() || buttons.at(0)->text() == "Select All");
    clickButtonWithText(box, QStringLiteral("Select All")); // empty table: nothing happens
    QCOMPARE(view(window)->model()->rowCount(), 0);

    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* tree = view(window);
    // After sorting, the row numbers no longer follow the order of init(), so trackers are found
    // by their serial from here on.
    tree->sortByColumn(ventorix::NameColumn, Qt::DescendingOrder); // the user sorts by name
    QCOMPARE(
        tree->model()->index(0, ventorix::NameColumn).data().toString(), QStringLiteral("Yellow"));
    // One row is ticked beforehand, so a Select All that toggled instead of setting would untick
    // it.
    tickByMouse(tree, trackerIndex(tree, QStringLiteral("1000003")));

    clickButtonWithText(box, QStringLiteral("Select All"));
    QStringList all = tickedSerials(tree);
    // The ticked serials come in an order that depends on the sorted view, so they are sorted
    // before comparing.
    all.sort();
    // Includes 1000004, the disabled tracker: the button reaches it although a mouse click cannot.
    QCOMPARE(all, (QStringList { "1000001", "1000002", "1000003", "1000004", "1000005" }));
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    // Giving an activation item any check state, even unchecked, would make the view draw a box
    // for it, so the role must stay unset.
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->item(r, ventorix::SerialColumn)->rowCount(); ++c)
            QVERIFY(!model->item(r, ventorix::SerialColumn)
                         ->child(c, 0)
                         ->data(Qt::CheckStateRole)
                         .isValid());

    clickButtonWithText(box, QStringLiteral("Select none"));
    QVERIFY(tickedSerials(tree).isEmpty());
    // Pressing it again with nothing ticked must leave everything unticked, not flip the rows.
    clickButtonWithText(box, QStringLiteral("Select none"));
    QVERIFY(tickedSerials(tree).isEmpty());
    QTest::qWait(50);
    // Ticking is local to the window and sends no activation request.
    QCOMPARE(m_standIn->requests(pathOf(Request::Activation)).size(), 0);
}

// Provides main() with an application object for the widgets. The moc file is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_TrackerTable)
#include "tst_trackertable.moc"

void tst_TrackerTable::logLinesAreWhatTheStreamWrites_data()
{
    QTest::addColumn<QByteArray>("body");
    // The ids and done values go to the edges of a 32 bit int, -2147483648 and 2147483647. "12x"
    // does not parse and gives 0, while "+3" gives 3.
    QTest::newRow("escapes in values and large and negative numbers") << QByteArray(R"({
        "rcode": -5, "balance": "1\"2\\3\t4 \u00e9",
        "trackers": [
            {"deviceSn": "1000001", "TrackerName": "Quote \" back \\ tab \t nl \n \u0001 \u00fc",
             "activations": [{"startTime": "a", "endTime": "b", "done": "-7", "id": "-2147483648"},
                             {"done": "2147483647", "id": "12x"}, {"done": "+3", "id": "0"}]},
            {"deviceSn": "1000002", "activations": [{"done": "0", "id": "-1"}]}
        ]})");
    // Bytes the stream writes as \xHH, with and without a hex digit after them.
    static const char notJson[] = "\x01"
                                  "A\x01g\x7f\x00"
                                  "0\xff"
                                  "f\xc3\xa9\r\b\f";
    // The length is passed explicitly because the data contains a zero byte, at which a plain C
    // string would end. The 1 taken off is the terminator that sizeof counts.
    QTest::newRow("not JSON") << QByteArray(notJson, int(sizeof notJson) - 1);
    // Even an empty body has to write its three lines: empty bytes, empty balance and code 0.
    QTest::newRow("empty") << QByteArray();
}

// Every line a tracker list reply writes is the line the streaming operator
// writes for the same value: the body as a byte array, the balance, the result
// code and one "done : id" line per activation.
void tst_TrackerTable::logLinesAreWhatTheStreamWrites()
{
    QFETCH(QByteArray, body);
    setFault(pathOf(Request::Trackers), standin::Fault::CustomBody, body.toStdString());

    QStringList expected;
    {
        // Lives in a block of its own, so this capture has ended before the one for the window
        // starts and the two sets of lines cannot mix.
        LogCapture stream;
        // A body that is not JSON gives an empty object. The lines after the body are then an
        // empty balance and the code 0, with no activation lines.
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        qInfo() << body;
        // A balance that is not a string is written as an empty one, the same reading the window
        // applies.
        qInfo() << (object.value(QLatin1String("balance")).isString()
                ? object.value(QLatin1String("balance")).toString()
                : QString());
        qInfo() << object.value(QLatin1String("rcode")).toInt();
        for (const QJsonValue& tracker : object.value(QLatin1String("trackers")).toArray()) {
            for (const QJsonValue& a : tracker.toObject().value("activations").toArray()) {
                // Converts by way of text, so a JSON number would give 0 here, just as it does in
                // the table.
                qInfo() << a.toObject().value("done").toString().toInt() << ":"
                        << a.toObject().value("id").toString().toInt();
            }
        }
        // Has to be taken before the block ends and the capture is gone.
        expected = stream.lines();
    }
    // Body, balance and result code are written for any input, so fewer than three lines would
    // mean the capture itself failed.
    QVERIFY(expected.size() >= 3);

    LogCapture log;
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    // The lines from the body on, as one run.
    QTRY_VERIFY(log.lines().indexOf(expected.first()) >= 0);
    // One copy serves both the search and the slice, so lines added in between cannot shift the
    // position.
    const QStringList lines = log.lines();
    // Compares a contiguous run: an extra, missing or reordered line within it makes the lists
    // differ.
    QCOMPARE(lines.mid(lines.indexOf(expected.first()), expected.size()), expected);
}
