// Transfers that always end, and end at once when nobody wants them any
// more: a trickling reply, headers that never end or pass their cap, a
// request waiting behind Qt's busy connections, and a burst of group changes,
// through the window against the stand-in; and the reason that a slot is
// given for each bound.
#include "mainwindow.h"
#include "requestdrivers.h"
#include "serviceclient.h"
#include "testsupport.h"

#include <QComboBox>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace testsupport;
using ventorix::headerTimeoutDivisor;
using ventorix::minimumBytesPerWindow;
using ventorix::Request;

namespace {

// As in the session tests: short enough that every bound is reached within
// the test, long enough that no loopback request of a loaded machine is
// silent for a third of it.
constexpr int transferTimeout = 3000;
constexpr int wait = 4 * transferTimeout;

standin::Fault trickle(std::size_t piece, int everyMs, const std::string& body = {})
{
    standin::Fault fault;
    fault.kind = standin::Fault::Trickle;
    fault.size = piece;
    fault.delay = std::chrono::milliseconds(everyMs);
    fault.body = body;
    return fault;
}

} // namespace

class tst_Transfers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tricklingRepliesEnd_data();
    void tricklingRepliesEnd();
    void slowButSteadyListCompletes();
    void headerFloodsEndAsFailed_data();
    void headerFloodsEndAsFailed();
    void requestQueuedBehindBusyConnectionsIsNotTimed();
    void groupBurstAbortsSupersededLists();
    void abortReasonNamesTheBound_data();
    void abortReasonNamesTheBound();

private:
    // The account's second group.
    Driver driver() const;

    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    StandIn::Account m_account;
    std::int64_t m_first = 0, m_second = 0;
    QStringList m_firstSerials, m_secondSerials;
};

void tst_Transfers::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
    setTransferTimeoutForTests(transferTimeout);
}

void tst_Transfers::init()
{
    setTransferTimeoutForTests(transferTimeout);
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    m_account = m_standIn->addAccount(
        QStringLiteral("t@example.org"), QStringLiteral("Pw-T-secret"), QStringLiteral("Holder T"));
    standin::Server& server = m_standIn->server();
    m_first = server.addGroup(m_account.id, "T One");
    m_second = server.addGroup(m_account.id, "T Two");
    m_firstSerials = QStringList { QStringLiteral("6100001"), QStringLiteral("6100002") };
    m_secondSerials = QStringList { QStringLiteral("6100011") };
    for (const QString& serial : m_firstSerials)
        server.addTracker(
            m_account.id, m_first, serial.toStdString(), "One", "", "205", "", "A", "N");
    for (const QString& serial : m_secondSerials)
        server.addTracker(
            m_account.id, m_second, serial.toStdString(), "Two", "", "205", "", "A", "N");
}

void tst_Transfers::cleanup()
{
    m_standIn.reset();
}

Driver tst_Transfers::driver() const
{
    Driver driver;
    driver.email = m_account.email;
    driver.password = m_account.password;
    driver.group = 1;
    return driver;
}

void tst_Transfers::tricklingRepliesEnd_data()
{
    QTest::addColumn<int>("request");
    // A byte at a time, each well within the timeout: without a rate the
    // login would take half a minute and the list longer.
    QTest::newRow("login") << int(Request::Login);
    QTest::newRow("trackers") << int(Request::Trackers);
}

// A body that trickles ends once a window of the timeout brings less than the
// minimum, in the request's failure path.
void tst_Transfers::tricklingRepliesEnd()
{
    QFETCH(int, request);
    const Request r = Request(request);
    MainWindow window;
    window.show();
    if (r == Request::Trackers) {
        QVERIFY(logIn(window, m_account.email, m_account.password));
        QTRY_COMPARE(shownSerials(&window), m_firstSerials);
    }
    m_standIn->server().setFault(pathOf(r).toStdString(), trickle(1, transferTimeout / 4));
    LogCapture log;

    Driver login = driver();
    const auto box = setOffAnsweringFailure(r, &window, login, wait);
    if (r == Request::Login) {
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QTRY_VERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(0)"), wait);
        QCOMPARE(shownSerials(&window), QStringList());
        QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
    }
    QCOMPARE(
        log.countContaining(QStringLiteral("below the minimum of %1:").arg(minimumBytesPerWindow)),
        1);
    QVERIFY(log.anyContains(QStringLiteral("in %1 ms").arg(transferTimeout)));
}

// Slow is not too slow: a list that takes longer than the timeout but brings
// more than the minimum in every window arrives whole.
void tst_Transfers::slowButSteadyListCompletes()
{
    const std::int64_t large = m_standIn->server().addGeneratedGroup(
        m_account.id, "T Large", 400, m_standIn->server().firstFreeSerial());
    QVERIFY(large);
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    const int index = widget<QComboBox>(&window, "groupComboBox")
                          ->findText(QStringLiteral("%1 - T Large").arg(large));
    QVERIFY(index > 0);
    // About 140 KB at 2.5 times the minimum rate: some 5 s, no window short.
    const int everyMs = 100;
    const std::size_t piece
        = std::size_t(minimumBytesPerWindow * 5 / 2 * everyMs / transferTimeout);
    standin::Fault fault = trickle(piece, everyMs);
    fault.matchField = "idgroup";
    fault.matchValue = std::to_string(large);
    m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), fault);
    LogCapture log;
    chooseGroup(&window, index);
    QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(400)"), 4 * wait);
    QVERIFY(!log.anyContains(QStringLiteral("Aborted")));
}

void tst_Transfers::headerFloodsEndAsFailed_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<QString>("logged");
    const bool qt6 = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0);
    const QString silent = QStringLiteral("Aborted after %1 ms without the reply's headers:")
                               .arg(transferTimeout / headerTimeoutDivisor);
    const QString capped
        = QStringLiteral("Aborted at the header cap of %1 bytes:").arg(ventorix::headerCap);
    // Reads and the login can be sent again: a third of the timeout until
    // their headers, sent whole or not, on Qt 5 and 6 alike.
    QTest::newRow("login, endless header line")
        << int(Request::Login) << int(standin::Fault::EndlessHeader) << 0ull << silent;
    QTest::newRow("login, 100 KB Set-Cookie")
        << int(Request::Login) << int(standin::Fault::LargeCookie) << 100000ull << capped;
    QTest::newRow("groups, 100 KB Set-Cookie")
        << int(Request::Groups) << int(standin::Fault::LargeCookie) << 100000ull << capped;
    // Qt 6 tells when a request without a body has gone out on the login's
    // kept-alive connection, Qt 5 does not: the bound is the same.
    QTest::newRow("trackers, endless header line")
        << int(Request::Trackers) << int(standin::Fault::EndlessHeader) << 0ull << silent;
    // Qt 6's own header parser takes at most 100 header lines and drops the
    // reply's headers past that before the program sees them.
    QTest::newRow("trackers, 5000 headers")
        << int(Request::Trackers) << int(standin::Fault::ManyHeaders) << 5000ull
        << (qt6 ? QString() : capped);
}

// Headers that never end hold the request for the shorter bound before the
// headers; headers past their cap, a cookie among them, end it as they come,
// and their cookies never enter the store.
void tst_Transfers::headerFloodsEndAsFailed()
{
    QFETCH(int, request);
    QFETCH(int, kind);
    QFETCH(qulonglong, size);
    QFETCH(QString, logged);
    const Request r = Request(request);
    MainWindow window;
    window.show();
    if (r != Request::Login) {
        QVERIFY(logIn(window, m_account.email, m_account.password));
        QTRY_COMPARE(shownSerials(&window), m_firstSerials);
    }
    standin::Fault fault;
    fault.kind = standin::Fault::Kind(kind);
    fault.size = size;
    m_standIn->server().setFault(pathOf(r).toStdString(), fault);
    LogCapture log;

    Driver flooded = driver();
    const auto box = setOffAnsweringFailure(r, &window, flooded, wait);
    switch (r) {
    case Request::Login:
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, wait);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QTRY_COMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
        break;
    case Request::Groups:
        QTRY_COMPARE_WITH_TIMEOUT(comboTexts(&window), QStringList(), wait);
        break;
    case Request::Trackers:
        QTRY_COMPARE_WITH_TIMEOUT(countText(&window), QStringLiteral("(0)"), wait);
        break;
    case Request::Activation:
    case Request::Profile:
    case Request::Removal:
    case Request::Details:
    case Request::NameSave:
        QFAIL("no row floods a write's or the details' headers");
    }
    if (!logged.isEmpty())
        QCOMPARE(log.countContaining(logged), 1);

    // Whatever the flood set, the next request carries none of it.
    m_standIn->server().clearFaults();
    m_standIn->server().clearRequests();
    if (r == Request::Login)
        QVERIFY(logIn(window, m_account.email, m_account.password));
    else
        click(&window, "buttonRefresh");
    QTRY_VERIFY(!sentOf(*m_standIn, Request::Groups).isEmpty());
    const standin::RecordedRequest next = sentOf(*m_standIn, Request::Groups).first();
    QVERIFY(!next.cookies.count("VXFILLER"));
    QCOMPARE(next.account, m_account.id);
}

// Qt sends a seventh request to the host only when one of its six
// connections is free, and says nothing until then; the request's clocks
// start there, so the list the user chose arrives.
void tst_Transfers::requestQueuedBehindBusyConnectionsIsNotTimed()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    QTRY_COMPARE(shownSerials(&window), m_firstSerials);
    // Six group lists that keep all connections busy for longer than the
    // timeout, each at twice the minimum rate.
    const int everyMs = 100;
    const std::size_t piece = std::size_t(minimumBytesPerWindow * 2 * everyMs / transferTimeout);
    const std::string body(piece * (transferTimeout * 3 / 2) / everyMs, 'x');
    m_standIn->server().setFault(
        pathOf(Request::Groups).toStdString(), trickle(piece, everyMs, body));
    m_standIn->server().clearRequests();
    LogCapture log;
    for (int i = 0; i < ventorix::connectionsPerHost; ++i)
        click(&window, "buttonRefresh");
    QTRY_COMPARE(sentOf(*m_standIn, Request::Groups).size(), ventorix::connectionsPerHost);

    chooseGroup(&window, 1);
    QTRY_COMPARE_WITH_TIMEOUT(shownSerials(&window), m_secondSerials, wait);
    QCOMPARE(countText(&window), QStringLiteral("(1)"));
    QVERIFY(!log.anyContains(QStringLiteral("Aborted")));
    QCOMPARE(sentOf(*m_standIn, Request::Trackers).size(), 1);
}

// Quick group changes on large groups: each list that a newer one replaces is
// aborted as the newer one is sent, so nothing of it is read, and the table
// ends up showing the last group chosen.
void tst_Transfers::groupBurstAbortsSupersededLists()
{
    setTransferTimeoutForTests(
        ventorix::defaultTransferTimeoutMs); // large lists under the sanitizers
    standin::Server& server = m_standIn->server();
    const int groups = 6;
    const int trackers = 4000;
    // A third small group, so that no generated group brings extra ones.
    QVERIFY(server.addGroup(m_account.id, "T Three"));
    std::vector<std::int64_t> ids;
    int lastFirstSerial = 0;
    for (int g = 0; g < groups; ++g) {
        lastFirstSerial = server.firstFreeSerial();
        ids.push_back(server.addGeneratedGroup(
            m_account.id, "T Large " + std::to_string(g), trackers, lastFirstSerial));
        QVERIFY(ids.back());
    }
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    const int first = combo->findText(QStringLiteral("%1 - T Large 0").arg(ids.front()));
    const int last
        = combo->findText(QStringLiteral("%1 - T Large %2").arg(ids.back()).arg(groups - 1));
    QVERIFY(first > 0 && last == first + groups - 1);
    chooseGroup(&window, first);
    QTRY_VERIFY(!sentOf(*m_standIn, Request::Trackers).isEmpty());
    LogCapture log;

    while (combo->currentIndex() < last)
        QTest::keyClick(combo, Qt::Key_Down);
    const int presses = last - first;
    const QString ignored
        = QStringLiteral("Ignored a superseded reply: \"%1\"").arg(pathOf(Request::Trackers));
    // Each press ended the list before it, there and then.
    QCOMPARE(log.countContaining(ignored), presses);

    auto* view = widget<QTreeView>(&window, "treeView");
    QTRY_VERIFY_WITH_TIMEOUT(trackerIndex(view, QString::number(lastFirstSerial)).isValid(), 60000);
    QTest::qWait(500);
    QCOMPARE(combo->currentIndex(), last);
    QVERIFY(trackerIndex(view, QString::number(lastFirstSerial)).isValid());
    QCOMPARE(countText(&window), QStringLiteral("(%1)").arg(view->model()->rowCount()));
    QVERIFY(view->model()->rowCount() >= trackers);
    QCOMPARE(log.countContaining(ignored), presses);
    const auto sent = sentOf(*m_standIn, Request::Trackers);
    QCOMPARE(QString::fromStdString(sent.last().field("idgroup")), QString::number(ids.back()));
}

void tst_Transfers::abortReasonNamesTheBound_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("trickle") << int(standin::Fault::Trickle)
                             << QStringLiteral("The transfer was too slow");
    QTest::newRow("headers then nothing")
        << int(standin::Fault::NeverFinish) << QStringLiteral("The transfer timed out");
    QTest::newRow("nothing at all")
        << int(standin::Fault::Delay) << QStringLiteral("The transfer timed out");
    QTest::newRow("body past the cap")
        << int(standin::Fault::EndlessBody) << QStringLiteral("The reply was larger than 64 MB");
    QTest::newRow("headers past the cap")
        << int(standin::Fault::ManyHeaders) << QStringLiteral("The reply's headers were too large");
    QTest::newRow("superseded") << int(standin::Fault::None) << QString();
    QTest::newRow("session ended") << int(standin::Fault::None) << QString();
    QTest::newRow("answered") << int(standin::Fault::None) << QString();
}

// A slot tells a reply that a bound ended (which the user is told, with this
// reason) from one aborted because nobody wants it any more (which tells
// nothing); both finish as aborted.
void tst_Transfers::abortReasonNamesTheBound()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const QByteArray tag = QTest::currentDataTag();
    if (QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && kind == standin::Fault::ManyHeaders)
        QSKIP("Qt 6 drops header lines past its own limit before the program sees them");
    // A superseded or ended request is one still under way, trickling.
    const bool dropped = tag == "superseded" || tag == "session ended";
    standin::Fault fault;
    fault.kind = standin::Fault::Kind(kind);
    if (fault.kind == standin::Fault::Trickle || dropped)
        fault = trickle(1, transferTimeout / 4);
    else if (fault.kind == standin::Fault::Delay)
        fault.delay = std::chrono::milliseconds(60000);
    else if (fault.kind == standin::Fault::ManyHeaders)
        fault.size = 5000;
    m_standIn->server().setFault(pathOf(Request::Groups).toStdString(), fault);

    ventorix::ServiceAccessManager manager;
    QPointer<QNetworkReply> reply = ventorix::send(&manager, Request::Groups, {});
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    if (dropped) {
        QTRY_VERIFY(!sentOf(*m_standIn, Request::Groups).isEmpty());
        if (tag == "superseded")
            manager.supersede(ventorix::send(&manager, Request::Groups, {}));
        else
            manager.endSession();
        QCOMPARE(finished.size(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(reply->error(),
        tag == "answered" ? QNetworkReply::NoError : QNetworkReply::OperationCanceledError);
    QCOMPARE(ventorix::abortReason(reply), reason);
}

QTEST_MAIN(tst_Transfers)
#include "tst_transfers.moc"
