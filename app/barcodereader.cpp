// Barcode reader: finding the reader among the serial ports, keeping its
// check box in step with the port, and ticking the trackers it scans.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "platform.h"
#include "servicedata.h"

#include <QDebug>
#include <QStandardItemModel>

using namespace ventorix;

namespace {

constexpr quint16 readerVendorId = 0x05F9;
constexpr char carriageReturn = '\r';
// A frame is nine bytes; a reader that never sends a carriage return must not
// make the buffer grow without end. Past this bound the buffer can no longer
// be a frame, so only its last bytes are kept: the verdict on the chunk that
// ends it (no frame) stays the same.
constexpr int barcodeBufferLimit = 64;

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
            serialPort->open(QIODevice::ReadWrite);
            connect(serialPort, SIGNAL(readyRead()), this, SLOT(onBarCode()), Qt::UniqueConnection);
            connect(serialPort, SIGNAL(error(QSerialPort::SerialPortError)), this,
                SLOT(onBarCodeError(QSerialPort::SerialPortError)), Qt::UniqueConnection);
            ui->barReaderFound->setChecked(true);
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
        ui->barReaderFound->setChecked(false);
    } else {
        EnumReaders(true);
    }
}

void MainWindow::onBarCodeError(QSerialPort::SerialPortError portError)
{
    qInfo() << "onBarCodeError";
    qInfo() << portError;
    if (portError == QSerialPort::ResourceError) {
        if (serialPort->isOpen())
            serialPort->close();
        ui->barReaderFound->setChecked(false);
    }
}

void MainWindow::onBarCode()
{
    const QByteArray chunk = serialPort->readAll();
    barcodeBuffer.append(chunk);
    if (chunk.isEmpty() || chunk.back() != carriageReturn) {
        if (barcodeBuffer.size() > barcodeBufferLimit)
            barcodeBuffer = barcodeBuffer.right(barcodeBufferLimit);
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
        ui->treeView->setCurrentIndex(trackerModel->index(row, 0));
        item->setData(Qt::Checked, Qt::CheckStateRole);
    }
}
