#include "endpoints.h"

#include "serviceclient.h"

namespace ventorix {

namespace {

QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// In the order of Request.
const Endpoint table[requestCount] = {
    // name, path, method, fixed fields, fields, reply, write, cookies,
    // Content-Type, latest only, progress
    { text("login"), text("/bslogin.php"), Method::Post, {}, { text("email"), text("password") },
        ReplyBody::Object, false, CookieSave::Manual, ContentType::None, false,
        Endpoint::NoProgress },
    { text("groups"), text("/bsGetMyGroups.php"), Method::Get, {}, {}, ReplyBody::Object, false,
        CookieSave::Automatic, ContentType::Form, false, Endpoint::NoProgress },
    { text("trackers"), text("/bsGetGroupTrackers.php"), Method::Get, {}, { text("idgroup") },
        ReplyBody::Object, false, CookieSave::Automatic, ContentType::None, true,
        Endpoint::Download },
    { text("activation"), text("/activateTrackers.php"), Method::Post, {}, { text("posted") },
        ReplyBody::Unread, true, CookieSave::Automatic, ContentType::None, false,
        Endpoint::Upload },
    { text("profile"), text("/extendTrackers.php"), Method::Post, {},
        { text("extend"), text("posted") }, ReplyBody::Unread, true, CookieSave::Automatic,
        ContentType::None, false, Endpoint::Upload },
    { text("removal"), text("/removeActivation.php"), Method::Get, {}, { text("activationId") },
        ReplyBody::Unread, true, CookieSave::Automatic, ContentType::None, false,
        Endpoint::NoProgress },
    { text("details"), text("/bsGetGroupTrackerInfo.php"), Method::Get,
        { { text("fx"), text("getInfo") } }, { text("groupId"), text("SN") }, ReplyBody::Object,
        false, CookieSave::Automatic, ContentType::None, false, Endpoint::Download },
    { text("name save"), text("/bsGetGroupTrackerInfo.php"), Method::Get,
        { { text("fx"), text("saveInfo") } }, { text("groupId"), text("SN"), text("name") },
        ReplyBody::Unread, true, CookieSave::Automatic, ContentType::None, false,
        Endpoint::Download },
};

} // namespace

const Endpoint& endpointOf(Request request)
{
    return table[int(request)];
}

QNetworkReply* send(ServiceAccessManager* manager, Request request, const QStringList& values)
{
    const Endpoint& endpoint = endpointOf(request);
    Q_ASSERT(values.size() == endpoint.fields.size());
    FormFields fields = endpoint.fixed;
    for (int i = 0; i < endpoint.fields.size(); ++i)
        fields.append({ endpoint.fields.at(i), values.value(i) });
    const Resend resend = endpoint.write ? Resend::Never : Resend::Allowed;
    QNetworkReply* reply = endpoint.method == Method::Post
        ? postForm(manager, endpoint.path, fields, endpoint.cookies, resend)
        : getWithQuery(manager, endpoint.path, fields, endpoint.contentType, resend);
    if (endpoint.latestOnly)
        manager->supersede(reply);
    return reply;
}

} // namespace ventorix
