// What the client gives away, and to whom. TLS is verified on every request:
// a server without a valid certificate for its name, or without TLS at all,
// never receives the password or the session cookie. The password goes only
// into the login POST; it is in no log line and no file written during a
// session, the session cookie lives only in memory, and the settings store
// holds the last user name alone. Through the window, the stand-in service
// shows what it guarantees on its side: data that injection attempts cannot
// change, expired sessions that change nothing, and a limit on failed
// logins. (The service's own tests cover those on the wire in depth.)
#include "mainwindow.h"
#include "requestdrivers.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDateTime>
#include <QDirIterator>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTreeView>

using namespace testsupport;
using ventorix::Request;

namespace {
// What a refused handshake without a certificate problem tells.
const QString noCommonTls = QStringLiteral("The secure connection to the service could not be set "
                                           "up: it offers no TLS version or cipher that this "
                                           "system accepts");
} // namespace

namespace {

// A server on the loopback interface that speaks no TLS: it keeps every byte
// a client sends and answers with a plain HTTP reply, as a downgrade would.
class RawRecorder : public QObject {
public:
    RawRecorder()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() {
                    m_received += socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 22\r\nConnection: close\r\n\r\n"
                                  "{\"id\":1,\"rcode\":0}    ");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString origin() const
    {
        return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort());
    }
    QByteArray received() const { return m_received; }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    QByteArray m_received;
    int m_connections = 0;
};

bool containsSecret(const QByteArray& bytes, const QString& secret)
{
    return bytes.contains(secret.toUtf8()) || bytes.contains(QUrl::toPercentEncoding(secret))
        || bytes.contains(
            QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2));
}

bool requestContains(const standin::RecordedRequest& request, const QString& secret)
{
    QByteArray all = QByteArray::fromStdString(request.rawQuery + request.rawBody);
    for (const auto& header : request.headers)
        all += QByteArray::fromStdString(header.first + ": " + header.second + "\n");
    for (const auto& field : request.fields)
        all += QByteArray::fromStdString(field.first + "=" + field.second + "\n");
    return containsSecret(all, secret);
}

QString sessionToken(const QList<standin::RecordedRequest>& requests)
{
    for (const auto& request : requests) {
        const auto it = request.cookies.find(standin::sessionCookieName);
        if (it != request.cookies.end() && !it->second.empty())
            return QString::fromStdString(it->second);
    }
    return {};
}

} // namespace

class tst_Security : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unverifiedServerGetsNeitherPasswordNorCookie_data();
    void unverifiedServerGetsNeitherPasswordNorCookie();
    void windowLeavesTlsVerificationAlone();
    void passwordOnlyInTheLoginAndNowhereElse();
    void sessionLivesOnlyInMemory();
    void logoutLeavesNoTraceOfThePassword();
    void injectionThroughTheWindowChangesOnlyOwnData();
    void groupFieldInjectionChangesNothing_data();
    void groupFieldInjectionChangesNothing();
    void expiredSessionChangesNothing();
    void repeatedFailedLoginsAreLimited();

private:
    // When each file of the working folder was last changed. A time alone
    // would not do: the test's own program, which holds the test's secrets,
    // may have been linked in the same second as the test starts.
    using FileTimes = QHash<QString, QDateTime>;
    FileTimes workingFolderTimes() const;
    // Every file under the session's home and temporary folders, and every
    // file of the working folder new or changed since `before` was taken.
    QStringList writtenFiles(const FileTimes& before) const;

    QTemporaryDir m_root;
    std::unique_ptr<StandIn> m_standIn;
};

void tst_Security::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Whatever the process writes on its own (settings, caches, temporary
    // files) lands in folders of this test, where it can be searched.
    const QString root = m_root.path();
    for (const char* name : { "home", "config", "cache", "data", "tmp", "settings" })
        QVERIFY(QDir(root).mkpath(QString::fromLatin1(name)));
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    qputenv("TMPDIR", QFile::encodeName(root + "/tmp"));
    isolateSettings(root + "/settings");
}

void tst_Security::init()
{
    QSettings().clear();
    QSettings().sync();
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
}

void tst_Security::cleanup()
{
    m_standIn.reset();
}

tst_Security::FileTimes tst_Security::workingFolderTimes() const
{
    FileTimes times;
    QDirIterator here(
        QDir::currentPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (here.hasNext()) {
        const QString file = here.next();
        times.insert(file, QFileInfo(file).lastModified());
    }
    return times;
}

QStringList tst_Security::writtenFiles(const FileTimes& before) const
{
    QStringList files;
    QDirIterator all(
        m_root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (all.hasNext())
        files.append(all.next());
    const FileTimes now = workingFolderTimes();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend() || old.value() != it.value())
            files.append(it.key());
    }
    return files;
}

void tst_Security::unverifiedServerGetsNeitherPasswordNorCookie_data()
{
    QTest::addColumn<int>("server"); // a CertMode, or -1: no TLS at all
    QTest::addColumn<bool>("afterLogin"); // first logged in at the real service
    QTest::addColumn<QString>("reason"); // what the window tells
    for (bool afterLogin : { false, true }) {
        const char* when = afterLogin ? "later request" : "login";
        QTest::addRow("self-signed, %s", when)
            << int(standin::CertMode::SelfSigned) << afterLogin
            << QStringLiteral("The service's certificate is not trusted");
        QTest::addRow("expired, %s", when)
            << int(standin::CertMode::Expired) << afterLogin
            << QStringLiteral("The service's certificate has expired");
        QTest::addRow("other host name, %s", when)
            << int(standin::CertMode::WrongHost) << afterLogin
            << QStringLiteral("The service's certificate is for another host (service.invalid)");
        QTest::addRow("not valid yet, %s", when)
            << int(standin::CertMode::NotYetValid) << afterLogin
            << QStringLiteral("The service's certificate is not valid yet");
        QTest::addRow("TLS 1.0 only, %s", when)
            << int(standin::CertMode::Tls10Only) << afterLogin << noCommonTls;
        QTest::addRow("plain HTTP, %s", when) << -1 << afterLogin << noCommonTls;
    }
}

void tst_Security::unverifiedServerGetsNeitherPasswordNorCookie()
{
    QFETCH(int, server);
    QFETCH(bool, afterLogin);
    QFETCH(QString, reason);
    const QString password = QStringLiteral("Tls-Secret-91c4");
    const auto account
        = m_standIn->addAccount(QStringLiteral("tls@example.org"), password, QStringLiteral("Tls"));
    m_standIn->server().addGroup(account.id, "G");
    const QString realOrigin = serviceOriginForTests();

    // The impostor listens on the same host name, so the session cookie of
    // the real service would be sent to it by any client that let the
    // connection through.
    std::unique_ptr<StandIn> impostor;
    std::unique_ptr<RawRecorder> raw;
    if (server >= 0) {
        impostor = std::make_unique<StandIn>(standin::CertMode(server));
        QVERIFY(impostor->ok());
        impostor->addAccount(account.email, password, QStringLiteral("Impostor"));
    } else {
        raw = std::make_unique<RawRecorder>();
    }
    const QString impostorOrigin = impostor ? serviceOriginForTests() : raw->origin();
    setServiceOriginForTests(realOrigin);

    MainWindow window;
    window.show();
    QString token;
    if (afterLogin) {
        QVERIFY(logIn(window, account.email, password));
        token = sessionToken(m_standIn->requests(pathOf(Request::Groups)));
        QVERIFY(!token.isEmpty());
        setServiceOriginForTests(impostorOrigin);
        LogCapture log;
        click(&window, "buttonRefresh");
        // The reply fails and arrives as an empty body: the list is emptied,
        // and the status bar says why.
        QTRY_COMPARE(widget<QComboBox>(&window, "groupComboBox")->count(), 0);
        QVERIFY(log.contains(QStringLiteral("\"\"")));
        QCOMPARE(statusBarText(&window),
            QStringLiteral("The group list could not be loaded: ") + reason);
    } else {
        setServiceOriginForTests(impostorOrigin);
        typeInto(&window, "userLineEdit", account.email);
        typeInto(&window, "passwordLineEdit", password);
        auto box = answerNextMessageBox(QMessageBox::Ok);
        click(&window, "loginButton");
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->text, reason);
        QVERIFY(!box->text.contains(password));
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    }

    if (impostor) {
        // The handshake failed before any HTTP: nothing reached the server.
        QVERIFY(impostor->server().requests().empty());
    } else {
        // The client did connect and sent its TLS hello, and nothing else.
        QTRY_VERIFY(raw->connections() > 0);
        QTRY_VERIFY(!raw->received().isEmpty());
        QCOMPARE(raw->received().at(0), char(0x16)); // a TLS handshake record
        QVERIFY(!containsSecret(raw->received(), password));
        QVERIFY(!raw->received().contains("HTTP/"));
        QVERIFY(!raw->received().contains("bslogin"));
        QVERIFY(!raw->received().contains(standin::sessionCookieName));
        if (!token.isEmpty())
            QVERIFY(!containsSecret(raw->received(), token));
    }
    setServiceOriginForTests(realOrigin);
}

void tst_Security::windowLeavesTlsVerificationAlone()
{
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    MainWindow window;
    const QSslConfiguration after = QSslConfiguration::defaultConfiguration();
    // The window only adds its two authorities to the trusted set.
    QCOMPARE(after.peerVerifyMode(), before.peerVerifyMode());
    QVERIFY(after.peerVerifyMode() != QSslSocket::VerifyNone
        && after.peerVerifyMode() != QSslSocket::QueryPeer);
    for (const QSslCertificate& ca : before.caCertificates())
        QVERIFY(after.caCertificates().contains(ca));
    QVERIFY(after.caCertificates().size() <= before.caCertificates().size() + 2);
    QCOMPARE(after.protocol(), before.protocol());
}

void tst_Security::passwordOnlyInTheLoginAndNowhereElse()
{
    const FileTimes start = workingFolderTimes();
    const QString password = QStringLiteral("Whole-Session-Pw-e81b");
    const auto account = m_standIn->addAccount(
        QStringLiteral("session@example.org"), password, QStringLiteral("Session Holder"));
    const auto group = m_standIn->server().addGroup(account.id, "Club");
    const auto other = m_standIn->server().addGroup(account.id, "Other");
    m_standIn->server().addTracker(
        account.id, group, "5000001", "One", "C1", "205", "234150000000001", "I", "N");
    m_standIn->server().addTracker(
        account.id, group, "5000002", "Two", "C2", "312", "234150000000002", "A", "E");
    m_standIn->server().addTracker(account.id, other, "5000003", "Three", "", "7", "", "A", "N");
    m_standIn->server().addActivation(
        "5000001", "2031-02-01 00:00:00", "2031-02-08 00:00:00", false);

    LogCapture log;
    {
        MainWindow window;
        window.show();
        auto* view = widget<QTreeView>(&window, "treeView");
        auto* count = widget<QLabel>(&window, "numberTrackers");
        QVERIFY(logIn(window, account.email, password));
        QTRY_COMPARE(count->text(), QStringLiteral("(2)"));

        // Every kind of request, once.
        auto* combo = widget<QComboBox>(&window, "groupComboBox");
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QTRY_COMPARE(count->text(), QStringLiteral("(1)"));
        QTest::keyClick(combo, Qt::Key_Up);
        QTRY_COMPARE(count->text(), QStringLiteral("(2)"));
        clickButtonWithText(&window, QStringLiteral("Select All"));
        auto yes = answerNextMessageBox(QMessageBox::Yes);
        click(&window, "activateButton");
        QTRY_VERIFY(yes->seen);
        QTRY_VERIFY(log.contains(QStringLiteral("Done")));
        QTRY_COMPARE(count->text(), QStringLiteral("(2)"));
        clickButtonWithText(&window, QStringLiteral("Select All"));
        yes = answerNextMessageBox(QMessageBox::Yes);
        click(&window, "extendProfile");
        QTRY_VERIFY(yes->seen);
        QTRY_COMPARE(m_standIn->server().trackerProfile("5000001"), std::string("E"));
        QTRY_COMPARE(count->text(), QStringLiteral("(2)"));
        const QModelIndex tracker = trackerIndex(view, QStringLiteral("5000001"));
        view->expand(tracker);
        auto menu = answerNextMenu(QStringLiteral("Remove"));
        rightClick(view, view->visualRect(view->model()->index(0, 0, tracker)).center());
        QTRY_VERIFY(menu->seen);
        QTRY_COMPARE(m_standIn->requests(pathOf(Request::Removal)).size(), 1);
        QTRY_COMPARE(count->text(), QStringLiteral("(2)"));
        const QString newName = QStringLiteral("Renamed One");
        auto dialog = answerNextNameDialog(&newName, true);
        doubleClick(view, trackerIndex(view, QStringLiteral("5000001")));
        QTRY_VERIFY(dialog->seen);
        QTRY_COMPARE(m_standIn->server().trackerName("5000001"), newName.toStdString());

        click(&window, "loginButton"); // logout
        typeInto(&window, "passwordLineEdit", password + QStringLiteral("-typo"));
        auto refused = answerNextMessageBox(QMessageBox::Ok);
        click(&window, "loginButton");
        QTRY_VERIFY(refused->seen);
        QTRY_VERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
    }

    // On the wire: only the two login POSTs carry it, in the body.
    const auto requests = m_standIn->server().requests();
    QVERIFY(requests.size() >= 12);
    int logins = 0;
    for (const auto& request : requests) {
        if (request.path == pathOf(Request::Login).toStdString()) {
            ++logins;
            QCOMPARE(QString::fromStdString(request.method), QStringLiteral("POST"));
            QVERIFY(request.rawQuery.empty());
            QVERIFY(QString::fromStdString(request.field("password")).startsWith(password));
            for (const auto& header : request.headers)
                QVERIFY(!containsSecret(QByteArray::fromStdString(header.second), password));
            continue;
        }
        QVERIFY2(!requestContains(request, password), request.path.c_str());
    }
    QCOMPARE(logins, 2);
    QVERIFY(serviceOriginForTests().startsWith(QStringLiteral("https://")));

    // In no log line.
    const QStringList lines = log.lines();
    QVERIFY(lines.size() > 20);
    for (const QString& line : lines)
        QVERIFY2(!containsSecret(line.toUtf8(), password), qPrintable(line.left(200)));

    // In no file written meanwhile: settings, caches, temporary files, the
    // stand-in's database (which holds a salted hash only).
    const QStringList files = writtenFiles(start);
    QVERIFY(files.contains(settingsFilePath()));
    QVERIFY(std::any_of(files.begin(), files.end(),
        [](const QString& f) { return f.endsWith(QLatin1String("standin.sqlite")); }));
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QVERIFY2(!containsSecret(file.readAll(), password), qPrintable(path));
    }

    // The settings store: the last user name and the panels' place, nothing else.
    QCOMPARE(QSettings().allKeys(),
        (QStringList { QStringLiteral("lastuser"), QStringLiteral("windowState") }));
    QCOMPARE(QSettings().value(QStringLiteral("lastuser")).toString(), account.email);
}

void tst_Security::sessionLivesOnlyInMemory()
{
    const FileTimes start = workingFolderTimes();
    const auto account = m_standIn->addAccount(
        QStringLiteral("cookie@example.org"), QStringLiteral("Cookie-Pw"), QStringLiteral("C"));
    m_standIn->server().addGroup(account.id, "G");
    QString token;
    {
        MainWindow window;
        window.show();
        QVERIFY(logIn(window, account.email, account.password));
        token = sessionToken(m_standIn->requests(pathOf(Request::Groups)));
        QVERIFY(token.size() >= 32);
        // The access manager's own cookie store: kept in memory, not a
        // persistent subclass.
        auto* manager = window.findChild<QNetworkAccessManager*>();
        QVERIFY(manager);
        QCOMPARE(manager->cookieJar()->metaObject()->className(), "QNetworkCookieJar");
        // A logout drops the cookie from the store (and sends nothing).
        click(&window, "loginButton");
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
        QVERIFY(manager->cookieJar()->cookiesForUrl(QUrl(serviceOriginForTests())).isEmpty());
    }

    // Not written anywhere...
    for (const QString& path : writtenFiles(start)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(token.toLatin1()), qPrintable(path));
    }
    QCOMPARE(QSettings().allKeys(),
        (QStringList { QStringLiteral("lastuser"), QStringLiteral("windowState") }));

    // ...so the next window, as after a restart, is not logged in: its first
    // request carries no session and the service says so.
    m_standIn->server().clearRequests();
    MainWindow next;
    next.show();
    click(&next, "buttonRefresh");
    QTRY_COMPARE(m_standIn->requests(pathOf(Request::Groups)).size(), 1);
    const auto request = m_standIn->requests(pathOf(Request::Groups)).first();
    QVERIFY(request.cookies.empty());
    QTRY_VERIFY(!widget<QComboBox>(&next, "groupComboBox")->isEnabled()); // rcode -99: logged out
}

void tst_Security::logoutLeavesNoTraceOfThePassword()
{
    const auto account = m_standIn->addAccount(
        QStringLiteral("trace@example.org"), QStringLiteral("Trace-Pw-5d2"), QStringLiteral("T"));
    m_standIn->server().addGroup(account.id, "G");
    MainWindow window;
    window.show();
    auto* password = widget<QLineEdit>(&window, "passwordLineEdit");
    for (int round = 0; round < 2; ++round) {
        // Typed key by key, as a user types it.
        typeInto(&window, "userLineEdit", account.email);
        password->clear();
        password->setFocus();
        QTest::keyClicks(password, account.password);
        QCOMPARE(password->text(), account.password);
        QVERIFY(logIn(window, account.email, account.password));
        click(&window, "loginButton"); // logout
        QCOMPARE(password->text(), QString());
    }
    // Nothing of it is left in the field: not even in its undo history,
    // from which the text would otherwise come back (and which would grow
    // with every login).
    password->setEchoMode(QLineEdit::Normal);
    QVERIFY(!password->isUndoAvailable());
    password->undo();
    QCOMPARE(password->text(), QString());
}

void tst_Security::injectionThroughTheWindowChangesOnlyOwnData()
{
    const QString payload = QStringLiteral("x' OR '1'='1'; DROP TABLE trackers; --");
    // Someone else's data, which nothing below may touch.
    const auto bystander = m_standIn->addAccount(
        QStringLiteral("bystander@example.org"), QStringLiteral("By-Pw"), QStringLiteral("By"));
    const auto theirGroup = m_standIn->server().addGroup(bystander.id, "Theirs");
    m_standIn->server().addTracker(
        bystander.id, theirGroup, "6000009", "Their tracker", "", "7", "", "A", "N");
    m_standIn->server().addActivation(
        "6000009", "2031-03-01 00:00:00", "2031-03-02 00:00:00", false);

    // An account whose group name is a payload, so that the window sends it
    // back as the group of its detail requests.
    const auto account = m_standIn->addAccount(
        QStringLiteral("inject@example.org"), QStringLiteral("Inj-Pw"), QStringLiteral("I"));
    const auto group = m_standIn->server().addGroup(account.id, payload.toStdString());
    m_standIn->server().addTracker(account.id, group, "6000001", "Mine", "", "7", "", "A", "N");

    MainWindow window;
    window.show();
    // A payload as the e-mail address and as the password: refused.
    typeInto(&window, "userLineEdit", payload);
    typeInto(&window, "passwordLineEdit", payload);
    auto box = answerNextMessageBox(QMessageBox::Ok);
    click(&window, "loginButton");
    QTRY_VERIFY(box->seen);
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));

    QVERIFY(logIn(window, account.email, account.password));
    auto* view = widget<QTreeView>(&window, "treeView");
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(1)"));
    QCOMPARE(widget<QComboBox>(&window, "groupComboBox")->currentText(),
        QStringLiteral("%1 - %2").arg(group).arg(payload));
    // The payload as a tracker name: stored as typed, for this tracker only.
    auto dialog = answerNextNameDialog(&payload, true);
    doubleClick(view, trackerIndex(view, QStringLiteral("6000001")));
    QTRY_VERIFY(dialog->seen);
    QCOMPARE(dialog->initialName, QStringLiteral("Mine"));
    QTRY_COMPARE(m_standIn->server().trackerName("6000001"), payload.toStdString());

    QCOMPARE(m_standIn->server().trackerName("6000009"), std::string("Their tracker"));
    QCOMPARE(m_standIn->server().activations("6000009").size(), std::size_t(1));
    // The tables are all still there: the list reloads as before.
    click(&window, "buttonRefresh");
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(1)"));
    QTRY_COMPARE(trackerIndex(view, QStringLiteral("6000001"), 1).data().toString(), payload);
}

void tst_Security::groupFieldInjectionChangesNothing_data()
{
    QTest::addColumn<QString>("payload");
    QTest::newRow("quote or") << QStringLiteral("' OR '1'='1");
    QTest::newRow("numeric or") << QStringLiteral("1 OR 1=1");
    QTest::newRow("stacked drop") << QStringLiteral("1; DROP TABLE trackers; --");
    QTest::newRow("union") << QStringLiteral("0 UNION SELECT id, name, email FROM accounts");
    QTest::newRow("leading id, then a payload")
        << QStringLiteral("%1 - x'); DELETE FROM activations; --");
}

// The group fields ("idgroup", "groupId") as a hostile client would fill
// them, on the wire with a valid session: nothing is read or changed beyond
// the account's own data.
void tst_Security::groupFieldInjectionChangesNothing()
{
    QFETCH(QString, payload);
    const auto bystander = m_standIn->addAccount(
        QStringLiteral("other@example.org"), QStringLiteral("Other-Pw"), QStringLiteral("O"));
    const auto theirs = m_standIn->server().addGroup(bystander.id, "Theirs");
    m_standIn->server().addTracker(
        bystander.id, theirs, "6100009", "Theirs", "", "7", "", "A", "N");
    m_standIn->server().addActivation(
        "6100009", "2031-03-01 00:00:00", "2031-03-02 00:00:00", false);
    const auto account = m_standIn->addAccount(
        QStringLiteral("wire@example.org"), QStringLiteral("Wire-Pw"), QStringLiteral("W"));
    const auto group = m_standIn->server().addGroup(account.id, "Mine");
    m_standIn->server().addTracker(account.id, group, "6100001", "Mine", "", "7", "", "A", "N");
    const QString value = payload.contains(QLatin1String("%1")) ? payload.arg(group) : payload;

    QNetworkAccessManager client;
    const auto send
        = [&](const QString& path, const QList<QPair<QString, QString>>& fields, bool post) {
              QByteArray form;
              for (const auto& field : fields)
                  form += (form.isEmpty() ? "" : "&") + field.first.toUtf8() + '='
                      + QUrl::toPercentEncoding(field.second);
              QUrl url(serviceOriginForTests() + path);
              QNetworkReply* reply;
              if (post) {
                  QNetworkRequest request(url);
                  request.setHeader(
                      QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
                  reply = client.post(request, form);
              } else {
                  url.setQuery(QString::fromLatin1(form), QUrl::StrictMode);
                  reply = client.get(QNetworkRequest(url));
              }
              QSignalSpy done(reply, &QNetworkReply::finished);
              if (!reply->isFinished())
                  done.wait(10000);
              const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
              reply->deleteLater();
              return object;
          };
    QVERIFY(send(pathOf(Request::Login),
                { { QStringLiteral("email"), account.email },
                    { QStringLiteral("password"), account.password } },
                true)
                .value(QStringLiteral("id"))
                .toInt()
        > 0);

    const QJsonObject trackers
        = send(pathOf(Request::Trackers), { { QStringLiteral("idgroup"), value } }, false);
    for (const QJsonValue& tracker : trackers.value(QStringLiteral("trackers")).toArray())
        QCOMPARE(tracker.toObject().value(QStringLiteral("deviceSn")).toString(),
            QStringLiteral("6100001"));
    for (const char* serial : { "6100001", "6100009" }) {
        const QJsonObject info = send(pathOf(Request::Details),
            { { QStringLiteral("fx"), QStringLiteral("getInfo") },
                { QStringLiteral("groupId"), value },
                { QStringLiteral("SN"), QString::fromLatin1(serial) } },
            false);
        QVERIFY(info.value(QStringLiteral("name")).toString() != QStringLiteral("Theirs"));
        send(pathOf(Request::Details),
            { { QStringLiteral("fx"), QStringLiteral("saveInfo") },
                { QStringLiteral("groupId"), value },
                { QStringLiteral("SN"), info.value(QStringLiteral("SN")).toString() },
                { QStringLiteral("name"), QStringLiteral("Injected") } },
            false);
    }
    QCOMPARE(m_standIn->server().trackerName("6100009"), std::string("Theirs"));
    QCOMPARE(m_standIn->server().activations("6100009").size(), std::size_t(1));
    // Only a group text that names the account's own group reaches its own tracker.
    QCOMPARE(m_standIn->server().trackerName("6100001"),
        std::string(payload.contains(QLatin1String("%1")) ? "Injected" : "Mine"));
}

void tst_Security::expiredSessionChangesNothing()
{
    const auto account = m_standIn->addAccount(
        QStringLiteral("expiry@example.org"), QStringLiteral("Exp-Pw"), QStringLiteral("E"));
    const auto group = m_standIn->server().addGroup(account.id, "G");
    m_standIn->server().addTracker(account.id, group, "7000001", "Seven", "", "7", "", "A", "N");
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, account.email, account.password));
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(1)"));

    m_standIn->server().expireSessions();
    clickButtonWithText(&window, QStringLiteral("Select All"));
    auto yes = answerNextMessageBox(QMessageBox::Yes);
    click(&window, "activateButton");
    QTRY_VERIFY(yes->seen);
    // The activation is refused, and the user told so; its reload says "no
    // login" and the window logs out, saying why.
    auto refused = answerNextMessageBox(QMessageBox::Ok);
    QTRY_VERIFY(refused->seen);
    QCOMPARE(refused->text, QStringLiteral("The activation of 1 tracker failed: Not logged in."));
    QTRY_COMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    QVERIFY(m_standIn->server().activations("7000001").empty());
    QVERIFY(!widget<QTreeView>(&window, "treeView")->isEnabled());
    QTRY_COMPARE(statusBarText(&window), QStringLiteral("The session has ended: log in again"));
}

void tst_Security::repeatedFailedLoginsAreLimited()
{
    const auto account = m_standIn->addAccount(
        QStringLiteral("guess@example.org"), QStringLiteral("Right-Pw"), QStringLiteral("G"));
    m_standIn->server().addGroup(account.id, "G");
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", account.email);
    QString last;
    for (int attempt = 0; attempt < 5; ++attempt) {
        typeInto(&window, "passwordLineEdit", QStringLiteral("guess-%1").arg(attempt));
        auto box = answerNextMessageBox(QMessageBox::Ok);
        click(&window, "loginButton");
        QTRY_VERIFY(box->seen);
        QTRY_VERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
        QCOMPARE(box->text, QStringLiteral("Wrong e-mail or password."));
    }
    // Locked for a while: now even the right password is turned away, and
    // the user is told why.
    typeInto(&window, "passwordLineEdit", account.password);
    auto box = answerNextMessageBox(QMessageBox::Ok);
    click(&window, "loginButton");
    QTRY_VERIFY(box->seen);
    QVERIFY2(box->text.contains(QStringLiteral("Too many failed logins")), qPrintable(box->text));
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
}

QTEST_MAIN(tst_Security)
#include "tst_security.moc"
