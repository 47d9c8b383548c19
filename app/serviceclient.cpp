// Service client: how a request to the service is formed and sent, how long
// and how large its transfer may be, and which replies are still wanted.
// Replies are taken from the sender by each reply slot and released with
// deleteLater().
#include "serviceclient.h"

#include "platform.h"
#include "qtcompat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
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
const char* const abortProperty = "ventorixAbortReason";

// Ends its reply when nothing is sent or received for the transfer timeout,
// and when the body passes the reply cap. Either way the reply finishes as
// aborted and its slot handles it as a failed request.
class TransferGuard : public QObject {
    Q_OBJECT

public:
    explicit TransferGuard(QNetworkReply* reply)
        : QObject(reply), reply(reply), timer(new QTimer(this)), timeout(transferTimeoutMs())
    {
        // Bounds what piles up unread before onData() runs: Qt reads no
        // further from the connection while this much waits. It stops short
        // of the limit by up to one piece of the body, so the limit stands
        // well above the cap, which onData() enforces.
        reply->setReadBufferSize(2 * replyCap);
        timer->setSingleShot(true);
        connect(timer, SIGNAL(timeout()), this, SLOT(onStalled()));
        connect(reply, SIGNAL(metaDataChanged()), this, SLOT(onTransfer()));
        connect(reply, SIGNAL(uploadProgress(qint64, qint64)), this, SLOT(onTransfer()));
        connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(onTransfer()));
        connect(reply, SIGNAL(readyRead()), this, SLOT(onData()));
        connect(reply, SIGNAL(finished()), timer, SLOT(stop()));
        timer->start(timeout);
    }

private slots:
    void onTransfer()
    {
        if (!reply->isFinished())
            timer->start(timeout);
    }

    void onData()
    {
        if (reply->bytesAvailable() > replyCap) {
            qInfo() << "Aborted at the reply cap of" << replyCap << "bytes:" << reply->url().path();
            reply->setProperty(abortProperty,
                QCoreApplication::translate("MainWindow", "The answer was larger than %1 MB")
                    .arg(replyCap / (1024 * 1024)));
            reply->abort();
            return;
        }
        onTransfer();
    }

    void onStalled()
    {
        qInfo() << "Aborted after" << timeout << "ms without a transfer:" << reply->url().path();
        reply->setProperty(abortProperty,
            QCoreApplication::translate("MainWindow", "No answer came for %1 seconds")
                .arg(QLocale().toString(timeout / 1000.0, 'g', 3)));
        reply->abort();
    }

private:
    QNetworkReply* reply;
    QTimer* timer;
    const int timeout;
};

} // namespace

ServiceAccessManager::ServiceAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // A redirect is the service's answer as it stands, not a new request to
    // send: the default in Qt 5, while Qt 6 follows redirects of its own.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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
    latest.insert(reply->url().path(), reply->property(serialProperty).toULongLong());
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
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, http11, outgoingData);
    reply->setProperty(sessionProperty, session);
    reply->setProperty(serialProperty, ++sent);
    new TransferGuard(reply);
    return reply;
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

QByteArray readBody(QNetworkReply* reply)
{
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

void storeCookies(QNetworkReply* reply)
{
    QNetworkAccessManager* manager = reply->manager();
    const auto cookies
        = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (manager && manager->cookieJar() && !cookies.isEmpty())
        manager->cookieJar()->setCookiesFromUrl(cookies, reply->url());
}

QString abortReason(const QNetworkReply* reply)
{
    return reply->property(abortProperty).toString();
}

ExchangeResult judgeReply(
    const QNetworkReply* reply, const QJsonObject& object, bool bodyIsObject, ReplyBody use)
{
    ExchangeFacts facts;
    facts.networkFailed = reply->error() != QNetworkReply::NoError;
    if (facts.networkFailed) {
        const QString bound = abortReason(reply);
        facts.networkReason = bound.isEmpty() ? reply->errorString() : bound;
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
