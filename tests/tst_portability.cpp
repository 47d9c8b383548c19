// What Qt 5 and Qt 6 do differently by default, and what the window must do
// the same with either: a redirect is the service's answer, not a new
// request; requests go over HTTP/1.1; the settings file that the Qt 5 build
// wrote keeps its user name.
#include "mainwindow.h"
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

enum Request { Login, Groups, Trackers };

void tst_Portability::redirectIsTheReply_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");

    // Each points at an endpoint that would answer, and so show, a followed redirect.
    QTest::newRow("login, 302 to the group list")
        << int(Login) << 302 << QStringLiteral("/bsGetMyGroups.php");
    QTest::newRow("group list, 301 to itself elsewhere")
        << int(Groups) << 301 << QStringLiteral("/bsGetMyGroups.php?moved=1");
    QTest::newRow("tracker list, 307 to the group list")
        << int(Trackers) << 307 << QStringLiteral("/bsGetMyGroups.php");
}

void tst_Portability::redirectIsTheReply()
{
    QFETCH(int, request);
    QFETCH(int, status);
    QFETCH(QString, location);

    static const char* const paths[]
        = { "/bslogin.php", "/bsGetMyGroups.php", "/bsGetGroupTrackers.php" };
    MainWindow window;
    window.show();
    if (request != Login) {
        QVERIFY(logIn(window, email, password));
        QTRY_COMPARE(countText(&window), QStringLiteral("(1)"));
    }
    standin::Fault fault;
    fault.kind = standin::Fault::Redirect;
    fault.status = status;
    fault.body = location.toStdString();
    m_standIn->server().setFault(paths[request], fault);
    m_standIn->server().clearRequests();

    switch (request) {
    case Login: {
        const auto box = logInExpectingBox(&window, email, password);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
        break;
    }
    case Groups:
        click(&window, "buttonRefresh");
        QTRY_COMPARE(comboTexts(&window), QStringList());
        break;
    case Trackers:
        widget<QComboBox>(&window, "groupComboBox")->setCurrentIndex(1);
        QTRY_COMPARE(countText(&window), QStringLiteral("(0)"));
        break;
    }
    // Whatever the redirect would have brought has had time to arrive.
    QTest::qWait(300);
    std::vector<std::string> sent;
    for (const standin::RecordedRequest& r : m_standIn->server().requests())
        sent.push_back(r.method + ' ' + r.path);
    QCOMPARE(sent.size(), std::size_t(1));
    QCOMPARE(sent.front().substr(sent.front().find(' ') + 1), std::string(paths[request]));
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
