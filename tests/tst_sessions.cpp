// Sessions and replies through the window against the stand-in: a logout
// ends the session, replies that come too late for what the window shows
// change nothing, and stalled or oversized replies end as failed requests
// without locking the user out. Each case checks what the window shows and
// which account the stand-in saw acting.
#include "mainwindow.h"
#include "requestdrivers.h"
#include "serviceclient.h"
#include "testsupport.h"
#include "trackerrows.h"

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
using ventorix::Request;

namespace {

// Short enough that a stalled request ends within the test, long enough that
// no loopback request of a loaded machine is ever silent for that long.
constexpr int transferTimeout = 3000;
// A late reply: well within the timeout, well after the replies it races.
constexpr int lateBy = 500;
// Time for a late reply to arrive and for anything it set off to happen.
constexpr int lateReplyWait = lateBy + 700;
using ventorix::replyCap;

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
    // The holder's second group, the details of its first tracker, the
    // pending activation of its last.
    static Driver driverFor(const Holder& holder);
    void setFault(Request request, standin::Fault::Kind kind, int delayMs = 0,
        const std::string& matchField = {}, const std::string& matchValue = {});
    // The accounts that acted in the requests recorded from `from` on.
    std::set<std::int64_t> accountsSince(std::size_t from) const;
    std::size_t recorded() const { return m_standIn->server().requests().size(); }

    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    Holder m_a;
    Holder m_b;
};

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

Driver tst_Sessions::driverFor(const Holder& holder)
{
    Driver driver;
    driver.email = holder.account.email;
    driver.password = holder.account.password;
    driver.group = 1;
    driver.groupText = holder.groupTexts.at(1);
    return driver;
}

void tst_Sessions::setFault(Request request, standin::Fault::Kind kind, int delayMs,
    const std::string& matchField, const std::string& matchValue)
{
    standin::Fault fault;
    fault.kind = kind;
    fault.delay = std::chrono::milliseconds(delayMs);
    fault.matchField = matchField;
    fault.matchValue = matchValue;
    m_standIn->server().setFault(pathOf(request).toStdString(), fault);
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
    QTRY_COMPARE(sentCount(*m_standIn, Request::Groups), 2);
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
    QVERIFY(sentOf(*m_standIn, Request::Activation).isEmpty());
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
    setFault(Request::Groups, standin::Fault::Delay, lateBy);
    click(&window, "buttonRefresh");
    QTRY_COMPARE(sentCount(*m_standIn, Request::Groups), 2);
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
    setFault(
        Request::Trackers, standin::Fault::Delay, lateBy, "idgroup", std::to_string(m_a.second));

    chooseGroup(&window, 1); // the slow group
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), 2);
    chooseGroup(&window, 0); // and back before its list has come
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
    doubleClick(view, view->model()->index(0, ventorix::SerialColumn));
    QTRY_VERIFY(dialog->seen);
    const auto details = sentOf(*m_standIn, Request::Details);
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
    setFault(
        Request::Trackers, standin::Fault::Delay, lateBy, "idgroup", std::to_string(m_a.second));
    chooseGroup(&window, 1);
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), 2);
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
    setFault(
        Request::Login, standin::Fault::Delay, lateBy, "email", m_a.account.email.toStdString());
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", m_a.account.email);
    typeInto(&window, "passwordLineEdit", m_a.account.password);
    click(&window, "loginButton");
    QTRY_COMPARE(sentCount(*m_standIn, Request::Login), 1);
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
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), 2);
    QCOMPARE(accountsSince(from), std::set<std::int64_t> { m_b.account.id });
    QTRY_COMPARE(shownSerials(&window), m_b.firstSerials);
    QCOMPARE(accountsSince(0).count(m_a.account.id), std::size_t(0));
}

void tst_Sessions::stalledRequestsEndAsFailed_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<bool>("silent"); // no headers either, rather than headers and no body
    QTest::newRow("login, headers then nothing") << int(Request::Login) << false;
    QTest::newRow("login, silent") << int(Request::Login) << true;
    QTest::newRow("groups, headers then nothing") << int(Request::Groups) << false;
    QTest::newRow("trackers, headers then nothing") << int(Request::Trackers) << false;
    QTest::newRow("trackers, silent") << int(Request::Trackers) << true;
    QTest::newRow("activation, headers then nothing") << int(Request::Activation) << false;
    QTest::newRow("profile, headers then nothing") << int(Request::Profile) << false;
    QTest::newRow("removal, silent") << int(Request::Removal) << true;
    QTest::newRow("details, headers then nothing") << int(Request::Details) << false;
}

// Each ends after the transfer timeout in the failure path of its request.
void tst_Sessions::stalledRequestsEndAsFailed()
{
    QFETCH(int, request);
    QFETCH(bool, silent);
    const Request r = Request(request);
    MainWindow window;
    window.show();
    auto* loginButton = widget<QPushButton>(&window, "loginButton");
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    auto* view = widget<QTreeView>(&window, "treeView");
    if (r != Request::Login) {
        QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
        QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
        QTRY_VERIFY(!progress->isVisible());
    }
    LogCapture log;
    setFault(r, silent ? standin::Fault::Delay : standin::Fault::NeverFinish, silent ? 60000 : 0);
    const int wait = transferTimeout + 5000;
    const QString reason = QStringLiteral("The transfer timed out");

    Driver driver = driverFor(m_a);
    driver.serial = r == Request::Removal ? m_a.firstSerials.last() : m_a.firstSerials.first();
    const FailureWords words = failureWords(r, driver);
    const auto box = setOffAnsweringFailure(r, &window, driver, wait);
    if (QTest::currentTestFailed())
        return;
    switch (r) {
    case Request::Login:
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->text, reason);
        QTRY_VERIFY(loginButton->isEnabled());
        QCOMPARE(loginButton->text(), QStringLiteral("Login"));
        break;
    case Request::Groups:
        QTRY_COMPARE_WITH_TIMEOUT(comboTexts(&window), QStringList(), wait);
        QCOMPARE(shownSerials(&window), m_a.firstSerials); // the table stays
        QCOMPARE(statusBarText(&window), words.failed + reason);
        break;
    case Request::Trackers:
        QVERIFY(progress->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(0)"), wait);
        QCOMPARE(shownSerials(&window), QStringList());
        QCOMPARE(view->model()->columnCount(), 5);
        QVERIFY(!progress->isVisible());
        QCOMPARE(statusBarText(&window), words.failed + reason);
        break;
    case Request::Activation:
    case Request::Profile:
    case Request::Removal: {
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Done")), wait);
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        // Sent and never answered, it may have been carried out.
        QVERIFY2(box->text.startsWith(
                     QStringLiteral("No answer came from the service (%1): ").arg(reason))
                && box->text.endsWith(QStringLiteral(
                    " may have been carried out. The table shows the service's state.")),
            qPrintable(box->text));
        QTRY_COMPARE(countText(&window), QStringLiteral("(2)")); // reloaded
        QVERIFY(!progress->isVisible());
        // The stalled request changed nothing on the service.
        const standin::Server& server = m_standIn->server();
        QCOMPARE(server.activations(m_a.firstSerials.last().toStdString()).size(), std::size_t(1));
        QCOMPARE(server.trackerProfile(m_a.firstSerials.first().toStdString()), std::string("N"));
        break;
    }
    case Request::Details:
        // No dialog opens without the details: the failure is told instead.
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->text, words.failed + reason);
        break;
    case Request::NameSave:
        QFAIL("no row stalls the name save");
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
        QCOMPARE(log.countContaining(r == Request::Removal ? answerLine : headersLine), 1);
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
    setFault(Request::Groups, standin::Fault::NeverFinish);
    for (int i = 0; i < 7; ++i)
        click(&window, "buttonRefresh");
    QTRY_COMPARE_WITH_TIMEOUT(
        log.countContaining(QStringLiteral("ms without a transfer")), 7, transferTimeout + 8000);
    QCOMPARE(comboTexts(&window), QStringList());

    // Stalled again, as many as the access manager opens connections for; the
    // user logs out and in without waiting for them.
    const int sent = sentCount(*m_standIn, Request::Groups);
    for (int i = 0; i < 7; ++i)
        click(&window, "buttonRefresh");
    QTRY_VERIFY(sentCount(*m_standIn, Request::Groups) >= sent + 6);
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
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("size");
    const qulonglong gigabyte = 1ull << 30;
    QTest::newRow("trackers, gzip bomb of 1 GiB")
        << int(Request::Trackers) << int(standin::Fault::GzipBomb) << gigabyte;
    QTest::newRow("trackers, endless body")
        << int(Request::Trackers) << int(standin::Fault::EndlessBody) << 0ull;
    QTest::newRow("trackers, one byte over the cap")
        << int(Request::Trackers) << int(standin::Fault::SizedBody) << qulonglong(replyCap + 1);
    QTest::newRow("login, gzip bomb of 1 GiB")
        << int(Request::Login) << int(standin::Fault::GzipBomb) << gigabyte;
    QTest::newRow("groups, endless body")
        << int(Request::Groups) << int(standin::Fault::EndlessBody) << 0ull;
    // Its slot opens a box over the reply that is still inside its abort().
    QTest::newRow("details, endless body")
        << int(Request::Details) << int(standin::Fault::EndlessBody) << 0ull;
}

// A reply past the cap ends as a failed request, logged by the cap and not
// by its body, and the process's memory stays within a bound.
void tst_Sessions::oversizedRepliesEndAsFailed()
{
    QFETCH(int, request);
    QFETCH(int, kind);
    QFETCH(qulonglong, size);
    const Request r = Request(request);
    MainWindow window;
    window.show();
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    if (r != Request::Login) {
        QVERIFY(logIn(window, m_a.account.email, m_a.account.password));
        QTRY_COMPARE(countText(&window), QStringLiteral("(2)"));
        QTRY_VERIFY(!progress->isVisible());
    }
    standin::Fault fault;
    fault.kind = standin::Fault::Kind(kind);
    fault.size = size;
    m_standIn->server().setFault(pathOf(r).toStdString(), fault);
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

    Driver driver = driverFor(m_a);
    driver.serial = m_a.firstSerials.first();
    // The box that tells a failed details request opens in place of the name
    // dialog.
    const auto box = setOffAnsweringFailure(r, &window, driver, wait);
    if (QTest::currentTestFailed())
        return;
    switch (r) {
    case Request::Login:
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->title, QStringLiteral("Error"));
        checkReason(box->text);
        break;
    case Request::Groups:
        QTRY_COMPARE_WITH_TIMEOUT(comboTexts(&window), QStringList(), wait);
        QVERIFY(statusBarText(&window).startsWith(
            QStringLiteral("The group list could not be loaded: ")));
        checkReason(statusBarText(&window));
        break;
    case Request::Trackers:
        QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(0)"), wait);
        QVERIFY(!progress->isVisible());
        QVERIFY(statusBarText(&window).startsWith(QStringLiteral("The trackers of ")));
        checkReason(statusBarText(&window));
        break;
    case Request::Details:
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QVERIFY(box->text.startsWith(QStringLiteral("The details of tracker ")));
        checkReason(box->text);
        break;
    case Request::Activation:
    case Request::Profile:
    case Request::Removal:
    case Request::NameSave:
        QFAIL("no row sends an oversized write's reply");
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
    if (r == Request::Login) {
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
