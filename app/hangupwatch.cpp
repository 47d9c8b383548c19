#include "hangupwatch.h"

#include <QDebug>
#include <QSerialPort>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace ventorix {

namespace {

#ifdef Q_OS_UNIX
bool descriptorHungUp(int descriptor)
{
    pollfd line {};
    line.fd = descriptor;
    line.events = POLLIN;
    return descriptor >= 0 && ::poll(&line, 1, 0) > 0 && (line.revents & POLLHUP);
}

// Holds a duplicate of the port's descriptor, so that its notifier is the
// only one on its descriptor whatever the event dispatcher, and gives it up
// as the port closes, leaving the device free. Woken only when the line has
// data or hangs up, it costs nothing while the reader is idle.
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

    bool hungUp() const { return open && descriptorHungUp(int(socket())); }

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

} // namespace

bool lineHungUp(const QSerialPort* port)
{
#ifdef Q_OS_UNIX
    return port->isOpen() && descriptorHungUp(int(port->handle()));
#else
    Q_UNUSED(port)
    return false;
#endif
}

void watchForHangUp(QSerialPort* port, std::function<void()> lost)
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

} // namespace ventorix
