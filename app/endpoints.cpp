/*
 * Builds the request table on the first call of endpointOf() by passing each number below
 * requestCount through rowOf(), then hands out references into it. A row's index is its Request's
 * own number, so the order of the cases in the switch does not matter.
 */
#include "endpoints.h"

#include <array>

namespace ventorix {

namespace {

QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// Each row under its own key: a request left out or a row under the wrong
// value does not compile (-Werror=switch).
Endpoint rowOf(Request request)
{
    // name, path, method, fixed fields, fields, Content-Type, reply, write,
    // cookies, latest only, progress
    switch (request) {
    // Manual, because onLoginResult() stores the cookies only for a login it accepts.
    case Request::Login:
        return { text("login"), text("/bslogin.php"), Method::Post, {},
            { text("email"), text("password") }, ContentType::Form, ReplyBody::Object, false,
            CookieSave::Manual, false, Endpoint::NoProgress };
    case Request::Groups:
        return { text("groups"), text("/bsGetMyGroups.php"), Method::Get, {}, {}, ContentType::Form,
            ReplyBody::Object, false, CookieSave::Automatic, false, Endpoint::NoProgress };
    case Request::Trackers:
        return { text("trackers"), text("/bsGetGroupTrackers.php"), Method::Get, {},
            { text("idgroup") }, ContentType::None, ReplyBody::Object, false, CookieSave::Automatic,
            true, Endpoint::Download };
    case Request::Activation:
        return { text("activation"), text("/activateTrackers.php"), Method::Post, {},
            { text("posted") }, ContentType::Form, ReplyBody::Unread, true, CookieSave::Automatic,
            false, Endpoint::Upload };
    case Request::Profile:
        return { text("profile"), text("/extendTrackers.php"), Method::Post, {},
            { text("extend"), text("posted") }, ContentType::Form, ReplyBody::Unread, true,
            CookieSave::Automatic, false, Endpoint::Upload };
    // A GET that still changes the service: the write flag says so, not the method.
    case Request::Removal:
        return { text("removal"), text("/removeActivation.php"), Method::Get, {},
            { text("activationId") }, ContentType::None, ReplyBody::Unread, true,
            CookieSave::Automatic, false, Endpoint::NoProgress };
    // Shares its path with the name save; the fixed "fx" value tells them apart, getInfo to read
    // and saveInfo to write.
    case Request::Details:
        return { text("details"), text("/bsGetGroupTrackerInfo.php"), Method::Get,
            { { text("fx"), text("getInfo") } }, { text("groupId"), text("SN") }, ContentType::None,
            ReplyBody::Object, false, CookieSave::Automatic, false, Endpoint::Download };
    case Request::NameSave:
        return { text("name save"), text("/bsGetGroupTrackerInfo.php"), Method::Get,
            { { text("fx"), text("saveInfo") } }, { text("groupId"), text("SN"), text("name") },
            ContentType::None, ReplyBody::Unread, true, CookieSave::Automatic, false,
            Endpoint::Download };
    }
    // Undefined behaviour if reached, so a Request must hold one of the enumerators; the table's
    // loop passes 0 to 7.
    Q_UNREACHABLE();
}

} // namespace

const Endpoint& endpointOf(Request request)
{
    static const std::array<Endpoint, requestCount> table = [] {
        std::array<Endpoint, requestCount> rows;
        // Needs the enumerators to run from 0 without gaps and NameSave to stay last: its value 7
        // makes requestCount 8, and i = 7 fills its row. An enumerator added after it would get no
        // row, and its lookup would read past the array.
        for (int i = 0; i < requestCount; ++i)
            rows[size_t(i)] = rowOf(Request(i));
        return rows;
    }();
    return table[size_t(request)];
}

} // namespace ventorix
