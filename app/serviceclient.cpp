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
    explicit TransferGuard(QNetworkReply* reply)
        : QObject(reply), reply(reply), stall(new QTimer(this)), window(new QTimer(this)),
          deadline(new QTimer(this)), timeout(transferTimeoutMs())
    {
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
        connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this, SLOT(onSent()));
        connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(onReceived(qint64)));
        connect(reply, SIGNAL(readyRead()), this, SLOT(onData()));
        connect(reply, SIGNAL(finished()), this, SLOT(onFinished()));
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
        if (reply->isFinished())
            return;
        // The rate counts the body, in windows from here on.
        bodyAtWindow = received;
        window->start(timeout);
        onTransfer();
    }

    void onSent() { onTransfer(); }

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
    int stallLimit() const { return headersIn ? timeout : timeout / headerTimeoutDivisor; }

    void restartStall() { stall->start(stallLimit()); }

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
        reply->abort();
    }

    QNetworkReply* reply;
    QTimer* stall;
    QTimer* window;
    QTimer* deadline;
    const int timeout;
    bool started = false;
    bool headersIn = false;
    qint64 received = 0;
    qint64 bodyAtWindow = 0;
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
            reply->abort();
    }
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
            earlier->abort();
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
    new TransferGuard(reply);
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

QNetworkReply* postForm(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields, CookieSave cookies)
{
    QNetworkRequest request(serviceUrl(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
    if (cookies == CookieSave::Manual)
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return manager->post(request, encodeFormFields(fields));
}

QNetworkReply* getWithQuery(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields, ContentType header)
{
    QNetworkRequest request(serviceUrl(path, fields));
    if (header == ContentType::Form)
        request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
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
    }
    facts.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    facts.httpReason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    facts.bodyIsObject = bodyIsObject;
    return judgeExchange(facts, object, use);
}

ExchangeResult judgeReply(const QNetworkReply* reply, const QByteArray& body)
{
    bool isObject = false;
    const QJsonObject object = readReplyObject(body, &isObject);
    return judgeReply(reply, object, isObject, ReplyBody::Unread);
}

} // namespace ventorix

#include "serviceclient.moc"
