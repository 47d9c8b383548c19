// Sending requests to the service: every exchange goes through the window's
// one access manager, whose cookie store carries the login.
#pragma once

#include "servicedata.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace ventorix {

// A form POST of `fields` to the service path, with the form Content-Type.
QNetworkReply* postForm(
    QNetworkAccessManager* manager, const QString& path, const FormFields& fields);

// A GET of the service path with `fields` as its query. Only the group list
// request carries the form Content-Type header on a GET.
enum class ContentType { None, Form };
QNetworkReply* getWithQuery(QNetworkAccessManager* manager, const QString& path,
    const FormFields& fields = {}, ContentType header = ContentType::None);

} // namespace ventorix
