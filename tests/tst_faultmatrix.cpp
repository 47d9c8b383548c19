// Every request of the window against every way a service can fail: refused
// connections, failed TLS, error pages, empty, cut, huge, deeply nested and
// truncated bodies, and replies that never finish. For each: nothing
// crashes, the window keeps answering the user, each reply that finishes
// reaches its slot, and the window ends in the state its rules give for such
// a reply.
#include "mainwindow.h"
#include "testsupport.h"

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

#if defined(__SANITIZE_ADDRESS__)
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

namespace {

enum Endpoint { Login, Groups, Trackers, Activate, Profile, Remove, Details, Save };
const char* const endpointNames[]
    = { "login", "groups", "trackers", "activate", "profile", "remove", "details", "save" };
const char* const endpointPaths[] = { "/bslogin.php", "/bsGetMyGroups.php",
    "/bsGetGroupTrackers.php", "/activateTrackers.php", "/extendTrackers.php",
    "/removeActivation.php", "/bsGetGroupTrackerInfo.php", "/bsGetGroupTrackerInfo.php" };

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
bool toldAsFailure(Endpoint endpoint, Fault fault)
{
    if (outcomeOf(fault) != Outcome::Failed)
        return false;
    const bool bodyRead
        = endpoint == Login || endpoint == Groups || endpoint == Trackers || endpoint == Details;
    return bodyRead || !(fault == Empty || fault == Deep || fault == Truncated);
}

// Whether the failure is told as a write that may have been carried out: it
// was sent, and the service's answer was cut short. A write refused before it
// was sent (the connection, TLS) or answered with an error is told as failed.
bool toldAsUncertain(Endpoint endpoint, Fault fault)
{
    const bool write
        = endpoint == Activate || endpoint == Profile || endpoint == Remove || endpoint == Save;
    return write && fault == Dropped;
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
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray padding()
{
    return QByteArray(20 * 1024 * 1024, 'x');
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
    struct Row {
        StandIn::Account account;
        std::int64_t firstGroup = 0;
        std::int64_t secondGroup = 0;
        QString firstGroupText;
        QStringList serials; // of the first group; serials[0] has a pending activation
        QString secondSerial; // the second group's one tracker
    };
    Row addRow();
    // The reply body a fault puts in place of the real one, for a path.
    QByteArray wellFormedBody(Endpoint endpoint, const Row& row) const;
    void applyFault(Endpoint endpoint, Fault fault, const Row& row);
    void checkResponsive(MainWindow& window);
    void checkOtherRequestsStillAnswered(MainWindow& window, Endpoint endpoint, LogCapture& log);

    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    std::unique_ptr<StandIn> m_untrusted;
    QString m_origin;
    QString m_refusedOrigin;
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
    m_origin = serviceOriginForTests();
    m_refusedOrigin = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
}

void tst_FaultMatrix::cleanup()
{
    m_standIn->server().clearFaults();
    setServiceOriginForTests(m_origin);
}

tst_FaultMatrix::Row tst_FaultMatrix::addRow()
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

QByteArray tst_FaultMatrix::wellFormedBody(Endpoint endpoint, const Row& row) const
{
    switch (endpoint) {
    case Login:
        return R"({"id":0,"msg":"Refused in a large reply"})";
    case Groups:
        return QStringLiteral(R"({"rcode":0,"groups":[{"id":"%1","group_name":"First"},)"
                              R"({"id":"%2","group_name":"Second"}]})")
            .arg(row.firstGroup)
            .arg(row.secondGroup)
            .toUtf8();
    case Trackers:
        return QStringLiteral(R"({"rcode":0,"balance":"12.34","trackers":[{"deviceSn":"%1",)"
                              R"("TrackerName":"Large","v":"312","state":"A","activations":[]}]})")
            .arg(row.secondSerial)
            .toUtf8();
    case Details:
        return R"({"name":"From a large reply","deviceSN":"x","SN":"no-such-key"})";
    default:
        return R"({"rcode":0,"msg":"Done."})";
    }
}

void tst_FaultMatrix::applyFault(Endpoint endpoint, Fault fault, const Row& row)
{
    const std::string path = endpointPaths[endpoint];
    standin::Fault f;
    switch (fault) {
    case Refused:
        setServiceOriginForTests(m_refusedOrigin);
        return;
    case Tls:
        setServiceOriginForTests(QString::fromStdString(m_untrusted->server().origin()));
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
        QByteArray body = wellFormedBody(endpoint, row);
        body.chop(1);
        body += R"(,"padding":")" + padding() + "\"}";
        f.kind = standin::Fault::CustomBody;
        f.body = body.toStdString();
        break;
    }
    case Deep: {
        const QByteArray body = wellFormedBody(endpoint, row);
        f.kind = standin::Fault::CustomBody;
        f.body = (body.left(body.size() - 1) + R"(,"deep":)" + QByteArray(10000, '[')
            + QByteArray(10000, ']') + "}")
                     .toStdString();
        break;
    }
    case Truncated: {
        const QByteArray body = wellFormedBody(endpoint, row);
        f.kind = standin::Fault::CustomBody;
        f.body = body.left(body.size() - 3).toStdString();
        break;
    }
    }
    m_standIn->server().setFault(path, f);
}

// The user can still work with the window: the day count follows its rule as
// typed, and the selection buttons tick and untick every row.
void tst_FaultMatrix::checkResponsive(MainWindow& window)
{
    auto* days = widget<QSpinBox>(&window, "weeksSpinBox");
    days->setFocus();
    days->selectAll();
    QTest::keyClicks(days, QStringLiteral("5"));
    QCOMPARE(days->value(), 7);
    days->selectAll();
    QTest::keyClicks(days, QStringLiteral("3"));
    QCOMPARE(days->value(), 3);

    auto* view = widget<QTreeView>(&window, "treeView");
    clickButtonWithText(&window, QStringLiteral("Select All"));
    QCOMPARE(tickedSerials(view).size(), view->model()->rowCount());
    clickButtonWithText(&window, QStringLiteral("Select none"));
    QVERIFY(tickedSerials(view).isEmpty());
}

// While one request hangs, the others still come back: another group's
// trackers load, or (when that is the hanging request) the group list does.
void tst_FaultMatrix::checkOtherRequestsStillAnswered(
    MainWindow& window, Endpoint endpoint, LogCapture& log)
{
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* count = widget<QLabel>(&window, "numberTrackers");
    if (endpoint == Login) {
        // Not logged in yet: typing goes on, and Return sends another login.
        auto* user = widget<QLineEdit>(&window, "userLineEdit");
        user->setFocus();
        QTest::keyClicks(user, QStringLiteral("-more"));
        QVERIFY(user->text().endsWith(QStringLiteral("-more")));
        QTest::keyClick(widget<QLineEdit>(&window, "passwordLineEdit"), Qt::Key_Return);
        QTRY_COMPARE(m_standIn->requests(QStringLiteral("/bslogin.php")).size(), 2);
        return;
    }
    if (endpoint == Trackers) {
        log.clear();
        click(&window, "buttonRefresh");
        QTRY_VERIFY(log.anyContains(QStringLiteral("group_name")));
        QCOMPARE(combo->count(), 2);
        return;
    }
    QCOMPARE(combo->count(), 2);
    combo->setFocus();
    QTest::keyClick(combo, combo->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
    QTRY_COMPARE(
        count->text(), combo->currentIndex() == 1 ? QStringLiteral("(1)") : QStringLiteral("(3)"));
    QTRY_VERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisible());
}

void tst_FaultMatrix::everyEndpointUnderEveryFault_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<int>("fault");
    for (int e = Login; e <= Save; ++e)
        for (int f = Refused; f <= Hang; ++f)
            QTest::addRow("%s / %s", endpointNames[e], faultNames[f]) << e << f;
}

void tst_FaultMatrix::everyEndpointUnderEveryFault()
{
    QFETCH(int, endpoint);
    QFETCH(int, fault);
    const Endpoint e = Endpoint(endpoint);
    const Fault f = Fault(fault);
    const Outcome outcome = outcomeOf(f);
    const Row row = addRow();

    MainWindow window;
    window.show();
    auto* view = widget<QTreeView>(&window, "treeView");
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* count = widget<QLabel>(&window, "numberTrackers");
    auto* balance = widget<QLabel>(&window, "accountBalance");
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    auto* loginButton = widget<QPushButton>(&window, "loginButton");
    if (e != Login) {
        QVERIFY(logIn(window, row.account.email, row.account.password));
        QTRY_COMPARE(count->text(), QStringLiteral("(3)"));
        QTRY_VERIFY(!progress->isVisible());
    }
    m_standIn->server().clearRequests();
    m_untrusted->server().clearRequests();
    LogCapture log;

    // How the user sets the request off, with the fault in place for it.
    std::shared_ptr<MessageBoxSeen> box;
    std::shared_ptr<MenuSeen> menu;
    std::shared_ptr<DialogSeen> dialog;
    std::shared_ptr<MessageBoxSeen> errorBox; // the box that tells a failed action
    // Where no box belongs, its watcher gives up soon, so that it cannot
    // answer a box of the next row.
    const int errorBoxWait = toldAsFailure(e, f) ? 60000 : noBoxWait;
    int linesAtSave = -1;
    if (e != Save)
        applyFault(e, f, row);
    switch (e) {
    case Login:
        typeInto(&window, "userLineEdit", row.account.email);
        typeInto(&window, "passwordLineEdit", row.account.password);
        if (outcome != Outcome::Pending)
            box = answerNextMessageBox(QMessageBox::Ok, 60000);
        click(&window, "loginButton");
        break;
    case Groups:
        click(&window, "buttonRefresh");
        break;
    case Trackers:
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
        break;
    case Activate:
    case Profile:
        clickButtonWithText(&window, QStringLiteral("Select All"));
        box = answerNextMessageBox(QMessageBox::Yes);
        click(&window, e == Activate ? "activateButton" : "normalProfile");
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Activate ?"));
        errorBox = answerNextMessageBox(QMessageBox::Ok, errorBoxWait);
        break;
    case Remove: {
        const QModelIndex tracker = trackerIndex(view, row.serials.first());
        view->expand(tracker);
        const QModelIndex pending = view->model()->index(0, 0, tracker);
        QVERIFY(pending.isValid());
        menu = answerNextMenu(QStringLiteral("Remove"));
        rightClick(view, view->visualRect(pending).center());
        QTRY_VERIFY(menu->seen);
        QCOMPARE(menu->entries, QStringList { QStringLiteral("Remove") });
        errorBox = answerNextMessageBox(QMessageBox::Ok, errorBoxWait);
        break;
    }
    case Details:
        // A failed details request opens no dialog: the box tells why.
        if (toldAsFailure(e, f))
            errorBox = answerNextMessageBox(QMessageBox::Ok, 60000);
        else if (outcome != Outcome::Pending)
            dialog = answerNextNameDialog(nullptr, false, 60000);
        doubleClick(view, trackerIndex(view, row.serials.at(1), 1));
        break;
    case Save: {
        // The details arrive as usual; the fault meets the save request, which
        // the user sends by accepting the dialog.
        dialog = std::make_shared<DialogSeen>();
        auto* timer = new QTimer(&window);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [&, timer]() {
            auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!open || qobject_cast<QMessageBox*>(open) || !open->isVisible())
                return;
            timer->stop();
            dialog->seen = true;
            auto* name = open->findChild<QLineEdit*>(QStringLiteral("trackerNameLineEdit"));
            dialog->initialName = name->text();
            name->selectAll();
            name->insert(QStringLiteral("Renamed under a fault"));
            applyFault(Save, f, row);
            linesAtSave = log.lines().size();
            // Armed before the save is sent: its box may open before the
            // test function gets to run again.
            errorBox = answerNextMessageBox(QMessageBox::Ok, errorBoxWait);
            QTest::mouseClick(open->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                                  ->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        timer->start();
        doubleClick(view, trackerIndex(view, row.serials.at(1)));
        QTRY_VERIFY(dialog->seen);
        QCOMPARE(dialog->initialName, QStringLiteral("Tracker 2"));
        break;
    }
    }

    if (outcome == Outcome::Pending) {
        // Nothing may come back; meanwhile the window is the user's.
        QTest::qWait(noBoxWait + 200);
        switch (e) {
        case Login:
            QVERIFY(!loginButton->isEnabled());
            QCOMPARE(loginButton->text(), QStringLiteral("Login"));
            break;
        case Groups:
            QCOMPARE(combo->count(), 2);
            QCOMPARE(count->text(), QStringLiteral("(3)"));
            break;
        case Trackers:
            QCOMPARE(view->model()->rowCount(), 0);
            QCOMPARE(count->text(), QString());
            QVERIFY(progress->isVisible());
            break;
        case Activate:
        case Profile:
        case Remove:
            QVERIFY(!log.contains(QStringLiteral("Done")));
            QVERIFY(!errorBox->seen);
            QCOMPARE(count->text(), QStringLiteral("(3)"));
            QCOMPARE(progress->isVisible(), e != Remove);
            break;
        case Details:
            QVERIFY(!QApplication::activeModalWidget());
            break;
        case Save:
            QVERIFY(!errorBox->seen);
            QVERIFY(linesAtSave >= 0);
            for (const QString& line : log.lines().mid(linesAtSave))
                QVERIFY2(!line.startsWith(QLatin1Char('"')), qPrintable(line));
            break;
        }
        checkResponsive(window);
        checkOtherRequestsStillAnswered(window, e, log);
        checkResponsive(window);
        return;
    }

    // The reply reached its slot, which left the window as its rules say.
    // (A 20 MB reply takes its time under the sanitizers.)
    const int replyWait = f == Huge ? 60000 : 15000;
    switch (e) {
    case Login:
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, replyWait);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        // The service's words when it answered, the failure's reason otherwise.
        if (outcome == Outcome::Read)
            QCOMPARE(box->text, QStringLiteral("Refused in a large reply"));
        else
            QVERIFY2(hasReason(box->text), qPrintable(box->text));
        QTRY_VERIFY_WITH_TIMEOUT(loginButton->isEnabled(), replyWait);
        QCOMPARE(loginButton->text(), QStringLiteral("Login"));
        QCOMPARE(widget<QLineEdit>(&window, "passwordLineEdit")->text(), row.account.password);
        QVERIFY(widget<QLineEdit>(&window, "userLineEdit")->isEnabled());
        break;
    case Groups:
        if (outcome == Outcome::Read) {
            QTRY_COMPARE_WITH_TIMEOUT(
                m_standIn->requests(QStringLiteral("/bsGetGroupTrackers.php")).size(), 1,
                replyWait);
            QCOMPARE(combo->count(), 2);
            QCOMPARE(combo->itemText(0), row.firstGroupText);
            QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("(3)"), replyWait);
            QCOMPARE(statusBarText(&window), QString());
        } else {
            // The list is emptied; the table keeps the rows it showed; the
            // status bar says why.
            QTRY_COMPARE_WITH_TIMEOUT(combo->count(), 0, replyWait);
            QCOMPARE(combo->currentIndex(), -1);
            QCOMPARE(count->text(), QStringLiteral("(3)"));
            QCOMPARE(view->model()->rowCount(), 3);
            const QString told = statusBarText(&window);
            QVERIFY2(told.startsWith(QStringLiteral("The group list could not be loaded: "))
                    && hasReason(told),
                qPrintable(told));
        }
        QCOMPARE(loginButton->text(), QStringLiteral("Logout"));
        break;
    case Trackers:
        if (outcome == Outcome::Read) {
            QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("(1)"), replyWait);
            QCOMPARE(balance->text(), QStringLiteral("12.34"));
            QCOMPARE(view->model()->index(0, 1).data().toString(), QStringLiteral("Large"));
            QCOMPARE(view->model()->index(0, 3).data().toString(), QStringLiteral("3.12"));
            QCOMPARE(statusBarText(&window), QString());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("(0)"), replyWait);
            QCOMPARE(balance->text(), QString());
            QCOMPARE(view->model()->rowCount(), 0);
            const QString told = statusBarText(&window);
            QVERIFY2(
                told.startsWith(QStringLiteral("The trackers of %1 - Second could not be loaded: ")
                                    .arg(row.secondGroup))
                    && hasReason(told),
                qPrintable(told));
        }
        QCOMPARE(view->model()->columnCount(), 5);
        QVERIFY(!view->isHeaderHidden());
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(),
            QStringLiteral("Serial Number"));
        QVERIFY(!progress->isVisible());
        break;
    case Activate:
    case Profile:
    case Remove:
        // Whatever the answer, the completion reloads the current group.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Done")), replyWait);
        QTRY_COMPARE_WITH_TIMEOUT(count->text(),
            originFault(f) ? QStringLiteral("(0)") : QStringLiteral("(3)"), replyWait);
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), replyWait);
        if (!originFault(f))
            QCOMPARE(m_standIn->requests(QStringLiteral("/bsGetGroupTrackers.php")).size(), 1);
        // A failure is told in one box, a success by the service's words.
        if (toldAsFailure(e, f)) {
            QTRY_VERIFY_WITH_TIMEOUT(errorBox->seen, replyWait);
            QCOMPARE(errorBox->title, QStringLiteral("Error"));
            QVERIFY2(toldAsUncertain(e, f)
                    ? errorBox->text.startsWith(QStringLiteral("No answer came from the service ("))
                        && errorBox->text.contains(QStringLiteral(" may have been carried out."))
                    : errorBox->text.contains(QStringLiteral(" failed: "))
                        && hasReason(errorBox->text),
                qPrintable(errorBox->text));
        } else {
            QTest::qWait(noBoxWait + 200);
            QVERIFY(!errorBox->seen);
        }
        break;
    case Details:
        if (toldAsFailure(e, f)) {
            QTRY_VERIFY_WITH_TIMEOUT(errorBox->seen, replyWait);
            QCOMPARE(errorBox->title, QStringLiteral("Error"));
            QVERIFY2(errorBox->text.startsWith(
                         QStringLiteral("The details of tracker %1 could not be loaded: ")
                             .arg(row.serials.at(1)))
                    && hasReason(errorBox->text),
                qPrintable(errorBox->text));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(dialog->seen, replyWait);
            QCOMPARE(dialog->initialName, QStringLiteral("From a large reply"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), replyWait);
        break;
    case Save: {
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), replyWait);
        // The save reply's body is the one line of its slot.
        const auto saveLineSeen = [&]() {
            for (const QString& line : log.lines().mid(linesAtSave))
                if (line.startsWith(QLatin1Char('"')))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(saveLineSeen(), replyWait);
        // A failed save changed nothing on the service.
        if (outcome == Outcome::Failed)
            QCOMPARE(m_standIn->server().trackerName(row.serials.at(1).toStdString()),
                std::string("Tracker 2"));
        // A told failure leaves the row's name; a save that looked accepted
        // shows the new one.
        if (toldAsFailure(e, f)) {
            QTRY_VERIFY_WITH_TIMEOUT(errorBox->seen, replyWait);
            QVERIFY2(toldAsUncertain(e, f)
                    ? errorBox->text.startsWith(QStringLiteral("No answer came from the service ("))
                        && errorBox->text.contains(
                            QStringLiteral("the new name of tracker %1 may have been saved.")
                                .arg(row.serials.at(1)))
                    : errorBox->text.startsWith(
                          QStringLiteral("The new name of tracker %1 could not be saved: ")
                              .arg(row.serials.at(1)))
                        && hasReason(errorBox->text),
                qPrintable(errorBox->text));
        } else {
            QTest::qWait(noBoxWait + 200);
            QVERIFY(!errorBox->seen);
        }
        QCOMPARE(trackerIndex(view, row.serials.at(1), 1).data().toString(),
            toldAsFailure(e, f) ? QStringLiteral("Tracker 2")
                                : QStringLiteral("Renamed under a fault"));
        break;
    }
    }
    if (f == Tls)
        QVERIFY(m_untrusted->server().requests().empty());

    checkResponsive(window);
    // Once the service is back, the window recovers with the next request.
    cleanup();
    if (e == Login) {
        QVERIFY(logIn(window, row.account.email, row.account.password));
    } else {
        click(&window, "buttonRefresh");
        QTRY_COMPARE(combo->count(), 2);
    }
    QTRY_COMPARE(count->text(), QStringLiteral("(3)"));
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
    m_standIn->server().setFault("/bsGetGroupTrackers.php", repeated);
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
    const QModelIndex tracker = view->model()->index(0, 0);
    QCOMPARE(tracker.data().toString(), row.secondSerial);
    QCOMPARE(tracker.data(Qt::ToolTipRole).toString(), QStringLiteral("other groups:8"));
    QCOMPARE(view->model()->rowCount(tracker), 0);
}

QTEST_MAIN(tst_FaultMatrix)
#include "tst_faultmatrix.moc"
