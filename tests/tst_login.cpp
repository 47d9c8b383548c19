// Logging in and out through the window against the stand-in service: the two
// states, refusals and failed requests, the remembered user name, the request
// encoding, TLS verification and where the password may appear.
#include "mainwindow.h"
#include "requestdrivers.h"
#include "testsupport.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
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

class tst_Login : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedLoginSwitchesToLoggedIn();
    void returnInPasswordFieldLogsIn();
    void refusedLoginShowsServiceMessage();
    // Qt Test pairs a slot with the one of the same name plus _data: that one fills the table,
    // then the test runs once per row.
    void failedRequestShowsItsReason_data();
    void failedRequestShowsItsReason();
    void unverifiedServerNeverGetsThePassword_data();
    void unverifiedServerNeverGetsThePassword();
    void logoutIsLocalAndClearsTheData();
    void lastUserIsTheFieldTextWhenTheReplyArrives();
    void passwordsOfAnyCharactersLogIn_data();
    void passwordsOfAnyCharactersLogIn();
    void passwordAppearsNowhereAfterASession();

private:
    // Lives as long as the test object, so the folder outlasts every window and is removed at the
    // very end.
    QTemporaryDir m_settings;
    // Replaced for each run, so recorded requests and injected faults never carry over to the next
    // one.
    std::unique_ptr<StandIn> m_standIn;
    StandIn::Account m_account;
};

void tst_Login::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none of them runs without a
    // settings folder of its own.
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
}

void tst_Login::init()
{
    // The folder is shared by all tests; without this, a user name remembered by one test would
    // show up in the next one, and the checks for an empty field or a missing "lastuser" would
    // fail.
    QSettings().clear();
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    m_account = m_standIn->addAccount(QStringLiteral("holder@example.org"),
        QStringLiteral("s3cret-Pass"), QStringLiteral("Ada Holder"));
    // The group comes first because its id is needed to place the tracker. This single tracker is
    // the "(1)" that the accepted login test waits for.
    const auto group = m_standIn->server().addGroup(m_account.id, "Club");
    m_standIn->server().addTracker(
        m_account.id, group, "1000001", "Falcon", "C1", "205", "234150000000001", "A", "N");
}

void tst_Login::cleanup()
{
    // Also correct when a test has already reset the pointer itself, as the certificate test does:
    // resetting an empty unique_ptr does nothing.
    m_standIn.reset();
}

void tst_Login::acceptedLoginSwitchesToLoggedIn()
{
    LogCapture log;
    MainWindow window;
    window.show();
    auto* button = widget<QPushButton>(&window, "loginButton");
    QCOMPARE(button->text(), QStringLiteral("Login"));

    typeInto(&window, "userLineEdit", m_account.email);
    typeInto(&window, "passwordLineEdit", m_account.password);
    click(&window, "loginButton");
    // Tested right after the click, before any wait: the button must be off while the request is
    // running, so that a second click cannot send a second login.
    QVERIFY(!button->isEnabled()); // pending
    // The user name stays editable while the request is pending, which
    // lastUserIsTheFieldTextWhenTheReplyArrives depends on.
    QVERIFY(widget<QLineEdit>(&window, "userLineEdit")->isEnabled());

    // Spins the event loop until the reply has been handled; the enabled states below are read
    // only after that.
    QTRY_COMPARE(button->text(), QStringLiteral("Logout"));
    QVERIFY(button->isEnabled());
    QVERIFY(!widget<QLineEdit>(&window, "userLineEdit")->isEnabled());
    QVERIFY(!widget<QLineEdit>(&window, "passwordLineEdit")->isEnabled());
    QVERIFY(widget<QComboBox>(&window, "groupComboBox")->isEnabled());
    QVERIFY(widget<QCalendarWidget>(&window, "calendarWidget")->isEnabled());
    QVERIFY(widget<QTreeView>(&window, "treeView")->isEnabled());
    QCOMPARE(QSettings().value(QStringLiteral("lastuser")).toString(), m_account.email);
    QVERIFY(log.contains(QStringLiteral("\"Ada Holder\"")));

    // The login request: a form POST of email then password, nothing in the URL.
    const auto logins = m_standIn->requests(pathOf(Request::Login));
    // The count is checked before first() is called, since first() on an empty list is invalid. It
    // also proves that one click sends one request.
    QCOMPARE(logins.size(), 1);
    const auto& login = logins.first();
    QCOMPARE(QString::fromStdString(login.method), QStringLiteral("POST"));
    QCOMPARE(QString::fromStdString(login.header("Content-Type")),
        QStringLiteral("application/x-www-form-urlencoded"));
    QVERIFY(login.rawQuery.empty());
    // Fields are kept in the order of the body, so positions 0 and 1 below check the order as well
    // as the names.
    QCOMPARE(login.fields.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(login.fields.at(0).first), QStringLiteral("email"));
    QCOMPARE(QString::fromStdString(login.fields.at(1).first), QStringLiteral("password"));

    // Then the groups, with the login's cookie and the form header on a GET.
    QTRY_COMPARE(m_standIn->requests(pathOf(Request::Groups)).size(), 1);
    const auto groups = m_standIn->requests(pathOf(Request::Groups)).first();
    QCOMPARE(QString::fromStdString(groups.method), QStringLiteral("GET"));
    QVERIFY(!groups.cookies.empty());
    QCOMPARE(QString::fromStdString(groups.header("Content-Type")),
        QStringLiteral("application/x-www-form-urlencoded"));
    QTRY_COMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QStringLiteral("(1)"));
}

void tst_Login::returnInPasswordFieldLogsIn()
{
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", m_account.email);
    // Return in the user name field must not submit. The password is still empty here, so a login
    // sent now would also be a pointless one.
    QTest::keyClick(widget<QLineEdit>(&window, "userLineEdit"), Qt::Key_Return);
    // An absence cannot be polled for, so the event loop gets a fixed 200 ms in which a wrongly
    // sent request could arrive.
    QTest::qWait(200);
    QVERIFY(m_standIn->requests(pathOf(Request::Login)).isEmpty());

    typeInto(&window, "passwordLineEdit", m_account.password);
    QTest::keyClick(widget<QLineEdit>(&window, "passwordLineEdit"), Qt::Key_Return);
    QTRY_COMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Logout"));
    QCOMPARE(m_standIn->requests(pathOf(Request::Login)).size(), 1);
}

void tst_Login::refusedLoginShowsServiceMessage()
{
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", m_account.email);
    typeInto(&window, "passwordLineEdit", QStringLiteral("wrong"));
    // Set up before the click, so that the answer is ready when the box opens; the test reads what
    // the box contained from the returned object.
    auto box = answerNextMessageBox(QMessageBox::Ok);
    click(&window, "loginButton");
    QTRY_VERIFY(box->seen);
    QCOMPARE(box->title, QStringLiteral("Error"));
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(box->text, QStringLiteral("Wrong e-mail or password."));

    auto* button = widget<QPushButton>(&window, "loginButton");
    // The button is polled because it may be enabled again only after the box has been closed.
    QTRY_VERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Login"));
    QCOMPARE(widget<QLineEdit>(&window, "userLineEdit")->text(), m_account.email);
    QCOMPARE(widget<QLineEdit>(&window, "passwordLineEdit")->text(), QStringLiteral("wrong"));
    // Only an accepted login stores the name. The check means something because init cleared the
    // settings.
    QVERIFY(!QSettings().contains(QStringLiteral("lastuser")));

    // The same name can log in at once with the right password.
    typeInto(&window, "passwordLineEdit", m_account.password);
    // The typed password has to replace the refused one still in the field, otherwise this login
    // would be refused too.
    click(&window, "loginButton");
    QTRY_COMPARE(button->text(), QStringLiteral("Logout"));
}

void tst_Login::failedRequestShowsItsReason_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("text");
    QTest::newRow("http error page")
        << int(standin::Fault::HttpError)
        << QStringLiteral("The service answered 500 Internal Server Error");
    QTest::newRow("empty body") << int(standin::Fault::EmptyBody)
                                << QStringLiteral("The service's answer could not be read");
    QTest::newRow("dropped connection")
        << int(standin::Fault::DropConnection) << QStringLiteral("Connection closed");
    // A well-formed reply whose "id" is the string "5": a refusal without a "msg".
    QTest::newRow("id as a string") << -1 << QString();
    // Nothing listens on the port any more, so the connection itself is refused and no HTTP takes
    // place.
    QTest::newRow("service down") << -2 << QStringLiteral("Connection refused");
}

void tst_Login::failedRequestShowsItsReason()
{
    QFETCH(int, fault);
    QFETCH(QString, text);
    // The faults are set before the window exists and apply to the login path alone. The test
    // needs the fault kinds to be non-negative, or they would be taken for the special cases.
    if (fault >= 0) {
        standin::Fault f;
        f.kind = standin::Fault::Kind(fault);
        m_standIn->server().setFault(pathOf(Request::Login).toStdString(), f);
    } else if (fault == -1) {
        standin::Fault f;
        f.kind = standin::Fault::CustomBody;
        // Valid JSON, but the id is a string, not a number. The window must treat that as a
        // refusal, and with no "msg" to show, the box text is expected to be empty.
        f.body = R"({"id":"5","name":"X"})";
        m_standIn->server().setFault(pathOf(Request::Login).toStdString(), f);
    } else {
        m_standIn->server().stop();
    }

    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", m_account.email);
    typeInto(&window, "passwordLineEdit", m_account.password);
    auto box = answerNextMessageBox(QMessageBox::Ok);
    click(&window, "loginButton");
    QTRY_VERIFY(box->seen);
    QCOMPARE(box->title, QStringLiteral("Error"));
    // For the "id as a string" row this compares with a null QString, which Qt treats as equal to
    // an empty one.
    QCOMPARE(box->text, text);
    // Whatever went wrong, the window must return to the logged-out state with its fields usable,
    // so that the user can try again.
    QTRY_VERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    QVERIFY(widget<QLineEdit>(&window, "passwordLineEdit")->isEnabled());
}

void tst_Login::unverifiedServerNeverGetsThePassword_data()
{
    // Each row pairs a way of failing the handshake with the full text of the box. The last row
    // has no certificate problem to name, so it expects the general text about TLS versions and
    // ciphers.
    QTest::addColumn<int>("certMode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("self-signed") << int(standin::CertMode::SelfSigned)
                                 << QStringLiteral("The service's certificate is not trusted");
    QTest::newRow("expired") << int(standin::CertMode::Expired)
                             << QStringLiteral("The service's certificate has expired");
    QTest::newRow("other host name")
        << int(standin::CertMode::WrongHost)
        << QStringLiteral("The service's certificate is for another host (service.invalid)");
    QTest::newRow("not valid yet") << int(standin::CertMode::NotYetValid)
                                   << QStringLiteral("The service's certificate is not valid yet");
    QTest::newRow("TLS 1.0 only") << int(standin::CertMode::Tls10Only) << noCommonTls;
}

void tst_Login::unverifiedServerNeverGetsThePassword()
{
    QFETCH(int, certMode);
    QFETCH(QString, reason);
    m_standIn.reset();
    // Declared before the window and so destroyed after it: the server outlives any connection the
    // window still holds.
    StandIn untrusted { standin::CertMode(certMode) };
    QVERIFY(untrusted.ok());
    // The account exists with exactly the credentials typed below, so a failed login can only come
    // from the connection, not from a wrong password.
    untrusted.addAccount(QStringLiteral("holder@example.org"), QStringLiteral("s3cret-Pass"),
        QStringLiteral("Ada Holder"));

    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", QStringLiteral("holder@example.org"));
    typeInto(&window, "passwordLineEdit", QStringLiteral("s3cret-Pass"));
    auto box = answerNextMessageBox(QMessageBox::Ok);
    click(&window, "loginButton");
    QTRY_VERIFY(box->seen);
    // The cause, as Qt names it, and no more than that.
    QCOMPARE(box->text, reason);
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    // The handshake failed before any HTTP: the server never saw a request.
    QVERIFY(untrusted.requests(pathOf(Request::Login)).isEmpty());
}

void tst_Login::logoutIsLocalAndClearsTheData()
{
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, m_account.email, m_account.password));
    auto* balance = widget<QLabel>(&window, "accountBalance");
    // The balance must be on display before logout, or the later check that it is kept would prove
    // nothing.
    QTRY_COMPARE(balance->text(), QStringLiteral("25.40"));
    // Counting restarts here: the request checks below see only what happens from the logout on.
    m_standIn->server().clearRequests();

    click(&window, "loginButton");
    auto* view = widget<QTreeView>(&window, "treeView");
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    // Compared without polling: logout waits for no reply, so the whole logged-out state must be
    // in place as soon as the click returns.
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    QVERIFY(widget<QPushButton>(&window, "loginButton")->isEnabled());
    QCOMPARE(widget<QLineEdit>(&window, "passwordLineEdit")->text(), QString());
    QCOMPARE(widget<QLineEdit>(&window, "userLineEdit")->text(), m_account.email);
    QVERIFY(widget<QLineEdit>(&window, "userLineEdit")->isEnabled());
    QCOMPARE(combo->count(), 0);
    QVERIFY(!combo->isEnabled());
    QVERIFY(!view->isEnabled());
    QVERIFY(!widget<QCalendarWidget>(&window, "calendarWidget")->isEnabled());
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(view->model()->columnCount(), 0);
    QCOMPARE(widget<QLabel>(&window, "numberTrackers")->text(), QString());
    QCOMPARE(balance->text(), QStringLiteral("25.40")); // kept
    QTest::qWait(100);
    QVERIFY(m_standIn->server().requests().empty());

    // Logging in again sends a new login and asks for the groups again.
    QVERIFY(logIn(window, m_account.email, m_account.password));
    // One, not two, because the first login was removed by clearRequests. The groups count below
    // is not polled either, so logIn must not return before that request has arrived.
    QCOMPARE(m_standIn->requests(pathOf(Request::Login)).size(), 1);
    QCOMPARE(m_standIn->requests(pathOf(Request::Groups)).size(), 1);
}

void tst_Login::lastUserIsTheFieldTextWhenTheReplyArrives()
{
    {
        // With cleared settings a new window starts with an empty user name, so the name found at
        // the end must come from the login in between.
        MainWindow first;
        QCOMPARE(widget<QLineEdit>(&first, "userLineEdit")->text(), QString());
    }
    standin::Fault slow;
    slow.kind = standin::Fault::Delay;
    // Holds the reply back for 400 ms, long enough to edit the field between the click and the
    // answer.
    slow.delay = std::chrono::milliseconds(400);
    m_standIn->server().setFault(pathOf(Request::Login).toStdString(), slow);
    {
        MainWindow window;
        window.show();
        typeInto(&window, "userLineEdit", m_account.email);
        typeInto(&window, "passwordLineEdit", m_account.password);
        click(&window, "loginButton");
        // Edited while the request is pending.
        widget<QLineEdit>(&window, "userLineEdit")->insert(QStringLiteral(" (edited)"));
        QTRY_COMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Logout"));
    }
    // The request carried the unedited name, which is why it was accepted; the stored value is the
    // field's text at the time of the reply, with the suffix.
    const QString stored = m_account.email + QStringLiteral(" (edited)");
    QCOMPARE(QSettings().value(QStringLiteral("lastuser")).toString(), stored);
    // Never shown: the remembered name is filled in during construction.
    MainWindow next;
    QCOMPARE(widget<QLineEdit>(&next, "userLineEdit")->text(), stored);
}

void tst_Login::passwordsOfAnyCharactersLogIn_data()
{
    // Each row breaks if the form body is not fully percent-encoded. A raw "+" decodes to a blank,
    // "%41" to "A", and "a&b=c#d;e" would end the password after "a" and start another field named
    // "b". The blanks row also fails if the input is trimmed, and the last one needs UTF-8.
    QTest::addColumn<QString>("password");
    QTest::newRow("plus") << QStringLiteral("pass+word");
    QTest::newRow("percent hex") << QStringLiteral("%41%2B%");
    QTest::newRow("delimiters") << QStringLiteral("a&b=c#d;e");
    QTest::newRow("blanks") << QStringLiteral(" two words ");
    QTest::newRow("non-ascii") << QStringLiteral("Pässwörd-€-日本");
}

void tst_Login::passwordsOfAnyCharactersLogIn()
{
    QFETCH(QString, password);
    // The user name carries the same traps: sent raw, its "+" would arrive as a blank and its
    // "%41" as "A".
    const QString email = QStringLiteral("odd+mail%41@example.org");
    const auto account = m_standIn->addAccount(email, password, QStringLiteral("Odd"));
    m_standIn->server().addGroup(account.id, "Only");
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", email);
    typeInto(&window, "passwordLineEdit", password);
    click(&window, "loginButton");
    QTRY_COMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Logout"));
    // The Logout text has been seen by now, so at least one login is recorded and first() is
    // valid.
    const auto login = m_standIn->requests(pathOf(Request::Login)).first();
    QCOMPARE(QString::fromStdString(login.field("email")), email);
    // Compares the decoded value the server received, so any encoding that decodes to the same
    // text passes.
    QCOMPARE(QString::fromStdString(login.field("password")), password);
}

void tst_Login::passwordAppearsNowhereAfterASession()
{
    // A distinctive text that nothing else would contain. The searches below look for its
    // beginning, which also catches the refused variant with its added ending.
    const QString password = QStringLiteral("Unique-Pw-7f3a9c");
    const auto account = m_standIn->addAccount(
        QStringLiteral("second@example.org"), password, QStringLiteral("Second"));
    const auto group = m_standIn->server().addGroup(account.id, "G");
    m_standIn->server().addTracker(account.id, group, "2000001", "T", "", "7", "", "", "E");
    // Created before the window and read after the window is gone, so messages from its
    // construction and destruction are covered too.
    LogCapture log;
    {
        MainWindow window;
        window.show();
        QVERIFY(logIn(window, account.email, password));
        // Logout empties the password field but keeps the user name, so the refused attempt below
        // needs only a password typed.
        click(&window, "loginButton"); // logout
        // And a refused attempt with a password of its own.
        typeInto(&window, "passwordLineEdit", password + QStringLiteral("-wrong"));
        auto box = answerNextMessageBox(QMessageBox::Ok);
        click(&window, "loginButton");
        QTRY_VERIFY(box->seen);
    }
    const QStringList lines = log.lines();
    // Without any captured line the loop below would pass without having checked anything.
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QStringLiteral("Unique-Pw")), qPrintable(line));

    // Settings hold the user name and the panels' place, nothing else; no
    // file written anywhere in the settings folder (the data folder, with
    // the record of actions, among them) carries the password.
    QCOMPARE(QSettings().allKeys(),
        (QStringList { QStringLiteral("lastuser"), QStringLiteral("windowState") }));
    // Hidden files and subfolders are included, since a leak could sit at any depth. The window
    // has been destroyed by now, so whatever it writes on closing is searched as well.
    QDirIterator it(m_settings.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be read fails the test instead of being passed over unchecked.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains("Unique-Pw"), qPrintable(file.fileName()));
        // Looks for the form-encoded spelling too, as a stored request body would contain it.
        QVERIFY2(!content.contains(QUrl::toPercentEncoding(password)), qPrintable(file.fileName()));
        ++files;
    }
    QVERIFY(files > 0); // the settings file was written there
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(tst_Login)
#include "tst_login.moc"
