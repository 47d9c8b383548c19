// Barcode reader: finding the reader among the serial ports, keeping its
// check box in step with the port, and ticking the trackers it scans.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "platform.h"
#include "qtcompat.h"
#include "servicedata.h"
#include "statusnotes.h"
#include "trackerview.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QStandardItemModel>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

using namespace ventorix;

namespace {

constexpr quint16 readerVendorId = 0x05F9;
constexpr char carriageReturn = '\r';
constexpr int barcodeFrameLength = 9;
// A reader that never sends a carriage return must not make the buffer grow
// without end. Past this bound only the last bytes are kept: the buffer then
// holds at least the bound's length, the chunk that ends it adds at least one
// byte, so that buffer is longer than a frame and dropped, as the whole
// stream would have been.
constexpr int barcodeBufferLimit = 64;
static_assert(barcodeBufferLimit >= barcodeFrameLength, "a trimmed buffer must never be a frame");

// A reader that goes away hangs up its line. Qt then reads end-of-file and
// names the error after whatever errno the thread left last: a resource error
// only by chance, otherwise a read error, repeated on every pass of the event
// loop. A hung-up line is the same loss of the device.
#ifdef Q_OS_UNIX
bool lineHungUp(int descriptor)
{
    pollfd line {};
    line.fd = descriptor;
    line.events = POLLIN;
    return descriptor >= 0 && ::poll(&line, 1, 0) > 0 && (line.revents & POLLHUP);
}
#endif

bool lineHungUp(const QSerialPort* port)
{
#ifdef Q_OS_UNIX
    return port->isOpen() && lineHungUp(int(port->handle()));
#else
    Q_UNUSED(port)
    return false;
#endif
}

#ifdef Q_OS_UNIX
// Some Qt versions (6.8) report nothing when the line hangs up: the port stays
// open and reads end-of-file on every pass of the event loop. The watch sees
// the hang-up on the port's own descriptor. It holds a duplicate of it, so
// that its notifier is the only one on its descriptor whatever the event
// dispatcher, and gives it up as the port closes, leaving the device free.
// Woken only when the line has data or hangs up, it costs nothing while the
// reader is idle.
class HangUpWatch : public QSocketNotifier {
public:
    HangUpWatch(int descriptor, QSerialPort* port)
        : QSocketNotifier(descriptor, QSocketNotifier::Read, port)
    {
        QObject::connect(port, &QIODevice::aboutToClose, this, [this] {
            release();
            deleteLater();
        });
    }
    ~HangUpWatch() override { release(); }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

    bool hungUp() const { return open && lineHungUp(int(socket())); }

private:
    void release()
    {
        if (!open)
            return;
        open = false;
        setEnabled(false);
        ::close(int(socket()));
    }

    bool open = true;
};
#endif

// Watches the open port for a hang-up, which `lost` then handles.
template <typename Lost> void watchForHangUp(QSerialPort* port, Lost lost)
{
#ifdef Q_OS_UNIX
    const int descriptor = ::fcntl(int(port->handle()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        qInfo() << "Cannot watch reader for a hang-up:" << std::strerror(errno);
        return;
    }
    auto* watch = new HangUpWatch(descriptor, port);
    QObject::connect(watch, &QSocketNotifier::activated, port, [watch, lost] {
        if (watch->hungUp())
            lost();
    });
#else
    Q_UNUSED(port)
    Q_UNUSED(lost)
#endif
}

} // namespace

void MainWindow::EnumReaders(bool bOpen)
{
    const QList<SerialPortEntry> ports = availableSerialPorts();
    for (const SerialPortEntry& port : ports) {
        if (port.vendorIdentifier != readerVendorId)
            continue;
        qInfo() << "Portx: " << port.portName << port.vendorIdentifier;
        portName = port.portName;
        if (bOpen) {
            serialPort->setPortName(portName);
            // Bytes of a scan cut off before the port last closed belong to no frame.
            barcodeBuffer.clear();
            const bool opened = serialPort->open(QIODevice::ReadWrite);
            if (opened) {
                statusNotes->clearNote(StatusNotes::Reader);
            } else {
                qInfo() << "Cannot open reader" << portName << serialPort->errorString();
                statusNotes->setNote(StatusNotes::Reader,
                    tr("The barcode reader on %1 could not be opened: %2 (see the install notes "
                       "on serial-port permissions)")
                        .arg(portName, serialPort->errorString()));
            }
            if (opened)
                watchForHangUp(serialPort, [this] { onBarCodeError(QSerialPort::ResourceError); });
            connect(serialPort, SIGNAL(readyRead()), this, SLOT(onBarCode()), Qt::UniqueConnection);
            connect(serialPort, VENTORIX_SERIAL_ERROR_SIGNAL, this,
                SLOT(onBarCodeError(QSerialPort::SerialPortError)), Qt::UniqueConnection);
            // The box tells whether scans can arrive, so a failed open leaves it unchecked.
            ui->barReaderFound->setChecked(opened);
        }
        return;
    }
}

void MainWindow::onSearchBarReader(bool bPress)
{
    qInfo() << "look for reader" << bPress;
    ui->barReaderFound->setChecked(!bPress);
    if (serialPort->isOpen()) {
        serialPort->close();
        barcodeBuffer.clear();
        ui->barReaderFound->setChecked(false);
        statusNotes->clearNote(StatusNotes::Reader);
    } else {
        EnumReaders(true);
    }
}

void MainWindow::onBarCodeError(QSerialPort::SerialPortError portError)
{
    qInfo() << "onBarCodeError";
    qInfo() << portError;
    if (portError != QSerialPort::NoError) {
        // A hang-up seen on the descriptor leaves the port without an error of its own.
        const QString reason = serialPort->error() == QSerialPort::NoError
            ? tr("The reader hung up")
            : serialPort->errorString();
        statusNotes->setNote(
            StatusNotes::Reader, tr("The barcode reader on %1 failed: %2").arg(portName, reason));
    }
    if (portError == QSerialPort::ResourceError
        || (portError == QSerialPort::ReadError && lineHungUp(serialPort))) {
        if (serialPort->isOpen())
            serialPort->close();
        barcodeBuffer.clear();
        ui->barReaderFound->setChecked(false);
    }
}

void MainWindow::onBarCode()
{
    const QByteArray chunk = serialPort->readAll();
    barcodeBuffer.append(chunk);
    if (chunk.isEmpty() || chunk.back() != carriageReturn) {
        if (barcodeBuffer.size() > barcodeBufferLimit)
            barcodeBuffer.remove(0, barcodeBuffer.size() - barcodeBufferLimit);
        return;
    }
    QString serial;
    if (readBarcodeFrame(barcodeBuffer, &serial))
        emit signalGotSN(serial);
    barcodeBuffer.clear();
}

void MainWindow::gotABarCode(QString strSN)
{
    qInfo() << strSN;
    const int wanted = strSN.toInt();
    for (int row = 0; row < trackerModel->rowCount(); ++row) {
        QStandardItem* item = trackerModel->item(row, 0);
        if (!item || item->text().toInt() != wanted)
            continue;
        const QModelIndex index = trackerModel->index(row, 0);
        // Making a row current scrolls the view to it, but the view first
        // locates the row by measuring every row from the top shown one down
        // to it, the whole table on the first scan after a load; and it
        // repaints the row it deselects, which after the scroll it locates
        // the same way. Giving up the current row and the selection while
        // they are shown, then scrolling there first, lets it measure only
        // what it shows; where it ends up, and what is selected, are the
        // same. A disabled row never becomes current.
        TrackerView* view = ui->treeView;
        if (view->isVisible() && view->hasAutoScroll() && view->currentIndex() != index
            && (index.flags() & Qt::ItemIsEnabled)) {
            view->selectionModel()->clearSelection();
            view->selectionModel()->clearCurrentIndex();
            view->scrollTo(index);
        }
        view->setCurrentIndex(index);
        // A row the view was not scrolled to (a disabled one) would be located
        // the same way to repaint its tick: the view does not hear the tick's
        // change and repaints what it shows.
        const TrackerView::Quiet quiet(view);
        item->setData(Qt::Checked, Qt::CheckStateRole);
    }
}
