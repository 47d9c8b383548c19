// Sending requests to the service: every exchange goes through the window's
// one access manager, whose cookie store carries the login. The manager ends
// every transfer that stalls or grows past the reply cap, and knows which
// replies still belong to what the window shows.
#pragma once

#include "endpoints.h"
#include "servicedata.h"
#include "transferguard.h"

#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>

#include <optional>

namespace ventorix {

// Connections that Qt opens at once to one host for HTTP/1.1; a request
// beyond them waits in Qt's queue, unsent and without a signal.
constexpr int connectionsPerHost = 6;

// The one record of a request to the service, kept on its reply from the
// moment the manager makes it until the reply is deleted: the manager notes
// where the request stands, send() which request of the endpoint table it
// is, and the sender what the reply's slot needs besides the reply.
struct RequestRecord {
    // Set by send(); none for a reply made otherwise.
    std::optional<Request> request;

    // The manager's. A reply that no ServiceAccessManager made has number 0.
    quint64 session = 0; // the session it was sent in
    quint64 number = 0; // its place among every request the manager sent
    bool saveCookies = false; // its cookies are stored once its headers are in
    QString tlsProblems; // what Qt named wrong with the certificate (tlsProblemText())

    // The sender's.
    QString subject; // what the user knows the request by: a group's name, a tracker's serial
    QString newName; // the name a save sends
    // What the slot tells if the request failed; the one place marker left
    // open takes the reason.
    QString failedText;
    // For a write: what may have been done when no answer of the service's
    // came back ("the activation of 3 trackers may have been carried out").
    QString uncertainText;
    // For a write: the group whose trackers the table showed when it was sent
    // (its id as request text, and its name as the combo box showed it); for
    // a tracker list, the id of the group it lists.
    QString group;
    QString groupName;
    // For a write: its entry in the record of actions, if it has one.
    QString activityEntry;
    // For a tracker's details: how many name dialogs had opened when they
    // were asked for.
    quint64 nameDialogsBefore = 0;
};
// The reply's record; an empty one for a reply given none.
RequestRecord requestRecord(const QNetworkReply* reply);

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
    void guard(QNetworkReply* reply, QIODevice* outgoingData, bool saveCookies);

    quint64 session = 0;
    bool staleConnections = false;
    int aborting = 0; // abort() calls under way: Qt is not done with its connection
    quint64 sent = 0;
    QHash<QString, quint64> latest; // per superseded path, the number of its latest request
    // Per host, the unfinished replies in the order Qt sends them: the first
    // connectionsPerHost are under way, the others wait for a connection.
    QHash<QString, QList<QObject*>> lines;
};

// Whether Qt may send the request a second time by itself. Qt sends a request
// again when its connection closes or resets before the reply, so that a
// kept-alive connection the server closed while idle does not fail it; but
// the service may have received and carried out the first one. A write is
// sent once: its body (empty for a GET) is an upload that cannot be rewound,
// and Qt ends the exchange with ContentReSendError instead of sending again.
enum class Resend { Allowed, Never };

// Sends `request` of the endpoint table with `values` for its fields, in
// their order, through the window's access manager. The reply keeps the
// request and `told` (its sender's part of the record) in its record.
QNetworkReply* send(ServiceAccessManager* manager, Request request, const QStringList& values,
    const RequestRecord& told = {});

// A finished reply of the service as a reply slot acts on it.
struct ServiceAnswer {
    QNetworkReply* reply = nullptr; // the slot releases it with deleteLater()
    RequestRecord record;
    // The whole body; empty for a reply that was aborted (stalled, past the
    // cap, or ended with its session) or that Qt ended as broken.
    QByteArray body;
    QJsonObject object; // the body parsed, when it is a JSON object
    ExchangeResult result; // whether the exchange failed and why
};
// For a reply slot, first thing: takes the reply that sent the signal
// through accept, read, parse and judge, with the reply rule of its request
// (`slotRequest` for a reply that send() did not make), and logs its body.
// False when there is nothing to act on: the sender is no reply, or the
// reply no longer belongs to what the window shows (it was read and released
// with one log line; `answer->reply` and `answer->record` still say which).
bool takeAnswer(QObject* sender, Request slotRequest, ServiceAnswer* answer);

// Puts the cookies that the reply set into its manager's store, unless the
// reply was aborted, superseded or belongs to an ended session.
void storeCookies(QNetworkReply* reply);

// Why one of the transfer's bounds aborted the reply, in words for the user
// ("The transfer timed out", "The transfer was too slow", "The reply was
// larger than 64 MB", "The reply's headers were too large"); empty when no
// bound did, so also for a reply aborted because it was superseded or its
// session ended, which the user need not be told about.
QString abortReason(const QNetworkReply* reply);

} // namespace ventorix

Q_DECLARE_METATYPE(ventorix::RequestRecord)
