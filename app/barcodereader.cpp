// Barcode reader: finding the reader among the serial ports, keeping its
// check box in step with the port, and ticking the trackers it scans.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "hangupwatch.h"
#include "platform.h"
#include "qtcompat.h"
#include "servicedata.h"
#include "statusnotes.h"
#include "trackerrows.h"
#include "trackerview.h"

#include <QDebug>
#include <QStandardItemModel>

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
        QStandardItem* item = trackerModel->item(row, SerialColumn);
        if (!item || item->text().toInt() != wanted)
            continue;
        const QModelIndex index = trackerModel->index(row, SerialColumn);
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
