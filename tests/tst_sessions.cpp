// Sessions and replies through the window against the stand-in: a logout
// ends the session, replies that come too late for what the window shows
// change nothing, and stalled or oversized replies end as failed requests
// without locking the user out. Each case checks what the window shows and
// which account the stand-in saw acting.
#include "mainwindow.h"
#include "serviceclient.h"
#include "testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define VENTORIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VENTORIX_ASAN 1
#endif
#endif

using namespace testsupport;

namespace {

// Short enough that a stalled request ends within the test, long enough that
// no loopback request of a loaded machine is ever silent for that long.
constexpr int transferTimeout = 3000;
// A late reply: well within the timeout, well after the replies it races.
constexpr int lateBy = 500;
// Time for a late reply to arrive and for anything it set off to happen.
constexpr int lateReplyWait = lateBy + 700;
using ventorix::replyCap;

const QString groupsPath = QStringLiteral("/bsGetMyGroups.php");
const QString trackersPath = QStringLiteral("/bsGetGroupTrackers.php");
const QString activatePath = QStringLiteral("/activateTrackers.php");
const QString infoPath = QStringLiteral("/bsGetGroupTrackerInfo.php");

enum Endpoint { Login, Groups, Trackers, Activate, Profile, Remove, Details };
const char* const endpointPaths[]
    = { "/bslogin.php", "/bsGetMyGroups.php", "/bsGetGroupTrackers.php", "/activateTrackers.php",
          "/extendTrackers.php", "/removeActivation.php", "/bsGetGroupTrackerInfo.php" };

// The highest resident size of the process since the last reset, in KiB, or
// -1 where the system does not tell.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class tst_Sessions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logoutEndsTheSession();
    void lateGroupListAfterLogoutChangesNothing();
    void lateTrackerListAfterAGroupChangeChangesNothing();
    void lateTrackerListAcrossLogoutAndNewLogin();
    void lateLoginReplyAfterANewerLoginByReturn();
    void stalledRequestsEndAsFailed_data();
    void stalledRequestsEndAsFailed();
    void stalledRequestsNeverLockTheUserOut();
    void oversizedRepliesEndAsFailed_data();
    void oversizedRepliesEndAsFailed();

private:
    struct Holder {
        StandIn::Account account;
        std::int64_t first = 0, second = 0; // groups
        QStringList firstSerials, secondSerials;
        QStringList groupTexts;
    };
    Holder addHolder(const QString& email, const char* prefix, int serialBase, int firstCount);
    void setFault(Endpoint endpoint, standin::Fault::Kind kind, int delayMs = 0,
        const std::string& matchField = {}, const std::string& matchValue = {});
    void pickGroup(MainWindow& window, int index);
    // The accounts that acted in the requests recorded from `from` on.
    std::set<std::int64_t> accountsSince(std::size_t from) const;
    std::size_t recorded() const { return m_standIn->server().requests().size(); }

    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    Holder m_a;
    Holder m_b;
};

namespace {

} // namespace

void tst_Sessions::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
    setTransferTimeoutForTests(transferTimeout);
}

void tst_Sessions::init()
{
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    m_a = addHolder(QStringLiteral("a@example.org"), "A", 5100000, 2);
    m_b = addHolder(QStringLiteral("b@example.org"), "B", 5200000, 3);
}

void tst_Sessions::cleanup()
{
    m_standIn.reset();
}

tst_Sessions::Holder tst_Sessions::addHolder(
    const QString& email, const char* prefix, int serialBase, int firstCount)
{
    Holder h;
    h.account = m_standIn->addAccount(
        email, QStringLiteral("Pw-%1-secret").arg(prefix), QStringLiteral("Holder %1").arg(prefix));
    standin::Server& server = m_standIn->server();
    h.first = server.addGroup(h.account.id, std::string(prefix) + " One");
    h.second = server.addGroup(h.account.id, std::string(prefix) + " Two");
    h.groupTexts = QStringList { QStringLiteral("%1 - %2 One").arg(h.first).arg(prefix),
        QStringLiteral("%1 - %2 Two").arg(h.second).arg(prefix) };
    for (int k = 1; k <= firstCount + 1; ++k) {
        const bool inFirst = k <= firstCount;
        const QString serial = QString::number(serialBase + (inFirst ? k : 10 + k));
        (inFirst ? h.firstSerials : h.secondSerials).append(serial);
        server.addTracker(h.account.id, inFirst ? h.first : h.second, serial.toStdString(),
            std::string(prefix) + " tracker " + std::to_string(k), "", "205", "", "A", "N");
    }
    // One pending activation, for a removal.
    server.addActivation(
        h.firstSerials.last().toStdString(), "2031-01-01 00:00:00", "2031-01-08 00:00:00", false);
    return h;
}

void tst_Sessions::setFault(Endpoint endpoint, standin::Fault::Kind kind, int delayMs,
    const std::string& matchField, const std::string& matchValue)
{
    standin::Fault fault;
    fault.kind = kind;
    fault.delay = std::chrono::milliseconds(delayMs);
    fault.matchField = matchField;
    fault.matchValue = matchValue;
    m_standIn->server().setFault(endpointPaths[endpoint], fault);
}

void tst_Sessions::pickGroup(MainWindow& window, int index)
{
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    combo->setFocus();
    while (combo->currentIndex() != index && combo->count() > index)
        QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
}

std::set<std::int64_t> tst_Sessions::accountsSince(std::size_t from) const
{
    std::set<std::int64_t> accounts;
    const auto all = m_standIn->server().requests();
    for (std::size_t i = from; i < all.size(); ++i)
        accounts.insert(all[i].account);
    return accounts;
}

// Logout drops the session: a refresh in the logged-out window carries no
// cookie, brings nothing back, and nothing can be scheduled for the account.
void tst_Sessions::logoutEndsTheSession()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
    QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
    click(&window, "loginButton");
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));

    const std::size_t from = recorded();
    LogCapture log;
    click(&window, "buttonRefresh");
    QTRY_COMPARE(m_standIn->requests(groupsPath).size(), 2);
    QTRY_VERIFY(log.anyContains(QStringLiteral("groups")));
    QTest::qWait(lateReplyWait);
    QCOMPARE(accountsSince(from), std::set<std::int64_t> { 0 });
    QCOMPARE(comboTexts(&window), QStringList());
    QCOMPARE(shownSerials(&window), QStringList());
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));

    // Select All and Schedule Activation find nothing to act on.
    clickButtonWithText(&window, QStringLiteral("Select All"));
    const auto box = answerNextMessageBox(QMessageBox::Yes, 300);
    click(&window, "activateButton");
    QTest::qWait(500);
    QVERIFY(!box->seen);
    QVERIFY(m_standIn->requests(activatePath).isEmpty());
    QVERIFY(m_standIn->server().activations(m_a.firstSerials.first().toStdString()).empty());
    auto* manager = window.findChild<QNetworkAccessManager*>();
    QVERIFY(manager);
    QVERIFY(manager->cookieJar()->cookiesForUrl(QUrl(serviceOriginForTests())).isEmpty());
}

void tst_Sessions::lateGroupListAfterLogoutChangesNothing()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
    QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
    setFault(Groups, standin::Fault::Delay, lateBy);
    click(&window, "buttonRefresh");
    QTRY_COMPARE(m_standIn->requests(groupsPath).size(), 2);
    click(&window, "loginButton"); // logout while the list is on its way

    const std::size_t from = recorded();
    QTest::qWait(lateReplyWait);
    QCOMPARE(comboTexts(&window), QStringList());
    QCOMPARE(shownSerials(&window), QStringList());
    QCOMPARE(countText(&window), QString());
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
    // Nothing was asked for in the old session's name.
    QCOMPARE(recorded(), from);
}

void tst_Sessions::lateTrackerListAfterAGroupChangeChangesNothing()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
    QTRY_COMPARE(shownSerials(&window), m_a.firstSerials);
    setFault(Trackers, standin::Fault::Delay, lateBy, "idgroup", std::to_string(m_a.second));

    pickGroup(window, 1); // the slow group
    QTRY_COMPARE(m_standIn->requests(trackersPath).size(), 2);
    pickGroup(window, 0); // and back before its list has come
    QTRY_COMPARE(shownSerials(&window), m_a.firstSerials);
    QTest::qWait(lateReplyWait);

    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    QCOMPARE(combo->currentText(), m_a.groupTexts.at(0));
    QCOMPARE(shownSerials(&window), m_a.firstSerials);
    QCOMPARE(countText(&window), QStringLiteral("(2)"));
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());

    // A double-click names the group and the tracker that the window shows.
    const auto dialog = answerNextNameDialog(nullptr, false);
    auto* view = widget<QTreeView>(&window, "treeView");
    doubleClick(view, view->model()->index(0, 0));
    QTRY_VERIFY(dialog->seen);
    const auto details = m_standIn->requests(infoPath);
    QCOMPARE(details.size(), 1);
    QCOMPARE(QString::fromStdString(details.first().field("groupId")), m_a.groupTexts.at(0));
    QCOMPARE(QString::fromStdString(details.first().field("SN")), m_a.firstSerials.first());
}

void tst_Sessions::lateTrackerListAcrossLogoutAndNewLogin()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
    QTRY_COMPARE(shownSerials(&window), m_a.firstSerials);
    setFault(Trackers, standin::Fault::Delay, lateBy, "idgroup", std::to_string(m_a.second));
    pickGroup(window, 1);
    QTRY_COMPARE(m_standIn->requests(trackersPath).size(), 2);
    click(&window, "loginButton"); // logout

    const std::size_t from = recorded();
    QVERIFY(logIn(window, m_b.account.email, m_b.account.password));
    QTRY_COMPARE(shownSerials(&window), m_b.firstSerials);
    QTest::qWait(lateReplyWait);
    QCOMPARE(comboTexts(&window), m_b.groupTexts);
    QCOMPARE(shownSerials(&window), m_b.firstSerials);
    QCOMPARE(countText(&window), QStringLiteral("(3)"));
    // The login itself carries no session; everything after it is B's.
    QCOMPARE(accountsSince(from), (std::set<std::int64_t> { 0, m_b.account.id }));
}

// Return in the password field sends a second login while the first is
// pending; the first one's reply, when it comes, is no longer wanted.
void tst_Sessions::lateLoginReplyAfterANewerLoginByReturn()
{
    setFault(Login, standin::Fault::Delay, lateBy, "email", m_a.account.email.toStdString());
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", m_a.account.email);
    typeInto(&window, "passwordLineEdit", m_a.account.password);
    click(&window, "loginButton");
    QTRY_COMPARE(m_standIn->requests(QStringLiteral("/bslogin.php")).size(), 1);
    typeInto(&window, "userLineEdit", m_b.account.email);
    typeInto(&window, "passwordLineEdit", m_b.account.password);
    QTest::keyClick(widget<QLineEdit>(&window, "passwordLineEdit"), Qt::Key_Return);
    QTRY_COMPARE(shownSerials(&window), m_b.firstSerials);
    QTest::qWait(lateReplyWait);

    QCOMPARE(widget<QLineEdit>(&window, "userLineEdit")->text(), m_b.account.email);
    QCOMPARE(comboTexts(&window), m_b.groupTexts);
    QCOMPARE(shownSerials(&window), m_b.firstSerials);
    // The session in the cookie store is B's: a refresh acts on B's account.
    const std::size_t from = recorded();
    click(&window, "buttonRefresh");
    QTRY_COMPARE(m_standIn->requests(trackersPath).size(), 2);
    QCOMPARE(accountsSince(from), std::set<std::int64_t> { m_b.account.id });
    QTRY_COMPARE(shownSerials(&window), m_b.firstSerials);
    QCOMPARE(accountsSince(0).count(m_a.account.id), std::size_t(0));
}

void tst_Sessions::stalledRequestsEndAsFailed_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<bool>("silent"); // no headers either, rather than headers and no body
    QTest::newRow("login, headers then nothing") << int(Login) << false;
    QTest::newRow("login, silent") << int(Login) << true;
    QTest::newRow("groups, headers then nothing") << int(Groups) << false;
    QTest::newRow("trackers, headers then nothing") << int(Trackers) << false;
    QTest::newRow("trackers, silent") << int(Trackers) << true;
    QTest::newRow("activation, headers then nothing") << int(Activate) << false;
    QTest::newRow("profile, headers then nothing") << int(Profile) << false;
    QTest::newRow("removal, silent") << int(Remove) << true;
    QTest::newRow("details, headers then nothing") << int(Details) << false;
}

// Each ends after the transfer timeout in the failure path of its request.
void tst_Sessions::stalledRequestsEndAsFailed()
{
    QFETCH(int, endpoint);
    QFETCH(bool, silent);
    MainWindow window;
    window.show();
    auto* loginButton = widget<QPushButton>(&window, "loginButton");
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    auto* view = widget<QTreeView>(&window, "treeView");
    if (endpoint != Login) {
        QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
        QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
        QTRY_VERIFY(!progress->isVisible());
    }
    LogCapture log;
    setFault(Endpoint(endpoint), silent ? standin::Fault::Delay : standin::Fault::NeverFinish,
        silent ? 60000 : 0);
    const int wait = transferTimeout + 5000;
    const QString reason = QStringLiteral("The transfer timed out");

    switch (endpoint) {
    case Login: {
        const auto box = logInExpectingBox(&window, m_a.account.email, m_a.account.password, wait);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->text, reason);
        QTRY_VERIFY(loginButton->isEnabled());
        QCOMPARE(loginButton->text(), QStringLiteral("Login"));
        break;
    }
    case Groups:
        click(&window, "buttonRefresh");
        QTRY_COMPARE_WITH_TIMEOUT(comboTexts(&window), QStringList(), wait);
        QCOMPARE(shownSerials(&window), m_a.firstSerials); // the table stays
        QCOMPARE(statusBarText(&window),
            QStringLiteral("The group list could not be loaded: ") + reason);
        break;
    case Trackers:
        pickGroup(window, 1);
        QVERIFY(progress->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(0)"), wait);
        QCOMPARE(shownSerials(&window), QStringList());
        QCOMPARE(view->model()->columnCount(), 5);
        QVERIFY(!progress->isVisible());
        QCOMPARE(statusBarText(&window),
            QStringLiteral("The trackers of %1 could not be loaded: ").arg(m_a.groupTexts.at(1))
                + reason);
        break;
    case Activate:
    case Profile:
    case Remove: {
        if (endpoint == Remove) {
            const QModelIndex tracker = trackerIndex(view, m_a.firstSerials.last());
            view->expand(tracker);
            const auto menu = answerNextMenu(QStringLiteral("Remove"));
            rightClick(view, view->visualRect(view->model()->index(0, 0, tracker)).center());
            QTRY_VERIFY(menu->seen);
        } else {
            clickButtonWithText(&window, QStringLiteral("Select All"));
            const auto box = answerNextMessageBox(QMessageBox::Yes);
            click(&window, endpoint == Activate ? "activateButton" : "normalProfile");
            QTRY_VERIFY(box->seen);
        }
        const auto failed = answerNextMessageBox(QMessageBox::Ok, wait);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Done")), wait);
        QTRY_VERIFY(failed->seen);
        QCOMPARE(failed->title, QStringLiteral("Error"));
        // Sent and never answered, it may have been carried out.
        QVERIFY2(failed->text.startsWith(
                     QStringLiteral("No answer came from the service (%1): ").arg(reason))
                && failed->text.endsWith(QStringLiteral(
                    " may have been carried out. The table shows the service's state.")),
            qPrintable(failed->text));
        QTRY_COMPARE(countText(&window), QStringLiteral("(2)")); // reloaded
        QVERIFY(!progress->isVisible());
        // The stalled request changed nothing on the service.
        const standin::Server& server = m_standIn->server();
        QCOMPARE(server.activations(m_a.firstSerials.last().toStdString()).size(), std::size_t(1));
        QCOMPARE(server.trackerProfile(m_a.firstSerials.first().toStdString()), std::string("N"));
        break;
    }
    case Details: {
        // No dialog opens without the details: the failure is told instead.
        const auto box = answerNextMessageBox(QMessageBox::Ok, wait);
        doubleClick(view, view->model()->index(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->text,
            QStringLiteral("The details of tracker %1 could not be loaded: ")
                    .arg(m_a.firstSerials.first())
                + reason);
        break;
    }
    }
    // Until the headers, reads and the login, which the user can send again,
    // have a third of the timeout, whether or not Qt told that they went out;
    // a write sent whole has the whole timeout to be answered, and one
    // without a body is given it from the start.
    const QString answerLine
        = QStringLiteral("Aborted after %1 ms without the reply's headers:").arg(transferTimeout);
    const QString headersLine = QStringLiteral("Aborted after %1 ms without the reply's headers:")
                                    .arg(transferTimeout / ventorix::headerTimeoutDivisor);
    QCOMPARE(log.countContaining(QStringLiteral("ms without")), 1);
    if (!silent) {
        QCOMPARE(
            log.countContaining(
                QStringLiteral("Aborted after %1 ms without a transfer:").arg(transferTimeout)),
            1);
    } else {
        QCOMPARE(log.countContaining(endpoint == Remove ? answerLine : headersLine), 1);
    }
}

// However many requests stall, they end; and a logout with a new login
// reaches the service at once, whatever is still stalled.
void tst_Sessions::stalledRequestsNeverLockTheUserOut()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
    QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
    LogCapture log;
    setFault(Groups, standin::Fault::NeverFinish);
    for (int i = 0; i < 7; ++i)
        click(&window, "buttonRefresh");
    QTRY_COMPARE_WITH_TIMEOUT(
        log.countContaining(QStringLiteral("ms without a transfer")), 7, transferTimeout + 8000);
    QCOMPARE(comboTexts(&window), QStringList());

    // Stalled again, as many as the access manager opens connections for; the
    // user logs out and in without waiting for them.
    const int sent = m_standIn->requests(groupsPath).size();
    for (int i = 0; i < 7; ++i)
        click(&window, "buttonRefresh");
    QTRY_VERIFY(m_standIn->requests(groupsPath).size() >= sent + 6);
    m_standIn->server().clearFaults();
    click(&window, "loginButton");
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    const std::size_t from = recorded();
    QVERIFY(logIn(window, m_b.account.email, m_b.account.password));
    QTRY_COMPARE(shownSerials(&window), m_b.firstSerials);
    QCOMPARE(accountsSince(from), (std::set<std::int64_t> { 0, m_b.account.id }));
}

void tst_Sessions::oversizedRepliesEndAsFailed_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("size");
    const qulonglong gigabyte = 1ull << 30;
    QTest::newRow("trackers, gzip bomb of 1 GiB")
        << int(Trackers) << int(standin::Fault::GzipBomb) << gigabyte;
    QTest::newRow("trackers, endless body")
        << int(Trackers) << int(standin::Fault::EndlessBody) << 0ull;
    QTest::newRow("trackers, one byte over the cap")
        << int(Trackers) << int(standin::Fault::SizedBody) << qulonglong(replyCap + 1);
    QTest::newRow("login, gzip bomb of 1 GiB")
        << int(Login) << int(standin::Fault::GzipBomb) << gigabyte;
    QTest::newRow("groups, endless body")
        << int(Groups) << int(standin::Fault::EndlessBody) << 0ull;
    // Its slot opens a box over the reply that is still inside its abort().
    QTest::newRow("details, endless body")
        << int(Details) << int(standin::Fault::EndlessBody) << 0ull;
}

// A reply past the cap ends as a failed request, logged by the cap and not
// by its body, and the process's memory stays within a bound.
void tst_Sessions::oversizedRepliesEndAsFailed()
{
    QFETCH(int, endpoint);
    QFETCH(int, kind);
    QFETCH(qulonglong, size);
    MainWindow window;
    window.show();
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    if (endpoint != Login) {
        QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
        QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
        QTRY_VERIFY(!progress->isVisible());
    }
    standin::Fault fault;
    fault.kind = standin::Fault::Kind(kind);
    fault.size = size;
    m_standIn->server().setFault(endpointPaths[endpoint], fault);
    LogCapture log;
    const bool measured = resetPeakResident();
    const qint64 before = peakResidentKiB();
    const int wait = 60000; // the sanitizers make 64 MiB slow
    // Qt 6 ends a compressed body that unpacks past 40 times its size, once
    // past 10 MiB, before it reaches the cap; either way the reply fails.
    const bool endedByQt
        = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && kind == standin::Fault::GzipBomb;
    // The user is told why: the cap, or Qt's own reason.
    const QString capReason = QStringLiteral("The reply was larger than 64 MB");
    const auto checkReason = [&](const QString& told) {
        QVERIFY2(endedByQt ? !told.isEmpty() && !told.endsWith(QLatin1String(": "))
                           : told.endsWith(capReason),
            qPrintable(told));
    };

    switch (endpoint) {
    case Login: {
        const auto box = logInExpectingBox(&window, m_a.account.email, m_a.account.password, wait);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        checkReason(box->text);
        break;
    }
    case Groups:
        click(&window, "buttonRefresh");
        QTRY_COMPARE_WITH_TIMEOUT(comboTexts(&window), QStringList(), wait);
        QVERIFY(statusBarText(&window).startsWith(
            QStringLiteral("The group list could not be loaded: ")));
        checkReason(statusBarText(&window));
        break;
    case Trackers:
        pickGroup(window, 1);
        QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(0)"), wait);
        QVERIFY(!progress->isVisible());
        QVERIFY(statusBarText(&window).startsWith(QStringLiteral("The trackers of ")));
        checkReason(statusBarText(&window));
        break;
    case Details: {
        // The box that tells the failure opens in place of the name dialog.
        const auto box = answerNextMessageBox(QMessageBox::Ok, wait);
        auto* view = widget<QTreeView>(&window, "treeView");
        doubleClick(view, view->model()->index(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QVERIFY(box->text.startsWith(QStringLiteral("The details of tracker ")));
        checkReason(box->text);
        break;
    }
    }
    const qint64 peak = peakResidentKiB();
    QCOMPARE(log.countContaining(QStringLiteral("reply cap of %1 bytes").arg(replyCap)),
        endedByQt ? 0 : 1);
    for (const QString& line : log.lines())
        QVERIFY2(line.size() < 1000, qPrintable(line.left(100)));
    if (measured && before > 0) {
        std::printf("peak resident size grew by %lld MiB\n", (peak - before) / 1024);
#ifndef VENTORIX_ASAN
        // Measured: 64 to 69 MiB, the cap's worth; unbounded, the first row
        // alone took gigabytes.
        QVERIFY2(peak - before < 3 * replyCap / 1024, qPrintable(QString::number(peak - before)));
#endif
    }

    // The window is the user's again, and the service reachable.
    m_standIn->server().clearFaults();
    if (endpoint == Login) {
        QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
    } else {
        click(&window, "buttonRefresh");
        QTRY_COMPARE(comboTexts(&window), m_a.groupTexts);
    }
    QTRY_COMPARE(shownSerials(&window), m_a.firstSerials);
    clickButtonWithText(&window, QStringLiteral("Select All"));
    QCOMPARE(tickedSerials(widget<QTreeView>(&window, "treeView")), m_a.firstSerials);
}

QTEST_MAIN(tst_Sessions)
#include "tst_sessions.moc"
