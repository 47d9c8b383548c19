// The transfer benchmark talks to the stand-in it starts, with the
// application's own transfer timeout, and sees no reader.
#include "platform.h"

extern QString benchServiceOrigin;

namespace ventorix {

QString serviceOrigin()
{
    return benchServiceOrigin;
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
