// The record of actions: every write's entry and outcome, its check against
// the table that follows, the panel, the record file across runs (a killed
// process, another account's file, damaged lines, the bound, two writers at
// once) and the CSV export.
#include "activationfixture.h"
#include "activitypanel.h"
#include "activityrecord.h"
#include "mainwindow.h"
#include "requestdrivers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

using namespace testsupport;
using ventorix::Request;
using namespace fixture;
using ventorix::ActivityEntry;
using ventorix::ActivityStore;

namespace {

enum Write { Activate, ExtendedProfile, NormalProfile, Remove, Save };
const char* const writeNames[]
    = { "activation", "extended profile", "normal profile", "removal", "name save" };

Request requestOf(Write write)
{
    switch (write) {
    case Activate:
        return Request::Activation;
    case ExtendedProfile:
    case NormalProfile:
        return Request::Profile;
    case Remove:
        return Request::Removal;
    case Save:
        return Request::NameSave;
    }
    return Request::Activation;
}

enum Scenario {
    Done, // the service carries it out and says so
    Refused, // the service's own refusal
    NoAnswerSeen, // carried out, then the connection reset before the reply
    NoAnswerNotSeen, // half a reply, nothing carried out
    Partly, // carried out but for one tracker, then the connection reset
    DonePartly, // the service says yes, one tracker is passed over
    NotCheckedThenChecked, // carried out, the reload fails, the next load succeeds
    NotSentRefusedConnection,
    NotSentTableChanged,
    NotSentSessionEnded,
};
const char* const scenarioNames[] = { "done", "refused", "no answer, seen", "no answer, not seen",
    "partly", "done, partly", "not checked then checked", "not sent, connection refused",
    "not sent, table changed", "not sent, session ended" };

QTreeView* activityView(QWidget& window)
{
    return window.findChild<QTreeView*>(QStringLiteral("activityView"));
}

// The panel's cell of `row` (0: the newest entry).
QString cell(QWidget& window, int row, int column)
{
    QAbstractItemModel* model = activityView(window)->model();
    return model->index(row, column).data().toString();
}

int entries(QWidget& window)
{
    return activityView(window)->model()->rowCount();
}

QString outcome(QWidget& window)
{
    return cell(window, 0, ventorix::ActivityModel::OutcomeColumn);
}

// What the status bar tells of the record.
QString noteText(QWidget& window)
{
    return window.findChild<QLabel*>(QStringLiteral("activityNote"))->text();
}

QString recordFolder()
{
    return ventorix::ActivityRecord::folder();
}

QString recordFile(const QString& account)
{
    return ActivityStore(recordFolder(), account).filePath();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry a test writes straight into a record.
ActivityEntry sampleEntry(int i, const QString& account)
{
    ActivityEntry e;
    e.id = QStringLiteral("entry-%1").arg(i);
    e.version = 1;
    e.when = QDateTime(QDate(2027, 1, 5), QTime(4, 0, i % 60));
    e.account = account;
    e.group = QStringLiteral("7 - Club");
    e.kind = ActivityEntry::Activation;
    e.start = QStringLiteral("2027-01-12");
    e.days = 7;
    e.serials = QStringList(QStringLiteral("100%1").arg(i, 4, 10, QLatin1Char('0')));
    e.outcome = ActivityEntry::Done;
    return e;
}

// The program itself, run again as another process of the test.
QProcess* startChild(const QStringList& arguments, const QString& dataHome)
{
    auto* process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(), arguments);
    return process;
}

} // namespace

class tst_Activity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyOutcomeIsRecorded_data();
    void everyOutcomeIsRecorded();
    void recordIsKeptAcrossRunsAndHoldsNoSecret();
    void entryOfAKilledProcessIsThere();
    void anotherAccountsRecordIsNotShown();
    void damagedLinesAreSkippedAndToldOnce();
    void recordIsBounded();
    void twoWritersLoseNoEntry();
    void csvCells_data();
    void csvCells();
    void csvIsSavedFromThePanel();
    void panelClosesReopensAndKeepsItsPlace();

private:
    bool logInAndWait(MainWindow& window);
    // Carries out `write` as a user would, with `inside` run while its
    // question, menu or dialog is open, just before it is confirmed.
    void perform(MainWindow& window, Write write, const QStringList& serials,
        std::function<void()> inside = {});

    QTemporaryDir m_settings;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<StandIn> m_standIn;
    Club m_club;
};

void tst_Activity::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
    setTransferTimeoutForTests(3000);
}

void tst_Activity::init()
{
    // A data folder per test: nothing of one test's record reaches another.
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
    QVERIFY(recordFolder().startsWith(m_data->path()));
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    m_club = seedClub(*m_standIn);
}

void tst_Activity::cleanup()
{
    m_standIn.reset();
    m_data.reset();
}

bool tst_Activity::logInAndWait(MainWindow& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    if (!logIn(window, m_club.account.email, m_club.account.password))
        return false;
    return QTest::qWaitFor([&]() { return trackerModel(window)->rowCount() == 4; }, 10000);
}

void tst_Activity::perform(
    MainWindow& window, Write write, const QStringList& serials, std::function<void()> inside)
{
    Driver driver;
    driver.ticked = serials;
    driver.extendedProfile = write == ExtendedProfile;
    // The pending activation of 1000002, the name of 1000004.
    driver.serial = serials.value(0);
    driver.activationRow = 1;
    driver.newName = QStringLiteral("Renamed");
    driver.whileAsked = std::move(inside);
    setOff(requestOf(write), &window, driver);
}

void tst_Activity::everyOutcomeIsRecorded_data()
{
    QTest::addColumn<int>("write");
    QTest::addColumn<int>("scenario");
    for (int w = Activate; w <= Save; ++w) {
        for (int s = Done; s <= NotSentSessionEnded; ++s) {
            const bool twoTrackers = w == Activate || w == ExtendedProfile;
            if ((s == Partly || s == DonePartly) && !twoTrackers)
                continue;
            if (s == NotSentTableChanged && w >= Remove)
                continue;
            // The name dialog opens only after an answer of the service's.
            if (s == NotSentRefusedConnection && w == Save)
                continue;
            QTest::addRow("%s, %s", writeNames[w], scenarioNames[s]) << w << s;
        }
    }
}

// Each write's entry is made at the confirmation and ends with what the
// service did, as the reload after it shows; an uncertain write the table
// settles, and a done write the table contradicts, are told in the status bar.
void tst_Activity::everyOutcomeIsRecorded()
{
    QFETCH(int, write);
    QFETCH(int, scenario);
    const Write w = Write(write);
    const Scenario s = Scenario(scenario);
    const Request request = requestOf(w);
    const QStringList serials = s == Partly || s == DonePartly
        ? QStringList { QStringLiteral("1000001"), QStringLiteral("1000004") }
        : w == NormalProfile ? QStringList { QStringLiteral("1000002") }
        : w == Remove        ? QStringList { QStringLiteral("1000002") }
        : w == Save          ? QStringList { QStringLiteral("1000004") }
                             : QStringList { QStringLiteral("1000001") };

    MainWindow window;
    QVERIFY(logInAndWait(window));
    QCOMPARE(entries(window), 0);
    ErrorBoxes boxes;

    standin::Fault fault;
    switch (s) {
    case Refused:
        fault.kind = standin::Fault::CustomBody;
        fault.body = R"({"rcode":3,"msg":"Not enough credit"})";
        break;
    case NoAnswerSeen:
    case Partly:
    case NotCheckedThenChecked:
        fault.kind = standin::Fault::ResetBeforeReply;
        break;
    case NoAnswerNotSeen:
        fault.kind = standin::Fault::DropConnection;
        break;
    default:
        break;
    }
    setRequestFault(*m_standIn, request, fault);
    if (s == Partly || s == DonePartly)
        m_standIn->server().refuseTracker("1000004");
    if (s == NotCheckedThenChecked)
        setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::HttpError);
    if (s == NotSentRefusedConnection) {
        m_standIn->server().stop();
        window.findChild<QNetworkAccessManager*>()->clearConnectionCache();
    }

    std::function<void()> inside;
    if (s == NotSentTableChanged) {
        inside = [&window]() {
            QTreeView* view = trackerView(window);
            trackerModel(window)
                ->itemFromIndex(trackerIndex(view, QStringLiteral("1000003")))
                ->setCheckState(Qt::Checked);
        };
    } else if (s == NotSentSessionEnded) {
        inside = [&window]() { widget<QPushButton>(&window, "loginButton")->click(); };
    }
    const int writesBefore = sentCount(*m_standIn, request);
    perform(window, w, serials, inside);

    if (s == NotSentSessionEnded) {
        // Told in this account's record, which shows again at its next login.
        QCOMPARE(entries(window), 0);
        QVERIFY(logIn(window, m_club.account.email, m_club.account.password));
    }
    QTRY_COMPARE(entries(window), 1);

    const QStringList what = { QStringLiteral("Activation from %1 for 7 days"),
        QStringLiteral("Extended profile"), QStringLiteral("Normal profile"),
        QStringLiteral("Removal of the activation 2026-03-01 00:00:00 -> 2026-03-15 00:00:00 (%1)")
            .arg(m_club.yellowPending),
        QStringLiteral("Name \"Spare\" \u2192 \"Renamed\"") };
    QString expectedWhat = what.at(w);
    if (w == Activate)
        expectedWhat = expectedWhat.arg(widget<QCalendarWidget>(&window, "calendarWidget")
                                            ->selectedDate()
                                            .toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(cell(window, 0, ventorix::ActivityModel::WhatColumn), expectedWhat);
    QCOMPARE(cell(window, 0, ventorix::ActivityModel::TrackersColumn),
        serials.size() == 1 ? serials.first() : QStringLiteral("%1 trackers").arg(serials.size()));
    QVERIFY(cell(window, 0, ventorix::ActivityModel::BalanceColumn).startsWith("25.40"));

    const auto written = [&]() { return sentCount(*m_standIn, request) - writesBefore; };
    QString expected;
    QString told;
    switch (s) {
    case Done:
        if (w == Save) {
            // A saved name shows at once, with no reload: the next load checks it.
            QTRY_COMPARE(outcome(window), QStringLiteral("Done"));
            click(&window, "buttonRefresh");
        }
        expected = QStringLiteral("Done, seen in the table");
        break;
    case Refused:
        expected = QStringLiteral("Refused: Not enough credit");
        break;
    case NoAnswerSeen:
        expected = QStringLiteral("Done, seen in the table");
        told = QStringLiteral(" was carried out: seen in the table.");
        break;
    case NoAnswerNotSeen:
        expected = QStringLiteral("Not done: not in the table");
        told = QStringLiteral(" was not carried out: not in the table.");
        break;
    case Partly:
        expected = QStringLiteral("Partly: seen for 1 of 2 trackers");
        told = QStringLiteral(" was carried out in part: seen for 1 of 2 trackers.");
        break;
    case DonePartly:
        expected = QStringLiteral("Done, but seen for 1 of 2 trackers only");
        told = QStringLiteral(
            " was accepted by the service, but the table shows it for 1 of 2 trackers only.");
        break;
    case NotCheckedThenChecked:
        QTRY_COMPARE(outcome(window),
            QStringLiteral("No answer: may have been carried out; not checked: the table could "
                           "not be loaded"));
        m_standIn->server().clearFaults();
        click(&window, "buttonRefresh");
        expected = QStringLiteral("Done, seen in the table");
        told = QStringLiteral(" was carried out: seen in the table.");
        break;
    case NotSentRefusedConnection:
        QTRY_VERIFY2(
            outcome(window).startsWith(QStringLiteral("Not sent: ")), qPrintable(outcome(window)));
        expected = outcome(window);
        break;
    case NotSentTableChanged:
        expected = QStringLiteral("Not sent: The table changed while the question was open");
        break;
    case NotSentSessionEnded:
        expected = QStringLiteral("Not sent: The session ended while the question was open");
        break;
    }
    QTRY_COMPARE(outcome(window), expected);
    if (!told.isEmpty())
        QTRY_VERIFY2(noteText(window).contains(told), qPrintable(noteText(window)));
    if (s == Partly || s == DonePartly) {
        // Which tracker was not seen, on demand.
        const QString tip = activityView(window)
                                ->model()
                                ->index(0, ventorix::ActivityModel::OutcomeColumn)
                                .data(Qt::ToolTipRole)
                                .toString();
        QVERIFY2(tip.contains(QStringLiteral("Not seen in the table: 1000004")), qPrintable(tip));
    }
    const bool sent
        = s != NotSentTableChanged && s != NotSentSessionEnded && s != NotSentRefusedConnection;
    QCOMPARE(written(), sent ? 1 : 0);
}

// The record is there at the next start, and it holds no password, cookie
// or session id; its file is not named after the account.
void tst_Activity::recordIsKeptAcrossRunsAndHoldsNoSecret()
{
    QStringList shown;
    {
        MainWindow window;
        QVERIFY(logInAndWait(window));
        perform(window, Activate, { QStringLiteral("1000001") });
        QTRY_COMPARE(outcome(window), QStringLiteral("Done, seen in the table"));
        for (int c = 0; c < ventorix::ActivityModel::Columns; ++c)
            shown.append(cell(window, 0, c));
        // After a logout the panel shows nothing.
        click(&window, "loginButton");
        QCOMPARE(entries(window), 0);
    }
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QCOMPARE(entries(window), 1);
    QStringList again;
    for (int c = 0; c < ventorix::ActivityModel::Columns; ++c)
        again.append(cell(window, 0, c));
    QCOMPARE(again, shown);

    const QStringList files = QDir(recordFolder()).entryList(QDir::Files);
    QCOMPARE(files.filter(QStringLiteral(".jsonl")).size(), 1);
    for (const QString& name : files) {
        QVERIFY2(!name.contains(QStringLiteral("club")), qPrintable(name));
        const QByteArray content = readFile(QDir(recordFolder()).filePath(name));
        QVERIFY(!content.contains(m_club.account.password.toUtf8()));
        QVERIFY(!content.contains(standin::sessionCookieName));
    }
    const QByteArray record = readFile(recordFile(m_club.account.email));
    QVERIFY(record.contains("\"serials\":[\"1000001\"]"));
}

// An entry written before a process is killed between the confirmation and
// the reply is there at the next start, as a write that may have been done.
void tst_Activity::entryOfAKilledProcessIsThere()
{
    setFault(*m_standIn, pathOf(Request::Activation), standin::Fault::NeverFinish);
    QTemporaryDir pem;
    QFile ca(pem.filePath(QStringLiteral("ca.pem")));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write(QByteArray::fromStdString(m_standIn->server().caCertificatePem()));
    ca.close();

    std::unique_ptr<QProcess> child(
        startChild({ QStringLiteral("--activate-and-wait"),
                       QString::fromStdString(m_standIn->server().origin()), ca.fileName(),
                       m_club.account.email, m_club.account.password, m_settings.path() },
            m_data->path()));
    QVERIFY(child->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(sentCount(*m_standIn, Request::Activation), 1, 30000);
    child->kill();
    QVERIFY(child->waitForFinished());
    QCOMPARE(child->exitStatus(), QProcess::CrashExit);

    MainWindow window;
    QVERIFY(logInAndWait(window));
    QCOMPARE(entries(window), 1);
    QVERIFY(cell(window, 0, ventorix::ActivityModel::WhatColumn).startsWith("Activation from "));
    QCOMPARE(outcome(window), QStringLiteral("No answer: may have been carried out"));
}

// Another account's entries never show: neither its file put in place of
// this account's, nor its lines in this account's file.
void tst_Activity::anotherAccountsRecordIsNotShown()
{
    const QString other = QStringLiteral("other@example.org");
    QVERIFY(ActivityStore(recordFolder(), other).append(sampleEntry(1, other)));
    {
        MainWindow window;
        QVERIFY(logInAndWait(window));
        QCOMPARE(entries(window), 0);
    }
    // The other account's file under this account's name.
    const QString mine = recordFile(m_club.account.email);
    QVERIFY(QFile::copy(recordFile(other), mine));
    const QByteArray copied = readFile(mine);
    {
        MainWindow window;
        QVERIFY(logInAndWait(window));
        QCOMPARE(entries(window), 0);
        QTRY_VERIFY(noteText(window).contains(QStringLiteral("is not this account's")));
        // Nothing is added to a file that is not this account's.
        perform(window, Activate, { QStringLiteral("1000001") });
        QTRY_COMPARE(entries(window), 1);
        QTRY_VERIFY(noteText(window).contains(QStringLiteral("could not be written")));
    }
    QCOMPARE(readFile(mine), copied);

    // A line naming the other account inside this account's own file.
    QVERIFY(QFile::remove(mine));
    QVERIFY(ActivityStore(recordFolder(), m_club.account.email)
                .append(sampleEntry(2, m_club.account.email)));
    QFile file(mine);
    QVERIFY(file.open(QIODevice::Append));
    file.write(
        ActivityStore::entryLine(ActivityStore::accountKey(other), sampleEntry(3, other), true));
    file.close();
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QCOMPARE(entries(window), 1);
    QCOMPARE(cell(window, 0, ventorix::ActivityModel::TrackersColumn), QStringLiteral("1000002"));
}

// A damaged or cut line is skipped and told once; the rest is shown, and
// nothing of the file is overwritten: a new entry starts a line of its own.
void tst_Activity::damagedLinesAreSkippedAndToldOnce()
{
    const QString account = m_club.account.email;
    ActivityStore store(recordFolder(), account);
    QVERIFY(store.append(sampleEntry(1, account)));
    QFile file(store.filePath());
    QVERIFY(file.open(QIODevice::Append));
    file.write("{\"account\":\"club@example.org\",\"id\":\"x\",\"v\":1,\"kind\":\"activ\n");
    file.write("not json at all\n");
    file.close();
    QVERIFY(store.append(sampleEntry(2, account)));
    // A line cut short by a crash, at the end.
    QByteArray cut = ActivityStore::entryLine(
        ActivityStore::accountKey(account), sampleEntry(3, account), true);
    cut.chop(10);
    QVERIFY(file.open(QIODevice::Append));
    file.write(cut);
    file.close();
    const QByteArray before = readFile(store.filePath());

    MainWindow window;
    QVERIFY(logInAndWait(window));
    QCOMPARE(entries(window), 2);
    QTRY_VERIFY(noteText(window).contains(
        QStringLiteral("3 damaged lines of the activity record were skipped")));
    perform(window, Activate, { QStringLiteral("1000001") });
    QTRY_COMPARE(outcome(window), QStringLiteral("Done, seen in the table"));

    const QByteArray after = readFile(store.filePath());
    QVERIFY(after.startsWith(before));
    QVERIFY(after.mid(before.size()).startsWith("\n{"));
    const ActivityStore::Loaded loaded = ActivityStore(recordFolder(), account).load(100);
    QCOMPARE(loaded.entries.size(), 3);
    QCOMPARE(loaded.damagedLines, 3);
}

// Past the bound the oldest entries go; the file is rewritten with the
// newest, their latest versions, and the lines it could not read.
void tst_Activity::recordIsBounded()
{
    const QString account = QStringLiteral("bound@example.org");
    ActivityStore store(recordFolder(), account);
    for (int i = 0; i < 8; ++i) {
        ActivityEntry e = sampleEntry(i, account);
        e.outcome = ActivityEntry::Sending;
        QVERIFY(store.append(e));
        e.version = 2;
        e.outcome = ActivityEntry::Refused;
        e.why = QStringLiteral("No credit %1").arg(i);
        QVERIFY(store.append(e));
    }
    QFile file(store.filePath());
    QVERIFY(file.open(QIODevice::Append));
    file.write("garbage\n");
    file.close();

    const ActivityStore::Loaded loaded = ActivityStore(recordFolder(), account).load(5);
    QCOMPARE(loaded.entries.size(), 5);
    QCOMPARE(loaded.entries.first().id, QStringLiteral("entry-3"));
    QCOMPARE(loaded.entries.last().why, QStringLiteral("No credit 7"));

    const ActivityStore::Loaded again = ActivityStore(recordFolder(), account).load(5);
    QCOMPARE(again.entries.size(), 5);
    QCOMPARE(again.entries.first().id, QStringLiteral("entry-3"));
    QCOMPARE(again.entries.last().outcome, ActivityEntry::Refused);
    QCOMPARE(again.damagedLines, 1);
    // One line per entry now, beside the header and the unread line.
    QCOMPARE(readFile(store.filePath()).count('\n'), 1 + 1 + 5);
}

// Two processes appending to one account's record at once lose no entry
// and mix no line.
void tst_Activity::twoWritersLoseNoEntry()
{
    const QString account = QStringLiteral("shared@example.org");
    constexpr int each = 200;
    std::unique_ptr<QProcess> first(startChild(
        { QStringLiteral("--append"), account, QStringLiteral("a"), QString::number(each) },
        m_data->path()));
    std::unique_ptr<QProcess> second(startChild(
        { QStringLiteral("--append"), account, QStringLiteral("b"), QString::number(each) },
        m_data->path()));
    QVERIFY(first->waitForFinished(60000));
    QVERIFY(second->waitForFinished(60000));
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(second->exitCode(), 0);
    const ActivityStore::Loaded loaded = ActivityStore(recordFolder(), account).load(10000);
    QCOMPARE(loaded.damagedLines, 0);
    QCOMPARE(loaded.entries.size(), 2 * each);
}

void tst_Activity::csvCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "Kite 1"
                           << "Kite 1";
    QTest::newRow("comma") << "Rally, Co"
                           << "\"Rally, Co\"";
    QTest::newRow("quote") << "Name \"A\""
                           << "\"Name \"\"A\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("equals") << "=1+1"
                            << "'=1+1";
    QTest::newRow("plus") << "+1"
                          << "'+1";
    QTest::newRow("minus") << "-3.00"
                           << "'-3.00";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return") << "\r=1"
                                     << "\"'\r=1\"";
    QTest::newRow("formula and comma") << "=HYPERLINK(\"x\",\"y\")"
                                       << "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"";
    QTest::newRow("equals inside") << "a=1"
                                   << "a=1";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_Activity::csvCells()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(ventorix::csvCell(text), cell);
}

// "Save as CSV…" writes every entry with every serial, UTF-8, CRLF lines,
// the service's figures guarded against formulas.
void tst_Activity::csvIsSavedFromThePanel()
{
    auto& s = m_standIn->server();
    const auto formula = m_standIn->addAccount(QStringLiteral("formula@example.org"),
        QStringLiteral("pw-2"), QStringLiteral("F"), QStringLiteral("=1+1"));
    const auto group = s.addGroup(formula.id, "Käfer, \"E\"");
    s.addTracker(formula.id, group, "3000001", "A", "", "205", "", "A", "N");
    s.addTracker(formula.id, group, "3000002", "B", "", "205", "", "A", "N");

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(logIn(window, formula.email, formula.password));
    QTRY_COMPARE(trackerModel(window)->rowCount(), 2);
    perform(window, ExtendedProfile, { QStringLiteral("3000001"), QStringLiteral("3000002") });
    QTRY_COMPARE(outcome(window), QStringLiteral("Done, seen in the table"));

    const QString path = m_data->filePath(QStringLiteral("out.csv"));
    auto* panel = window.findChild<ventorix::ActivityPanel*>();
    QVERIFY(panel);
    panel->setFileChooser([&path](QWidget*) { return path; });
    QTest::mouseClick(
        window.findChild<QPushButton*>(QStringLiteral("saveActivityCsv")), Qt::LeftButton);
    const QString text = QString::fromUtf8(readFile(path));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3); // header, the entry, and the empty rest after the last CRLF
    QCOMPARE(lines.at(0),
        QStringLiteral("Time,Account,Group,Action,Trackers,Outcome,Balance at confirmation,"
                       "Balance after,Serials,Not seen in the table"));
    const QString expected = QStringLiteral(",formula@example.org,\"%1 - Käfer, \"\"E\"\"\","
                                            "Extended profile,2,\"Done, seen in the table\","
                                            "'=1+1,'=1+1,3000001 3000002,")
                                 .arg(group);
    QVERIFY2(lines.at(1).endsWith(expected), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QString());
}

// The panel opens from the window's View menu below the table, closes, and
// comes back as the user left it at the next start.
void tst_Activity::panelClosesReopensAndKeepsItsPlace()
{
    const auto shown = [](bool open) {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        auto* dock = window.findChild<QDockWidget*>(QStringLiteral("activityDock"));
        auto* menu = window.findChild<QMenu*>(QStringLiteral("viewMenu"));
        auto* action = window.findChild<QAction*>(QStringLiteral("showActivity"));
        if (!dock || !menu || !action || !menu->actions().contains(action))
            return false;
        const bool visible = dock->isVisible();
        if (visible != action->isChecked())
            return false;
        if (open != visible)
            action->trigger();
        return visible;
    };
    QVERIFY(!shown(true)); // closed at the first start; opened from the menu
    QVERIFY(shown(false)); // open again at the next start; closed from the menu
    QVERIFY(!shown(true));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("activityDock"));
    QVERIFY(dock->isVisible());
    QCOMPARE(window.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    QCOMPARE(dock->windowTitle(), QStringLiteral("Activity"));
    QCOMPARE(dock->accessibleName(), QStringLiteral("Activity"));
    QCOMPARE(activityView(window)->accessibleName(), QStringLiteral("Activity record"));
    // Its close button closes it.
    dock->close();
    QVERIFY(!window.findChild<QAction*>(QStringLiteral("showActivity"))->isChecked());
}

namespace {

// The killed process: logs in, confirms an activation whose reply never
// comes, and waits to be killed.
int activateAndWait(const QStringList& args)
{
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    isolateSettings(args.at(6));
    qputenv("XDG_DATA_HOME", data);
    setServiceOriginForTests(args.at(2));
    QFile ca(args.at(3));
    if (!ca.open(QIODevice::ReadOnly))
        return 2;
    trustCertificateAuthority(ca.readAll().toStdString());
    MainWindow window;
    window.show();
    if (!logIn(window, args.at(4), args.at(5)))
        return 3;
    if (!QTest::qWaitFor([&]() { return trackerModel(window)->rowCount() == 4; }, 10000))
        return 4;
    QTreeView* view = trackerView(window);
    tickByMouse(view, trackerIndex(view, QStringLiteral("1000001")));
    answerNextMessageBox(QMessageBox::Yes, 10000, QStringLiteral("Activate ?"));
    click(&window, "activateButton");
    return qApp->exec();
}

// One of two writers at once.
int appendEntries(const QStringList& args)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    const QString account = args.at(2);
    ActivityStore store(ventorix::ActivityRecord::folder(), account);
    for (int i = 0; i < args.at(4).toInt(); ++i) {
        ActivityEntry e = sampleEntry(i, account);
        e.id = args.at(3) + QString::number(i);
        if (!store.append(e))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--activate-and-wait") && args.size() == 7)
        return activateAndWait(args);
    if (args.value(1) == QLatin1String("--append") && args.size() == 5)
        return appendEntries(args);
    tst_Activity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_activity.moc"
