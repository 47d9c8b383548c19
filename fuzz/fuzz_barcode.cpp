// Arbitrary scanner output through the window's serial port. The window
// opens a real pseudo-terminal as its reader; the input is a series of
// chunks (a length byte, then that many bytes), each written to the terminal
// and read by the window's onBarCode before the next one is written.
//
// Besides crashes, the target checks the outcome against the scan rules
// worked out here independently: after the chunks, exactly the rows whose
// serial number has the numeric value of a valid frame are ticked, a frame
// being what ends at each carriage return.
#include "fuzzharness.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSerialPort>
#include <QSet>
#include <QTreeView>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int masterFd = -1;
QSerialPort* port = nullptr;
QTreeView* view = nullptr;

// The loaded table: serial numbers with the numeric values a scan can match,
// texts that are no number (value 0) and a disabled tracker.
const char* const trackerReply = R"({"rcode":0,"balance":"1.00","trackers":[
 {"deviceSn":"1234567","state":"A"},{"deviceSn":"1","state":null},
 {"deviceSn":"0000001"},{"deviceSn":"7654321"},{"deviceSn":"abc"},
 {"deviceSn":"0"},{"deviceSn":"1234567"},{"deviceSn":"+0001234"},
 {"deviceSn":"9999999"},{"deviceSn":" 42"}]})";

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_barcode: %s\n", what);
    std::abort();
}

// Writes one chunk and lets the window read it as one readyRead.
void sendChunk(const QByteArray& chunk)
{
    qint64 written = 0;
    while (written < chunk.size()) {
        const ssize_t n
            = ::write(masterFd, chunk.constData() + written, size_t(chunk.size() - written));
        if (n < 0 && errno != EINTR)
            fail("write to the terminal failed");
        if (n > 0)
            written += n;
    }
    // Wait until the bytes have reached the reader's side, then until the
    // window has taken them all.
    pollfd slave { int(port->handle()), POLLIN, 0 };
    if (::poll(&slave, 1, 2000) <= 0)
        fail("the chunk never reached the reader's side");
    for (int round = 0; round < 1000; ++round) {
        fuzzharness::settle();
        int pending = 0;
        ::ioctl(int(port->handle()), FIONREAD, &pending);
        if (pending == 0 && port->bytesAvailable() == 0)
            return;
    }
    fail("the window did not read the chunk");
}

bool validFrame(const QByteArray& frame, QString* serial)
{
    if (frame.size() != 9 || frame.at(8) != '\r')
        return false;
    int s = 0;
    for (int i = 0; i < 7; ++i)
        s += (i % 2 == 0 ? 3 : 1) * (static_cast<signed char>(frame.at(i)) - '0');
    const int check = static_cast<signed char>(frame.at(7)) - '0';
    if (check != (10 - s % 10) % 10)
        return false;
    QByteArray digits = frame.left(7);
    const int nul = digits.indexOf('\0');
    if (nul >= 0)
        digits.truncate(nul);
    *serial = QString::fromLatin1(digits);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0 || ::grantpt(masterFd) != 0 || ::unlockpt(masterFd) != 0)
        fail("no pseudo-terminal");
    const QString slaveName = QString::fromLocal8Bit(::ptsname(masterFd));
    fuzzharness::setSerialPorts({ { slaveName, 0x05F9 } });
    MainWindow& window = fuzzharness::window();
    port = window.findChild<QSerialPort*>();
    view = window.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!port || !port->isOpen())
        fail("the window did not open the reader");
    fuzzharness::deliverReply(trackerReply, "1onGetTrackersResult()");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzharness::buttonWithText(QStringLiteral("Select none"))->click();

    // The rules, applied to the same chunks.
    QByteArray buffer;
    QSet<int> scanned;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::size_t(data[at] % 32) + 1;
        ++at;
        const QByteArray chunk(
            reinterpret_cast<const char*>(data + at), int(qMin(length, size - at)));
        at += std::size_t(chunk.size());
        if (chunk.isEmpty())
            break;
        sendChunk(chunk);
        buffer += chunk;
        // Every carriage return ends a frame, judged alone.
        for (int end = int(buffer.indexOf('\r')); end >= 0; end = int(buffer.indexOf('\r'))) {
            QString serial;
            if (validFrame(buffer.left(end + 1), &serial))
                scanned.insert(serial.toInt());
            buffer.remove(0, end + 1);
        }
    }
    // A carriage return of its own ends whatever is left, so that no bytes
    // carry over to the next input.
    sendChunk(QByteArrayLiteral("\r"));
    QString serial;
    if (validFrame(buffer + '\r', &serial))
        scanned.insert(serial.toInt());

    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        if (ticked != scanned.contains(index.data().toString().toInt()))
            fail("the ticked rows are not the scanned ones");
    }
    return 0;
}
