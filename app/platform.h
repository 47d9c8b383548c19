// What the application takes from its surroundings: the service it talks to,
// how long it waits for a stalled transfer, and the serial ports the system
// lists. The application's definitions live in
// platform.cpp; test programs link their own to point at local stand-ins.
#pragma once

#include <QList>
#include <QString>

namespace ventorix {

// Scheme, host and optional port of the live-tracking service, without a
// trailing slash; every endpoint path is appended to it.
QString serviceOrigin();

// A request that sends and receives nothing for this long is aborted and
// handled as failed, in milliseconds. The service answers within a second or
// two, even for the largest group; half a minute of silence means a dead
// link or a stuck server, and is about as long as a user waits.
constexpr int defaultTransferTimeoutMs = 30000;
int transferTimeoutMs();

struct SerialPortEntry {
    QString portName; // as QSerialPortInfo::portName() gives it
    quint16 vendorIdentifier = 0; // 0 when the port reports none
};

// The system's serial ports, in the order QSerialPortInfo::availablePorts() lists them.
QList<SerialPortEntry> availableSerialPorts();

} // namespace ventorix
