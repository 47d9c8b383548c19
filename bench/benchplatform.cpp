// The benchmark talks to no service and sees no reader: nothing it measures
// may depend on the machine's network or serial ports.
#include "platform.h"

namespace ventorix {

QString serviceOrigin()
{
    // A loopback port nothing listens on; the benchmark never sends a request.
    return QStringLiteral("https://127.0.0.1:9");
}

int transferTimeoutMs()
{
    return defaultTransferTimeoutMs;
}

QList<SerialPortEntry> availableSerialPorts()
{
    return {};
}

} // namespace ventorix
