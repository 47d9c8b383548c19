// The service's endpoints, each named once: its path, method, fields, how
// its reply is read, whether it changes anything on the service, and how its
// cookies are kept. Every request of the window goes through send().
#pragma once

#include "serviceclient.h"

#include <QStringList>

namespace ventorix {

enum class Request {
    Login,
    Groups,
    Trackers,
    Activation,
    Profile,
    Removal,
    Details,
    NameSave,
};
constexpr int requestCount = int(Request::NameSave) + 1;

enum class Method { Get, Post };

struct Endpoint {
    QString name; // for the log and the tests: "login", "groups", ...
    QString path;
    Method method;
    // Sent first, with fixed values ("fx" of the info path).
    FormFields fixed;
    // Then these, with the values send() is given, in this order: a POST's
    // form fields, a GET's query.
    QStringList fields;
    // Whether the slot reads a JSON object from the reply or only logs it.
    ReplyBody reply;
    // A write changes the service's state: it is sent once, never again by
    // Qt (see Resend), and a failure after it was sent may not be one.
    bool write;
    CookieSave cookies;
    ContentType contentType;
    // Only the latest request may fill the window: an earlier one still in
    // flight is aborted when a new one is sent.
    bool latestOnly;
    // What the window's progress bar follows.
    enum Progress { NoProgress, Download, Upload } progress;
};

const Endpoint& endpointOf(Request request);

// Sends `request` with `values` for its fields, in their order, through the
// window's access manager.
QNetworkReply* send(ServiceAccessManager* manager, Request request, const QStringList& values = {});

} // namespace ventorix
