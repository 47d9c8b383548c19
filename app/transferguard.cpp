#include "transferguard.h"

#include "platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ventorix {

namespace {

// The process's resident size in bytes, or -1 where /proc does not tell it.
qint64 residentBytes()
{
    static const long page = ::sysconf(_SC_PAGESIZE);
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    long size = 0;
    long resident = 0;
    if (std::sscanf(text, "%ld %ld", &size, &resident) != 2)
        return -1;
    return qint64(resident) * page;
}

} // namespace

// Looks at the resident size while any reply awaits its headers (see
// headerMemoryCap); one for the application, made on first use.
class HeaderMemoryWatch : public QObject {
public:
    static HeaderMemoryWatch* instance(bool make)
    {
        static QPointer<HeaderMemoryWatch> watch;
        if (!watch && make && QCoreApplication::instance())
            watch = new HeaderMemoryWatch(QCoreApplication::instance());
        return watch;
    }

    // The resident size now, -1 when it cannot be watched.
    qint64 add(TransferGuard* guard)
    {
        const qint64 resident = residentBytes();
        if (resident < 0)
            return -1;
        waiting.insert(guard);
        if (!timer.isActive())
            timer.start();
        return resident;
    }

    void remove(TransferGuard* guard)
    {
        waiting.remove(guard);
        if (waiting.isEmpty())
            timer.stop();
    }

private:
    explicit HeaderMemoryWatch(QObject* parent) : QObject(parent)
    {
        timer.setInterval(headerMemoryCheckMs);
        connect(&timer, &QTimer::timeout, this, [this]() { check(); });
    }

    void check()
    {
        const qint64 resident = residentBytes();
        // Ending one reply may end or delete others meanwhile.
        const auto guards = waiting;
        for (TransferGuard* guard : guards) {
            if (waiting.contains(guard))
                guard->checkHeaderMemory(resident);
        }
    }

    QSet<TransferGuard*> waiting;
    QTimer timer;
};

TransferGuard::TransferGuard(QNetworkReply* reply, bool withBody, bool once)
    : QObject(reply), reply(reply), stall(new QTimer(this)), window(new QTimer(this)),
      deadline(new QTimer(this)), timeout(transferTimeoutMs()), withBody(withBody), once(once)
{
    // Qt tells nothing when a write without a body goes out on a kept-alive
    // connection (Qt 6.4 emits requestSent() for no empty upload, Qt 5 has
    // no such signal): it is given the time the service has once it has.
    if (once && !withBody)
        sentWhole = true;
    // Bounds what piles up unread before onData() runs: Qt reads no further
    // from the connection while this much waits. It stops short of the limit
    // by up to one piece of the body, so the limit stands well above the cap,
    // which onData() enforces.
    reply->setReadBufferSize(2 * replyCap);
    stall->setSingleShot(true);
    deadline->setSingleShot(true);
    connect(stall, SIGNAL(timeout()), this, SLOT(onStalled()));
    connect(window, SIGNAL(timeout()), this, SLOT(onWindow()));
    connect(deadline, SIGNAL(timeout()), this, SLOT(onDeadline()));
    connect(reply, SIGNAL(metaDataChanged()), this, SLOT(onHeaders()));
    connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this, SLOT(onUploaded(qint64, qint64)));
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    connect(reply, &QNetworkReply::requestSent, this, &TransferGuard::onRequestSent);
#else
    // Qt 5 tells nothing when a request without a body goes out. On a new
    // connection it is written as soon as the handshake is done.
    if (!withBody)
        connect(reply, SIGNAL(encrypted()), this, SLOT(onRequestSent()));
#endif
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(onReceived(qint64)));
    connect(reply, SIGNAL(readyRead()), this, SLOT(onData()));
    connect(reply, SIGNAL(finished()), this, SLOT(onFinished()));
}

TransferGuard::~TransferGuard()
{
    awaitHeaders(false);
}

TransferGuard* TransferGuard::of(const QNetworkReply* reply)
{
    return reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly);
}

Delivery TransferGuard::delivery() const
{
    // Without a body, Qt may send the request without a word (see above).
    return deliveryOf(sendSeen, withBody || sendSeen, reply->error());
}

void TransferGuard::start()
{
    if (started || reply->isFinished())
        return;
    started = true;
    restartStall();
    deadline->start(transferDeadlineTimeouts * timeout);
    awaitHeaders(!headersIn);
}

void TransferGuard::awaitHeaders(bool waiting)
{
    HeaderMemoryWatch* watch = HeaderMemoryWatch::instance(waiting);
    if (!watch)
        return;
    if (waiting && residentAtWait < 0)
        residentAtWait = watch->add(this);
    else if (!waiting && residentAtWait >= 0) {
        watch->remove(this);
        residentAtWait = -1;
    }
}

void TransferGuard::checkHeaderMemory(qint64 resident)
{
    const qint64 grown = resident - residentAtWait;
    if (resident < 0 || residentAtWait < 0 || grown <= headerMemoryCap)
        return;
    awaitHeaders(false);
    end(Bound::HeaderCap,
        QStringLiteral("Aborted as the process grew by %1 MiB while the reply's headers were "
                       "awaited, past the cap of %2 MiB:")
            .arg(grown / (1024 * 1024))
            .arg(headerMemoryCap / (1024 * 1024)));
}

void TransferGuard::onHeaders()
{
    // Qt may hand over headers it had queued before the reply was aborted:
    // an ended reply changes nothing, its cookies included.
    if (reply->isFinished())
        return;
    headersIn = true;
    awaitHeaders(false);
    qint64 size = 0;
    const auto headers = reply->rawHeaderPairs();
    for (const auto& header : headers)
        size += header.first.size() + header.second.size();
    if (size > headerCap) {
        end(Bound::HeaderCap,
            QStringLiteral("Aborted at the header cap of %1 bytes:").arg(headerCap));
        return;
    }
    emit headersAccepted();
    // The rate counts the body, in windows from here on.
    bodyAtWindow = received;
    window->start(timeout);
    onTransfer();
}

void TransferGuard::onUploaded(qint64 bytes, qint64 total)
{
    // Qt 5 also reports (0, 0) as a request with a body finishes.
    if (reply->isFinished())
        return;
    if (bytes > 0)
        sendSeen = true;
    if (bytes > 0 && bytes == total)
        onRequestSent();
    else
        onTransfer();
}

// The service has the request whole: from now on it has the full timeout to
// answer.
void TransferGuard::onRequestSent()
{
    if (reply->isFinished())
        return;
    sendSeen = true;
    sentWhole = true;
    onTransfer();
}

void TransferGuard::onReceived(qint64 bytes)
{
    received = bytes;
    onTransfer();
}

void TransferGuard::onData()
{
    if (reply->bytesAvailable() > replyCap) {
        end(Bound::ReplyCap, QStringLiteral("Aborted at the reply cap of %1 bytes:").arg(replyCap));
        return;
    }
    onTransfer();
}

void TransferGuard::onStalled()
{
    end(Bound::Silence,
        QString::fromLatin1(headersIn ? "Aborted after %1 ms without a transfer:"
                                      : "Aborted after %1 ms without the reply's headers:")
            .arg(stallLimit()));
}

void TransferGuard::onWindow()
{
    // A window without a byte is a stall, which the silence bound ends.
    const qint64 inWindow = received - bodyAtWindow;
    if (inWindow > 0 && inWindow < minimumBytesPerWindow) {
        end(Bound::Rate,
            QStringLiteral("Aborted at %1 bytes in %2 ms, below the minimum of %3:")
                .arg(inWindow)
                .arg(timeout)
                .arg(minimumBytesPerWindow));
        return;
    }
    bodyAtWindow = received;
}

void TransferGuard::onDeadline()
{
    end(Bound::Deadline,
        QStringLiteral("Aborted after the deadline of %1 ms:")
            .arg(transferDeadlineTimeouts * timeout));
}

void TransferGuard::onFinished()
{
    awaitHeaders(false);
    stall->stop();
    window->stop();
    deadline->stop();
}

int TransferGuard::stallLimit() const
{
    return headersIn || (once && sentWhole) ? timeout : timeout / headerTimeoutDivisor;
}

void TransferGuard::restartStall()
{
    stall->start(stallLimit());
}

void TransferGuard::onTransfer()
{
    if (reply->isFinished())
        return;
    // Any sign of the transfer means it is under way, whatever the manager
    // counted.
    if (!started)
        start();
    else
        restartStall();
}

void TransferGuard::end(Bound bound, const QString& what)
{
    if (reply->isFinished() || passed != Bound::None)
        return;
    qInfo().noquote() << what << reply->url().path();
    passed = bound;
    emit boundPassed();
}

Delivery deliveryOf(bool sendSeen, bool observable, QNetworkReply::NetworkError error)
{
    if (sendSeen)
        return Delivery::Sent;
    if (observable)
        return Delivery::Unsent;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Delivery::Unsent;
    default:
        return Delivery::Sent;
    }
}

} // namespace ventorix
