// The service's endpoints, each named once: its path, method, fields, how
// its reply is read, whether it changes anything on the service, and how its
// headers and cookies are kept. Every request of the window is sent from this
// table (send() in serviceclient.h).
#pragma once

#include "servicedata.h"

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

// Whether the request carries the form Content-Type header. Every POST does;
// of the GETs, only the group list.
enum class ContentType { None, Form };

// Whether the reply's cookies enter the store on arrival, or only when
// storeCookies() is called for an accepted reply.
enum class CookieSave { Automatic, Manual };

struct Endpoint {
    QString name; // for the log and the tests: "login", "groups", ...
    QString path;
    Method method;
    // Sent first, with fixed values ("fx" of the info path).
    FormFields fixed;
    // Then these, with the values send() is given, in this order: a POST's
    // form fields, a GET's query.
    QStringList fields;
    ContentType contentType;
    // How the reply is judged (judgeExchange()): read as the JSON object its
    // slot acts on, or only logged, its "rcode" and "msg" aside.
    ReplyBody reply;
    // A write changes the service's state: it is sent once, never again by
    // Qt (see Resend), and a failure after it was sent may not be one.
    bool write;
    CookieSave cookies;
    // Only the latest request may fill the window: an earlier one still in
    // flight is aborted when a new one is sent.
    bool latestOnly;
    // What the window's progress bar follows.
    enum Progress { NoProgress, Download, Upload } progress;
};

const Endpoint& endpointOf(Request request);

} // namespace ventorix
