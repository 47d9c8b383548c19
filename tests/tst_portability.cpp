// What Qt 5 and Qt 6 do differently by default, and what the window must do
// the same with either: a redirect is the service's answer, not a new
// request; requests go over HTTP/1.1; the settings file that the Qt 5 build
// wrote keeps its user name.
#include "mainwindow.h"
#include "requestdrivers.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>

using namespace testsupport;
using ventorix::Request;

class tst_Portability : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void redirectIsTheReply_data();
    void redirectIsTheReply();
    void requestsGoOverHttp11();
    void settingsOfTheQt5BuildAreRead();

private:
    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    StandIn::Account m_account;
};

namespace {

const QString email = QStringLiteral("holder@example.org");
const QString password = QStringLiteral("Pw-portable-secret");

} // namespace

void tst_Portability::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
}

void tst_Portability::init()
{
    QFile::remove(settingsFilePath());
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    m_account = m_standIn->addAccount(email, password, QStringLiteral("Holder"));
    standin::Server& server = m_standIn->server();
    for (const char* name : { "One", "Two" }) {
        const std::int64_t group = server.addGroup(m_account.id, name);
        server.addTracker(m_account.id, group, std::string(name) == "One" ? "6100001" : "6100002",
            "Tracker", "", "205", "", "A", "N");
    }
}

void tst_Portability::cleanup()
{
    m_standIn.reset();
}

void tst_Portability::redirectIsTheReply_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");

    // Each points at an endpoint that would answer, and so show, a followed redirect.
    const QString groups = pathOf(Request::Groups);
    QTest::newRow("login, 302 to the group list") << int(Request::Login) << 302 << groups;
    QTest::newRow("group list, 301 to itself elsewhere")
        << int(Request::Groups) << 301 << groups + QStringLiteral("?moved=1");
    QTest::newRow("tracker list, 307 to the group list") << int(Request::Trackers) << 307 << groups;
}

void tst_Portability::redirectIsTheReply()
{
    QFETCH(int, request);
    QFETCH(int, status);
    QFETCH(QString, location);

    const Request r = Request(request);
    MainWindow window;
    window.show();
    if (r != Request::Login) {
        QVERIFY(logIn(window, email, password));
        QTRY_COMPARE(countText(&window), QStringLiteral("(1)"));
    }
    standin::Fault fault;
    fault.kind = standin::Fault::Redirect;
    fault.status = status;
    fault.body = location.toStdString();
    m_standIn->server().setFault(pathOf(r).toStdString(), fault);
    m_standIn->server().clearRequests();

    Driver driver;
    driver.email = email;
    driver.password = password;
    driver.group = 1;
    const auto box = setOffAnsweringFailure(r, &window, driver, 10000);
    switch (r) {
    case Request::Login:
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
        break;
    case Request::Groups:
        QTRY_COMPARE(comboTexts(&window), QStringList());
        break;
    case Request::Trackers:
        QTRY_COMPARE(countText(&window), QStringLiteral("(0)"));
        break;
    case Request::Activation:
    case Request::Profile:
    case Request::Removal:
    case Request::Details:
    case Request::NameSave:
        QFAIL("no row redirects a write or the details");
    }
    // Whatever the redirect would have brought has had time to arrive.
    QTest::qWait(300);
    std::vector<std::string> sent;
    for (const standin::RecordedRequest& r : m_standIn->server().requests())
        sent.push_back(r.method + ' ' + r.path);
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(sent.front().substr(sent.front().find(' ') + 1), pathOf(r).toStdString());
}

void tst_Portability::requestsGoOverHttp11()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, email, password));
    QTRY_COMPARE(countText(&window), QStringLiteral("(1)"));
    const std::vector<std::string> offered = m_standIn->server().offeredProtocols();
    QVERIFY2(std::find(offered.begin(), offered.end(), "h2") == offered.end(),
        "the window offered HTTP/2");
}

void tst_Portability::settingsOfTheQt5BuildAreRead()
{
    // As the Qt 5 build writes a user name outside ASCII: Latin-1 and other
    // characters as escapes. Qt 6 writes UTF-8 as it is, and reads both.
    const QString user = QStringLiteral("j\u00e9r\u00f4me.\u0142ukasz@ex\u00e4mple.org");
    {
        QFile file(settingsFilePath());
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nlastuser=j\\xe9r\\xf4me.\\x142ukasz@ex\\xe4mple.org\n");
    }
    {
        MainWindow window;
        QCOMPARE(widget<QLineEdit>(&window, "userLineEdit")->text(), user);
    }

    // The name that a login saves comes back at the next start.
    const StandIn::Account other = m_standIn->addAccount(user, password, QStringLiteral("J"));
    QVERIFY(other.id);
    m_standIn->server().addTracker(other.id, m_standIn->server().addGroup(other.id, "Mine"),
        "6100009", "Tracker", "", "205", "", "A", "N");
    {
        MainWindow window;
        window.show();
        QVERIFY(logIn(window, user, password));
    }
    MainWindow window;
    QCOMPARE(widget<QLineEdit>(&window, "userLineEdit")->text(), user);
}

QTEST_MAIN(tst_Portability)
#include "tst_portability.moc"
