// A write that may have been carried out is always followed by a reload that
// can show the truth: after a failed group list too, after an answer that is
// not the service's own (a gateway's status, a redirect), and after a slow
// service that acts once the answer was given up. A write cut short by the
// session's end is told in the status bar.
#include "activationfixture.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "trackerrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace testsupport;
using namespace fixture;
using ventorix::endpointOf;
using ventorix::Request;

namespace {

constexpr int transferTimeout = 3000;
const QString newName = QStringLiteral("Renamed");

// The writes of these tests: an activation, a removal, a name save.
const Request writes[] = { Request::Activation, Request::Removal, Request::NameSave };

} // namespace

class tst_UncertainWrites : public ClubTest {
    Q_OBJECT

public:
    tst_UncertainWrites() { setTransferTimeoutForTests(transferTimeout); }

private slots:
    void reloadAfterAFailedGroupList_data();
    void reloadAfterAFailedGroupList();
    void aWriteOnAnotherGroupSaysWhereToLook();
    void answersThatHideWhetherTheServiceActed_data();
    void answersThatHideWhetherTheServiceActed();
    void aSlowServiceIsShownByTheSecondReload_data();
    void aSlowServiceIsShownByTheSecondReload();
    void writesEndedByTheSessionsEndAreTold_data();
    void writesEndedByTheSessionsEndAreTold();

private:
    // The write on the tracker `serial` (the activation or the save) or on
    // its first pending activation (the removal), as a user sends it.
    Driver writeOn(const QString& serial) const
    {
        Driver driver;
        driver.ticked = QStringList { serial };
        driver.serial = serial;
        driver.activationId = m_club.greenPending;
        driver.newName = newName;
        return driver;
    }
    void sendWrite(MainWindow& window, Request write, const QString& serial)
    {
        Driver driver = writeOn(serial);
        setOff(write, &window, driver);
    }
    static QString activityNote(MainWindow& window)
    {
        const auto* note = window.findChild<QLabel*>(QStringLiteral("activityNote"));
        return note ? note->text() : QStringLiteral("(no activity note)");
    }
    // The tracker of group A a write is on: "Green", whose pending
    // activation the removal takes, or "Spare", which has none.
    static QString serialFor(Request write)
    {
        return write == Request::Removal ? QStringLiteral("1000001") : QStringLiteral("1000004");
    }
    // What the table shows of the write on `serial`: its activation rows, or
    // its name; empty when the tracker is not shown.
    QString shownOf(MainWindow& window, Request write, const QString& serial)
    {
        QTreeView* view = trackerView(window);
        const bool save = write == Request::NameSave;
        const QModelIndex index
            = trackerIndex(view, serial, save ? ventorix::NameColumn : ventorix::SerialColumn);
        if (!index.isValid())
            return QString();
        if (save)
            return index.data().toString();
        return QString::number(
            trackerModel(window)->item(index.row(), ventorix::SerialColumn)->rowCount());
    }
    // The same, as the service holds it.
    QString heldOf(Request write, const QString& serial)
    {
        if (write == Request::NameSave)
            return QString::fromStdString(m_standIn->server().trackerName(serial.toStdString()));
        return QString::number(m_standIn->server().activations(serial.toStdString()).size());
    }
    QString mayHave(Request write, const QString& serial) const
    {
        return failureWords(write, writeOn(serial)).mayHave;
    }
};

void tst_UncertainWrites::reloadAfterAFailedGroupList_data()
{
    QTest::addColumn<int>("write");
    QTest::addColumn<bool>("secondGroup");
    QTest::addColumn<bool>("listLoads");
    QTest::newRow("activation, first group") << int(Request::Activation) << false << true;
    QTest::newRow("activation, second group") << int(Request::Activation) << true << true;
    QTest::newRow("removal, first group") << int(Request::Removal) << false << true;
    QTest::newRow("activation, the group list fails again")
        << int(Request::Activation) << false << false;
}

// A group refresh that fails empties the combo box and keeps the table. A
// write on that table whose connection then resets is told as possibly done;
// the group list is loaded again and then the write's own group, whose table
// shows what the service did (before: no reload came at all, under a box
// that said the table showed the service's state).
void tst_UncertainWrites::reloadAfterAFailedGroupList()
{
    QFETCH(int, write);
    QFETCH(bool, secondGroup);
    QFETCH(bool, listLoads);
    const Request w = Request(write);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    const QString serial = secondGroup ? QStringLiteral("2000001") : serialFor(w);
    if (secondGroup) {
        combo->setCurrentIndex(1);
        QTRY_COMPARE(shownSerials(&window), QStringList { serial });
    }
    setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::HttpError);
    click(&window, "buttonRefresh");
    QTRY_COMPARE(combo->count(), 0);
    QVERIFY(trackerModel(window)->rowCount() > 0);
    if (listLoads)
        setRequestFault(*m_standIn, Request::Groups, standin::Fault {});

    QSignalSpy reloads(&window, SIGNAL(writeReloadFinished(QString, bool, bool)));
    const int listsBefore = sentCount(*m_standIn, Request::Groups);
    standin::Fault fault;
    fault.kind = standin::Fault::ResetBeforeReply;
    setRequestFault(*m_standIn, w, fault);
    const QString before = heldOf(w, serial);
    ErrorBoxes boxes;
    sendWrite(window, w, serial);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, transferTimeout + 5000);
    QVERIFY2(boxes.texts.first().endsWith(
                 QStringLiteral("%1. The table shows the service's state once the group list has "
                                "been loaded again.")
                     .arg(mayHave(w, serial))),
        qPrintable(boxes.texts.first()));
    QTRY_COMPARE(sentCount(*m_standIn, Request::Groups), listsBefore + 1);
    QVERIFY(heldOf(w, serial) != before);

    const QString group = QString::number(secondGroup ? m_club.groupB : m_club.groupA);
    QVERIFY(reloads.isValid());
    if (!listLoads) {
        QTRY_COMPARE(reloads.size(), 1);
        QCOMPARE(reloads.first(), (QVariantList { group, false, true }));
        QTRY_VERIFY(statusBarText(&window).contains(
            QStringLiteral("The group list could not be loaded: The service answered 500 "
                           "Internal Server Error")));
        QCOMPARE(combo->count(), 0);
        return;
    }
    // The write's group is current again, and its table shows the service's state.
    QTRY_COMPARE(combo->count(), 2);
    QTRY_COMPARE(combo->currentIndex(), secondGroup ? 1 : 0);
    QTRY_VERIFY(!reloads.isEmpty());
    QCOMPARE(reloads.first(), (QVariantList { group, true, false }));
    QTRY_COMPARE(shownOf(window, w, serial), heldOf(w, serial));
    QCOMPARE(boxes.texts.size(), 1);
}

// The user chose another group while the write was under way: the reload
// of the current table cannot show it, and the box says where to look
// instead of promising the table.
void tst_UncertainWrites::aWriteOnAnotherGroupSaysWhereToLook()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    setFault(*m_standIn, pathOf(Request::Activation), standin::Fault::Delay, transferTimeout + 500);
    QSignalSpy reloads(&window, SIGNAL(writeReloadFinished(QString, bool, bool)));
    ErrorBoxes boxes;
    sendWrite(window, Request::Activation, QStringLiteral("1000004"));
    QTRY_COMPARE(sentCount(*m_standIn, Request::Activation), 1);
    combo->setCurrentIndex(1);
    QTRY_COMPARE(shownSerials(&window), QStringList { QStringLiteral("2000001") });
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, transferTimeout + 5000);
    QCOMPARE(boxes.texts.first(),
        QStringLiteral("No answer came from the service (The transfer timed out): the activation "
                       "of 1 tracker may have been carried out. The table does not show it: load "
                       "%1 again to see the service's state.")
            .arg(groupText(m_club.groupA, groupAName)));
    QVERIFY(reloads.isValid());
    QTRY_COMPARE(reloads.size(), 1);
    QCOMPARE(reloads.first(), (QVariantList { QString::number(m_club.groupA), false, true }));
    QCOMPARE(combo->currentIndex(), 1);
}

void tst_UncertainWrites::answersThatHideWhetherTheServiceActed_data()
{
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("answered");
    const QByteArray page = "<html><body><h1>The gateway gave up</h1></body></html>";
    const struct {
        int status;
        QByteArray body;
        const char* answered;
    } answers[] = {
        { 502, QByteArray(), "502 Bad Gateway" },
        { 503, page, "503 Service Unavailable" },
        { 504, page, "504 Gateway Timeout" },
        { 504, QByteArray(R"({"error":"upstream timed out"})"), "504 Gateway Timeout" },
        { 500, page, "500 Internal Server Error" },
        { 302, QByteArray(), "302 Found" },
    };
    for (const Request w : writes) {
        for (const auto& answer : answers)
            QTest::addRow("%s, %d%s", qPrintable(endpointOf(w).name), answer.status,
                answer.body.isEmpty() ? "" : (answer.body.startsWith('<') ? ", a page" : ", JSON"))
                << int(w) << answer.status << answer.body << QString::fromLatin1(answer.answered);
    }
}

// The service carries out the write; what answers is a gateway's status, a
// page that is not the service's, or a redirect. Nothing of it shows whether
// the service acted: the box says that it may have been done, and the
// reload shows that it was (before: "failed", and a name kept its old text).
void tst_UncertainWrites::answersThatHideWhetherTheServiceActed()
{
    QFETCH(int, write);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, answered);
    const Request w = Request(write);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    const QString serial = serialFor(w);
    standin::Fault fault;
    fault.kind = standin::Fault::ActedThenStatus;
    fault.status = status;
    fault.body = body.toStdString();
    setRequestFault(*m_standIn, w, fault);
    const QString before = heldOf(w, serial);
    ErrorBoxes boxes;
    sendWrite(window, w, serial);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, transferTimeout + 5000);
    QCOMPARE(boxes.texts.first(),
        QStringLiteral("The service's answer does not show whether it was done (The service "
                       "answered %1): %2. The table shows the service's state.")
            .arg(answered, mayHave(w, serial)));
    QVERIFY(heldOf(w, serial) != before);
    QTRY_COMPARE(shownOf(window, w, serial), heldOf(w, serial));
    QCOMPARE(sentCount(*m_standIn, w), 1);
}

void tst_UncertainWrites::aSlowServiceIsShownByTheSecondReload_data()
{
    QTest::addColumn<int>("write");
    for (const Request w : writes)
        QTest::addRow("%s", qPrintable(endpointOf(w).name)) << int(w);
}

// The service carries out the write 1.5 s after the window gave up waiting:
// the first reload still shows the old state, the second one, a few seconds
// later, what the service did (before: only the first came).
void tst_UncertainWrites::aSlowServiceIsShownByTheSecondReload()
{
    QFETCH(int, write);
    const Request w = Request(write);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    const QString serial = serialFor(w);
    standin::Fault fault;
    fault.kind = standin::Fault::Delay;
    fault.delay = std::chrono::milliseconds(transferTimeout + 1500);
    setRequestFault(*m_standIn, w, fault);
    QSignalSpy reloads(&window, SIGNAL(writeReloadFinished(QString, bool, bool)));
    const QString before = heldOf(w, serial);
    ErrorBoxes boxes;
    sendWrite(window, w, serial);
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, transferTimeout + 5000);
    QCOMPARE(boxes.texts.first(),
        QStringLiteral("No answer came from the service (The transfer timed out): %1. The table "
                       "shows the service's state.")
            .arg(mayHave(w, serial)));
    // The first reload comes before the service acted, the second after.
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore + 1);
    QTRY_COMPARE(trackerModel(window)->rowCount(), 4);
    QCOMPARE(shownOf(window, w, serial), before);
    // The record waits for the second look instead of telling "not done".
    QCOMPARE(activityNote(window), QString());
    QTRY_VERIFY_WITH_TIMEOUT(heldOf(w, serial) != before, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(shownOf(window, w, serial), heldOf(w, serial), 8000);
    QCOMPARE(sentCount(*m_standIn, Request::Trackers), listsBefore + 2);
    QVERIFY2(activityNote(window).endsWith(QLatin1String(" was carried out: seen in the table.")),
        qPrintable(activityNote(window)));
    QVERIFY(reloads.isValid());
    QCOMPARE(reloads.size(), 2);
    QCOMPARE(reloads.first(), (QVariantList { QString::number(m_club.groupA), true, false }));
    QCOMPARE(reloads.last(), (QVariantList { QString::number(m_club.groupA), true, true }));
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(sentCount(*m_standIn, w), 1);
}

void tst_UncertainWrites::writesEndedByTheSessionsEndAreTold_data()
{
    QTest::addColumn<int>("write");
    QTest::addColumn<bool>("expired");
    for (const Request w : writes) {
        const QByteArray name = endpointOf(w).name.toLatin1();
        QTest::addRow("%s, logout", name.constData()) << int(w) << false;
        QTest::addRow("%s, session ended by the service", name.constData()) << int(w) << true;
    }
}

// A write under way when the user logs out, or when the service ends the
// session ("rcode" -99 on a group list), is aborted unheard; the status bar
// says after the logout that it may have been carried out, with no box over
// the login fields, until the next login shows the service's state (before:
// nothing was told).
void tst_UncertainWrites::writesEndedByTheSessionsEndAreTold()
{
    QFETCH(int, write);
    QFETCH(bool, expired);
    const Request w = Request(write);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    const QString serial = serialFor(w);
    standin::Fault fault;
    fault.kind = standin::Fault::Delay;
    fault.delay = std::chrono::milliseconds(1500);
    setRequestFault(*m_standIn, w, fault);
    const QString before = heldOf(w, serial);
    ErrorBoxes boxes;
    sendWrite(window, w, serial);
    QTRY_COMPARE(sentCount(*m_standIn, w), 1);
    if (expired) {
        m_standIn->server().expireSessions();
        click(&window, "buttonRefresh");
    } else {
        click(&window, "loginButton");
    }
    auto* login = widget<QAbstractButton>(&window, "loginButton");
    QTRY_COMPARE(login->text(), QStringLiteral("Login"));
    const QString note = QStringLiteral("Under way when the session ended: %1; the next login "
                                        "shows what was done.")
                             .arg(mayHave(w, serial));
    QTRY_VERIFY2(statusBarText(&window).split(QLatin1Char('\n')).contains(note),
        qPrintable(statusBarText(&window)));
    if (expired)
        QVERIFY(
            statusBarText(&window).contains(QStringLiteral("The session has ended: log in again")));
    // The service carries it out (or, its session ended, refuses it); the
    // window says nothing more of it.
    if (expired)
        QTest::qWait(1800);
    else
        QTRY_VERIFY_WITH_TIMEOUT(heldOf(w, serial) != before, 5000);
    QTest::qWait(300);
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(!QApplication::activeModalWidget());

    QVERIFY(logIn(window, m_club.account.email, m_club.account.password));
    QTRY_COMPARE(shownOf(window, w, serial), heldOf(w, serial));
    QVERIFY(!statusBarText(&window).contains(note));
    QCOMPARE(sentCount(*m_standIn, w), 1);
}

QTEST_MAIN(tst_UncertainWrites)
#include "tst_uncertainwrites.moc"
