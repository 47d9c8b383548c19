// What the application takes from its surroundings: the service it talks to
// and the serial ports the system lists. The application's definitions live in
// platform.cpp; test programs link their own to point at local stand-ins.
#pragma once

#include <QList>
#include <QString>

namespace ventorix {

// Scheme, host and optional port of the live-tracking service, without a
// trailing slash; every endpoint path is appended to it.
QString serviceOrigin();

struct SerialPortEntry {
    QString portName; // as QSerialPortInfo::portName() gives it
    quint16 vendorIdentifier = 0; // 0 when the port reports none
};

// The system's serial ports, in the order QSerialPortInfo::availablePorts() lists them.
QList<SerialPortEntry> availableSerialPorts();

} // namespace ventorix
