// Test programs point the application at the in-process stand-in service and
// at the serial ports a test presents.
#include "platform.h"
#include "testsupport.h"

namespace ventorix {

QString serviceOrigin()
{
    return testsupport::serviceOriginForTests();
}

int transferTimeoutMs()
{
    return testsupport::transferTimeoutForTests();
}

QList<SerialPortEntry> availableSerialPorts()
{
    return testsupport::serialPortsForTests();
}

} // namespace ventorix
