// What the user is told when an exchange fails: every request against the
// ways a service fails, the service's own answers to successful actions, the
// notes of failed loads and how long they last, a session that ends under an
// open question or dialog, and a reader that cannot be opened.
#include "activationfixture.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "trackerrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

using namespace fixture;
using namespace testsupport;
using ventorix::endpointOf;
using ventorix::Request;

namespace {

enum Failure { ErrorPage, Dropped, Stalled, Refused, Empty };
const char* const failureNames[]
    = { "HTTP 500 page", "dropped connection", "stalled", "rcode -1 with msg", "empty body" };

constexpr int transferTimeout = 3000;
// How long a test looks out for a box that must not come.
constexpr int noBoxWait = 1000;
const char* const refusal = "Refused by the test";
// The reason the window gives for a failure, or nothing where the exchange
// counts as accepted: an empty body of a request whose reply is only logged.
QString reasonFor(Request request, Failure failure)
{
    const bool bodyRead = endpointOf(request).reply == ventorix::ReplyBody::Object;
    switch (failure) {
    case ErrorPage:
        return QStringLiteral("The service answered 500 Internal Server Error");
    case Dropped:
        return QStringLiteral("Connection closed");
    case Stalled:
        return QStringLiteral("The transfer timed out");
    case Refused:
        return QString::fromLatin1(refusal);
    case Empty:
        return bodyRead ? QStringLiteral("The service's answer could not be read") : QString();
    }
    return QString();
}

} // namespace

class tst_Failures : public ClubTest {
    Q_OBJECT

public:
    tst_Failures() { setTransferTimeoutForTests(transferTimeout); }

private slots:
    void everyFailureIsTold_data();
    void everyFailureIsTold();
    void acceptedActionsShowTheServiceAnswer_data();
    void acceptedActionsShowTheServiceAnswer();
    void loadNotesLastUntilTheNextSuccess();
    void endedSessionIsTold();
    void nothingIsSentIntoAnotherSession_data();
    void nothingIsSentIntoAnotherSession();
    void readerThatCannotBeOpenedIsTold();

private:
    void setFailure(Request request, Failure failure);
    // Every tracker of the first group, the pending activation of 1000001,
    // the details and the name of 1000004, the second group.
    Driver clubDriver() const;
    // Expires the session and has a group refresh bring the -99 that logs
    // the window out, once `afterMs` have passed.
    void endSessionLater(MainWindow& window, int afterMs);
};

Driver tst_Failures::clubDriver() const
{
    Driver driver;
    driver.email = m_club.account.email;
    driver.password = m_club.account.password;
    driver.group = 1;
    driver.groupText = groupText(m_club.groupB, QStringLiteral("Club B"));
    driver.activationId = m_club.greenPending;
    return driver;
}

void tst_Failures::setFailure(Request request, Failure failure)
{
    standin::Fault fault;
    switch (failure) {
    case ErrorPage:
        fault.kind = standin::Fault::HttpError;
        break;
    case Dropped:
        fault.kind = standin::Fault::DropConnection;
        break;
    case Stalled:
        fault.kind = standin::Fault::NeverFinish;
        break;
    case Refused:
        fault.kind = standin::Fault::CustomBody;
        fault.body = std::string(R"({"rcode":-1,"msg":")") + refusal + "\"}";
        break;
    case Empty:
        fault.kind = standin::Fault::EmptyBody;
        break;
    }
    // The details and the save share a path: the fault meets only its own.
    setRequestFault(*m_standIn, request, fault);
}

void tst_Failures::endSessionLater(MainWindow& window, int afterMs)
{
    m_standIn->server().expireSessions();
    setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::Delay, afterMs);
    click(&window, "buttonRefresh");
}

void tst_Failures::everyFailureIsTold_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("failure");
    for (int r = 0; r < ventorix::requestCount; ++r) {
        // The rows keep the names they have always had.
        const QString name = Request(r) == Request::NameSave ? QStringLiteral("save")
                                                             : endpointOf(Request(r)).name;
        for (int f = ErrorPage; f <= Empty; ++f)
            QTest::addRow("%s / %s", qPrintable(name), failureNames[f]) << r << f;
    }
}

// A failed load is told in the status bar and a failed action in one box,
// each naming what failed and why; the window is otherwise left as before.
void tst_Failures::everyFailureIsTold()
{
    QFETCH(int, request);
    QFETCH(int, failure);
    const Request r = Request(request);
    const Failure f = Failure(failure);
    const QString reason = reasonFor(r, f);
    const int wait = transferTimeout + 10000;
    // Where no box belongs, the watcher for one gives up soon, so that it
    // cannot answer a box of the next row.
    const int boxWait = reason.isEmpty() ? noBoxWait : wait;

    MainWindow window;
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    QTreeView* view = trackerView(window);
    if (r == Request::Login)
        window.show();
    else
        QVERIFY(logInAndWait(window));
    LogCapture log;
    setFailure(r, f);

    // A write that was sent and never answered, or answered by a page that
    // is not the service's, may have been carried out.
    const bool uncertain = endpointOf(r).write && (f == Dropped || f == Stalled || f == ErrorPage);
    const auto mayHave = [&](const QString& what) {
        return (f == ErrorPage
                ? QStringLiteral("The service's answer does not show whether it was done "
                                 "(%1): %2 The table shows the service's state.")
                : QStringLiteral("No answer came from the service (%1): %2 The table "
                                 "shows the service's state."))
            .arg(reason, what);
    };
    // What the user sees: a box with this text, or this status bar text.
    QString boxText;
    QString statusText;
    std::shared_ptr<MessageBoxSeen> box;
    const QString newName = QStringLiteral("Renamed");
    Driver driver = clubDriver();
    driver.serial = r == Request::Removal ? QStringLiteral("1000001") : QStringLiteral("1000004");
    driver.newName = newName;
    const FailureWords words = failureWords(r, driver);
    driver.armed = [&]() {
        box = answerNextMessageBox(QMessageBox::Ok, words.inStatusBar ? noBoxWait : boxWait);
    };
    setOff(r, &window, driver);
    if (QTest::currentTestFailed())
        return;
    if (r == Request::Activation || r == Request::Profile)
        QVERIFY(driver.tickedCount > 1);
    if (r == Request::NameSave)
        QCOMPARE(driver.dialogName, QStringLiteral("Spare"));
    if (words.inStatusBar)
        statusText = words.failed + reason;
    else if (uncertain)
        boxText = mayHave(failureWords(r, driver).mayHave + QLatin1Char('.'));
    else
        boxText = failureWords(r, driver).failed + reason;

    if (reason.isEmpty()) {
        // An empty 2xx reply of an action is no failure: nothing is told.
        if (r == Request::NameSave)
            QTRY_COMPARE_WITH_TIMEOUT(
                trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn)
                    .data()
                    .toString(),
                newName, wait);
        else
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Done")), wait);
        QTest::qWait(noBoxWait + 200);
        QVERIFY(!box->seen);
        QCOMPARE(statusBarText(&window), QString());
        return;
    }

    if (!boxText.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->text, boxText);
        QVERIFY(!box->text.contains(m_club.account.password));
        QTRY_VERIFY(!QApplication::activeModalWidget());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(statusBarText(&window), statusText, wait);
        QTest::qWait(noBoxWait + 200);
        QVERIFY(!box->seen);
    }

    // The rest of the window is as the failed reply leaves it.
    switch (r) {
    case Request::Login:
        QTRY_VERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
        break;
    case Request::Groups:
        QCOMPARE(combo->count(), 0);
        QCOMPARE(countText(&window), QStringLiteral("(4)"));
        break;
    case Request::Trackers:
        QCOMPARE(countText(&window), QStringLiteral("(0)"));
        QVERIFY(!progress->isVisible());
        break;
    case Request::Activation:
    case Request::Profile:
    case Request::Removal:
        // The reload still happens, after the box as before it.
        QVERIFY(log.contains(QStringLiteral("Done")));
        QTRY_COMPARE(countText(&window), QStringLiteral("(4)"));
        QTRY_VERIFY(!progress->isVisible());
        QCOMPARE(statusBarText(&window), QString());
        break;
    case Request::Details:
        QVERIFY(sentOf(*m_standIn, Request::NameSave).isEmpty());
        break;
    case Request::NameSave:
        // A save that may have been done reloads the table, which shows the
        // service's name.
        QTRY_COMPARE(
            trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn).data().toString(),
            QStringLiteral("Spare"));
        break;
    }
}

void tst_Failures::acceptedActionsShowTheServiceAnswer_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("answer");
    QTest::newRow("activation") << int(Request::Activation)
                                << QStringLiteral("3 activations scheduled.");
    QTest::newRow("profile") << int(Request::Profile)
                             << QStringLiteral("3 trackers set to the normal profile.");
    QTest::newRow("removal") << int(Request::Removal) << QStringLiteral("removed");
    QTest::newRow("save") << int(Request::NameSave) << QStringLiteral("saved");
}

// An accepted action shows the service's words for a few seconds, no box.
void tst_Failures::acceptedActionsShowTheServiceAnswer()
{
    QFETCH(int, request);
    QFETCH(QString, answer);
    const Request r = Request(request);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    std::shared_ptr<MessageBoxSeen> box;
    const QString newName = QStringLiteral("Reserve");
    Driver driver = clubDriver();
    driver.ticked = QStringList { QStringLiteral("1000001"), QStringLiteral("1000002"),
        QStringLiteral("1000004") };
    driver.serial = r == Request::Removal ? QStringLiteral("1000001") : QStringLiteral("1000004");
    driver.newName = newName;
    setOff(r, &window, driver);
    if (QTest::currentTestFailed())
        return;
    box = answerNextMessageBox(QMessageBox::Ok, noBoxWait);
    QTRY_COMPARE(widget<QStatusBar>(&window, "statusBar")->currentMessage(), answer);
    if (r == Request::NameSave)
        QCOMPARE(
            trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn).data().toString(),
            newName);
    QTest::qWait(noBoxWait + 200);
    QVERIFY(!box->seen);
    // It passes; nothing lasting is left behind.
    QTRY_COMPARE_WITH_TIMEOUT(statusBarText(&window), QString(), 8000);
}

// A failed load's note stays until a load of its kind succeeds, a login or a
// logout; a passing message covers it only for its seconds.
void tst_Failures::loadNotesLastUntilTheNextSuccess()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    const QString groupB = groupText(m_club.groupB, QStringLiteral("Club B"));
    setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::HttpError);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    const QString trackersNote = QStringLiteral("The trackers of %1 could not be loaded: The "
                                                "service answered 500 Internal Server Error")
                                     .arg(groupB);
    QTRY_COMPARE(statusBarText(&window), trackersNote);

    // The group list fails too: both notes show, the later below.
    setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::DropConnection);
    click(&window, "buttonRefresh");
    const QString groupsNote
        = QStringLiteral("The group list could not be loaded: Connection closed");
    QTRY_COMPARE(statusBarText(&window), groupsNote + QLatin1Char('\n') + trackersNote);

    // A working group list clears its own note; its first group then loads
    // and clears the other.
    m_standIn->server().clearFaults();
    // Well within the bound before the headers, a third of the timeout.
    setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::Delay, 300);
    click(&window, "buttonRefresh");
    QTRY_COMPARE(statusBarText(&window), trackersNote);
    QTRY_COMPARE(countText(&window), QStringLiteral("(4)"));
    QCOMPARE(statusBarText(&window), QString());

    // A logout clears a note, as a login does.
    setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::EmptyBody);
    click(&window, "buttonRefresh");
    QTRY_VERIFY(!statusBarText(&window).isEmpty());
    click(&window, "loginButton");
    QCOMPARE(statusBarText(&window), QString());
    m_standIn->server().clearFaults();
    click(&window, "buttonRefresh"); // logged out: the button still sends, nothing comes back
    setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::HttpError);
    typeInto(&window, "passwordLineEdit", m_club.account.password);
    click(&window, "loginButton");
    QTRY_COMPARE(statusBarText(&window),
        QStringLiteral("The trackers of %1 could not be loaded: The service answered 500 "
                       "Internal Server Error")
            .arg(groupText(m_club.groupA, groupAName)));
    m_standIn->server().clearFaults();
    click(&window, "loginButton");
    typeInto(&window, "passwordLineEdit", m_club.account.password);
    click(&window, "loginButton");
    QTRY_COMPARE(countText(&window), QStringLiteral("(4)"));
    QCOMPARE(statusBarText(&window), QString());
}

// A -99 that logs the window out says so, until the next login.
void tst_Failures::endedSessionIsTold()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    const auto box = answerNextMessageBox(QMessageBox::Ok, noBoxWait);
    endSessionLater(window, 0);
    QTRY_COMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    QCOMPARE(statusBarText(&window), QStringLiteral("The session has ended: log in again"));
    QTest::qWait(noBoxWait + 200);
    QVERIFY(!box->seen);
    m_standIn->server().clearFaults();
    typeInto(&window, "passwordLineEdit", m_club.account.password);
    click(&window, "loginButton");
    QTRY_COMPARE(countText(&window), QStringLiteral("(4)"));
    QCOMPARE(statusBarText(&window), QString());
}

void tst_Failures::nothingIsSentIntoAnotherSession_data()
{
    QTest::addColumn<int>("request");
    QTest::newRow("activation question") << int(Request::Activation);
    QTest::newRow("profile question") << int(Request::Profile);
    QTest::newRow("name dialog") << int(Request::NameSave);
}

// A question or dialog answered after a -99 logged the window out sends
// nothing, and says so in one log line.
void tst_Failures::nothingIsSentIntoAnotherSession()
{
    QFETCH(int, request);
    const Request r = Request(request);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    auto* loginButton = widget<QPushButton>(&window, "loginButton");
    LogCapture log;
    const auto loggedOut
        = [loginButton]() { return loginButton->text() == QLatin1String("Login"); };
    bool answered = false;
    bool ended = false;
    QString what;
    if (r == Request::NameSave) {
        what = QStringLiteral("name");
        // Once the dialog is open, the session ends under it; then it is accepted.
        whenReady([&]() {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return false;
            if (!ended) {
                m_standIn->server().expireSessions();
                widget<QAbstractButton>(&window, "buttonRefresh")->click();
                ended = true;
            }
            if (!loggedOut())
                return false;
            dialog->accept();
            return answered = true;
        });
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn));
    } else {
        what = r == Request::Activation ? QStringLiteral("activation")
                                        : QStringLiteral("profile change");
        clickButtonWithText(&window, QStringLiteral("Select All"));
        endSessionLater(window, 300);
        whenReady([&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !loggedOut())
                return false;
            box->button(QMessageBox::Yes)->click();
            return answered = true;
        });
        click(&window, r == Request::Activation ? "activateButton" : "normalProfile");
    }
    QTRY_VERIFY(answered);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(300);
    QCOMPARE(sentCount(*m_standIn, Request::Activation), 0);
    QCOMPARE(sentCount(*m_standIn, Request::Profile), 0);
    QVERIFY(sentOf(*m_standIn, Request::NameSave).isEmpty());
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
    QVERIFY(log.contains(QStringLiteral("Not sent, the session ended while it was open: ") + what));
    QCOMPARE(statusBarText(&window), QStringLiteral("The session has ended: log in again"));
}

// A reader that is found but cannot be opened is told with its port, Qt's
// reason and where to read about permissions.
void tst_Failures::readerThatCannotBeOpenedIsTold()
{
    const QString port = QStringLiteral("/nonexistent/ventorix-reader");
    setSerialPortsForTests({ ventorix::SerialPortEntry { port, 0x05F9 } });
    MainWindow window;
    window.show();
    setSerialPortsForTests({});
    QVERIFY(!widget<QCheckBox>(&window, "barReaderFound")->isChecked());
    const QString told = statusBarText(&window);
    QVERIFY2(
        told.startsWith(QStringLiteral("The barcode reader on %1 could not be opened: ").arg(port)),
        qPrintable(told));
    QVERIFY2(told.endsWith(QStringLiteral("(see the install notes on serial-port permissions)")),
        qPrintable(told));
    QVERIFY2(!told.contains(QStringLiteral(": (")), qPrintable(told)); // Qt's reason is there
}

QTEST_MAIN(tst_Failures)
#include "tst_failures.moc"
