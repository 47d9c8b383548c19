// Service client: how a request to the service is formed and sent. Replies
// are taken from the sender by each reply slot and released with deleteLater().
#include "serviceclient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ventorix {

namespace {

const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");

} // namespace

QNetworkReply* postForm(
    QNetworkAccessManager* manager, const QString& path, const FormFields& fields)
{
    QNetworkRequest request(serviceUrl(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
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

} // namespace ventorix
