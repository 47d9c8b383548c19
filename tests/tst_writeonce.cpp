// Every write reaches the service once, as the user confirmed it: connections
// that reset or close before the reply, a slow answer, stalled actions,
// failures that come while a question is open, a connection that never
// answers, and a reply ended by the logout.
#include "activationfixture.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "trackerrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace testsupport;
using namespace fixture;
using ventorix::endpointOf;
using ventorix::Request;

namespace {

constexpr int transferTimeout = 3000;
enum Failure { ResetKeptAlive, ResetFresh, Closed, Slow };
const char* const failureNames[] = { "reset on a kept-alive connection",
    "reset on a new connection", "closed before the reply", "answered after 1.5 s" };

// Accepts connections and never answers, holding them open: a TLS handshake
// swallowed on the way. It can stop listening and keep what it accepted. The
// stand-in that takes its port afterwards binds with SO_REUSEPORT, which every
// socket on the port must have, the accepted ones included.
class BlackHole {
public:
    BlackHole()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listener, 8) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        notifier = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this]() {
            const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket >= 0)
                held.append(socket);
        });
    }
    ~BlackHole()
    {
        stopListening();
        for (int socket : held)
            ::close(socket);
    }
    void stopListening()
    {
        notifier.reset();
        if (listener >= 0)
            ::close(listener);
        listener = -1;
    }
    int accepted() const { return int(held.size()); }
    int port = 0;

private:
    int listener = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QList<int> held;
};

} // namespace

class tst_WriteOnce : public ClubTest {
    Q_OBJECT

public:
    tst_WriteOnce() { setTransferTimeoutForTests(transferTimeout); }

private slots:
    void everyWriteReachesTheServiceOnce_data();
    void everyWriteReachesTheServiceOnce();
    void endlessHeadersAreToldAsPossiblyDone_data();
    void endlessHeadersAreToldAsPossiblyDone();
    void stalledActionsEndWithTheTableFilled();
    void failuresWaitForTheQuestionAndComeOneBoxAtATime();
    void loginAfterAConnectionThatNeverAnswered();
    void anEndedReplyStoresNoCookie();

private:
    QNetworkAccessManager* manager(MainWindow& window)
    {
        return window.findChild<QNetworkAccessManager*>();
    }
    // Ticks `serial` and answers the action's question with Yes.
    void confirm(MainWindow& window, const QString& serial, Request action, bool extended = false)
    {
        Driver driver;
        driver.ticked = QStringList { serial };
        driver.extendedProfile = extended;
        setOff(action, &window, driver);
    }
};

void tst_WriteOnce::everyWriteReachesTheServiceOnce_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<bool>("extended"); // the profile
    QTest::addColumn<int>("failure");
    for (int r = 0; r < ventorix::requestCount; ++r) {
        if (!endpointOf(Request(r)).write)
            continue;
        for (const bool extended : { false, true }) {
            if (extended && Request(r) != Request::Profile)
                continue;
            const QString name = Request(r) != Request::Profile ? endpointOf(Request(r)).name
                : extended                                      ? QStringLiteral("extended profile")
                                                                : QStringLiteral("normal profile");
            for (int f = ResetKeptAlive; f <= Slow; ++f)
                QTest::addRow("%s, %s", qPrintable(name), failureNames[f]) << r << extended << f;
        }
    }
}

// The service acts on the request, then the connection ends before any byte
// of the reply: Qt would send the request again on a new connection. It is
// told as possibly done, and the reload shows that it was. A slow answer
// within the timeout is an answer.
void tst_WriteOnce::everyWriteReachesTheServiceOnce()
{
    QFETCH(int, request);
    QFETCH(bool, extended);
    QFETCH(int, failure);
    const Request w = Request(request);
    const Failure f = Failure(failure);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    if (f == ResetFresh)
        manager(window)->clearConnectionCache();
    LogCapture log;

    standin::Fault fault;
    fault.kind = f == Slow ? standin::Fault::Delay
        : f == Closed      ? standin::Fault::CloseBeforeReply
                           : standin::Fault::ResetBeforeReply;
    fault.delay = std::chrono::milliseconds(1500);
    setRequestFault(*m_standIn, w, fault);
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);
    const QString newName = QStringLiteral("Renamed");
    const auto sent = [&]() { return sentCount(*m_standIn, w); };

    ErrorBoxes boxes;
    Driver driver;
    // The normal profile goes to the extended tracker, the rest to others.
    driver.ticked = QStringList { w == Request::Profile && !extended ? QStringLiteral("1000002")
                                                                     : QStringLiteral("1000001") };
    driver.extendedProfile = extended;
    driver.serial = w == Request::Removal ? QStringLiteral("1000002") : QStringLiteral("1000004");
    driver.activationRow = 1;
    driver.newName = newName;
    setOff(w, &window, driver);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(sent(), 1);

    if (f == Slow) {
        if (w == Request::NameSave)
            QTRY_COMPARE(trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn)
                             .data()
                             .toString(),
                newName);
        else
            QTRY_VERIFY(sentCount(*m_standIn, Request::Trackers) > listsBefore);
        QTest::qWait(500);
        QCOMPARE(boxes.texts, QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, transferTimeout + 5000);
        const QString text = boxes.texts.first();
        QVERIFY2(text.startsWith(QStringLiteral("No answer came from the service ("))
                && text.endsWith(w == Request::NameSave
                        ? QStringLiteral(
                            " may have been saved. The table shows the service's state.")
                        : QStringLiteral(" may have been carried out. The table shows the "
                                         "service's state.")),
            qPrintable(text));
        // The reload after it shows what the service did.
        QTRY_VERIFY(sentCount(*m_standIn, Request::Trackers) > listsBefore);
    }
    QTRY_COMPARE(trackerModel(window)->rowCount(), 4);
    // Qt would have sent it again within a few tens of milliseconds.
    QTest::qWait(500);
    QCOMPARE(sent(), 1);

    const standin::Server& server = m_standIn->server();
    switch (w) {
    case Request::Activation:
        QCOMPARE(server.activations("1000001").size(), std::size_t(2));
        QTRY_COMPARE(trackerModel(window)
                         ->item(trackerIndex(view, "1000001").row(), ventorix::SerialColumn)
                         ->rowCount(),
            2);
        break;
    case Request::Profile:
        if (extended)
            QCOMPARE(server.trackerProfile("1000001"), std::string("E"));
        else
            QCOMPARE(server.trackerProfile("1000002"), std::string("N"));
        break;
    case Request::Removal:
        QCOMPARE(server.activations("1000002").size(), std::size_t(1));
        QTRY_COMPARE(trackerModel(window)
                         ->item(trackerIndex(view, "1000002").row(), ventorix::SerialColumn)
                         ->rowCount(),
            1);
        break;
    case Request::NameSave:
        QCOMPARE(server.trackerName("1000004"), newName.toStdString());
        QTRY_COMPARE(
            trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn).data().toString(),
            newName);
        break;
    case Request::Login:
    case Request::Groups:
    case Request::Trackers:
    case Request::Details:
        QFAIL("not a write");
    }
}

void tst_WriteOnce::endlessHeadersAreToldAsPossiblyDone_data()
{
    QTest::addColumn<int>("request");
    QTest::newRow("activation") << int(Request::Activation);
    QTest::newRow("removal") << int(Request::Removal);
}

// A reply whose header line never ends (Qt gathers it in memory) ends at a
// bound of the wait for the headers, and the write is told as possibly done,
// with a box and the reload; the window goes on.
void tst_WriteOnce::endlessHeadersAreToldAsPossiblyDone()
{
    QFETCH(int, request);
    const Request write = Request(request);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    standin::Fault fault;
    fault.kind = standin::Fault::EndlessHeader;
    fault.delay = std::chrono::milliseconds(4 * transferTimeout);
    setRequestFault(*m_standIn, write, fault);
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);
    LogCapture log;
    ErrorBoxes boxes;
    Driver driver;
    driver.ticked = QStringList { QStringLiteral("1000001") };
    driver.serial = QStringLiteral("1000002");
    driver.activationRow = 1;
    setOff(write, &window, driver);
    if (QTest::currentTestFailed())
        return;

    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, transferTimeout + 5000);
    const QString text = boxes.texts.first();
    QVERIFY2(text.startsWith(QStringLiteral("No answer came from the service ("))
            && text.endsWith(
                QStringLiteral(" may have been carried out. The table shows the service's state.")),
        qPrintable(text));
    QCOMPARE(log.countContaining(QStringLiteral("Aborted")), 1);
    QCOMPARE(log.countContaining(pathOf(write)), 1);
    QTRY_VERIFY(sentCount(*m_standIn, Request::Trackers) > listsBefore);
    QTRY_COMPARE(trackerModel(window)->rowCount(), 4);
    QCOMPARE(sentCount(*m_standIn, write), 1);
}

// Six activations the service never answers take every connection Qt opens
// to it. Each ends at its bound; their failures come in one box at a time,
// and the reload after them fills the table.
void tst_WriteOnce::stalledActionsEndWithTheTableFilled()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    setFault(*m_standIn, pathOf(Request::Activation), standin::Fault::Delay, 60000);
    LogCapture log;
    ErrorBoxes boxes;
    for (int i = 0; i < 6; ++i) {
        const auto question = answerNextMessageBox(QMessageBox::Yes, 10000, "Activate ?");
        if (i == 0)
            tickByMouse(trackerView(window), trackerIndex(trackerView(window), "1000001"));
        click(&window, "activateButton");
        QTRY_VERIFY(question->seen);
    }
    QTRY_COMPARE(sentCount(*m_standIn, Request::Activation), 6);
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);

    QTRY_VERIFY_WITH_TIMEOUT(
        log.countContaining(pathOf(Request::Activation)) == 6, transferTimeout + 5000);
    QTRY_VERIFY(sentCount(*m_standIn, Request::Trackers) > listsBefore);
    QTRY_COMPARE(trackerModel(window)->rowCount(), 4);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(300);
    QCOMPARE(boxes.mostOpen, 1);
    // Every failure was told: four in full and the rest counted, per box.
    int told = 0;
    for (const QString& text : boxes.texts) {
        told += text.count(QStringLiteral("may have been carried out"));
        if (text.contains(QStringLiteral(" failed as well.")))
            told += text.section(QStringLiteral(" more action"), 0, 0)
                        .section(QLatin1Char('\n'), -1)
                        .toInt();
    }
    QCOMPARE(told, 6);
    // The reload was sent and answered, not ended by a bound.
    QCOMPARE(log.countContaining(QStringLiteral("Aborted")), 6);
}

// A refused activation answers while the profile question is open: its box
// waits for the question, whose Yes then sends nothing, the reload having
// cleared the ticks it named. Two refusals close together share the box or
// come one after the other, never one over the other.
void tst_WriteOnce::failuresWaitForTheQuestionAndComeOneBoxAtATime()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    standin::Fault refusal;
    refusal.kind = standin::Fault::Trickle;
    refusal.body = R"({"rcode":2,"msg":"refused"})";
    refusal.size = 1000;
    refusal.delay = std::chrono::milliseconds(400);
    setRequestFault(*m_standIn, Request::Activation, refusal);
    ErrorBoxes boxes;

    confirm(window, QStringLiteral("1000001"), Request::Activation);
    const int listsBefore = sentCount(*m_standIn, Request::Trackers);
    auto coveredWhileOpen = std::make_shared<bool>(false);
    auto answered = std::make_shared<bool>(false);
    whenReady([&, coveredWhileOpen, answered]() {
        auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!question || question->windowTitle() != QLatin1String("Activate ?"))
            return false;
        // Open until the activation's answer and the reload behind it are in.
        if (sentCount(*m_standIn, Request::Trackers) <= listsBefore
            || trackerModel(window)->rowCount() != 4)
            return false;
        QTest::qWait(200);
        *coveredWhileOpen = QApplication::activeModalWidget() != question;
        *answered = true;
        question->button(QMessageBox::Yes)->click();
        return true;
    });
    click(&window, "extendProfile");
    QTRY_VERIFY_WITH_TIMEOUT(*answered, 10000);
    QVERIFY(!*coveredWhileOpen);
    QTRY_COMPARE(
        boxes.texts, QStringList { QStringLiteral("The activation of 1 tracker failed: refused") });
    QCOMPARE(sentCount(*m_standIn, Request::Profile), 0);
    QTRY_VERIFY(statusBarText(&window).contains(
        QStringLiteral("Nothing was sent: the table changed while the question was open")));

    // Two refusals close together.
    boxes.texts.clear();
    confirm(window, QStringLiteral("1000002"), Request::Activation);
    const auto second = answerNextMessageBox(QMessageBox::Yes, 10000, "Activate ?");
    click(&window, "activateButton");
    QTRY_VERIFY(second->seen);
    QTRY_COMPARE_WITH_TIMEOUT(
        boxes.texts.join(QLatin1Char('\n')).count(QStringLiteral("failed: refused")), 2, 10000);
    QCOMPARE(boxes.mostOpen, 1);
    QCOMPARE(sentCount(*m_standIn, Request::Activation), 3);
}

// The service's address answers nothing (a handshake lost on the way): the
// login ends at its bound. Once the service is back on the same address, the
// next login opens a new connection at once instead of waiting on the one
// that never answered.
void tst_WriteOnce::loginAfterAConnectionThatNeverAnswered()
{
    m_standIn.reset();
    BlackHole hole;
    QVERIFY(hole.port != 0);
    const int port = hole.port;
    setServiceOriginForTests(QStringLiteral("https://127.0.0.1:%1").arg(port));

    MainWindow window;
    window.show();
    LogCapture log;
    const auto failed = logInExpectingBox(
        &window, m_club.account.email, m_club.account.password, transferTimeout + 5000);
    QVERIFY(failed->seen);
    QCOMPARE(failed->text, QStringLiteral("The transfer timed out"));
    QCOMPARE(hole.accepted(), 1);

    // The link is back: the same address now answers.
    hole.stopListening();
    m_standIn = std::make_unique<StandIn>(standin::CertMode::Valid, port);
    QVERIFY(m_standIn->ok());
    m_club = seedClub(*m_standIn);
    log.clear();
    QVERIFY(logIn(window, m_club.account.email, m_club.account.password));
    QTRY_COMPARE(trackerModel(window)->rowCount(), 4);
    QCOMPARE(log.countContaining(QStringLiteral("Aborted")), 0);
    QCOMPARE(hole.accepted(), 1);
}

// A reply whose headers, with a cookie, are waiting for the window when the
// logout aborts it: the new session's store keeps none of them.
void tst_WriteOnce::anEndedReplyStoresNoCookie()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    standin::Fault held;
    held.kind = standin::Fault::NeverFinish;
    held.setCookie = "VXLEFTOVER=old; Path=/";
    setRequestFault(*m_standIn, Request::Groups, held);
    const int before = sentCount(*m_standIn, Request::Groups);
    click(&window, "buttonRefresh");
    QTRY_COMPARE(sentCount(*m_standIn, Request::Groups), before + 1);
    // The headers reach Qt's thread and wait, queued, for the window's; Qt 6
    // hands them over after the abort.
    QThread::msleep(500);
    QMetaObject::invokeMethod(widget<QAbstractButton>(&window, "loginButton"), "click");
    QTest::qWait(500);

    const QUrl url(QString::fromStdString(m_standIn->server().origin()) + pathOf(Request::Groups));
    const QList<QNetworkCookie> cookies = manager(window)->cookieJar()->cookiesForUrl(url);
    QStringList names;
    for (const QNetworkCookie& cookie : cookies)
        names.append(QString::fromLatin1(cookie.name()));
    QCOMPARE(names, QStringList());
    QCOMPARE(widget<QAbstractButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
}

QTEST_MAIN(tst_WriteOnce)
#include "tst_writeonce.moc"
