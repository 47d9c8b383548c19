/*
 * Opens a pseudo-terminal, gives its slave side a unique link name and counts through inotify how
 * often that slave is opened and closed. The constructor does all the setup; a failed step leaves
 * m_master at -1 and a message in m_error, and write() and setLocked() then return false. The
 * counters advance only when readEvents() drains the queue, which opens(), closes() and hangUp()
 * do first.
 */
#include "ptyreader.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyReader::PtyReader()
{
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
        m_error = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_master = -1;
        return;
    }
    // Raw both ways: bytes pass unchanged, a carriage return stays 0x0D.
    termios raw {};
    if (::tcgetattr(m_master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_master, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // Only the application holds the slave from here on, as with a device.
    ::close(slave);
    // The link's name is as unique as its folder's: QSerialPort's lock file
    // is named after it.
    const QString link = m_dir.path() + QLatin1Char('/') + QFileInfo(m_dir.path()).fileName();
    if (!m_dir.isValid() || ::symlink(name, QFile::encodeName(link).constData()) != 0) {
        m_error
            = QStringLiteral("link to %1: %2")
                  .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_path = link;

    // The watch is added after the constructor has closed its own slave descriptor, so that this
    // close is not counted as one of the application's.
    m_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify < 0
        || ::inotify_add_watch(m_notify, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        m_error = QStringLiteral("inotify: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_master);
        m_master = -1;
    }
}

PtyReader::~PtyReader()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_notify >= 0)
        ::close(m_notify);
}

ventorix::SerialPortEntry PtyReader::entry(quint16 vendorIdentifier) const
{
    return { m_path, vendorIdentifier };
}

bool PtyReader::write(const QByteArray& bytes)
{
    if (m_master < 0)
        return false;
    ssize_t written;
    do
        written = ::write(m_master, bytes.constData(), size_t(bytes.size()));
    while (written < 0 && errno == EINTR);
    // A partial write counts as a failure, because the scan would then not reach the port as a
    // whole.
    return written == bytes.size();
}

bool PtyReader::setLocked(bool locked)
{
    int value = locked ? 1 : 0;
    return m_master >= 0 && ::ioctl(m_master, TIOCSPTLCK, &value) == 0;
}

void PtyReader::hangUp()
{
    readEvents();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    QFile::remove(m_path);
}

int PtyReader::opens()
{
    readEvents();
    return m_opens;
}

int PtyReader::closes()
{
    readEvents();
    return m_closes;
}

void PtyReader::readEvents()
{
    if (m_notify < 0)
        return;
    // The inotify_event records are read in place, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_notify, buffer, sizeof buffer);
        // The descriptor is non-blocking: an empty queue makes read() fail at once, which ends the
        // loop.
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_opens;
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                ++m_closes;
            // Records vary in length by the name that follows them; one without a name, with len
            // 0, moves on by sizeof(inotify_event) alone.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}
