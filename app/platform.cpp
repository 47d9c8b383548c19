// The application's own surroundings: the service fixed at build time, the
// transfer timeout, and the serial ports as Qt lists them.
#include "platform.h"

#include "buildconfig.h"

#include <QSerialPortInfo>

namespace ventorix {

QString serviceOrigin()
{
    return QStringLiteral(VENTORIX_SERVICE_ORIGIN);
}

int transferTimeoutMs()
{
    return defaultTransferTimeoutMs;
}

QList<SerialPortEntry> availableSerialPorts()
{
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos)
        ports.append({ info.portName(), info.vendorIdentifier() });
    return ports;
}

} // namespace ventorix
