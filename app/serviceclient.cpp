// Service client: how a request to the service is formed and sent, how long
// and how large its transfer may be, and which replies are still wanted.
// Replies are taken from the sender by each reply slot and released with
// deleteLater().
#include "serviceclient.h"

#include "platform.h"
#include "qtcompat.h"
#include "tlsproblems.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstring>

namespace ventorix {

namespace {

const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");
const char* const sessionProperty = "ventorixSession";
const char* const serialProperty = "ventorixSerial";

// Why a bound aborted a reply, kept on the reply for abortReason().
enum class Bound { None, Silence, Rate, Deadline, ReplyCap, HeaderCap };
const char* const boundProperty = "ventorixAbortBound";
const char* const cookieSaveProperty = "ventorixSaveCookies";

// Ends its reply when a bound of the transfer is passed: silence for the
// transfer timeout (a third of it before the headers are in), less than the
// minimum of the body received in a timeout's time, the whole deadline, or a
// body or headers past their cap. The clocks run only once the manager has
// started the guard, when Qt has a connection for the request. Either way
// the reply finishes as aborted and its slot handles it as a failed request.
class TransferGuard : public QObject {
    Q_OBJECT

public:
    // `withBody`: the request has a body; `once`: Qt may not send it again.
    TransferGuard(QNetworkReply* reply, bool withBody, bool once)
        : QObject(reply), reply(reply), stall(new QTimer(this)), window(new QTimer(this)),
          deadline(new QTimer(this)), timeout(transferTimeoutMs()), withBody(withBody)
    {
        // Qt tells nothing when a write without a body goes out on a kept-alive
        // connection (Qt 6.4 emits requestSent() for no empty upload, Qt 5 has
        // no such signal): it is given the time the service has once it has.
        if (once && !withBody)
            sentWhole = true;
        // Bounds what piles up unread before onData() runs: Qt reads no
        // further from the connection while this much waits. It stops short
        // of the limit by up to one piece of the body, so the limit stands
        // well above the cap, which onData() enforces.
        reply->setReadBufferSize(2 * replyCap);
        stall->setSingleShot(true);
        deadline->setSingleShot(true);
        connect(stall, SIGNAL(timeout()), this, SLOT(onStalled()));
        connect(window, SIGNAL(timeout()), this, SLOT(onWindow()));
        connect(deadline, SIGNAL(timeout()), this, SLOT(onDeadline()));
        connect(reply, SIGNAL(metaDataChanged()), this, SLOT(onHeaders()));
        connect(
            reply, SIGNAL(uploadProgress(qint64, qint64)), this, SLOT(onUploaded(qint64, qint64)));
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

    // Whether the request may have reached the service (see deliveryOf).
    Delivery delivery() const
    {
        // Without a body, Qt may send the request without a word (see above).
        return deliveryOf(sendSeen, withBody || sendSeen, reply->error());
    }

    // The request has a connection: from now on its clocks run.
    void start()
    {
        if (started || reply->isFinished())
            return;
        started = true;
        restartStall();
        deadline->start(transferDeadlineTimeouts * timeout);
    }

private slots:
    void onHeaders()
    {
        // Qt may hand over headers it had queued before the reply was
        // aborted: an ended reply changes nothing, its cookies included.
        if (reply->isFinished())
            return;
        headersIn = true;
        qint64 size = 0;
        const auto headers = reply->rawHeaderPairs();
        for (const auto& header : headers)
            size += header.first.size() + header.second.size();
        if (size > headerCap) {
            end(Bound::HeaderCap,
                QStringLiteral("Aborted at the header cap of %1 bytes:").arg(headerCap));
            return;
        }
        // Qt would have stored them before this signal, whatever their size.
        if (reply->property(cookieSaveProperty).toBool())
            storeCookies(reply);
        // The rate counts the body, in windows from here on.
        bodyAtWindow = received;
        window->start(timeout);
        onTransfer();
    }

    void onUploaded(qint64 bytes, qint64 total)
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

    // The service has the request whole: from now on it has the full timeout
    // to answer.
    void onRequestSent()
    {
        if (reply->isFinished())
            return;
        sendSeen = true;
        sentWhole = true;
        onTransfer();
    }

    void onReceived(qint64 bytes)
    {
        received = bytes;
        onTransfer();
    }

    void onData()
    {
        if (reply->bytesAvailable() > replyCap) {
            end(Bound::ReplyCap,
                QStringLiteral("Aborted at the reply cap of %1 bytes:").arg(replyCap));
            return;
        }
        onTransfer();
    }

    void onStalled()
    {
        end(Bound::Silence,
            QString::fromLatin1(headersIn ? "Aborted after %1 ms without a transfer:"
                                          : "Aborted after %1 ms without the reply's headers:")
                .arg(stallLimit()));
    }

    void onWindow()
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

    void onDeadline()
    {
        end(Bound::Deadline,
            QStringLiteral("Aborted after the deadline of %1 ms:")
                .arg(transferDeadlineTimeouts * timeout));
    }

    void onFinished()
    {
        stall->stop();
        window->stop();
        deadline->stop();
    }

private:
    int stallLimit() const
    {
        return headersIn || sentWhole ? timeout : timeout / headerTimeoutDivisor;
    }

    void restartStall()
    {
        stall->start(stallLimit());
    }

    void onTransfer()
    {
        if (reply->isFinished())
            return;
        // Any sign of the transfer means it is under way, whatever the
        // manager counted.
        if (!started)
            start();
        else
            restartStall();
    }

    void end(Bound bound, const QString& what)
    {
        if (reply->isFinished())
            return;
        qInfo().noquote() << what << reply->url().path();
        reply->setProperty(boundProperty, int(bound));
        if (auto* manager = qobject_cast<ServiceAccessManager*>(reply->manager()))
            manager->abortReply(reply, ServiceAccessManager::Drop::Connections);
        else
            reply->abort();
    }

    QNetworkReply* reply;
    QTimer* stall;
    QTimer* window;
    QTimer* deadline;
    const int timeout;
    const bool withBody;
    bool started = false;
    bool headersIn = false;
    bool sendSeen = false; // the request, or part of its body, went out
    bool sentWhole = false;
    qint64 received = 0;
    qint64 bodyAtWindow = 0;
};

// The body of a request that is sent once: Qt reads it as it sends it and
// cannot read it again, so it cannot send the request a second time. Not a
// QBuffer, which Qt rewinds by itself, and random-access, so that Qt neither
// copies it into a buffer of its own nor needs a Content-Length header.
class OneShotUpload : public QIODevice {
    Q_OBJECT

public:
    explicit OneShotUpload(const QByteArray& data) : data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return data.size(); }
    // Staying where it is is the one move it allows.
    bool reset() override { return false; }
    bool seek(qint64 pos) override { return pos == next && QIODevice::seek(pos); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 count = qMin(max, qint64(data.size()) - next);
        if (count <= 0)
            return 0;
        memcpy(out, data.constData() + next, size_t(count));
        next += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray data;
    qint64 next = 0;
};

// Qt keeps one set of connections per scheme, host and port.
QString hostOf(const QNetworkReply* reply)
{
    const QUrl url = reply->url();
    return url.scheme() + QLatin1Char(':') + url.host() + QLatin1Char(':')
        + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

} // namespace

ServiceAccessManager::ServiceAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // A redirect is the service's answer as it stands, not a new request to
    // send: the default in Qt 5, while Qt 6 follows redirects of its own.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Kept to tell a refused handshake by its cause; none is ignored.
    connect(this, &QNetworkAccessManager::sslErrors, this, &keepTlsProblems);
}

ServiceAccessManager::~ServiceAccessManager()
{
    // The base class deletes the replies after this class's members are gone.
    const auto replies = findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies)
        disconnect(reply, nullptr, this, nullptr);
}

void ServiceAccessManager::endSession()
{
    ++session;
    latest.clear();
    // A fresh store; the manager deletes the old one, which it owns.
    setCookieJar(new QNetworkCookieJar);
    // An aborted reply finishes at once, and its slot finds it out of date.
    const auto replies = findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (!reply->isFinished())
            abortReply(reply, Drop::Connections);
    }
}

void ServiceAccessManager::abortReply(QNetworkReply* reply, Drop drop)
{
    if (reply->isFinished())
        return;
    if (drop == Drop::Connections)
        staleConnections = true;
    // Qt frees the reply's connection only once abort() has returned.
    ++aborting;
    reply->abort();
    --aborting;
    if (staleConnections && lines.isEmpty())
        QMetaObject::invokeMethod(
            this, [this]() { dropStaleConnectionsWhenIdle(); }, Qt::QueuedConnection);
}

// Closes every connection Qt keeps to the service, a half-open one included,
// so that the next request opens a fresh one. Only done with no transfer
// left: Qt ends the thread that carries them.
void ServiceAccessManager::dropStaleConnectionsWhenIdle()
{
    if (!staleConnections || !lines.isEmpty() || aborting > 0)
        return;
    staleConnections = false;
    qInfo() << "Closed the connections to the service after an ended transfer";
    clearConnectionCache();
}

void ServiceAccessManager::supersede(QNetworkReply* reply)
{
    const QString path = reply->url().path();
    latest.insert(path, reply->property(serialProperty).toULongLong());
    // Nothing more of an unwanted reply is read, and its connection is free
    // for the newer request at once; its slot finds it out of date.
    const auto replies = findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* earlier : replies) {
        if (earlier != reply && !earlier->isFinished() && earlier->url().path() == path
            && !isCurrent(earlier))
            abortReply(earlier, Drop::Nothing);
    }
}

bool ServiceAccessManager::isCurrent(const QNetworkReply* reply) const
{
    const QVariant replySession = reply->property(sessionProperty);
    if (!replySession.isValid())
        return true;
    if (replySession.toULongLong() != session)
        return false;
    const auto last = latest.constFind(reply->url().path());
    return last == latest.constEnd() || *last == reply->property(serialProperty).toULongLong();
}

QNetworkReply* ServiceAccessManager::createRequest(
    Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    compat::awaitDefaultCaCertificates();
    dropStaleConnectionsWhenIdle();
    // The service is spoken to over HTTP/1.1, as Qt 5 does by default; Qt 6
    // offers HTTP/2 unless told otherwise.
    QNetworkRequest http11(request);
    http11.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Cookies are stored by the guard once the headers have passed their
    // cap; Qt would store them before anyone could look.
    const bool saveCookies
        = http11.attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic)
              .toInt()
        == QNetworkRequest::Automatic;
    http11.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, http11, outgoingData);
    reply->setProperty(sessionProperty, session);
    reply->setProperty(serialProperty, ++sent);
    reply->setProperty(cookieSaveProperty, saveCookies);
    new TransferGuard(reply, outgoingData && outgoingData->size() > 0,
        qobject_cast<OneShotUpload*>(outgoingData) != nullptr);
    enqueue(reply);
    return reply;
}

// Qt sends a host's requests in the order they were made, each as soon as one
// of its connections to the host is free, and says nothing of a request
// still waiting. So the manager keeps the same line: a request's clocks start
// when fewer than connectionsPerHost requests are ahead of it.
void ServiceAccessManager::enqueue(QNetworkReply* reply)
{
    if (reply->isFinished())
        return;
    const QString host = hostOf(reply);
    lines[host].append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { dequeue(reply); });
    connect(reply, &QObject::destroyed, this, [this](QObject* gone) { dequeue(gone); });
    startUnderWay(host);
}

void ServiceAccessManager::dequeue(QObject* reply)
{
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        if (line->removeOne(reply)) {
            const QString host = line.key();
            if (line->isEmpty())
                lines.erase(line);
            else
                startUnderWay(host);
            return;
        }
    }
}

void ServiceAccessManager::startUnderWay(const QString& host)
{
    const QList<QObject*> line = lines.value(host);
    for (int i = 0; i < line.size() && i < connectionsPerHost; ++i) {
        if (auto* guard
            = line.at(i)->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly))
            guard->start();
    }
}

namespace {

// Sends the request with `body` as an upload that cannot be rewound; the
// reply owns it.
QNetworkReply* sendOnce(QNetworkAccessManager* manager, const QNetworkRequest& request,
    const QByteArray& verb, const QByteArray& body)
{
    auto* upload = new OneShotUpload(body);
    QNetworkReply* reply = manager->sendCustomRequest(request, verb, upload);
    upload->setParent(reply);
    return reply;
}

} // namespace

QNetworkReply* postForm(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields, CookieSave cookies, Resend resend)
{
    QNetworkRequest request(serviceUrl(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
    if (cookies == CookieSave::Manual)
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (resend == Resend::Never)
        return sendOnce(manager, request, QByteArrayLiteral("POST"), encodeFormFields(fields));
    return manager->post(request, encodeFormFields(fields));
}

QNetworkReply* getWithQuery(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields, ContentType header, Resend resend)
{
    QNetworkRequest request(serviceUrl(path, fields));
    if (header == ContentType::Form)
        request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
    if (resend == Resend::Never)
        return sendOnce(manager, request, QByteArrayLiteral("GET"), QByteArray());
    return manager->get(request);
}

bool acceptReply(QNetworkReply* reply)
{
    const auto* manager = qobject_cast<const ServiceAccessManager*>(reply->manager());
    if (!manager || manager->isCurrent(reply))
        return true;
    readBody(reply);
    qInfo() << "Ignored a superseded reply:" << reply->url().path();
    reply->deleteLater();
    return false;
}

QString abortReason(const QNetworkReply* reply)
{
    switch (Bound(reply->property(boundProperty).toInt())) {
    case Bound::None:
        break;
    case Bound::Silence:
    case Bound::Deadline:
        return QCoreApplication::translate("MainWindow", "The transfer timed out");
    case Bound::Rate:
        return QCoreApplication::translate("MainWindow", "The transfer was too slow");
    case Bound::ReplyCap:
        return QCoreApplication::translate("MainWindow", "The reply was larger than %1 MB")
            .arg(replyCap / (1024 * 1024));
    case Bound::HeaderCap:
        return QCoreApplication::translate("MainWindow", "The reply's headers were too large");
    }
    return QString();
}

QByteArray readBody(QNetworkReply* reply)
{
    if (!reply->isOpen())
        return QByteArray();
    // A content or protocol error under a 2xx status is Qt's own verdict on
    // the body (Qt 6 ends a compressed body that unpacks too far this way):
    // what arrived is no answer, and may be megabytes of it.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int error = reply->error();
    if (status >= 200 && status < 300 && error >= QNetworkReply::ContentAccessDenied
        && error <= QNetworkReply::ProtocolFailure)
        return QByteArray();
    return reply->readAll();
}

void storeCookies(QNetworkReply* reply)
{
    const auto* service = qobject_cast<const ServiceAccessManager*>(reply->manager());
    if (reply->error() == QNetworkReply::OperationCanceledError
        || (service && !service->isCurrent(reply)))
        return;
    QNetworkAccessManager* manager = reply->manager();
    const auto cookies
        = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (manager && manager->cookieJar() && !cookies.isEmpty())
        manager->cookieJar()->setCookiesFromUrl(cookies, reply->url());
}

ExchangeResult judgeReply(
    const QNetworkReply* reply, const QJsonObject& object, bool bodyIsObject, ReplyBody use)
{
    ExchangeFacts facts;
    facts.networkFailed = reply->error() != QNetworkReply::NoError;
    if (facts.networkFailed) {
        const QString bound = abortReason(reply);
        const QString tls = tlsRefusal(reply);
        facts.networkReason = !bound.isEmpty() ? bound
            : !tls.isEmpty()                   ? tls
                                               : reply->errorString();
        // What Qt says when it would have sent a write again.
        if (reply->error() == QNetworkReply::ContentReSendError)
            facts.networkReason = QCoreApplication::translate(
                "MainWindow", "The connection closed before the service answered");
    }
    facts.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    facts.httpReason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    facts.bodyIsObject = bodyIsObject;
    const auto* guard = reply->findChild<TransferGuard*>(QString(), Qt::FindDirectChildrenOnly);
    facts.delivery = guard ? guard->delivery() : Delivery::Sent;
    return judgeExchange(facts, object, use);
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

ExchangeResult judgeReply(const QNetworkReply* reply, const QByteArray& body)
{
    bool isObject = false;
    const QJsonObject object = readReplyObject(body, &isObject);
    return judgeReply(reply, object, isObject, ReplyBody::Unread);
}

} // namespace ventorix

#include "serviceclient.moc"
