// Every request of the window against every way a service can fail: refused
// connections, failed TLS, error pages, empty, cut, huge, deeply nested and
// truncated bodies, and replies that never finish. For each: nothing
// crashes, the window keeps answering the user, each reply that finishes
// reaches its slot, and the window ends in the state its rules give for such
// a reply.
#include "endpoints.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "testsupport.h"
#include "trackerrows.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, Clang through __has_feature. The second
// test is nested because a preprocessor without __has_feature could not parse the call in a
// combined condition.
#define VENTORIX_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VENTORIX_LSAN 1
#endif
#endif
#ifdef VENTORIX_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace testsupport;
using ventorix::endpointOf;
using ventorix::Request;

namespace {

// Indexes faultNames, and the data function loops from Refused to Hang, so a new fault belongs
// between these two and needs its name at the same position.
enum Fault { Refused, Tls, ErrorPage, Empty, Dropped, Huge, Deep, Truncated, Hang };
const char* const faultNames[]
    = { "connection refused", "TLS failure", "HTTP 500 page", "empty body", "dropped mid-body",
          "20 MB body", "nested 10000 deep", "truncated JSON", "never finishes" };

// What the window is expected to have made of the reply.
enum class Outcome {
    Failed, // no usable JSON: every key reads as absent
    Read, // a well-formed reply, however large: its keys are acted on
    Pending, // no reply yet
};

// Huge is the one fault whose body still parses. Deep is valid JSON too, but Qt's parser refuses
// nesting of that depth, so it falls under the default with the broken bodies.
Outcome outcomeOf(Fault fault)
{
    switch (fault) {
    case Huge:
        return Outcome::Read;
    case Hang:
        return Outcome::Pending;
    default:
        return Outcome::Failed;
    }
}

// Whether the window counts the exchange as failed and tells the user: every
// fault that leaves no usable reply, but for the requests whose reply is only
// logged, where a 2xx answer that is not JSON is no failure.
bool toldAsFailure(Request request, Fault fault)
{
    if (outcomeOf(fault) != Outcome::Failed)
        return false;
    const bool bodyRead = endpointOf(request).reply == ventorix::ReplyBody::Object;
    return bodyRead || !(fault == Empty || fault == Deep || fault == Truncated);
}

// Whether the failure is told as a write that may have been carried out: it
// was sent, and the service's answer was cut short. A write refused before it
// was sent (the connection, TLS) or answered with an error is told as failed.
bool toldAsUncertain(Request request, Fault fault)
{
    // A 500 page is not the service's own refusal either.
    return endpointOf(request).write && (fault == Dropped || fault == ErrorPage);
}

// How long a row looks out for a box that must not come.
constexpr int noBoxWait = 1000;

// A told reason is a whole sentence after the action it names.
bool hasReason(const QString& text)
{
    return !text.isEmpty() && !text.endsWith(QLatin1String(": "));
}

// Faults that make the origin itself unusable (rather than one path's reply):
// the reload that follows an activation fails as well.
bool originFault(Fault fault)
{
    return fault == Refused || fault == Tls;
}

// A port on the loopback interface on which nothing listens.
quint16 closedPort()
{
    // Listening on port 0 lets the system choose a free port. The number has to be read before
    // close(), as a server that does not listen reports 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray padding()
{
    // 20 * 1024 * 1024 = 20971520 bytes. The letter needs no escaping, so the block can stand
    // inside a JSON string as it is.
    return QByteArray(20 * 1024 * 1024, 'x');
}

// The account a row works on.
struct Row {
    StandIn::Account account;
    std::int64_t firstGroup = 0;
    std::int64_t secondGroup = 0;
    QString firstGroupText;
    QStringList serials; // of the first group; serials[0] has a pending activation
    QString secondSerial; // the second group's one tracker
};

// One row of the matrix: the window, the row's account, the fault, and what
// the user's action left to look at. Each request's own steps are members,
// gathered by request in `steps` below.
class Exchange {
public:
    Exchange(StandIn& service, StandIn& untrusted, const QString& refusedOrigin, Request request,
        Fault fault, const Row& row);

    // Shared by every request.
    void setUp();
    void checkResponsive();
    void checkRecovers();

    // The user sets the request off, the fault in place.
    void trigger();

    // Each request's own checks, gathered by request in stepsOf() below.
    void loginPending();
    void loginAnswered();
    void anotherLogin();

    void groupsPending();
    void groupsAnswered();

    void trackersPending();
    void trackersAnswered();
    void groupListStillLoads();

    void uploadPending();
    void removalPending();
    void actionAnswered();

    void detailsPending();
    void detailsAnswered();

    void saveNamePending();
    void saveNameAnswered();

    void otherGroupStillLoads();

    const Request request;
    const Fault fault;
    const Outcome outcome;

private:
    void applyFault();
    void armWatchers();
    ReplyValues replyValues() const
    {
        return { m_row.firstGroup, m_row.secondGroup, m_row.secondSerial };
    }
    void actionPending(bool progressShown);
    void checkWriteFailureTold(
        const QString& uncertainEnd, const std::function<bool(const QString&)>& failed);

    StandIn& m_service;
    StandIn& m_untrusted;
    const QString m_refusedOrigin;
    const Row m_row;
    Driver m_driver;
    // Where no box belongs, its watcher gives up soon, so that it cannot
    // answer a box of the next row.
    const int m_errorBoxWait;
    // A 20 MB reply takes its time under the sanitizers.
    const int m_replyWait;

    MainWindow m_window;
    QTreeView* m_view = nullptr;
    QComboBox* m_combo = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_balance = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_loginButton = nullptr;
    std::optional<LogCapture> m_log;

    std::shared_ptr<MessageBoxSeen> m_box;
    std::shared_ptr<MenuSeen> m_menu;
    std::shared_ptr<DialogSeen> m_dialog;
    std::shared_ptr<MessageBoxSeen> m_errorBox; // the box that tells a failed action
    int m_linesAtSave = -1;
};

// What a row of each request checks: what the window shows while no reply
// has come, what it shows once the reply is in, and which other request must
// still come back while it hangs.
struct Steps {
    void (Exchange::*pending)();
    void (Exchange::*answered)();
    void (Exchange::*otherRequest)();
};

Steps stepsOf(Request request)
{
    switch (request) {
    case Request::Login:
        return { &Exchange::loginPending, &Exchange::loginAnswered, &Exchange::anotherLogin };
    case Request::Groups:
        return { &Exchange::groupsPending, &Exchange::groupsAnswered,
            &Exchange::otherGroupStillLoads };
    case Request::Trackers:
        return { &Exchange::trackersPending, &Exchange::trackersAnswered,
            &Exchange::groupListStillLoads };
    case Request::Activation:
    case Request::Profile:
        return { &Exchange::uploadPending, &Exchange::actionAnswered,
            &Exchange::otherGroupStillLoads };
    case Request::Removal:
        return { &Exchange::removalPending, &Exchange::actionAnswered,
            &Exchange::otherGroupStillLoads };
    case Request::Details:
        return { &Exchange::detailsPending, &Exchange::detailsAnswered,
            &Exchange::otherGroupStillLoads };
    case Request::NameSave:
        return { &Exchange::saveNamePending, &Exchange::saveNameAnswered,
            &Exchange::otherGroupStillLoads };
    }
    return {};
}

Exchange::Exchange(StandIn& service, StandIn& untrusted, const QString& refusedOrigin,
    Request request, Fault fault, const Row& row)
    : request(request), fault(fault), outcome(outcomeOf(fault)), m_service(service),
      m_untrusted(untrusted), m_refusedOrigin(refusedOrigin), m_row(row),
      m_errorBoxWait(toldAsFailure(request, fault) ? 60000 : noBoxWait),
      m_replyWait(fault == Huge ? 60000 : 15000)
{
    // Every tracker ticked; the pending activation of the first; the second
    // tracker's details and name.
    m_driver.email = row.account.email;
    m_driver.password = row.account.password;
    m_driver.group = 1;
    m_driver.groupText = QStringLiteral("%1 - Second").arg(row.secondGroup);
    m_driver.serial = request == Request::Removal ? row.serials.first() : row.serials.at(1);
    m_driver.activationRow = 0;
    m_driver.newName = QStringLiteral("Renamed under a fault");
}

// The window, logged in with the row's first group shown (but for the login
// itself), and the log of the exchange.
void Exchange::setUp()
{
    m_window.show();
    m_view = widget<QTreeView>(&m_window, "treeView");
    m_combo = widget<QComboBox>(&m_window, "groupComboBox");
    m_count = widget<QLabel>(&m_window, "numberTrackers");
    m_balance = widget<QLabel>(&m_window, "accountBalance");
    m_progress = widget<QProgressBar>(&m_window, "progressBar");
    m_loginButton = widget<QPushButton>(&m_window, "loginButton");
    if (request != Request::Login) {
        QVERIFY(logIn(m_window, m_row.account.email, m_row.account.password));
        QTRY_COMPARE(m_count->text(), QStringLiteral("(3)"));
        QTRY_VERIFY(!m_progress->isVisible());
    }
    m_service->clearRequests();
    m_untrusted->clearRequests();
    m_log.emplace();
}

// The fault, in place for the request under test.
void Exchange::applyFault()
{
    standin::Fault f;
    switch (fault) {
    case Refused:
        setServiceOriginForTests(m_refusedOrigin);
        return;
    case Tls:
        setServiceOriginForTests(QString::fromStdString(m_untrusted->origin()));
        return;
    case ErrorPage:
        f.kind = standin::Fault::HttpError;
        break;
    case Empty:
        f.kind = standin::Fault::EmptyBody;
        break;
    case Dropped:
        f.kind = standin::Fault::DropConnection;
        break;
    case Hang:
        f.kind = standin::Fault::NeverFinish;
        break;
    case Huge: {
        // The endpoint's own keys, followed by 20 MB that no slot reads.
        QByteArray body = wellFormedReply(request, replyValues());
        body.chop(1);
        body += R"(,"padding":")" + padding() + "\"}";
        f.kind = standin::Fault::CustomBody;
        f.body = body.toStdString();
        break;
    }
    case Deep: {
        const QByteArray body = wellFormedReply(request, replyValues());
        f.kind = standin::Fault::CustomBody;
        f.body = (body.left(body.size() - 1) + R"(,"deep":)" + QByteArray(10000, '[')
            + QByteArray(10000, ']') + "}")
                     .toStdString();
        break;
    }
    case Truncated: {
        const QByteArray body = wellFormedReply(request, replyValues());
        f.kind = standin::Fault::CustomBody;
        f.body = body.left(body.size() - 3).toStdString();
        break;
    }
    }
    setRequestFault(m_service, request, f);
}

// The fault in place (the name save's once its details have opened the
// dialog), then the user's steps that send the request, with the watchers
// of what its reply brings armed before it can come.
void Exchange::trigger()
{
    if (request != Request::NameSave)
        applyFault();
    m_driver.armed = [this]() { armWatchers(); };
    setOff(request, &m_window, m_driver);
    if (QTest::currentTestFailed())
        return;
    switch (request) {
    case Request::Trackers:
        QCOMPARE(m_combo->currentIndex(), 1);
        break;
    case Request::Removal:
        QCOMPARE(m_driver.menuEntries, QStringList { QStringLiteral("Remove") });
        break;
    case Request::NameSave:
        QCOMPARE(m_driver.dialogName, QStringLiteral("Tracker 2"));
        break;
    case Request::Login:
    case Request::Groups:
    case Request::Activation:
    case Request::Profile:
    case Request::Details:
        break;
    }
}

void Exchange::armWatchers()
{
    switch (request) {
    case Request::Login:
        if (outcome != Outcome::Pending)
            m_box = answerNextMessageBox(QMessageBox::Ok, 60000);
        return;
    case Request::Groups:
    case Request::Trackers:
        return;
    case Request::Activation:
    case Request::Profile:
    case Request::Removal:
        m_errorBox = answerNextMessageBox(QMessageBox::Ok, m_errorBoxWait);
        return;
    case Request::Details:
        // A failed details request opens no dialog: the box tells why.
        if (toldAsFailure(request, fault))
            m_errorBox = answerNextMessageBox(QMessageBox::Ok, 60000);
        else if (outcome != Outcome::Pending)
            m_dialog = answerNextNameDialog(nullptr, false, 60000);
        return;
    case Request::NameSave:
        // The details arrived as usual; the fault meets the save.
        applyFault();
        m_linesAtSave = m_log->lines().size();
        m_errorBox = answerNextMessageBox(QMessageBox::Ok, m_errorBoxWait);
        return;
    }
}

// The user can still work with the window: the day count follows its rule as
// typed, and the selection buttons tick and untick every row.
void Exchange::checkResponsive()
{
    auto* days = widget<QSpinBox>(&m_window, "weeksSpinBox");
    days->setFocus();
    days->selectAll();
    QTest::keyClicks(days, QStringLiteral("5"));
    QCOMPARE(days->value(), 7);
    days->selectAll();
    QTest::keyClicks(days, QStringLiteral("3"));
    QCOMPARE(days->value(), 3);

    clickButtonWithText(&m_window, QStringLiteral("Select All"));
    QCOMPARE(tickedSerials(m_view).size(), m_view->model()->rowCount());
    clickButtonWithText(&m_window, QStringLiteral("Select none"));
    QVERIFY(tickedSerials(m_view).isEmpty());
}

// Once the service is back, the window recovers with the next request.
void Exchange::checkRecovers()
{
    if (request == Request::Login) {
        QVERIFY(logIn(m_window, m_row.account.email, m_row.account.password));
    } else {
        click(&m_window, "buttonRefresh");
        QTRY_COMPARE(m_combo->count(), 2);
    }
    QTRY_COMPARE(m_count->text(), QStringLiteral("(3)"));
}

// While one request hangs, the others still come back: another group's
// trackers load.
void Exchange::otherGroupStillLoads()
{
    QCOMPARE(m_combo->count(), 2);
    m_combo->setFocus();
    QTest::keyClick(m_combo, m_combo->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
    QTRY_COMPARE(m_count->text(),
        m_combo->currentIndex() == 1 ? QStringLiteral("(1)") : QStringLiteral("(3)"));
    QTRY_VERIFY(!m_progress->isVisible());
}

void Exchange::loginPending()
{
    QVERIFY(!m_loginButton->isEnabled());
    QCOMPARE(m_loginButton->text(), QStringLiteral("Login"));
}

void Exchange::loginAnswered()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_box->seen, m_replyWait);
    QCOMPARE(m_box->title, QStringLiteral("Error"));
    QCOMPARE(m_box->icon, QMessageBox::Critical);
    // The service's words when it answered, the failure's reason otherwise.
    if (outcome == Outcome::Read)
        QCOMPARE(m_box->text, QStringLiteral("Refused in a large reply"));
    else
        QVERIFY2(hasReason(m_box->text), qPrintable(m_box->text));
    QTRY_VERIFY_WITH_TIMEOUT(m_loginButton->isEnabled(), m_replyWait);
    QCOMPARE(m_loginButton->text(), QStringLiteral("Login"));
    QCOMPARE(widget<QLineEdit>(&m_window, "passwordLineEdit")->text(), m_row.account.password);
    QVERIFY(widget<QLineEdit>(&m_window, "userLineEdit")->isEnabled());
}

// Not logged in yet: typing goes on, and Return sends another login.
void Exchange::anotherLogin()
{
    auto* user = widget<QLineEdit>(&m_window, "userLineEdit");
    user->setFocus();
    QTest::keyClicks(user, QStringLiteral("-more"));
    QVERIFY(user->text().endsWith(QStringLiteral("-more")));
    QTest::keyClick(widget<QLineEdit>(&m_window, "passwordLineEdit"), Qt::Key_Return);
    QTRY_COMPARE(m_service.requests(pathOf(Request::Login)).size(), 2);
}

void Exchange::groupsPending()
{
    QCOMPARE(m_combo->count(), 2);
    QCOMPARE(m_count->text(), QStringLiteral("(3)"));
}

void Exchange::groupsAnswered()
{
    if (outcome == Outcome::Read) {
        QTRY_COMPARE_WITH_TIMEOUT(
            m_service.requests(pathOf(Request::Trackers)).size(), 1, m_replyWait);
        QCOMPARE(m_combo->count(), 2);
        QCOMPARE(m_combo->itemText(0), m_row.firstGroupText);
        QTRY_COMPARE_WITH_TIMEOUT(m_count->text(), QStringLiteral("(3)"), m_replyWait);
        QCOMPARE(statusBarText(&m_window), QString());
    } else {
        // The list is emptied; the table keeps the rows it showed; the
        // status bar says why.
        QTRY_COMPARE_WITH_TIMEOUT(m_combo->count(), 0, m_replyWait);
        QCOMPARE(m_combo->currentIndex(), -1);
        QCOMPARE(m_count->text(), QStringLiteral("(3)"));
        QCOMPARE(m_view->model()->rowCount(), 3);
        const QString told = statusBarText(&m_window);
        QVERIFY2(told.startsWith(failureWords(request, m_driver).failed) && hasReason(told),
            qPrintable(told));
    }
    QCOMPARE(m_loginButton->text(), QStringLiteral("Logout"));
}

void Exchange::trackersPending()
{
    QCOMPARE(m_view->model()->rowCount(), 0);
    QCOMPARE(m_count->text(), QString());
    QVERIFY(m_progress->isVisible());
}

void Exchange::trackersAnswered()
{
    if (outcome == Outcome::Read) {
        QTRY_COMPARE_WITH_TIMEOUT(m_count->text(), QStringLiteral("(1)"), m_replyWait);
        QCOMPARE(m_balance->text(), QStringLiteral("12.34"));
        QCOMPARE(m_view->model()->index(0, ventorix::NameColumn).data().toString(),
            QStringLiteral("Large"));
        QCOMPARE(m_view->model()->index(0, ventorix::FirmwareColumn).data().toString(),
            QStringLiteral("3.12"));
        QCOMPARE(statusBarText(&m_window), QString());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_count->text(), QStringLiteral("(0)"), m_replyWait);
        QCOMPARE(m_balance->text(), QString());
        QCOMPARE(m_view->model()->rowCount(), 0);
        const QString told = statusBarText(&m_window);
        QVERIFY2(told.startsWith(failureWords(request, m_driver).failed) && hasReason(told),
            qPrintable(told));
    }
    QCOMPARE(m_view->model()->columnCount(), 5);
    QVERIFY(!m_view->isHeaderHidden());
    QCOMPARE(m_view->model()->headerData(ventorix::SerialColumn, Qt::Horizontal).toString(),
        QStringLiteral("Serial Number"));
    QVERIFY(!m_progress->isVisible());
}

// The hanging request is the trackers': the group list still comes back.
void Exchange::groupListStillLoads()
{
    m_log->clear();
    click(&m_window, "buttonRefresh");
    QTRY_VERIFY(m_log->anyContains(QStringLiteral("group_name")));
    QCOMPARE(m_combo->count(), 2);
}

void Exchange::actionPending(bool progressShown)
{
    QVERIFY(!m_log->contains(QStringLiteral("Done")));
    QVERIFY(!m_errorBox->seen);
    QCOMPARE(m_count->text(), QStringLiteral("(3)"));
    QCOMPARE(m_progress->isVisible(), progressShown);
}

// An activation or a profile change: the upload's progress shows.
void Exchange::uploadPending()
{
    actionPending(true);
}

void Exchange::removalPending()
{
    actionPending(false);
}

void Exchange::actionAnswered()
{
    // Whatever the answer, the completion reloads the current group.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Done")), m_replyWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_count->text(),
        originFault(fault) ? QStringLiteral("(0)") : QStringLiteral("(3)"), m_replyWait);
    QTRY_VERIFY_WITH_TIMEOUT(!m_progress->isVisible(), m_replyWait);
    if (!originFault(fault))
        QCOMPARE(m_service.requests(pathOf(Request::Trackers)).size(), 1);
    // A failure is told in one box, a success by the service's words.
    checkWriteFailureTold(QStringLiteral(" may have been carried out."),
        [](const QString& text) { return text.contains(QStringLiteral(" failed: ")); });
    if (QTest::currentTestFailed())
        return;
    if (toldAsFailure(request, fault))
        QCOMPARE(m_errorBox->title, QStringLiteral("Error"));
}

// A write's failure is told in one box: as a write that may have been carried
// out (in words ending as `uncertainEnd` gives) when its answer was cut short,
// as a failure with its reason (in words `failed` accepts) otherwise. Where no
// failure is told, no box comes.
void Exchange::checkWriteFailureTold(
    const QString& uncertainEnd, const std::function<bool(const QString&)>& failed)
{
    if (!toldAsFailure(request, fault)) {
        QTest::qWait(noBoxWait + 200);
        QVERIFY(!m_errorBox->seen);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_errorBox->seen, m_replyWait);
    const QString& text = m_errorBox->text;
    QVERIFY2(toldAsUncertain(request, fault)
            ? text.startsWith(fault == ErrorPage
                      ? QStringLiteral("The service's answer does not show whether it was done (")
                      : QStringLiteral("No answer came from the service ("))
                && text.contains(uncertainEnd)
            : failed(text) && hasReason(text),
        qPrintable(text));
}

void Exchange::detailsPending()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void Exchange::detailsAnswered()
{
    if (toldAsFailure(request, fault)) {
        QTRY_VERIFY_WITH_TIMEOUT(m_errorBox->seen, m_replyWait);
        QCOMPARE(m_errorBox->title, QStringLiteral("Error"));
        QVERIFY2(m_errorBox->text.startsWith(failureWords(request, m_driver).failed)
                && hasReason(m_errorBox->text),
            qPrintable(m_errorBox->text));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->seen, m_replyWait);
        QCOMPARE(m_dialog->initialName, QStringLiteral("From a large reply"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), m_replyWait);
}

void Exchange::saveNamePending()
{
    QVERIFY(!m_errorBox->seen);
    QVERIFY(m_linesAtSave >= 0);
    for (const QString& line : m_log->lines().mid(m_linesAtSave))
        QVERIFY2(!line.startsWith(QLatin1Char('"')), qPrintable(line));
}

void Exchange::saveNameAnswered()
{
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), m_replyWait);
    // The save reply's body is the one line of its slot.
    const auto saveLineSeen = [&]() {
        for (const QString& line : m_log->lines().mid(m_linesAtSave))
            if (line.startsWith(QLatin1Char('"')))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(saveLineSeen(), m_replyWait);
    const QString& serial = m_row.serials.at(1);
    // A failed save changed nothing on the service.
    if (outcome == Outcome::Failed)
        QCOMPARE(m_service->trackerName(serial.toStdString()), std::string("Tracker 2"));
    // A told failure leaves the row's name; a save that looked accepted shows
    // the new one.
    const FailureWords words = failureWords(request, m_driver);
    checkWriteFailureTold(words.mayHave + QLatin1Char('.'),
        [&](const QString& text) { return text.startsWith(words.failed); });
    if (QTest::currentTestFailed())
        return;
    // A save that may have been done reloads the table, which then shows the
    // name the service holds; the reload may still be on its way.
    if (toldAsUncertain(request, fault)) {
        QTRY_COMPARE_WITH_TIMEOUT(
            trackerIndex(m_view, serial, ventorix::NameColumn).data().toString(),
            QString::fromStdString(m_service->trackerName(serial.toStdString())), m_replyWait);
        return;
    }
    QCOMPARE(trackerIndex(m_view, serial, ventorix::NameColumn).data().toString(),
        toldAsFailure(request, fault) ? QStringLiteral("Tracker 2")
                                      : QStringLiteral("Renamed under a fault"));
}

} // namespace

class tst_FaultMatrix : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyEndpointUnderEveryFault_data();
    void everyEndpointUnderEveryFault();
    void repeatedKeysInAReply();

private:
    Row addRow();

    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    // Presents a self-signed certificate. The TLS rows point the window here and then check that
    // no request arrived.
    std::unique_ptr<StandIn> m_untrusted;
    QString m_origin;
    QString m_refusedOrigin;
    // Counts up with each addRow() call and keeps account names and serial numbers distinct.
    int m_rows = 0;
};

void tst_FaultMatrix::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
    m_untrusted = std::make_unique<StandIn>(standin::CertMode::SelfSigned);
    QVERIFY(m_untrusted->ok());
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    // Read before a row can redirect the origin, so that cleanup() has the working value to put
    // back.
    m_origin = serviceOriginForTests();
    m_refusedOrigin = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
}

// QtTest calls this after each data row, also when a check in it failed, so a fault cannot leak
// into the next row. The matrix also calls it by hand to bring the service back in the middle of a
// row.
void tst_FaultMatrix::cleanup()
{
    m_standIn->server().clearFaults();
    setServiceOriginForTests(m_origin);
}

Row tst_FaultMatrix::addRow()
{
    Row row;
    const int n = ++m_rows;
    row.account = m_standIn->addAccount(QStringLiteral("row%1@example.org").arg(n),
        QStringLiteral("Pw-%1-secret").arg(n), QStringLiteral("Row %1").arg(n));
    standin::Server& server = m_standIn->server();
    row.firstGroup = server.addGroup(row.account.id, "First");
    row.secondGroup = server.addGroup(row.account.id, "Second");
    row.firstGroupText = QStringLiteral("%1 - First").arg(row.firstGroup);
    for (int k = 1; k <= 3; ++k) {
        const QString serial = QString::number(4000000 + n * 10 + k);
        row.serials.append(serial);
        server.addTracker(row.account.id, row.firstGroup, serial.toStdString(),
            "Tracker " + std::to_string(k), "C", "205", "234150000000000", k == 1 ? "I" : "A", "N");
    }
    server.addActivation(
        row.serials.first().toStdString(), "2031-01-01 00:00:00", "2031-01-08 00:00:00", false);
    row.secondSerial = QString::number(4000000 + n * 10 + 9);
    server.addTracker(row.account.id, row.secondGroup, row.secondSerial.toStdString(), "Lone", "",
        "7", "", "A", "E");
    return row;
}

void tst_FaultMatrix::everyEndpointUnderEveryFault_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("fault");
    for (int r = 0; r < ventorix::requestCount; ++r)
        for (int f = Refused; f <= Hang; ++f)
            QTest::addRow("%s / %s", qPrintable(endpointOf(Request(r)).name), faultNames[f])
                << r << f;
}

void tst_FaultMatrix::everyEndpointUnderEveryFault()
{
    QFETCH(int, request);
    QFETCH(int, fault);
    const Steps own = stepsOf(Request(request));
    Exchange exchange(
        *m_standIn, *m_untrusted, m_refusedOrigin, Request(request), Fault(fault), addRow());
    // A failed check returns from its step; the row ends there.
    using Step = void (Exchange::*)();
    const auto ran = [&](std::initializer_list<Step> sequence) {
        for (Step step : sequence) {
            (exchange.*step)();
            if (QTest::currentTestFailed())
                return false;
        }
        return true;
    };
    if (!ran({ &Exchange::setUp, &Exchange::trigger }))
        return;

    if (exchange.outcome == Outcome::Pending) {
        // Nothing may come back; meanwhile the window is the user's.
        QTest::qWait(noBoxWait + 200);
        ran({ own.pending, &Exchange::checkResponsive, own.otherRequest,
            &Exchange::checkResponsive });
        return;
    }

    // The reply reached its slot, which left the window as its rules say.
    if (!ran({ own.answered }))
        return;
    if (exchange.fault == Tls)
        QVERIFY(m_untrusted->server().requests().empty());
    if (!ran({ &Exchange::checkResponsive }))
        return;
    // Once the service is back, the window recovers with the next request.
    cleanup();
    exchange.checkRecovers();
}

// Found by fuzzing: Qt's JSON parser leaks the earlier value of a key that
// an object repeats (when that value is an array or an object). The window
// shows what the parser keeps, the last value; the leak itself is Qt's and is
// kept out of the leak check of this one exchange.
void tst_FaultMatrix::repeatedKeysInAReply()
{
    const Row row = addRow();
    MainWindow window;
    window.show();
    QVERIFY(logIn(window, row.account.email, row.account.password));
    auto* count = widget<QLabel>(&window, "numberTrackers");
    QTRY_COMPARE(count->text(), QStringLiteral("(3)"));

    standin::Fault repeated;
    repeated.kind = standin::Fault::CustomBody;
    repeated.body = QStringLiteral(
        R"({"rcode":0,"balance":"1.00","trackers":[{"deviceSn":"1"},{"deviceSn":"2"}],)"
        R"("trackers":[{"deviceSn":"%1","groups":[{"id":"7"}],"groups":[{"id":"8"}],)"
        R"("activations":[{"done":"0","id":"3"}],"activations":[]}],"balance":"2.00"})")
                        .arg(row.secondSerial)
                        .toStdString();
    m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), repeated);
#ifdef VENTORIX_LSAN
    __lsan_disable();
#endif
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QTRY_COMPARE(count->text(), QStringLiteral("(1)"));
#ifdef VENTORIX_LSAN
    __lsan_enable();
#endif
    auto* view = widget<QTreeView>(&window, "treeView");
    QCOMPARE(widget<QLabel>(&window, "accountBalance")->text(), QStringLiteral("2.00"));
    const QModelIndex tracker = view->model()->index(0, ventorix::SerialColumn);
    QCOMPARE(tracker.data().toString(), row.secondSerial);
    QCOMPARE(tracker.data(Qt::ToolTipRole).toString(), QStringLiteral("other groups:8"));
    QCOMPARE(view->model()->rowCount(tracker), 0);
}

QTEST_MAIN(tst_FaultMatrix)
#include "tst_faultmatrix.moc"
