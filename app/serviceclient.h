// Sending requests to the service: every exchange goes through the window's
// one access manager, whose cookie store carries the login. The manager ends
// every transfer that stalls or grows past the reply cap, and knows which
// replies still belong to what the window shows.
#pragma once

#include "servicedata.h"

#include <QHash>
#include <QNetworkAccessManager>

class QNetworkReply;

namespace ventorix {

// The most a reply body may hold, as delivered after decompression. The
// largest group the benchmarks load (50,000 trackers) is about 17 MB.
constexpr qint64 replyCap = 64 * 1024 * 1024;

class ServiceAccessManager : public QNetworkAccessManager {
    Q_OBJECT

public:
    explicit ServiceAccessManager(QObject* parent = nullptr);

    // Ends the session in the window: drops the service's cookies and aborts
    // every request still in flight; their replies are ignored.
    void endSession();
    // Makes `reply` the latest request to its path: the replies of earlier
    // requests to that path are ignored when they come.
    void supersede(QNetworkReply* reply);
    // Whether the reply was sent in the current session and, for a path that
    // is superseded, answers its latest request. Replies made elsewhere are.
    bool isCurrent(const QNetworkReply* reply) const;
    // Changes with every endSession().
    quint64 sessionId() const { return session; }

protected:
    QNetworkReply* createRequest(
        Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    quint64 session = 0;
    quint64 sent = 0;
    QHash<QString, quint64> latest; // per superseded path, its latest request
};

// Whether the reply's cookies enter the store on arrival, or only when
// storeCookies() is called for an accepted reply.
enum class CookieSave { Automatic, Manual };

// A form POST of `fields` to the service path, with the form Content-Type.
QNetworkReply* postForm(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields, CookieSave cookies = CookieSave::Automatic);

// A GET of the service path with `fields` as its query. Only the group list
// request carries the form Content-Type header on a GET.
enum class ContentType { None, Form };
QNetworkReply* getWithQuery(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields = {}, ContentType header = ContentType::None);

// For a reply slot, first thing: true when the reply still belongs to what
// the window shows. Otherwise the reply is read and released with one log
// line, and the slot leaves it alone.
bool acceptReply(QNetworkReply* reply);
// The whole body; empty for a reply that was aborted (stalled, past the cap,
// or ended with its session).
QByteArray readBody(QNetworkReply* reply);
// Puts the cookies that the reply set into its manager's store.
void storeCookies(QNetworkReply* reply);

// Why the window's own bounds (the transfer timeout, the reply cap) ended the
// reply, in the user's words; empty when they did not.
QString abortReason(const QNetworkReply* reply);
// Whether the finished exchange failed and why (see judgeExchange), for a slot
// that parsed the body into `object`.
ExchangeResult judgeReply(
    const QNetworkReply* reply, const QJsonObject& object, bool bodyIsObject, ReplyBody use);
// The same for a slot that does not read the body: it is parsed here only for
// the service's "rcode" and "msg".
ExchangeResult judgeReply(const QNetworkReply* reply, const QByteArray& body);

} // namespace ventorix
