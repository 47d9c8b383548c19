// Sending requests to the service: every exchange goes through the window's
// one access manager, whose cookie store carries the login. The manager ends
// every transfer that stalls or grows past the reply cap, and knows which
// replies still belong to what the window shows.
#pragma once

#include "servicedata.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>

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
// Connections that Qt opens at once to one host for HTTP/1.1; a request
// beyond them waits in Qt's queue, unsent and without a signal.
constexpr int connectionsPerHost = 6;

class ServiceAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    explicit ServiceAccessManager(QObject* parent = nullptr);
    ~ServiceAccessManager() override;

    // Ends the session in the window: drops the service's cookies and aborts
    // every request still in flight; their replies are ignored.
    void endSession();
    // Makes `reply` the latest request to its path: earlier requests to that
    // path still in flight are aborted at once, and their replies ignored.
    void supersede(QNetworkReply* reply);
    // Whether the reply was sent in the current session and, for a path that
    // is superseded, answers its latest request. Replies made elsewhere are.
    bool isCurrent(const QNetworkReply* reply) const;
    // Changes with every endSession().
    quint64 sessionId() const { return session; }

    // Aborts a reply of this manager. A connection that a bound or the
    // session's end leaves half open (a TLS handshake that never ends) would
    // hold every later request in Qt's queue: with `Drop::Connections`, the
    // manager closes its connections once no transfer is left.
    enum class Drop { Nothing, Connections };
    void abortReply(QNetworkReply* reply, Drop drop);

protected:
    QNetworkReply* createRequest(
        Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    void enqueue(QNetworkReply* reply);
    void dequeue(QObject* reply);
    void startUnderWay(const QString& host);
    // Closes Qt's connections after a bound or the session's end, once no
    // transfer is left and no abort() is under way.
    void dropStaleConnectionsWhenIdle();

    quint64 session = 0;
    bool staleConnections = false;
    int aborting = 0; // abort() calls under way: Qt is not done with its connection
    quint64 sent = 0;
    QHash<QString, quint64> latest; // per superseded path, its latest request
    // Per host, the unfinished replies in the order Qt sends them: the first
    // connectionsPerHost are under way, the others wait for a connection.
    QHash<QString, QList<QObject*>> lines;
};

// Whether the reply's cookies enter the store on arrival, or only when
// storeCookies() is called for an accepted reply.
enum class CookieSave { Automatic, Manual };

// Whether Qt may send the request a second time by itself. Qt sends a request
// again when its connection closes or resets before the reply, so that a
// kept-alive connection the server closed while idle does not fail it; but
// the service may have received and carried out the first one. A write is
// sent once: its body (empty for a GET) is an upload that cannot be rewound,
// and Qt ends the exchange with ContentReSendError instead of sending again.
enum class Resend { Allowed, Never };

// A form POST of `fields` to the service path, with the form Content-Type.
QNetworkReply* postForm(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields, CookieSave cookies = CookieSave::Automatic,
    Resend resend = Resend::Allowed);

// A GET of the service path with `fields` as its query. Only the group list
// request carries the form Content-Type header on a GET. Sent once, it also
// carries "Content-Length: 0".
enum class ContentType { None, Form };
QNetworkReply* getWithQuery(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields = {}, ContentType header = ContentType::None,
    Resend resend = Resend::Allowed);

// For a reply slot, first thing: true when the reply still belongs to what
// the window shows. Otherwise the reply is read and released with one log
// line, and the slot leaves it alone.
bool acceptReply(QNetworkReply* reply);
// The whole body; empty for a reply that was aborted (stalled, past the cap,
// or ended with its session) or that Qt ended as broken.
QByteArray readBody(QNetworkReply* reply);
// Puts the cookies that the reply set into its manager's store, unless the
// reply was aborted, superseded or belongs to an ended session.
void storeCookies(QNetworkReply* reply);

// Whether a finished request may have reached the service. `sendSeen`: Qt
// told that the request, or part of its body, went out; `observable`: Qt
// would have told (for a request with a body, by its upload's progress). When
// Qt could not tell, only the errors that come before anything is sent show
// that nothing was.
Delivery deliveryOf(bool sendSeen, bool observable, QNetworkReply::NetworkError error);

// Why one of the transfer's bounds aborted the reply, in words for the user
// ("The transfer timed out", "The transfer was too slow", "The reply was
// larger than 64 MB", "The reply's headers were too large"); empty when no
// bound did, so also for a reply aborted because it was superseded or its
// session ended, which the user need not be told about.
QString abortReason(const QNetworkReply* reply);
// Whether the finished exchange failed and why (see judgeExchange), for a slot
// that parsed the body into `object`.
ExchangeResult judgeReply(
    const QNetworkReply* reply, const QJsonObject& object, bool bodyIsObject, ReplyBody use);
// The same for a slot that does not read the body: it is parsed here only for
// the service's "rcode" and "msg".
ExchangeResult judgeReply(const QNetworkReply* reply, const QByteArray& body);

} // namespace ventorix
