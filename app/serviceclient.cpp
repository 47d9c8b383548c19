// Service client: how a request to the service is formed and sent, how long
// and how large its transfer may be, and which replies are still wanted.
// Replies are taken from the sender by each reply slot and released with
// deleteLater().
#include "serviceclient.h"

#include "qtcompat.h"
#include "tlsproblems.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

namespace ventorix {

namespace {

const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");
const char* const recordProperty = "ventorixRequestRecord";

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

void setRequestRecord(QNetworkReply* reply, const RequestRecord& record)
{
    reply->setProperty(recordProperty, QVariant::fromValue(record));
}

} // namespace

RequestRecord requestRecord(const QNetworkReply* reply)
{
    return reply->property(recordProperty).value<RequestRecord>();
}

ServiceAccessManager::ServiceAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // A redirect is the service's answer as it stands, not a new request to
    // send: the default in Qt 5, while Qt 6 follows redirects of its own.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Kept to tell a refused handshake by its cause; none is ignored.
    connect(this, &QNetworkAccessManager::sslErrors, this,
        [](QNetworkReply* reply, const QList<QSslError>& errors) {
            RequestRecord record = requestRecord(reply);
            if (record.number == 0)
                return;
            record.tlsProblems = tlsProblemText(errors);
            setRequestRecord(reply, record);
        });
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
    latest.insert(path, requestRecord(reply).number);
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
    const RequestRecord record = requestRecord(reply);
    if (record.number == 0)
        return true;
    if (record.session != session)
        return false;
    const auto last = latest.constFind(reply->url().path());
    return last == latest.constEnd() || *last == record.number;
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
    RequestRecord record;
    record.session = session;
    record.number = ++sent;
    record.saveCookies = saveCookies;
    setRequestRecord(reply, record);
    connect(reply, &QObject::destroyed, this, [this](QObject* gone) { dequeue(gone); });
    guard(reply, outgoingData, saveCookies);
    enqueue(reply);
    return reply;
}

void ServiceAccessManager::guard(QNetworkReply* reply, QIODevice* outgoingData, bool saveCookies)
{
    auto* guard = new TransferGuard(reply, outgoingData && outgoingData->size() > 0,
        qobject_cast<OneShotUpload*>(outgoingData) != nullptr);
    connect(guard, &TransferGuard::boundPassed, this,
        [this, reply]() { abortReply(reply, Drop::Connections); });
    // Qt would have stored them before anyone could look at their size.
    if (saveCookies)
        connect(guard, &TransferGuard::headersAccepted, reply, [reply]() { storeCookies(reply); });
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
    // A reply deleted before it finished leaves the line as it is deleted.
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { dequeue(reply); });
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
        if (auto* guard = TransferGuard::of(static_cast<QNetworkReply*>(line.at(i))))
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

// A request to the service path, sent as `method` with `fields`: a POST's
// form body, a GET's query (a GET sent once also carries "Content-Length: 0").
QNetworkReply* sendToService(QNetworkAccessManager* manager, Method method, const QString& path,
    const FormFields& fields, ContentType header, CookieSave cookies, Resend resend)
{
    const bool post = method == Method::Post;
    QNetworkRequest request(post ? serviceUrl(path) : serviceUrl(path, fields));
    if (header == ContentType::Form)
        request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
    if (cookies == CookieSave::Manual)
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const QByteArray body = post ? encodeFormFields(fields) : QByteArray();
    if (resend == Resend::Never)
        return sendOnce(
            manager, request, post ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), body);
    return post ? manager->post(request, body) : manager->get(request);
}

} // namespace

QNetworkReply* send(ServiceAccessManager* manager, Request request, const QStringList& values,
    const RequestRecord& told)
{
    const Endpoint& endpoint = endpointOf(request);
    Q_ASSERT(values.size() == endpoint.fields.size());
    FormFields fields = endpoint.fixed;
    for (int i = 0; i < endpoint.fields.size(); ++i)
        fields.append({ endpoint.fields.at(i), values.value(i) });
    QNetworkReply* reply = sendToService(manager, endpoint.method, endpoint.path, fields,
        endpoint.contentType, endpoint.cookies, endpoint.write ? Resend::Never : Resend::Allowed);
    // The manager's part stays as it noted it.
    RequestRecord record = told;
    const RequestRecord made = requestRecord(reply);
    record.request = request;
    record.session = made.session;
    record.number = made.number;
    record.saveCookies = made.saveCookies;
    record.tlsProblems = made.tlsProblems;
    setRequestRecord(reply, record);
    if (endpoint.latestOnly)
        manager->supersede(reply);
    return reply;
}

QString abortReason(const QNetworkReply* reply)
{
    const TransferGuard* guard = TransferGuard::of(reply);
    switch (guard ? guard->bound() : Bound::None) {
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

namespace {

// The whole body (see ServiceAnswer::body).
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

// Whether the reply still belongs to what the window shows. Otherwise it is
// read and released with one log line.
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

// Whether the finished exchange failed and why (see judgeExchange()), for a
// body parsed into `object`, judged by the rule `use`; `tlsProblems` as its
// record holds them.
ExchangeResult judgeReply(const QNetworkReply* reply, const QString& tlsProblems,
    const QJsonObject& object, bool bodyIsObject, ReplyBody use)
{
    ExchangeFacts facts;
    facts.networkFailed = reply->error() != QNetworkReply::NoError;
    if (facts.networkFailed) {
        const QString bound = abortReason(reply);
        const QString tls = tlsRefusal(reply, tlsProblems);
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
    const TransferGuard* guard = TransferGuard::of(reply);
    facts.delivery = guard ? guard->delivery() : Delivery::Sent;
    return judgeExchange(facts, object, use);
}

} // namespace

bool takeAnswer(QObject* sender, Request slotRequest, ServiceAnswer* answer)
{
    answer->reply = qobject_cast<QNetworkReply*>(sender);
    if (!answer->reply)
        return false;
    answer->record = requestRecord(answer->reply);
    if (!acceptReply(answer->reply))
        return false;
    answer->body = readBody(answer->reply);
    // The message log drops disabled information lines only after formatting
    // them; a large group's body is not formatted for nothing. Enabled, the
    // body is written as qInfo() << body writes it, but without a stream
    // character by character.
    if (QLoggingCategory::defaultCategory()->isInfoEnabled())
        qInfo().noquote() << debugQuotedText(answer->body);
    bool isObject = false;
    answer->object = readReplyObject(answer->body, &isObject);
    const Request request = answer->record.request.value_or(slotRequest);
    answer->result = judgeReply(answer->reply, answer->record.tlsProblems, answer->object, isObject,
        endpointOf(request).reply);
    return true;
}

} // namespace ventorix

#include "serviceclient.moc"
