// What the user is told when an exchange fails: every request against the
// ways a service fails, the service's own answers to successful actions, the
// notes of failed loads and how long they last, a session that ends under an
// open question or dialog, and a reader that cannot be opened.
#include "activationfixture.h"
#include "mainwindow.h"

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

namespace {

enum Endpoint { Login, Groups, Trackers, Activate, Profile, Remove, Details, Save };
const char* const endpointNames[]
    = { "login", "groups", "trackers", "activation", "profile", "removal", "details", "save" };

enum Failure { ErrorPage, Dropped, Stalled, Refused, Empty };
const char* const failureNames[]
    = { "HTTP 500 page", "dropped connection", "stalled", "rcode -1 with msg", "empty body" };

constexpr int transferTimeout = 3000;
// How long a test looks out for a box that must not come.
constexpr int noBoxWait = 1000;
const char* const refusal = "Refused by the test";
const QString infoPath = QStringLiteral("/bsGetGroupTrackerInfo.php");

const char* pathOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Login:
        return "/bslogin.php";
    case Groups:
        return "/bsGetMyGroups.php";
    case Trackers:
        return "/bsGetGroupTrackers.php";
    case Activate:
        return "/activateTrackers.php";
    case Profile:
        return "/extendTrackers.php";
    case Remove:
        return "/removeActivation.php";
    case Details:
    case Save:
        break;
    }
    return "/bsGetGroupTrackerInfo.php";
}

// The reason the window gives for a failure, or nothing where the exchange
// counts as accepted: an empty body of a request whose reply is only logged.
QString reasonFor(Endpoint endpoint, Failure failure)
{
    const bool bodyRead
        = endpoint == Login || endpoint == Groups || endpoint == Trackers || endpoint == Details;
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
    void setFailure(Endpoint endpoint, Failure failure);
    // Expires the session and has a group refresh bring the -99 that logs
    // the window out, once `afterMs` have passed.
    void endSessionLater(MainWindow& window, int afterMs);
};

void tst_Failures::setFailure(Endpoint endpoint, Failure failure)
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
    if (endpoint == Details || endpoint == Save) {
        fault.matchField = "fx";
        fault.matchValue = endpoint == Details ? "getInfo" : "saveInfo";
    }
    m_standIn->server().setFault(pathOf(endpoint), fault);
}

void tst_Failures::endSessionLater(MainWindow& window, int afterMs)
{
    m_standIn->server().expireSessions();
    setFault(*m_standIn, "/bsGetMyGroups.php", standin::Fault::Delay, afterMs);
    click(&window, "buttonRefresh");
}

void tst_Failures::everyFailureIsTold_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<int>("failure");
    for (int e = Login; e <= Save; ++e)
        for (int f = ErrorPage; f <= Empty; ++f)
            QTest::addRow("%s / %s", endpointNames[e], failureNames[f]) << e << f;
}

// A failed load is told in the status bar and a failed action in one box,
// each naming what failed and why; the window is otherwise left as before.
void tst_Failures::everyFailureIsTold()
{
    QFETCH(int, endpoint);
    QFETCH(int, failure);
    const Endpoint e = Endpoint(endpoint);
    const Failure f = Failure(failure);
    const QString reason = reasonFor(e, f);
    const int wait = transferTimeout + 10000;
    // Where no box belongs, the watcher for one gives up soon, so that it
    // cannot answer a box of the next row.
    const int boxWait = reason.isEmpty() ? noBoxWait : wait;

    MainWindow window;
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    QTreeView* view = trackerView(window);
    if (e == Login)
        window.show();
    else
        QVERIFY(logInAndWait(window));
    LogCapture log;
    setFailure(e, f);

    // A write that was sent and never answered, or answered by a page that
    // is not the service's, may have been carried out.
    const bool uncertain = (e == Activate || e == Profile || e == Remove || e == Save)
        && (f == Dropped || f == Stalled || f == ErrorPage);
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
    switch (e) {
    case Login:
        typeInto(&window, "userLineEdit", m_club.account.email);
        typeInto(&window, "passwordLineEdit", m_club.account.password);
        box = answerNextMessageBox(QMessageBox::Ok, wait);
        click(&window, "loginButton");
        boxText = reason;
        break;
    case Groups:
        box = answerNextMessageBox(QMessageBox::Ok, noBoxWait);
        click(&window, "buttonRefresh");
        statusText = QStringLiteral("The group list could not be loaded: ") + reason;
        break;
    case Trackers:
        box = answerNextMessageBox(QMessageBox::Ok, noBoxWait);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        statusText = QStringLiteral("The trackers of %1 could not be loaded: ")
                         .arg(groupText(m_club.groupB, QStringLiteral("Club B")))
            + reason;
        break;
    case Activate:
    case Profile: {
        clickButtonWithText(&window, QStringLiteral("Select All"));
        const int ticked = tickedSerials(view).size();
        QVERIFY(ticked > 1);
        const auto question = answerNextMessageBox(QMessageBox::Yes);
        click(&window, e == Activate ? "activateButton" : "normalProfile");
        QTRY_VERIFY(question->seen);
        box = answerNextMessageBox(QMessageBox::Ok, boxWait);
        const QString action = e == Activate
            ? QStringLiteral("The activation of %1 trackers").arg(ticked)
            : QStringLiteral("The change to the normal profile of %1 trackers").arg(ticked);
        boxText = uncertain ? mayHave(action.at(0).toLower() + action.mid(1)
                      + QStringLiteral(" may have been carried out."))
                            : action + QStringLiteral(" failed: ") + reason;
        break;
    }
    case Remove: {
        const QModelIndex pending = activationIndex(view, QStringLiteral("1000001"), 0);
        QVERIFY(pending.isValid());
        const auto menu = answerNextMenu(QStringLiteral("Remove"));
        rightClick(view, view->visualRect(pending).center());
        QTRY_VERIFY(menu->seen);
        box = answerNextMessageBox(QMessageBox::Ok, boxWait);
        boxText = uncertain
            ? mayHave(QStringLiteral("the removal of activation %1 may have been carried out.")
                          .arg(m_club.greenPending))
            : QStringLiteral("The removal of activation %1 failed: ").arg(m_club.greenPending)
                + reason;
        break;
    }
    case Details:
        box = answerNextMessageBox(QMessageBox::Ok, boxWait);
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), 1));
        boxText = QStringLiteral("The details of tracker 1000004 could not be loaded: ") + reason;
        break;
    case Save: {
        // Both watchers before the click: the box may open inside the wait
        // for the dialog.
        const auto dialog = answerNextNameDialog(&newName, true);
        box = answerNextMessageBox(QMessageBox::Ok, boxWait);
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), 1));
        QTRY_VERIFY(dialog->seen);
        QCOMPARE(dialog->initialName, QStringLiteral("Spare"));
        boxText = uncertain
            ? mayHave(QStringLiteral("the new name of tracker 1000004 may have been saved."))
            : QStringLiteral("The new name of tracker 1000004 could not be saved: ") + reason;
        break;
    }
    }

    if (reason.isEmpty()) {
        // An empty 2xx reply of an action is no failure: nothing is told.
        if (e == Save)
            QTRY_COMPARE_WITH_TIMEOUT(
                trackerIndex(view, QStringLiteral("1000004"), 1).data().toString(), newName, wait);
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
    switch (e) {
    case Login:
        QTRY_VERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
        break;
    case Groups:
        QCOMPARE(combo->count(), 0);
        QCOMPARE(countText(&window), QStringLiteral("(4)"));
        break;
    case Trackers:
        QCOMPARE(countText(&window), QStringLiteral("(0)"));
        QVERIFY(!progress->isVisible());
        break;
    case Activate:
    case Profile:
    case Remove:
        // The reload still happens, after the box as before it.
        QVERIFY(log.contains(QStringLiteral("Done")));
        QTRY_COMPARE(countText(&window), QStringLiteral("(4)"));
        QTRY_VERIFY(!progress->isVisible());
        QCOMPARE(statusBarText(&window), QString());
        break;
    case Details:
        QVERIFY(infoRequests(*m_standIn, "saveInfo").isEmpty());
        break;
    case Save:
        // A save that may have been done reloads the table, which shows the
        // service's name.
        QTRY_COMPARE(trackerIndex(view, QStringLiteral("1000004"), 1).data().toString(),
            QStringLiteral("Spare"));
        break;
    }
}

void tst_Failures::acceptedActionsShowTheServiceAnswer_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<QString>("answer");
    QTest::newRow("activation") << int(Activate) << QStringLiteral("3 activations scheduled.");
    QTest::newRow("profile") << int(Profile)
                             << QStringLiteral("3 trackers set to the normal profile.");
    QTest::newRow("removal") << int(Remove) << QStringLiteral("removed");
    QTest::newRow("save") << int(Save) << QStringLiteral("saved");
}

// An accepted action shows the service's words for a few seconds, no box.
void tst_Failures::acceptedActionsShowTheServiceAnswer()
{
    QFETCH(int, endpoint);
    QFETCH(QString, answer);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    std::shared_ptr<MessageBoxSeen> box;
    const QString newName = QStringLiteral("Reserve");
    switch (Endpoint(endpoint)) {
    case Activate:
    case Profile: {
        for (const char* serial : { "1000001", "1000002", "1000004" })
            tickByMouse(view, trackerIndex(view, QString::fromLatin1(serial)));
        const auto question = answerNextMessageBox(QMessageBox::Yes);
        click(&window, endpoint == Activate ? "activateButton" : "normalProfile");
        QTRY_VERIFY(question->seen);
        break;
    }
    case Remove: {
        const auto menu = answerNextMenu(QStringLiteral("Remove"));
        rightClick(
            view, view->visualRect(activationIndex(view, QStringLiteral("1000001"), 0)).center());
        QTRY_VERIFY(menu->seen);
        break;
    }
    default: {
        const auto dialog = answerNextNameDialog(&newName, true);
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), 1));
        QTRY_VERIFY(dialog->seen);
        break;
    }
    }
    box = answerNextMessageBox(QMessageBox::Ok, noBoxWait);
    QTRY_COMPARE(widget<QStatusBar>(&window, "statusBar")->currentMessage(), answer);
    if (endpoint == Save)
        QCOMPARE(trackerIndex(view, QStringLiteral("1000004"), 1).data().toString(), newName);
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
    setFault(*m_standIn, "/bsGetGroupTrackers.php", standin::Fault::HttpError);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    const QString trackersNote = QStringLiteral("The trackers of %1 could not be loaded: The "
                                                "service answered 500 Internal Server Error")
                                     .arg(groupB);
    QTRY_COMPARE(statusBarText(&window), trackersNote);

    // The group list fails too: both notes show, the later below.
    setFault(*m_standIn, "/bsGetMyGroups.php", standin::Fault::DropConnection);
    click(&window, "buttonRefresh");
    const QString groupsNote
        = QStringLiteral("The group list could not be loaded: Connection closed");
    QTRY_COMPARE(statusBarText(&window), groupsNote + QLatin1Char('\n') + trackersNote);

    // A working group list clears its own note; its first group then loads
    // and clears the other.
    m_standIn->server().clearFaults();
    // Well within the bound before the headers, a third of the timeout.
    setFault(*m_standIn, "/bsGetGroupTrackers.php", standin::Fault::Delay, 300);
    click(&window, "buttonRefresh");
    QTRY_COMPARE(statusBarText(&window), trackersNote);
    QTRY_COMPARE(countText(&window), QStringLiteral("(4)"));
    QCOMPARE(statusBarText(&window), QString());

    // A logout clears a note, as a login does.
    setFault(*m_standIn, "/bsGetMyGroups.php", standin::Fault::EmptyBody);
    click(&window, "buttonRefresh");
    QTRY_VERIFY(!statusBarText(&window).isEmpty());
    click(&window, "loginButton");
    QCOMPARE(statusBarText(&window), QString());
    m_standIn->server().clearFaults();
    click(&window, "buttonRefresh"); // logged out: the button still sends, nothing comes back
    setFault(*m_standIn, "/bsGetGroupTrackers.php", standin::Fault::HttpError);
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
    QTest::addColumn<int>("endpoint");
    QTest::newRow("activation question") << int(Activate);
    QTest::newRow("profile question") << int(Profile);
    QTest::newRow("name dialog") << int(Save);
}

// A question or dialog answered after a -99 logged the window out sends
// nothing, and says so in one log line.
void tst_Failures::nothingIsSentIntoAnotherSession()
{
    QFETCH(int, endpoint);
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
    if (endpoint == Save) {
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
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), 1));
    } else {
        what = endpoint == Activate ? QStringLiteral("activation")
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
        click(&window, endpoint == Activate ? "activateButton" : "normalProfile");
    }
    QTRY_VERIFY(answered);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(300);
    QCOMPARE(requestCount(*m_standIn, "/activateTrackers.php"), 0);
    QCOMPARE(requestCount(*m_standIn, "/extendTrackers.php"), 0);
    QVERIFY(infoRequests(*m_standIn, "saveInfo").isEmpty());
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
