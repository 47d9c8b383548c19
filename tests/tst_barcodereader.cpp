// The barcode reader through the real window: finding it among the serial
// ports, the check box, scanned frames ticking trackers, and the reader going
// away and coming back. The reader is a pseudo-terminal listed as a port of
// the reader's vendor; ports of other vendors point at pseudo-terminals too,
// which tell whether anything opened them.
#include "mainwindow.h"
#include "ptyreader.h"
#include "requestdrivers.h"
#include "testsupport.h"
#include "trackerrows.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <iterator>

using namespace testsupport;
using ventorix::Request;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

constexpr quint16 readerVendor = 0x05F9;

// The serial numbers of the group the tests log into. "0001" and "1" share a
// numeric value; "7654321" has a null state, so its tracker item is disabled.
const char* const groupSerials[]
    = { "1234567", "0001", "7654321", "1", "0000000", "12345", "2000003" };

QSerialPort* portOf(MainWindow& window)
{
    return window.findChild<QSerialPort*>();
}

QCheckBox* readerBox(MainWindow& window)
{
    return widget<QCheckBox>(&window, "barReaderFound");
}

QTreeView* view(MainWindow& window)
{
    return widget<QTreeView>(&window, "treeView");
}

// A click on the box's indicator, as the user makes it.
void clickReaderBox(MainWindow& window)
{
    QCheckBox* box = readerBox(window);
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator
        = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

// Writes one chunk and waits until the window's port has delivered it. The
// previous chunk has been read by then, so each chunk arrives on its own.
bool deliver(PtyReader& reader, QSerialPort* port, const QByteArray& chunk)
{
    QSignalSpy arrived(port, SIGNAL(readyRead()));
    if (!reader.write(chunk))
        return false;
    return arrived.wait(5000);
}

// The window's log lines, without the offscreen platform's own warnings.
QStringList appLines(const LogCapture& log)
{
    QStringList lines = log.lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                    [](const QString& line) {
                        return line.startsWith(QLatin1String("This plugin does not support"));
                    }),
        lines.end());
    return lines;
}

// Opening the port clears its error, which the port reports as an error too.
const QStringList openReport { QStringLiteral("onBarCodeError"),
    QStringLiteral("QSerialPort::NoError") };

QString portxLine(const PtyReader& reader)
{
    return QStringLiteral("Portx:  \"%1\" 1529").arg(reader.portName());
}

// The status bar's note of `kind`, as the window set it.
QString noteOf(MainWindow& window, ventorix::StatusNotes::Kind kind)
{
    auto* notes = window.findChild<ventorix::StatusNotes*>();
    return notes ? notes->note(kind) : QStringLiteral("(no notes)");
}

QString messageOf(MainWindow& window)
{
    return widget<QStatusBar>(&window, "statusBar")->currentMessage();
}

// What the reader's note says once the line has hung up.
QString hungUpNote(const QString& portName)
{
    return QStringLiteral(
        "The barcode reader on %1 was unplugged or hung up: tick the box to search for it again")
        .arg(portName);
}

// Emits the port's error signal as the port itself would.
bool reportPortError(QSerialPort* port, QSerialPort::SerialPortError error)
{
    // The signal the window connects to: Qt 6 renamed it.
    const char* const signal = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) ? "errorOccurred" : "error";
    return QMetaObject::invokeMethod(
        port, signal, Qt::DirectConnection, Q_ARG(QSerialPort::SerialPortError, error));
}

// Runs `act` once inside the next modal message box's own event loop, unless
// `owner` goes first.
void whileNextMessageBoxIsOpen(QObject* owner, std::function<void(QMessageBox*)> act)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

} // namespace

class tst_BarcodeReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void startUpOpensTheFirstReaderOnly();
    void withoutAReaderTheBoxStaysAsItWas();
    void boxClickClosesAndSearchesAgain();
    void frames_data();
    void frames();
    void scanWhileTheGroupLoadsIsAskedAgain();
    void scanAfterASortSignalsItsTickOnce();
    void scanWhileAQuestionIsOpenIsTickedAndStopsTheSend();
    void readerGoingAwayClosesAndComesBack();
    void hangUpReportedAsReadErrorCloses();
    void portErrors_data();
    void portErrors();
    void failedOpenLeavesTheBoxUncheckedAndIsLogged_data();
    void failedOpenLeavesTheBoxUncheckedAndIsLogged();
    void cutFrameIsForgottenWhenThePortCloses_data();
    void cutFrameIsForgottenWhenThePortCloses();
    void resourceErrorOnAClosedPortUnchecksTheBox();
    void readerNotesShowThePortNamePlain();

private:
    // Logs in and waits for the whole group in the table.
    bool logInAndLoad(MainWindow& window);

    QTemporaryDir m_settings;
    std::unique_ptr<StandIn> m_standIn;
    StandIn::Account m_account;
};

void tst_BarcodeReader::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
    m_standIn = std::make_unique<StandIn>();
    QVERIFY(m_standIn->ok());
    m_account = m_standIn->addAccount(QStringLiteral("scanner@example.org"),
        QStringLiteral("scan-Pass1"), QStringLiteral("Scan Holder"));
    const auto group = m_standIn->server().addGroup(m_account.id, "Scanned");
    for (const char* serial : groupSerials) {
        const std::string state = std::string(serial) == "7654321" ? "" : "A";
        m_standIn->server().addTracker(
            m_account.id, group, serial, "T", "C", "205", "234150000000001", state, "N");
    }
}

void tst_BarcodeReader::cleanupTestCase()
{
    setSerialPortsForTests({});
    m_standIn.reset();
}

void tst_BarcodeReader::init()
{
    setSerialPortsForTests({});
    m_standIn->server().clearFaults();
    m_standIn->server().clearRequests();
}

bool tst_BarcodeReader::logInAndLoad(MainWindow& window)
{
    if (!logIn(window, m_account.email, m_account.password))
        return false;
    return QTest::qWaitFor(
        [&]() { return view(window)->model()->rowCount() == int(std::size(groupSerials)); }, 10000);
}

void tst_BarcodeReader::startUpOpensTheFirstReaderOnly()
{
    PtyReader otherVendor, noVendor, first, second, later;
    for (PtyReader* pty : { &otherVendor, &noVendor, &first, &second, &later })
        QVERIFY2(pty->isValid(), qPrintable(pty->errorString()));
    setSerialPortsForTests({ otherVendor.entry(0x0403), noVendor.entry(0),
        first.entry(readerVendor), second.entry(readerVendor), later.entry(0x1A86) });

    LogCapture log;
    MainWindow window;
    window.show();

    QSerialPort* port = portOf(window);
    QVERIFY(port);
    QVERIFY(port->isOpen());
    QVERIFY(readerBox(window)->isChecked());
    QCOMPARE(first.opens(), 1);
    QSerialPort sameName;
    sameName.setPortName(first.portName());
    QCOMPARE(port->portName(), sameName.portName());
    QVERIFY(log.contains(portxLine(first)));
    QCOMPARE(appLines(log).filter(QStringLiteral("Portx: ")).size(), 1);

    // Line settings are the port's own defaults.
    const QSerialPort fresh;
    QCOMPARE(port->baudRate(), fresh.baudRate());
    QCOMPARE(port->dataBits(), fresh.dataBits());
    QCOMPARE(port->parity(), fresh.parity());
    QCOMPARE(port->stopBits(), fresh.stopBits());
    QCOMPARE(port->flowControl(), fresh.flowControl());

    // A search again, after closing, takes the first reader again.
    clickReaderBox(window);
    QVERIFY(!port->isOpen());
    clickReaderBox(window);
    QVERIFY(port->isOpen());
    QCOMPARE(first.opens(), 2);
    QCOMPARE(appLines(log).filter(QStringLiteral("Portx: ")).size(), 2);

    // Nothing else was ever opened, whatever comes before or after the reader.
    QCOMPARE(second.opens(), 0);
    QCOMPARE(otherVendor.opens(), 0);
    QCOMPARE(noVendor.opens(), 0);
    QCOMPARE(later.opens(), 0);
}

void tst_BarcodeReader::withoutAReaderTheBoxStaysAsItWas()
{
    PtyReader otherVendor, noVendor;
    QVERIFY(otherVendor.isValid() && noVendor.isValid());
    setSerialPortsForTests({ otherVendor.entry(0x0403), noVendor.entry(0) });

    LogCapture log;
    MainWindow window;
    window.show();
    QSerialPort* port = portOf(window);
    QVERIFY(!readerBox(window)->isChecked());
    QVERIFY(!port->isOpen());
    QVERIFY(!log.anyContains(QStringLiteral("Portx:")));

    log.clear();
    clickReaderBox(window);
    QCOMPARE(appLines(log), QStringList { QStringLiteral("look for reader true") });
    QVERIFY(!readerBox(window)->isChecked());
    QVERIFY(!port->isOpen());
    QVERIFY(port->portName().isEmpty());
    QCOMPARE(otherVendor.opens(), 0);
    QCOMPARE(noVendor.opens(), 0);
}

void tst_BarcodeReader::boxClickClosesAndSearchesAgain()
{
    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    QVERIFY(logInAndLoad(window));
    QSerialPort* port = portOf(window);
    QVERIFY(readerBox(window)->isChecked());

    LogCapture log;
    clickReaderBox(window);
    QCOMPARE(appLines(log), QStringList { QStringLiteral("look for reader false") });
    QVERIFY(!readerBox(window)->isChecked());
    QVERIFY(!port->isOpen());
    QCOMPARE(reader.closes(), 1);

    log.clear();
    clickReaderBox(window);
    const QStringList searched
        = QStringList { QStringLiteral("look for reader true"), portxLine(reader) } + openReport;
    QCOMPARE(appLines(log), searched);
    QVERIFY(readerBox(window)->isChecked());
    QVERIFY(port->isOpen());
    QCOMPARE(reader.opens(), 2);

    // Scans count again after the search, and only once each.
    log.clear();
    QVERIFY(deliver(reader, port, "12345670\r"));
    QCOMPARE(tickedSerials(view(window)), QStringList { QStringLiteral("1234567") });
    QCOMPARE(appLines(log), QStringList { QStringLiteral("\"1234567\"") });
}

void tst_BarcodeReader::frames_data()
{
    QTest::addColumn<bool>("loaded"); // a group's table, else none
    QTest::addColumn<QStringList>("byHand"); // ticked by the user before the scans
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("emitted"); // serial numbers that reach the table, in order
    QTest::addColumn<QStringList>("ticked"); // in table order
    QTest::addColumn<QStringList>("current"); // the last row of these is current
    QTest::addColumn<QString>("note"); // the scan note after the last chunk

    using Chunks = QList<QByteArray>;
    using L = QStringList;
    // Small pieces of a long stream, each of which arrives as one chunk.
    const QByteArray noise(200, 'x');
    Chunks stream;
    for (int i = 0; i < 25; ++i)
        stream.append(noise);
    const QString badCheck
        = QStringLiteral("A scan could not be read (wrong check digit): scan it again");
    const QString badLength
        = QStringLiteral("A scan could not be read (wrong length): scan it again");
    const auto ticks = [](const char* serial, int count) {
        return count == 1
            ? QStringLiteral("%1 ticked \u2014 1 tracker ticked").arg(QString::fromLatin1(serial))
            : QStringLiteral("%1 ticked \u2014 %2 trackers ticked")
                  .arg(QString::fromLatin1(serial))
                  .arg(count);
    };
    const auto together = [](const L& answers) { return answers.join(QStringLiteral("; ")); };

    // 1234567: s = 60, check digit 0.
    QTest::newRow("valid in one chunk")
        << true << L {} << Chunks { "12345670\r" } << L { "1234567" } << L { "1234567" }
        << L { "1234567" } << ticks("1234567", 1);
    QTest::newRow("valid in two pieces")
        << true << L {} << Chunks { "12345670", "\r" } << L { "1234567" } << L { "1234567" }
        << L { "1234567" } << ticks("1234567", 1);
    QTest::newRow("valid byte by byte")
        << true << L {} << Chunks { "1", "2", "3", "4", "5", "6", "7", "0", "\r" }
        << L { "1234567" } << L { "1234567" } << L { "1234567" } << ticks("1234567", 1);
    // 0000001: s = 3, check digit 7; both rows of value 1 are ticked.
    QTest::newRow("leading zeros match every row of that value")
        << true << L {} << Chunks { "00000017\r" } << L { "0000001" } << L { "0001", "1" }
        << L { "0001", "1" } << ticks("0000001", 2);
    // 2000003: s = 15, check digit 5. Each chunk's answer replaces the last.
    QTest::newRow("two frames in two chunks")
        << true << L {} << Chunks { "12345670\r", "20000035\r" } << L { "1234567", "2000003" }
        << L { "1234567", "2000003" } << L { "2000003" } << ticks("2000003", 2);
    QTest::newRow("a scan again keeps the tick and makes the row current")
        << true << L {} << Chunks { "12345670\r", "20000035\r", "12345670\r" }
        << L { "1234567", "2000003", "1234567" } << L { "1234567", "2000003" } << L { "1234567" }
        << QStringLiteral("1234567 is already ticked");
    QTest::newRow("a tracker ticked by hand")
        << true << L { "1234567" } << Chunks { "12345670\r" } << L { "1234567" } << L { "1234567" }
        << L { "1234567" } << QStringLiteral("1234567 is already ticked");
    // 7654321 (s = 60) is disabled: ticked all the same, but the view does not
    // make a disabled row current, so the current row stays where it was.
    QTest::newRow("disabled tracker is ticked")
        << true << L {} << Chunks { "12345670\r", "76543210\r" } << L { "1234567", "7654321" }
        << L { "1234567", "7654321" } << L { "1234567" } << ticks("7654321", 2);
    QTest::newRow("wrong check digit")
        << true << L {} << Chunks { "12345671\r" } << L {} << L {} << L {} << badCheck;
    // Weights 1, 3, 1, ... from the left would give 9.
    QTest::newRow("check digit of the other weighting")
        << true << L {} << Chunks { "00000019\r" } << L {} << L {} << L {} << badCheck;
    QTest::newRow("eight bytes") << true << L {} << Chunks { "1234560\r" } << L {} << L {} << L {}
                                 << badLength;
    QTest::newRow("ten bytes") << true << L {} << Chunks { "x12345670\r" } << L {} << L {} << L {}
                               << badLength;
    // Frames that arrive together (the window was busy) are each judged, in order.
    QTest::newRow("two frames in one chunk")
        << true << L {} << Chunks { "12345670\r20000035\r" } << L { "1234567", "2000003" }
        << L { "1234567", "2000003" } << L { "2000003" }
        << together({ ticks("1234567", 1), ticks("2000003", 2) });
    QTest::newRow("three frames in one chunk")
        << true << L {} << Chunks { "12345670\r20000035\r76543210\r" }
        << L { "1234567", "2000003", "7654321" } << L { "1234567", "7654321", "2000003" }
        << L { "2000003" }
        << together({ ticks("1234567", 1), ticks("2000003", 2), ticks("7654321", 3) });
    // More answers than the note shows: the latest, and a count of the others.
    QTest::newRow("five frames in one chunk")
        << true << L {} << Chunks { "12345670\r12345671\r99999995\r20000035\r12345670\r" }
        << L { "1234567", "9999999", "2000003", "1234567" } << L { "1234567", "2000003" }
        << L { "1234567" }
        << together({ QStringLiteral("2 earlier scans answered"),
               QStringLiteral("9999999 is not in this group"), ticks("2000003", 2),
               QStringLiteral("1234567 is already ticked") });
    QTest::newRow("a frame and the first half of the next")
        << true << L {} << Chunks { "12345670\r7654", "3210\r" } << L { "1234567", "7654321" }
        << L { "1234567", "7654321" } << L { "1234567" } << ticks("7654321", 2);
    QTest::newRow("a bad frame, then a good one in one chunk")
        << true << L {} << Chunks { "12345671\r20000035\r" } << L { "2000003" } << L { "2000003" }
        << L { "2000003" } << together({ badCheck, ticks("2000003", 1) });
    // A reader set to add a line feed: the first scan counts, the line feed
    // then starts the next frame, which is too long.
    QTest::newRow("frames with a line feed")
        << true << L {} << Chunks { "12345670\r\n", "20000035\r\n" } << L { "1234567" }
        << L { "1234567" } << L { "1234567" } << badLength;
    QTest::newRow("noise, then a frame in one chunk")
        << true << L {} << Chunks { "\x1b[2J12345670\r" } << L {} << L {} << L {} << badLength;
    QTest::newRow("a dropped frame leaves nothing behind")
        << true << L {} << Chunks { "1234560\r", "20000035\r" } << L { "2000003" }
        << L { "2000003" } << L { "2000003" } << ticks("2000003", 1);
    // A long stream without a carriage return: whatever is kept of it, the
    // chunk that ends it is no frame, even when its last bytes would be one.
    QTest::newRow("long stream ending like a frame") << true << L {}
                                                     << (Chunks(stream) << "12345670"
                                                                        << "\r")
                                                     << L {} << L {} << L {} << badLength;
    QTest::newRow("long stream ending like a frame in one chunk")
        << true << L {}
        << (Chunks(stream) << noise + "12345670"
                           << "\r")
        << L {} << L {} << L {} << badLength;
    QTest::newRow("long stream, then valid frames")
        << true << L {}
        << (Chunks(stream) << "12345670\r"
                           << "20000035\r")
        << L { "2000003" } << L { "2000003" } << L { "2000003" } << ticks("2000003", 1);
    QTest::newRow("long stream, then frames in one chunk")
        << true << L {} << (Chunks(stream) << "12345670\r20000035\r") << L { "2000003" }
        << L { "2000003" } << L { "2000003" } << together({ badLength, ticks("2000003", 1) });
    QTest::newRow("stream up to the bound, then frames")
        << true << L {} << Chunks { QByteArray(64, '0'), "00000000\r", "00000000\r" }
        << L { "0000000" } << L { "0000000" } << L { "0000000" } << ticks("0000000", 1);
    // Bytes are signed: 0xB0 counts as -128, which gives check digit 4, not
    // the 6 of an unsigned reading. The serial text "000000\xB0" reads as 0.
    QTest::newRow("high byte, signed check digit")
        << true << L {}
        << Chunks { QByteArray("000000\xB0"
                               "4\r") }
        << L { QString::fromLatin1("000000\xB0") } << L { "0000000" } << L { "0000000" }
        << ticks("000000\xB0", 1);
    QTest::newRow("high byte, unsigned check digit") << true << L {}
                                                     << Chunks { QByteArray("000000\xB0"
                                                                            "6\r") }
                                                     << L {} << L {} << L {} << badCheck;
    // A control byte of the serial text is not shown: 3 * (1 - 48) = -141 -> 1.
    QTest::newRow("control byte in the serial number")
        << true << L {}
        << Chunks { QByteArray("\x01"
                               "0000001\r") }
        << L { QString::fromLatin1("\x01"
                                   "000000") }
        << L { "0000000" } << L { "0000000" } << ticks("000000", 1);
    // A NUL ends the serial text: "12345" (s = 6 with -48 for the NUL).
    QTest::newRow("NUL ends the serial number")
        << true << L {}
        << Chunks { QByteArray("12345\0"
                               "74\r",
               9) }
        << L { "12345" } << L { "12345" } << L { "12345" } << ticks("12345", 1);
    QTest::newRow("valid frame of no tracker")
        << true << L {} << Chunks { "99999995\r" } << L { "9999999" } << L {} << L {}
        << QStringLiteral("9999999 is not in this group");
    QTest::newRow("no table") << false << L {} << Chunks { "12345670\r" } << L { "1234567" } << L {}
                              << L {}
                              << QStringLiteral("1234567 was not ticked: no group is loaded");
}

void tst_BarcodeReader::frames()
{
    QFETCH(bool, loaded);
    QFETCH(QStringList, byHand);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, current);
    QFETCH(QString, note);

    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    if (loaded)
        QVERIFY(logInAndLoad(window));
    QTreeView* tree = view(window);
    for (const QString& serial : byHand)
        tickByMouse(tree, trackerIndex(tree, serial));
    tree->setCurrentIndex(QModelIndex());
    m_standIn->server().clearRequests();

    LogCapture log;
    for (const QByteArray& chunk : chunks)
        QVERIFY(deliver(reader, portOf(window), chunk));

    // One line per valid frame, as qInfo() writes the serial number.
    QStringList expectedLog;
    for (const QString& serial : emitted) {
        QString line;
        QDebug(&line) << serial;
        expectedLog.append(line.trimmed());
    }
    QCOMPARE(appLines(log).join(QLatin1Char('\n')), expectedLog.join(QLatin1Char('\n')));

    QStringList tickedInTableOrder;
    QModelIndex lastMatch;
    for (int row = 0; row < tree->model()->rowCount(); ++row) {
        const QModelIndex index = tree->model()->index(row, ventorix::SerialColumn);
        if (ticked.contains(index.data().toString()))
            tickedInTableOrder.append(index.data().toString());
        if (current.contains(index.data().toString()))
            lastMatch = index;
    }
    QCOMPARE(tickedSerials(tree), tickedInTableOrder);
    QCOMPARE(tickedInTableOrder.size(), ticked.size());
    QCOMPARE(tree->currentIndex(), lastMatch);
    QCOMPARE(portOf(window)->isOpen(), true);

    // Every scan is answered in the status bar, never in a box; a scan sends
    // nothing.
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Scan), note);
    QVERIFY2(statusBarText(&window).contains(note), qPrintable(statusBarText(&window)));
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_standIn->server().requests().empty());
}

void tst_BarcodeReader::scanWhileTheGroupLoadsIsAskedAgain()
{
    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    standin::Fault slow;
    slow.kind = standin::Fault::Delay;
    slow.delay = std::chrono::milliseconds(1500);
    m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), slow);
    MainWindow window;
    window.show();
    typeInto(&window, "userLineEdit", m_account.email);
    typeInto(&window, "passwordLineEdit", m_account.password);
    click(&window, "loginButton");
    QTRY_VERIFY(!m_standIn->requests(pathOf(Request::Trackers)).isEmpty());

    QVERIFY(deliver(reader, portOf(window), "12345670\r"));
    const QString loading
        = QStringLiteral("1234567 was not ticked: the group is still loading, scan it again");
    const bool loadedMeanwhile = view(window)->model()->rowCount() > 0;
    m_standIn->server().clearFaults();
    QVERIFY(!loadedMeanwhile);
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Scan), loading);

    // The loaded table takes the answer away; the scan again ticks.
    QTRY_COMPARE(view(window)->model()->rowCount(), int(std::size(groupSerials)));
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Scan), QString());
    QVERIFY(deliver(reader, portOf(window), "12345670\r"));
    QCOMPARE(tickedSerials(view(window)), QStringList { QStringLiteral("1234567") });
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Scan),
        QStringLiteral("1234567 ticked \u2014 1 tracker ticked"));
}

// The model ticks a sorted row by its own path, which must tell the change as
// a tick by hand does: once, for that cell and its check state.
void tst_BarcodeReader::scanAfterASortSignalsItsTickOnce()
{
    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    QVERIFY(logInAndLoad(window));
    QTreeView* tree = view(window);
    tree->sortByColumn(ventorix::SerialColumn, Qt::DescendingOrder);
    QAbstractItemModel* model = tree->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    QVERIFY(deliver(reader, portOf(window), "20000035\r"));
    const QModelIndex scanned = trackerIndex(tree, QStringLiteral("2000003"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), scanned);
    QCOMPARE(changed.at(0).at(1).toModelIndex(), scanned);
    QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int> { Qt::CheckStateRole });
    QCOMPARE(tickedSerials(tree), QStringList { QStringLiteral("2000003") });
    QCOMPARE(tree->currentIndex(), scanned);

    // Already ticked: nothing changes, nothing is told to the view.
    QVERIFY(deliver(reader, portOf(window), "20000035\r"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(
        noteOf(window, ventorix::StatusNotes::Scan), QStringLiteral("2000003 is already ticked"));
}

void tst_BarcodeReader::scanWhileAQuestionIsOpenIsTickedAndStopsTheSend()
{
    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    QVERIFY(logInAndLoad(window));
    QTreeView* tree = view(window);
    tickByMouse(tree, trackerIndex(tree, QStringLiteral("1234567")));
    QCOMPARE(tickedSerials(tree), QStringList { QStringLiteral("1234567") });
    m_standIn->server().clearRequests();

    // The scan arrives while the question is on screen and ticks its tracker;
    // the question named one tracker, so the Yes sends nothing and the status
    // bar says why.
    bool delivered = false;
    QStringList tickedWhileOpen;
    bool boxStillOpen = false;
    QObject scope;
    whileNextMessageBoxIsOpen(&scope, [&](QMessageBox* box) {
        delivered = deliver(reader, portOf(window), "76543210\r");
        tickedWhileOpen = tickedSerials(tree);
        boxStillOpen = QApplication::activeModalWidget() == box;
        box->button(QMessageBox::Yes)->click();
    });
    click(&window, "activateButton");
    QVERIFY(delivered);
    QVERIFY(boxStillOpen);
    tickedWhileOpen.sort();
    QCOMPARE(tickedWhileOpen, (QStringList { "1234567", "7654321" }));

    QTRY_COMPARE(messageOf(window),
        QStringLiteral("Nothing was sent: the table changed while the question was open"));
    // The scan was answered too, beside the message.
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Scan),
        QStringLiteral("7654321 ticked \u2014 2 trackers ticked"));
    QCOMPARE(m_standIn->requests(pathOf(Request::Activation)).size(), 0);
    QCOMPARE(tickedSerials(tree).size(), 2);
}

void tst_BarcodeReader::readerGoingAwayClosesAndComesBack()
{
    auto reader = std::make_unique<PtyReader>();
    QVERIFY2(reader->isValid(), qPrintable(reader->errorString()));
    setSerialPortsForTests({ reader->entry(readerVendor) });
    MainWindow window;
    window.show();
    QVERIFY(logInAndLoad(window));
    QSerialPort* port = portOf(window);
    QCheckBox* box = readerBox(window);
    QVERIFY(deliver(*reader, port, "12345670\r"));

    // Searched a second time: its signals still reach the window once each.
    clickReaderBox(window);
    clickReaderBox(window);
    QVERIFY(port->isOpen());

    LogCapture log;
    reader->hangUp();
    QTRY_VERIFY(!box->isChecked());
    QVERIFY(!port->isOpen());
    const QStringList lines = appLines(log);
    QCOMPARE(lines.count(QStringLiteral("onBarCodeError")), 1);
    const int at = lines.indexOf(QStringLiteral("onBarCodeError"));
    QVERIFY(at + 1 < lines.size());
    QVERIFY2(
        lines.at(at + 1).startsWith(QStringLiteral("QSerialPort::")), qPrintable(lines.join('\n')));
    QCOMPARE(tickedSerials(view(window)), QStringList { QStringLiteral("1234567") });
    // The user is told that the reader went, whatever error the port named.
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Reader),
        hungUpNote(reader->entry(readerVendor).portName));
    QVERIFY(statusBarText(&window).contains(hungUpNote(reader->entry(readerVendor).portName)));

    // Gone from the system's list: a click finds nothing.
    setSerialPortsForTests({});
    log.clear();
    clickReaderBox(window);
    QCOMPARE(appLines(log), QStringList { QStringLiteral("look for reader true") });
    QVERIFY(!box->isChecked());
    reader.reset();

    // Back again, maybe under another name: the next click finds it.
    PtyReader back;
    QVERIFY2(back.isValid(), qPrintable(back.errorString()));
    setSerialPortsForTests({ back.entry(readerVendor) });
    clickReaderBox(window);
    QVERIFY(box->isChecked());
    QVERIFY(port->isOpen());
    QCOMPARE(back.opens(), 1);
    // Opened again: the reader's note is gone.
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Reader), QString());
    QVERIFY(deliver(back, port, "76543210\r"));
    QStringList ticked = tickedSerials(view(window));
    ticked.sort();
    QCOMPARE(ticked, (QStringList { "1234567", "7654321" }));
}

void tst_BarcodeReader::hangUpReportedAsReadErrorCloses()
{
    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    QSerialPort* port = portOf(window);
    QVERIFY(port->isOpen());

    // On a hang-up the port reads end-of-file and names the error after
    // whatever errno the thread last left: a resource error only by chance,
    // a read error otherwise, again on every pass of the event loop. Here the
    // line has really hung up, and the port reports a read error as it would
    // in a quiet process.
    LogCapture log;
    reader.hangUp();
    QVERIFY(reportPortError(port, QSerialPort::ReadError));
    QCOMPARE(appLines(log),
        (QStringList {
            QStringLiteral("onBarCodeError"), QStringLiteral("QSerialPort::ReadError") }));
    QVERIFY(!port->isOpen());
    QVERIFY(!readerBox(window)->isChecked());
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Reader),
        hungUpNote(reader.entry(readerVendor).portName));
}

void tst_BarcodeReader::portErrors_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("closes");

    QTest::newRow("resource error")
        << QSerialPort::ResourceError << QStringLiteral("QSerialPort::ResourceError") << true;
    QTest::newRow("read error on a live line")
        << QSerialPort::ReadError << QStringLiteral("QSerialPort::ReadError") << false;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 has no parity, framing or break errors: it never reports them.
    QTest::newRow("parity error") << QSerialPort::ParityError
                                  << QStringLiteral("QSerialPort::ParityError") << false;
#endif
    QTest::newRow("write error") << QSerialPort::WriteError
                                 << QStringLiteral("QSerialPort::WriteError") << false;
    QTest::newRow("timeout") << QSerialPort::TimeoutError
                             << QStringLiteral("QSerialPort::TimeoutError") << false;
}

void tst_BarcodeReader::portErrors()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(QString, logged);
    QFETCH(bool, closes);

    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    QSerialPort* port = portOf(window);
    QVERIFY(port->isOpen());

    // A pseudo-terminal cannot be made to report these on an open line, so
    // the port's signal is emitted as the port would emit it.
    LogCapture log;
    QVERIFY(reportPortError(port, error));
    QCOMPARE(appLines(log), (QStringList { QStringLiteral("onBarCodeError"), logged }));
    QCOMPARE(readerBox(window)->isChecked(), !closes);
    QCOMPARE(port->isOpen(), !closes);
    QCOMPARE(reader.closes(), closes ? 1 : 0);
    if (!closes)
        QVERIFY(deliver(reader, port, "12345670\r"));
}

void tst_BarcodeReader::failedOpenLeavesTheBoxUncheckedAndIsLogged_data()
{
    QTest::addColumn<bool>("locked"); // else the device node is gone
    QTest::addColumn<QString>("reason"); // Qt's text for the failure
    QTest::addColumn<QString>("reported"); // the error the port signals on a search again

    // Present but refusing to be opened: the open fails with EIO.
    QTest::newRow("device refuses") << true << QStringLiteral("Input/output error")
                                    << QStringLiteral("QSerialPort::ResourceError");
    // Still listed, but unplugged since: no device node.
    QTest::newRow("device node gone") << false << QStringLiteral("No such file or directory")
                                      << QStringLiteral("QSerialPort::DeviceNotFoundError");
}

void tst_BarcodeReader::failedOpenLeavesTheBoxUncheckedAndIsLogged()
{
    QFETCH(bool, locked);
    QFETCH(QString, reason);
    QFETCH(QString, reported);

    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    if (locked)
        QVERIFY(reader.setLocked(true));
    else
        reader.hangUp();
    const QString failedLine
        = QStringLiteral("Cannot open reader \"%1\" \"%2\"").arg(reader.portName(), reason);

    // At start the error signal is connected only after the open: the log
    // line of the open itself is the one report.
    LogCapture log;
    MainWindow window;
    window.show();
    QSerialPort* port = portOf(window);
    QCheckBox* box = readerBox(window);
    QVERIFY(!port->isOpen());
    QVERIFY(!box->isChecked());
    QVERIFY(log.contains(portxLine(reader)));
    QVERIFY(log.contains(failedLine));
    QVERIFY(!log.contains(QStringLiteral("onBarCodeError")));

    // A click searches again and fails the same way, now also reported by
    // the port; the box still shows a closed reader.
    log.clear();
    clickReaderBox(window);
    const QStringList searched
        = QStringList { QStringLiteral("look for reader true"), portxLine(reader) } + openReport
        + QStringList { QStringLiteral("onBarCodeError"), reported, failedLine };
    QCOMPARE(appLines(log), searched);
    QVERIFY(!box->isChecked());
    QVERIFY(!port->isOpen());
    if (!locked)
        return;

    // Usable again: the next click opens it, and scans count.
    QVERIFY(reader.setLocked(false));
    log.clear();
    clickReaderBox(window);
    QVERIFY(box->isChecked());
    QVERIFY(port->isOpen());
    QCOMPARE(reader.opens(), 1);
    QVERIFY(!log.anyContains(QStringLiteral("Cannot open")));
    QVERIFY(deliver(reader, port, "12345670\r"));
    QCOMPARE(appLines(log).last(), QStringLiteral("\"1234567\""));
}

void tst_BarcodeReader::cutFrameIsForgottenWhenThePortCloses_data()
{
    QTest::addColumn<QString>("closing");
    QTest::newRow("reader hangs up") << QStringLiteral("hang-up");
    QTest::newRow("box clicked") << QStringLiteral("click");
    // Closed without the window doing it: the open forgets the bytes.
    QTest::newRow("port closed elsewhere") << QStringLiteral("elsewhere");
}

void tst_BarcodeReader::cutFrameIsForgottenWhenThePortCloses()
{
    QFETCH(QString, closing);

    auto reader = std::make_unique<PtyReader>();
    QVERIFY2(reader->isValid(), qPrintable(reader->errorString()));
    setSerialPortsForTests({ reader->entry(readerVendor) });
    MainWindow window;
    window.show();
    QVERIFY(logInAndLoad(window));
    QSerialPort* port = portOf(window);
    QCheckBox* box = readerBox(window);

    // The first bytes of a scan, then the line goes.
    QVERIFY(deliver(*reader, port, "2000"));
    if (closing == QLatin1String("hang-up")) {
        reader->hangUp();
        QTRY_VERIFY(!port->isOpen());
        reader = std::make_unique<PtyReader>();
        QVERIFY2(reader->isValid(), qPrintable(reader->errorString()));
        setSerialPortsForTests({ reader->entry(readerVendor) });
    } else if (closing == QLatin1String("click")) {
        clickReaderBox(window);
        QVERIFY(!port->isOpen());
    } else {
        port->close();
        QVERIFY(box->isChecked());
    }
    // Opened again (a click on a checked box over a closed port searches too).
    clickReaderBox(window);
    QVERIFY(port->isOpen());
    QVERIFY(box->isChecked());

    // The first whole scan afterwards counts.
    QVERIFY(deliver(*reader, port, "12345670\r"));
    QCOMPARE(tickedSerials(view(window)), QStringList { QStringLiteral("1234567") });
}

void tst_BarcodeReader::resourceErrorOnAClosedPortUnchecksTheBox()
{
    PtyReader reader;
    QVERIFY2(reader.isValid(), qPrintable(reader.errorString()));
    setSerialPortsForTests({ reader.entry(readerVendor) });
    MainWindow window;
    window.show();
    QSerialPort* port = portOf(window);
    QCheckBox* box = readerBox(window);
    port->close();
    QVERIFY(box->isChecked());

    QVERIFY(reportPortError(port, QSerialPort::ResourceError));
    QVERIFY(!box->isChecked());
    QVERIFY(!port->isOpen());
}

// The port's name comes from the system: shown plain, without direction or
// control characters.
void tst_BarcodeReader::readerNotesShowThePortNamePlain()
{
    // A path of this run's own: the port's lock is named after it, and runs
    // side by side must not share one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.path() + QStringLiteral("/ttyACM\u202E\u0007missing");
    const QString shown = dir.path() + QStringLiteral("/ttyACMmissing");
    setSerialPortsForTests({ { missing, readerVendor } });
    MainWindow window;
    window.show();
    QVERIFY(!portOf(window)->isOpen());
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Reader),
        QStringLiteral("The barcode reader on %1 could not be opened: No such file or directory "
                       "(see the install notes on serial-port permissions)")
            .arg(shown));

    QVERIFY(reportPortError(portOf(window), QSerialPort::WriteError));
    QCOMPARE(noteOf(window, ventorix::StatusNotes::Reader),
        QStringLiteral("The barcode reader on %1 failed: No such file or directory").arg(shown));
}

QTEST_MAIN(tst_BarcodeReader)
#include "tst_barcodereader.moc"
