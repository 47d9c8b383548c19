// Barcode reader: finding the reader among the serial ports, keeping its
// check box in step with the port, and ticking the trackers it scans.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "hangupwatch.h"
#include "platform.h"
#include "qtcompat.h"
#include "servicedata.h"
#include "statusnotes.h"
#include "trackermodel.h"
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
                        .arg(shownText(portName), shownText(serialPort->errorString())));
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
    // A hang-up is the device's loss, whatever error the port named it after
    // (Qt 5.15 first reports a read error, "Unknown error"); one seen on the
    // descriptor comes as a resource error.
    const bool lost = portError == QSerialPort::ResourceError
        || (portError == QSerialPort::ReadError && lineHungUp(serialPort));
    if (lost) {
        statusNotes->setNote(StatusNotes::Reader,
            tr("The barcode reader on %1 was unplugged or hung up: tick the box to search for it "
               "again")
                .arg(shownText(portName)));
    } else if (portError != QSerialPort::NoError) {
        statusNotes->setNote(StatusNotes::Reader,
            tr("The barcode reader on %1 failed: %2")
                .arg(shownText(portName), shownText(serialPort->errorString())));
    }
    if (lost) {
        if (serialPort->isOpen())
            serialPort->close();
        barcodeBuffer.clear();
        ui->barReaderFound->setChecked(false);
    }
}

void MainWindow::onBarCode()
{
    barcodeBuffer.append(serialPort->readAll());
    const QList<BarcodeScan> scans = takeBarcodeScans(&barcodeBuffer, barcodeBufferLimit);
    if (scans.isEmpty())
        return;
    chunkAnswers.clear();
    readingChunk = true;
    for (const BarcodeScan& scan : scans) {
        switch (scan.frame) {
        case BarcodeFrame::Valid:
            emit signalGotSN(scan.serial);
            break;
        // The bytes themselves would tell the user nothing.
        case BarcodeFrame::WrongCheckDigit:
            answerScan(tr("A scan could not be read (wrong check digit): scan it again"));
            break;
        case BarcodeFrame::WrongLength:
            answerScan(tr("A scan could not be read (wrong length): scan it again"));
            break;
        }
    }
    readingChunk = false;
    showScanAnswers(chunkAnswers);
    chunkAnswers.clear();
}

void MainWindow::answerScan(const QString& answer)
{
    if (readingChunk)
        chunkAnswers.append(answer);
    else
        showScanAnswers({ answer });
}

void MainWindow::showScanAnswers(const QStringList& answers)
{
    // The latest answers, and how many came before them: a burst of frames
    // (line noise full of carriage returns) gives one short note.
    constexpr int shownAnswers = 3;
    const int earlier = int(answers.size()) - shownAnswers;
    QStringList shown = answers.mid(qMax(0, earlier));
    if (earlier > 0)
        shown.prepend(earlier == 1 ? tr("1 earlier scan answered")
                                   : tr("%1 earlier scans answered").arg(earlier));
    statusNotes->setNote(StatusNotes::Scan, shown.join(QStringLiteral("; ")));
}

void MainWindow::gotABarCode(QString strSN)
{
    qInfo() << strSN;
    const QString serial = shownText(strSN);
    if (trackerModel->rowCount() == 0 && trackerModel->columnCount() == 0) {
        // Emptied for a load, or no group at all.
        const bool loading = loggedIn && ui->groupComboBox->currentIndex() >= 0;
        answerScan(loading
                ? tr("%1 was not ticked: the group is still loading, scan it again").arg(serial)
                : tr("%1 was not ticked: no group is loaded").arg(serial));
        return;
    }
    TrackerView* view = ui->treeView;
    TrackerModel::ScanTick tick;
    {
        // The view repaints what it shows once instead of locating each
        // changed row, which a row far from the shown ones costs.
        const TrackerView::Quiet quiet(view);
        tick = table()->tickScanned(strSN);
    }
    switch (tick.outcome) {
    case TrackerModel::ScanTick::NotFound:
        answerScan(tr("%1 is not in this group").arg(serial));
        return;
    case TrackerModel::ScanTick::Ticked:
        answerScan(tick.tickedRows == 1
                ? tr("%1 ticked \u2014 1 tracker ticked").arg(serial)
                : tr("%1 ticked \u2014 %2 trackers ticked").arg(serial).arg(tick.tickedRows));
        break;
    case TrackerModel::ScanTick::AlreadyTicked:
        answerScan(tr("%1 is already ticked").arg(serial));
        break;
    }
    view->showScannedRows(tick.rows);
}
