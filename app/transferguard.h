// The bounds of one reply's transfer: how long it may be silent, how slowly
// its body may come, how long it may take in all and how large its headers
// and body may grow. The service's access manager gives every reply a guard.
#pragma once

#include "servicedata.h"

#include <QNetworkReply>
#include <QObject>

class QTimer;

namespace ventorix {

// The most a reply body may hold, as delivered after decompression. The
// largest group the benchmarks load (50,000 trackers) is about 17 MB.
constexpr qint64 replyCap = 64 * 1024 * 1024;

// The other bounds of a transfer, counted from when it is under way (see
// ServiceAccessManager) and scaled by the transfer timeout T of platform.h:
// - silence: T once the reply's headers are in, and for a write once it has
//   been sent whole, so that a slow service can still answer what cannot be
//   sent again; T / headerTimeoutDivisor before, and for reads and the login
//   until their headers whether or not Qt told that they went out (the user
//   can send them again), so that a connection, a TLS handshake or a server
//   that never answers or never finishes its headers holds the memory and the
//   connection briefly;
// - rate: once the headers are in, at least minimumBytesPerWindow of the
//   body in every T, so that a trickle ends within about T;
// - whole: at most transferDeadlineTimeouts * T in all.
constexpr int headerTimeoutDivisor = 3;
constexpr qint64 minimumBytesPerWindow = 32 * 1024;
constexpr int transferDeadlineTimeouts = 24;
// The most the reply's header names and values may hold together, Set-Cookie
// included; the service sends well under a kilobyte.
constexpr qint64 headerCap = 64 * 1024;
// How much the process's resident size may grow while a reply's headers are
// awaited, and how often it is looked at then.
//
// This relies on how Qt reads a reply's headers (checked with Qt 5.15.8 and
// 6.4.2): Qt gives no signal at all, not even downloadProgress(), until the
// empty line that ends them, and both gather a header line in one array with
// no limit of their own: with Qt 5.15 an endless line grows until the process
// ends with std::bad_alloc at 2 GB (on a loopback link some 15 s after it
// began), with Qt 6.4 it had passed 3 GB when the 30 s bound ended it.
// No public API tells the bytes received before the headers; the resident
// size (/proc/self/statm) is what shows them. Its limits: it is the process's,
// not the reply's, so every reply awaiting its headers when the growth passes
// the cap ends (a write among them is told as possibly carried out), and the
// cap stands above what the window's own work takes at once (the load of the
// largest bench group, 17 MB, grows it by about 200 MiB); growth from a list
// loaded while a reply waits counts too. Without /proc, nothing is watched.
// tst_QtInternals::endlessHeaderLineGivesNoSignal fails when Qt starts to
// tell something before the headers or to end such a reply by itself.
constexpr qint64 headerMemoryCap = 512 * 1024 * 1024;
constexpr int headerMemoryCheckMs = 100;

// Which bound ended a transfer.
// HeaderCap also stands for the memory taken while the headers were awaited.
enum class Bound { None, Silence, Rate, Deadline, ReplyCap, HeaderCap };

// A child of its reply. Its clocks run once start() is called, when Qt has a
// connection for the request; a bound that is passed makes it emit
// boundPassed() once, for its owner to abort the reply, which then finishes
// as aborted and is handled as a failed request.
class TransferGuard : public QObject {
    Q_OBJECT

public:
    // `withBody`: the request has a body; `once`: Qt may not send it again.
    TransferGuard(QNetworkReply* reply, bool withBody, bool once);
    ~TransferGuard() override;

    // The guard of a reply, or none.
    static TransferGuard* of(const QNetworkReply* reply);

    // Whether the request may have reached the service (see deliveryOf).
    Delivery delivery() const;
    // The bound that ended the transfer, if one did.
    Bound bound() const { return passed; }

    // The request has a connection: from now on its clocks run.
    void start();

signals:
    // The headers are in and within their cap.
    void headersAccepted();
    void boundPassed();

private slots:
    void onHeaders();
    void onUploaded(qint64 bytes, qint64 total);
    void onRequestSent();
    void onReceived(qint64 bytes);
    void onData();
    void onStalled();
    void onWindow();
    void onDeadline();
    void onFinished();

private:
    friend class HeaderMemoryWatch;
    int stallLimit() const;
    void awaitHeaders(bool waiting);
    // Called by the watch with the process's resident size in bytes.
    void checkHeaderMemory(qint64 resident);
    void restartStall();
    void onTransfer();
    void end(Bound bound, const QString& what);

    QNetworkReply* reply;
    QTimer* stall;
    QTimer* window;
    QTimer* deadline;
    const int timeout;
    const bool withBody;
    const bool once;
    Bound passed = Bound::None;
    bool started = false;
    bool headersIn = false;
    bool sendSeen = false; // the request, or part of its body, went out
    bool sentWhole = false;
    qint64 received = 0;
    qint64 bodyAtWindow = 0;
    qint64 residentAtWait = -1; // while the headers are awaited
};

// Whether a finished request may have reached the service. `sendSeen`: Qt
// told that the request, or part of its body, went out; `observable`: Qt
// would have told (for a request with a body, by its upload's progress). When
// Qt could not tell, only the errors that come before anything is sent show
// that nothing was.
Delivery deliveryOf(bool sendSeen, bool observable, QNetworkReply::NetworkError error);

} // namespace ventorix
