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
// - silence: T once the request has been sent whole or the reply's headers
//   are in; T / headerTimeoutDivisor before, so that a connection, a TLS
//   handshake or a server that never finishes its headers (which Qt buffers
//   without a signal) holds the memory and the connection briefly;
// - rate: once the headers are in, at least minimumBytesPerWindow of the
//   body in every T, so that a trickle ends within about T;
// - whole: at most transferDeadlineTimeouts * T in all.
constexpr int headerTimeoutDivisor = 3;
constexpr qint64 minimumBytesPerWindow = 32 * 1024;
constexpr int transferDeadlineTimeouts = 24;
// The most the reply's header names and values may hold together, Set-Cookie
// included; the service sends well under a kilobyte.
constexpr qint64 headerCap = 64 * 1024;

// Which bound ended a transfer.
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
    int stallLimit() const;
    void restartStall();
    void onTransfer();
    void end(Bound bound, const QString& what);

    QNetworkReply* reply;
    QTimer* stall;
    QTimer* window;
    QTimer* deadline;
    const int timeout;
    const bool withBody;
    Bound passed = Bound::None;
    bool started = false;
    bool headersIn = false;
    bool sendSeen = false; // the request, or part of its body, went out
    bool sentWhole = false;
    qint64 received = 0;
    qint64 bodyAtWindow = 0;
};

// Whether a finished request may have reached the service. `sendSeen`: Qt
// told that the request, or part of its body, went out; `observable`: Qt
// would have told (for a request with a body, by its upload's progress). When
// Qt could not tell, only the errors that come before anything is sent show
// that nothing was.
Delivery deliveryOf(bool sendSeen, bool observable, QNetworkReply::NetworkError error);

} // namespace ventorix
