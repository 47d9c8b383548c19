// The stand-in service seen from the wire: an HTTPS client that trusts only
// the server's own CA talks to a Server running in this process.
#include "standin.h"

#include <httplib.h>
#include <openssl/x509_vfy.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace QTest {
// QCOMPARE calls toString on both sides to print them when they differ. This specialization gives
// it text for std::string, and it has to stand before the first QCOMPARE of two strings. The
// returned buffer belongs to the caller, which is QtTest here.
template <> inline char* toString(const std::string& s)
{
    return QTest::toString(QString::fromStdString(s));
}
} // namespace QTest

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

// The error of a handshake refused for a certificate of another name. Older
// cpp-httplib versions count it as a failed verification like any other;
// newer ones have a value of its own.
template <typename Error, typename = void> struct WrongName {
    static constexpr Error value = Error::SSLServerVerification;
};
// Chosen only if Error has the enumerator SSLServerHostnameVerification: std::void_t then yields
// void, which matches the default second argument, and the more specialized template wins.
// Otherwise the substitution fails quietly and the primary template stays. Error has to be a
// template parameter for this; naming httplib::Error directly here would not compile against a
// library without the enumerator.
template <typename Error>
struct WrongName<Error, std::void_t<decltype(Error::SSLServerHostnameVerification)>> {
    static constexpr Error value = Error::SSLServerHostnameVerification;
};

// Form encoding as a careful client does it: unreserved characters stay, a
// blank becomes '+', every other byte %XX.
std::string formEncode(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned char because std::isalnum is undefined for negative values
    // and because c >> 4 and c & 15 index hex. The two UTF-8 bytes of "ü", C3 and BC, become
    // %C3%BC. A '+' in the value becomes %2B, so it can't be mistaken for a blank.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Joins the fields in the given order and keeps duplicates. Example: email "a@b" and password "x
// y" give "email=a%40b&password=x+y".
std::string form(const Fields& fields)
{
    std::string out;
    for (const auto& f : fields) {
        // After the first field out is never empty, since even an empty name and value add '='. So
        // the separator falls between fields and not in front of the first.
        if (!out.empty())
            out += '&';
        out += formEncode(f.first) + '=' + formEncode(f.second);
    }
    return out;
}

// One HTTPS client with its own copy of the CA certificate. It keeps no cookies: the caller passes
// the session cookie with each request, which lets a test mix accounts or leave the cookie out.
class Client {
public:
    Client(const std::string& host, int port, const std::string& caPem) : cli_(host, port)
    {
        // A file of its own: given only a store, httplib would add the system's CAs.
        caFile_.open();
        // The file has to be open before its name is used, because QTemporaryFile makes up the
        // name on opening. The flush matters too: httplib reads the file by name and would
        // otherwise find it empty while the text still sits in QFile's buffer.
        caFile_.write(caPem.data(), static_cast<qint64>(caPem.size()));
        caFile_.flush();
        cli_.set_ca_cert_path(caFile_.fileName().toStdString().c_str());
        cli_.enable_server_certificate_verification(true);
        cli_.set_url_encode(false); // targets are sent exactly as the tests write them
        // Both timeouts are in seconds. The read timeout has to stay well above the 2.5 seconds of
        // delayDoesNotBlockOthers, or its slow reply would count as a failed request. Tests that
        // need another limit set it through raw().
        cli_.set_connection_timeout(5);
        cli_.set_read_timeout(10);
    }

    httplib::Result get(const std::string& target, const std::string& cookie = {})
    {
        return cli_.Get(target.c_str(), headers(cookie));
    }
    httplib::Result post(
        const std::string& path, const std::string& body, const std::string& cookie = {})
    {
        return cli_.Post(path.c_str(), headers(cookie), body, "application/x-www-form-urlencoded");
    }
    // For tests that need more than a plain reply: other timeouts, keep-alive, decompression,
    // handlers that see the headers and the body as they arrive, or the result of the certificate
    // check.
    httplib::SSLClient& raw() { return cli_; }

    // An empty cookie means no Cookie header at all, which is a different request from one with a
    // cookie of empty value. It is static so that tests can build headers for calls made through
    // raw().
    static httplib::Headers headers(const std::string& cookie)
    {
        httplib::Headers h;
        if (!cookie.empty())
            h.emplace("Cookie", cookie);
        return h;
    }

private:
    QTemporaryFile caFile_;
    httplib::SSLClient cli_;
};

// A failed request and a body that is not a JSON object both give an empty object. A missing key
// then reads as 0 through toInt() and as "" through toString(), so check the result itself where a
// failed request must be told from a reply of 0.
QJsonObject jsonOf(const httplib::Result& res)
{
    if (!res)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
}

// "VXSESSION=<token>" from a login reply, or "".
std::string sessionCookie(const httplib::Result& res)
{
    if (!res)
        return {};
    // rfind with position 0 can match only at the very start, so it works as a "starts with" test,
    // and a cookie of another name gives "". The attributes are cut off at the first ';'; without
    // one, find returns npos and the whole header is taken. What is left can be sent back as a
    // Cookie header unchanged.
    const std::string header = res->get_header_value("Set-Cookie");
    const std::string prefix = std::string(standin::sessionCookieName) + "=";
    if (header.rfind(prefix, 0) != 0)
        return {};
    return header.substr(0, header.find(';'));
}

// Turns the fields into a string list, a type that QCOMPARE can compare element by element and
// print. Order and duplicates are kept, so a decoder that reorders or merges fields shows up as a
// difference.
QStringList listOf(const Fields& fields)
{
    QStringList out;
    for (const auto& f : fields)
        out << QString::fromStdString(f.first) + '=' + QString::fromStdString(f.second);
    return out;
}

// Covers the common faults. Members not set here, such as size, matchField and matchValue, keep
// their defaults; tests that need those fill in a Fault themselves.
standin::Fault fault(
    standin::Fault::Kind kind, std::chrono::milliseconds delay = {}, const std::string& body = {})
{
    standin::Fault f;
    f.kind = kind;
    f.delay = delay;
    f.body = body;
    return f;
}

// Polls every 10 ms on the calling thread. The condition is looked at before the deadline each
// time round, so one that comes true during the last sleep still counts. The steady clock keeps
// the limit right if the system time is changed meanwhile. What the condition reads may be written
// by other threads, so that access has to be synchronized on its own.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const char* const kAliceEmail = "alice@example.test";
const char* const kAlicePassword = "alice-Passw0rd";
const char* const kBobEmail = "bob@example.test";
const char* const kBobPassword = "bob-Passw0rd";

// Two accounts with data of their own, on a server of a temporary folder.
struct World {
    // Fills the server with data before it is started. Options are taken by value, so the changes
    // made here don't reach the caller's copy. A data folder set by the caller is kept, which lets
    // a test open the same data again after this World is gone; otherwise the World's own
    // temporary folder is used.
    explicit World(standin::Options options = {}, bool startServer = true)
    {
        if (options.dataDir.empty())
            options.dataDir = dir.path().toStdString();
        // Without recording, requests() would have nothing to report, and many tests use it to see
        // what arrived. The low iteration count keeps PBKDF2 cheap, as nearly every test logs in
        // at least once on a new server.
        options.recordRequests = true;
        options.pbkdf2Iterations = 1000;
        server = std::make_unique<standin::Server>(options);
        alice = server->addAccount(kAliceEmail, kAlicePassword, "Alice Holder", "12.50");
        bob = server->addAccount(kBobEmail, kBobPassword, "Bob Holder", "3.00");
        aClub = server->addGroup(alice, "A Club");
        aSpare = server->addGroup(alice, "A Spare");
        bClub = server->addGroup(bob, "B Club");
        // The tests rely on these starting values. Alpha has profile N, so extending it with Y is
        // a visible change; Bravo already has E, so tests that want to see it change set it to N
        // first. Charlie has empty fields, which shows how those are written in a reply.
        server->addTracker(
            alice, aClub, "1111111", "Alpha", "A1", "205", "206010000000001", "A", "N");
        server->addTracker(
            alice, aClub, "1111112", "Bravo", "A2", "7", "206010000000002", "I", "E");
        server->addTracker(alice, aSpare, "1111113", "Charlie", "", "", "206010000000003", "", "N");
        // Puts Bravo into both of Alice's groups, so that a reply for one group has another one to
        // name. It comes after addTracker because it refers to the tracker by its serial.
        server->addTrackerToGroup("1111112", aSpare);
        // One finished and one pending activation on purpose: a pending one can be removed, a
        // finished one can't, and profilesAndRemoval needs both.
        aliceDone
            = server->addActivation("1111111", "2024-01-01 00:00:00", "2024-01-08 00:00:00", true);
        alicePending
            = server->addActivation("1111112", "2026-03-01 00:00:00", "2026-03-08 00:00:00", false);
        server->addTracker(
            bob, bClub, "2222221", "Bob Tracker", "B1", "312", "206010000000004", "A", "N");
        bobPending
            = server->addActivation("2222221", "2026-04-01 00:00:00", "2026-04-15 00:00:00", false);
        if (startServer)
            started = server->start();
    }

    // Builds a new client with a connection of its own. Call it after the server has started,
    // since the port is asked for here. It returns a pointer because a Client can be neither
    // copied nor moved: it holds a QTemporaryFile, which is a QObject.
    std::unique_ptr<Client> client(const std::string& host = "127.0.0.1") const
    {
        return std::make_unique<Client>(host, server->port(), server->caCertificatePem());
    }

    // Returns the cookie as "name=token", ready to be passed to get() or post(), or "" if the
    // login was refused or the request failed. Each call logs in anew over a connection of its
    // own.
    std::string login(const char* email, const char* password) const
    {
        return sessionCookie(
            client()->post("/bslogin.php", form({ { "email", email }, { "password", password } })));
    }

    std::string groupText(std::int64_t group, const char* name) const
    {
        return std::to_string(group) + " - " + name;
    }

    // Everything the endpoints could change, as one comparable text.
    std::string snapshot() const
    {
        // One line per tracker: serial, name, profile, then id, start, end and done flag of each
        // activation. Example: "1111112|Bravo|E|ID,2026-03-01 00:00:00,2026-03-08 00:00:00,0" with
        // the activation's number for ID. The values are read from the server object and not over
        // HTTPS, so faults and sessions don't affect them. A tracker added to World has to be
        // listed here as well, or changes to it go unnoticed.
        std::string out;
        for (const char* sn : { "1111111", "1111112", "1111113", "2222221" }) {
            out += std::string(sn) + '|' + server->trackerName(sn) + '|'
                + server->trackerProfile(sn);
            for (const auto& a : server->activations(sn))
                out += '|' + std::to_string(a.id) + ',' + a.startTime + ',' + a.endTime + ','
                    + (a.done ? '1' : '0');
            out += '\n';
        }
        return out;
    }

    // Has to stay declared before server: members are destroyed in reverse order, so the server is
    // gone before its folder is deleted.
    QTemporaryDir dir;
    std::unique_ptr<standin::Server> server;
    bool started = false;
    std::int64_t alice = 0, bob = 0, aClub = 0, aSpare = 0, bClub = 0;
    std::int64_t aliceDone = 0, alicePending = 0, bobPending = 0;
};

// One request of each endpoint, aimed at Alice's data: with Alice's session
// each of the changing ones changes something.
struct Call {
    // Besides labelling failures, name is what noValidSession and crossAccountIsolation compare to
    // choose their extra checks. For a GET the target holds the whole query and body is ignored.
    // The flag changes says whether snapshot() has to differ after the call when it is made with
    // Alice's session.
    const char* name;
    bool post;
    std::string target;
    std::string body;
    bool changes;
};

// The order is fixed in two ways. The _data functions of noValidSession and crossAccountIsolation
// pass an index into this list and repeat the names in the same order. And
// ownAccountCallsChangeData runs the whole list on one World, so each changing call must still
// find something to change after those before it. The key is the one getInfo reports for a
// tracker, not its serial.
std::vector<Call> aliceCalls(const World& w, const std::string& aliceKey)
{
    // Targets are sent as written, so the group text has to be encoded here. With id 1 it becomes
    // "1+-+A+Club".
    const std::string group = formEncode(w.groupText(w.aClub, "A Club"));
    return {
        { "groups", false, "/bsGetMyGroups.php", {}, false },
        { "trackers", false, "/bsGetGroupTrackers.php?idgroup=" + std::to_string(w.aClub), {},
            false },
        { "activate", true, "/activateTrackers.php",
            form({ { "posted", R"([{"days":"7","deviceSn":"1111111","start":"2024-05-01"}])" } }),
            true },
        { "extend", true, "/extendTrackers.php",
            form({ { "extend", "Y" }, { "posted", R"([{"deviceSn":"1111111"}])" } }), true },
        { "remove", false, "/removeActivation.php?activationId=" + std::to_string(w.alicePending),
            {}, true },
        { "getInfo", false,
            "/bsGetGroupTrackerInfo.php?fx=getInfo&groupId=" + group + "&SN=1111111", {}, false },
        { "saveInfo", false,
            "/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId=" + group + "&SN=" + aliceKey
                + "&name=Renamed",
            {}, true },
    };
}

httplib::Result send(Client& c, const Call& call, const std::string& cookie)
{
    return call.post ? c.post(call.target, call.body, cookie) : c.get(call.target, cookie);
}

// The service's key of one of Alice's trackers, as getInfo tells it.
std::string aliceKeyOf(const World& w, const std::string& cookie, const char* serial)
{
    // Asks within A Club, so the serial has to be one of that group; getInfo finds no tracker
    // outside the group it is given. The group is passed as a bare number, which the endpoint
    // takes as well as "id - name". This request is recorded like others and counts when a test
    // looks at the requests for this path.
    const auto res = w.client()->get("/bsGetGroupTrackerInfo.php?fx=getInfo&groupId="
            + std::to_string(w.aClub) + "&SN=" + serial,
        cookie);
    return jsonOf(res).value("SN").toString().toStdString();
}

} // namespace

// QtTest runs the private slots in the order of their declaration and calls a slot once for each
// row that the slot of the same name with _data supplies. Each test builds a server of its own, so
// none depends on what an earlier one left behind.
class TestStandIn : public QObject {
    Q_OBJECT

private slots:
    void login_data();
    void login();
    void sessionCookieAttributes();
    void ownAccountCallsChangeData();
    void trackerListShape();
    void activationRules_data();
    void activationRules();
    void profilesAndRemoval();
    void refusedTrackerIsPassedOver();
    void trackerDetails();
    void unknownPathAndMethod();
    void noValidSession_data();
    void noValidSession();
    void crossAccountIsolation_data();
    void crossAccountIsolation();
    void sqlInjection_data();
    void sqlInjection();
    void decoder_data();
    void decoder();
    void faults();
    void dropConnection();
    void delayDoesNotBlockOthers();
    void neverFinishAndPromptStop();
    void stopEndsIdleConnections();
    void faultForOneFieldValue();
    void streamedBodies_data();
    void streamedBodies();
    void requestsRecordTheirAccount();
    void rateLimit();
    void persistence();
    void certModes_data();
    void certModes();
    void generatedGroup();
    void demoSeed();
};

void TestStandIn::login_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << kAliceEmail << kAlicePassword << true;
    QTest::newRow("e-mail in other case") << "ALICE@Example.test" << kAlicePassword << true;
    // Differs from the right password in the case of one letter, P against p. Together with the
    // row above it shows that case counts in the password but not in the e-mail.
    QTest::newRow("wrong password") << kAliceEmail << "alice-passw0rd" << false;
    QTest::newRow("other account's password") << kAliceEmail << kBobPassword << false;
    QTest::newRow("unknown e-mail") << "nobody@example.test" << kAlicePassword << false;
    QTest::newRow("empty fields") << ""
                                  << "" << false;
    // The address is not trimmed: a leading blank makes it an unknown one.
    QTest::newRow("e-mail with a blank") << " alice@example.test" << kAlicePassword << false;
}

void TestStandIn::login()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    World w;
    QVERIFY(w.started);
    const auto res = w.client()->post("/bslogin.php",
        form({ { "email", email.toStdString() }, { "password", password.toStdString() } }));
    QVERIFY(res);
    // A refused login is also a 200. The outcome is in the body: id is the account's number, or 0
    // for a refusal.
    QCOMPARE(res->status, 200);
    QCOMPARE(QString::fromStdString(res->get_header_value("Content-Type")),
        QStringLiteral("application/json; charset=utf-8"));
    const QJsonObject reply = jsonOf(res);
    // The type is checked first because toInt() gives 0 for a JSON string, and an id sent as "5"
    // would then look like a refused login.
    QVERIFY(reply.value("id").isDouble());
    if (accepted) {
        QCOMPARE(reply.value("id").toInt(), int(w.alice));
        QCOMPARE(reply.value("name").toString(), QStringLiteral("Alice Holder"));
        QVERIFY(!sessionCookie(res).empty());
    } else {
        QCOMPARE(reply.value("id").toInt(), 0);
        // The same text is expected for a wrong password, an unknown e-mail and empty fields, so
        // the reply doesn't tell which addresses have an account.
        QCOMPARE(reply.value("msg").toString(), QStringLiteral("Wrong e-mail or password."));
        QVERIFY(!res->has_header("Set-Cookie"));
    }
}

void TestStandIn::sessionCookieAttributes()
{
    World w;
    QVERIFY(w.started);
    const auto first = w.client()->post(
        "/bslogin.php", form({ { "email", kAliceEmail }, { "password", kAlicePassword } }));
    const auto second = w.client()->post(
        "/bslogin.php", form({ { "email", kAliceEmail }, { "password", kAlicePassword } }));
    QVERIFY(first && second);
    const QString header = QString::fromStdString(first->get_header_value("Set-Cookie"));
    const QStringList parts = header.split(';');
    // The name=token pair and the four attributes checked below make five parts. More are allowed,
    // and their order is free, which is why they go into a set. The loop starts at 1 to leave out
    // the pair, and trimming removes the blank after each ';'.
    QVERIFY(parts.size() >= 5);
    QSet<QString> attributes;
    for (int i = 1; i < parts.size(); ++i)
        attributes.insert(parts[i].trimmed());
    QVERIFY(attributes.contains("Path=/"));
    QVERIFY(attributes.contains("HttpOnly"));
    QVERIFY(attributes.contains("Secure"));
    QVERIFY(attributes.contains("SameSite=Strict"));

    const QString token = parts[0].section('=', 1);
    // At least 32 lower-case hex digits, that is 128 bits or more. The pattern is anchored at both
    // ends, so a token with any other character fails.
    QVERIFY2(QRegularExpression("^[0-9a-f]{32,}$").match(token).hasMatch(), qPrintable(token));
    QVERIFY(sessionCookie(first) != sessionCookie(second));

    // Both sessions are valid at the same time.
    for (const auto& cookie : { sessionCookie(first), sessionCookie(second) })
        QCOMPARE(jsonOf(w.client()->get("/bsGetMyGroups.php", cookie)).value("rcode").toInt(), 0);
}

void TestStandIn::ownAccountCallsChangeData()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    QVERIFY(!cookie.empty());
    const std::string key = aliceKeyOf(w, cookie, "1111111");
    QVERIFY(!key.empty());
    for (const Call& call : aliceCalls(w, key)) {
        // Taken anew for every call, so that a difference is due to this call and not to an
        // earlier one in the list.
        const std::string before = w.snapshot();
        auto c = w.client();
        const auto res = send(*c, call, cookie);
        QVERIFY2(res, call.name);
        QCOMPARE(res->status, 200);
        QCOMPARE(jsonOf(res).value("rcode").toInt(), 0);
        // Checks both directions: a changing call has to alter the data, and a reading one has to
        // leave it alone.
        QVERIFY2((w.snapshot() != before) == call.changes, call.name);
    }
    QCOMPARE(w.server->trackerName("1111111"), std::string("Renamed"));
    QCOMPARE(w.server->trackerProfile("1111111"), std::string("E"));
    // Bravo's pending activation was taken away by the remove call. Alpha keeps its finished one
    // and got a second from the activate call, hence two below.
    QCOMPARE(w.server->activations("1111112").size(), std::size_t(0));
    QCOMPARE(w.server->activations("1111111").size(), std::size_t(2));
}

void TestStandIn::trackerListShape()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);

    const QJsonObject groups = jsonOf(w.client()->get("/bsGetMyGroups.php", cookie));
    QCOMPARE(groups.value("rcode").toInt(), 0);
    const QJsonArray list = groups.value("groups").toArray();
    QCOMPARE(list.size(), 2);
    // Comparing QJsonValues also compares their types: the id has to be a JSON string such as "1",
    // and the number 1 would fail. The same goes for the balance and the tracker fields below.
    QCOMPARE(list[0].toObject().value("id"), QJsonValue(QString::number(w.aClub)));
    QCOMPARE(list[0].toObject().value("group_name").toString(), QStringLiteral("A Club"));
    QCOMPARE(list[1].toObject().value("id"), QJsonValue(QString::number(w.aSpare)));

    const QJsonObject reply = jsonOf(
        w.client()->get("/bsGetGroupTrackers.php?idgroup=" + std::to_string(w.aSpare), cookie));
    QCOMPARE(reply.value("rcode").toInt(), 0);
    QCOMPARE(reply.value("balance"), QJsonValue("12.50"));
    const QJsonArray trackers = reply.value("trackers").toArray();
    QCOMPARE(trackers.size(), 2);
    // Charlie was put into A Spare before Bravo, yet Bravo comes first in the reply. So the list
    // doesn't follow the order in which trackers joined the group.
    const QJsonObject bravo = trackers[0].toObject();
    QCOMPARE(bravo.value("deviceSn"), QJsonValue("1111112"));
    QCOMPARE(bravo.value("TrackerName"), QJsonValue("Bravo"));
    QCOMPARE(bravo.value("compe_id"), QJsonValue("A2"));
    QCOMPARE(bravo.value("v"), QJsonValue("7"));
    QCOMPARE(bravo.value("imsi"), QJsonValue("206010000000002"));
    QCOMPARE(bravo.value("state"), QJsonValue("I"));
    QCOMPARE(bravo.value("p"), QJsonValue("E"));
    // Only the other group, never the one asked for.
    QCOMPARE(bravo.value("groups").toArray(),
        QJsonArray({ QJsonObject { { "id", QString::number(w.aClub) } } }));
    const QJsonArray acts = bravo.value("activations").toArray();
    QCOMPARE(acts.size(), 1);
    // The parentheses around the expected object are needed: the preprocessor doesn't treat braces
    // as grouping and would split the macro's arguments at the commas inside. The flag done and
    // the id are strings, like the rest of the reply.
    QCOMPARE(acts[0].toObject(),
        (QJsonObject { { "startTime", "2026-03-01 00:00:00" }, { "endTime", "2026-03-08 00:00:00" },
            { "done", "0" }, { "id", QString::number(w.alicePending) } }));
    const QJsonObject charlie = trackers[1].toObject();
    QCOMPARE(charlie.value("deviceSn"), QJsonValue("1111113"));
    // World gives Charlie an empty state. The reply has to keep the key and set it to null, not
    // leave it out or send "".
    QVERIFY(charlie.contains("state"));
    QVERIFY(charlie.value("state").isNull());
    QCOMPARE(charlie.value("groups").toArray().size(), 0);
}

void TestStandIn::activationRules_data()
{
    // The rows fall into three sorts. Valid entries produce activations. Bad entries are passed
    // over and still give rcode 0, even if nothing is left. A document that is not a JSON array
    // gives rcode 2.
    QTest::addColumn<QString>("posted");
    QTest::addColumn<QStringList>("expected"); // new activations of 1111111, "start -> end"
    QTest::addColumn<int>("rcode");
    const QString one = R"([{"days":"%1","deviceSn":"%2","start":"%3"}])";
    // 2024 has a 29 February, so two days after the 28th is 1 March. In the next row seven days
    // from 30 December end on 6 January of the following year.
    QTest::newRow("leap year") << one.arg("2", "1111111", "2024-02-28")
                               << QStringList { "2024-02-28 00:00:00 -> 2024-03-01 00:00:00" } << 0;
    QTest::newRow("year end") << one.arg("7", "1111111", "2025-12-30")
                              << QStringList { "2025-12-30 00:00:00 -> 2026-01-06 00:00:00" } << 0;
    QTest::newRow("indented as sent")
        << QString("[\n    {\n        \"days\": \"14\",\n        \"deviceSn\": \"1111111\",\n"
                   "        \"start\": \"2024-05-01\"\n    }\n]\n")
        << QStringList { "2024-05-01 00:00:00 -> 2024-05-15 00:00:00" } << 0;
    // 2023 is no leap year, so this date doesn't exist. The entry is dropped and not moved on to 1
    // March.
    QTest::newRow("no such date") << one.arg("7", "1111111", "2023-02-29") << QStringList() << 0;
    QTest::newRow("days as a number")
        << R"([{"days":7,"deviceSn":"1111111","start":"2024-05-01"}])" << QStringList() << 0;
    QTest::newRow("days not decimal")
        << one.arg("-3", "1111111", "2024-05-01") << QStringList() << 0;
    QTest::newRow("other account's tracker")
        << one.arg("7", "2222221", "2024-05-01") << QStringList() << 0;
    // Four entries follow one another: a valid one, a bare number, an object without days and
    // start, and one with an unknown serial. The bad ones must neither stop the valid one nor
    // appear in the result.
    QTest::newRow("only the valid entry")
        << R"([{"days":"3","deviceSn":"1111111","start":"2024-06-01"},17,{"deviceSn":"1111111"},)"
           R"({"days":"3","deviceSn":"9999999","start":"2024-06-01"}])"
        << QStringList { "2024-06-01 00:00:00 -> 2024-06-04 00:00:00" } << 0;
    QTest::newRow("not JSON") << "days=7" << QStringList() << 2;
    QTest::newRow("an object, not an array")
        << R"({"days":"3","deviceSn":"1111111","start":"2024-06-01"})" << QStringList() << 2;
}

void TestStandIn::activationRules()
{
    QFETCH(QString, posted);
    QFETCH(QStringList, expected);
    QFETCH(int, rcode);
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    const auto before = w.server->activations("1111111");
    // Despite its name this holds all four trackers, not just Bob's. It is used at the end, where
    // a row that expects no activation has to leave everything as it was.
    const std::string bobBefore = w.snapshot();
    const auto res = w.client()->post(
        "/activateTrackers.php", form({ { "posted", posted.toStdString() } }), cookie);
    QVERIFY(res);
    const QJsonObject reply = jsonOf(res);
    QCOMPARE(reply.value("rcode").toInt(), rcode);
    QVERIFY(!reply.value("msg").toString().isEmpty());

    const auto after = w.server->activations("1111111");
    QStringList added;
    // New activations are expected behind those that were there before, so everything from the old
    // size onwards was added by this request. None of them may count as done yet.
    for (std::size_t i = before.size(); i < after.size(); ++i) {
        QVERIFY(!after[i].done);
        added << QString::fromStdString(after[i].startTime + " -> " + after[i].endTime);
    }
    QCOMPARE(added, expected);
    // Bob's tracker keeps its single activation in every row, also in the one where Alice's
    // request names its serial.
    QCOMPARE(w.server->activations("2222221").size(), std::size_t(1));
    if (expected.isEmpty())
        QCOMPARE(w.snapshot(), bobBefore);
}

void TestStandIn::profilesAndRemoval()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    auto c = w.client();
    const std::string both = R"([{"deviceSn":"1111111"},{"deviceSn":"1111112"}])";

    QCOMPARE(jsonOf(c->post("/extendTrackers.php", form({ { "extend", "Y" }, { "posted", both } }),
                        cookie))
                 .value("rcode")
                 .toInt(),
        0);
    // Y is stored as profile E and N as N. Bravo had E from the start, so the check for N further
    // down is the one that shows a change on both trackers.
    QCOMPARE(w.server->trackerProfile("1111111"), std::string("E"));
    QCOMPARE(w.server->trackerProfile("1111112"), std::string("E"));
    c->post("/extendTrackers.php", form({ { "extend", "N" }, { "posted", both } }), cookie);
    QCOMPARE(w.server->trackerProfile("1111111"), std::string("N"));
    QCOMPARE(w.server->trackerProfile("1111112"), std::string("N"));

    // Anything but Y or N changes nothing.
    for (const char* bad : { "y", "E", "", "YES" }) {
        // Both profiles are N at this point, so a value wrongly taken for Y would show. The list
        // includes "E", the letter that is stored for Y but not accepted as input, and lower-case
        // "y".
        const auto res = c->post(
            "/extendTrackers.php", form({ { "extend", bad }, { "posted", both } }), cookie);
        QVERIFY(jsonOf(res).value("rcode").toInt() != 0);
        QCOMPARE(w.server->trackerProfile("1111111"), std::string("N"));
    }

    // A done activation stays; a pending one goes, once.
    const std::string done = "/removeActivation.php?activationId=" + std::to_string(w.aliceDone);
    const std::string pending
        = "/removeActivation.php?activationId=" + std::to_string(w.alicePending);
    QVERIFY(jsonOf(c->get(done, cookie)).value("rcode").toInt() != 0);
    QCOMPARE(w.server->activations("1111111").size(), std::size_t(1));
    QCOMPARE(jsonOf(c->get(pending, cookie)).value("rcode").toInt(), 0);
    QCOMPARE(w.server->activations("1111112").size(), std::size_t(0));
    // The same id a second time is an error and not a silent success, because the activation is
    // already gone.
    QVERIFY(jsonOf(c->get(pending, cookie)).value("rcode").toInt() != 0);
}

// One tracker of a document is passed over, beside a fault that carries the
// rest out and resets the connection; "" ends it.
void TestStandIn::refusedTrackerIsPassedOver()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    auto c = w.client();
    const std::string both = R"([{"deviceSn":"1111111"},{"deviceSn":"1111112"}])";
    // Sets both profiles to N first. Bravo starts with E, and without this step the Y below would
    // leave it at E whether it was refused or not.
    c->post("/extendTrackers.php", form({ { "extend", "N" }, { "posted", both } }), cookie);
    w.server->refuseTracker("1111112");
    const QJsonObject reply = jsonOf(
        c->post("/extendTrackers.php", form({ { "extend", "Y" }, { "posted", both } }), cookie));
    QCOMPARE(reply.value("rcode").toInt(), 0);
    // The two entries of the document add up: one changed, one ignored. The reply as a whole still
    // reports success with rcode 0.
    QCOMPARE(reply.value("changed").toInt(), 1);
    QCOMPARE(reply.value("ignored").toInt(), 1);
    QCOMPARE(w.server->trackerProfile("1111111"), std::string("E"));
    QCOMPARE(w.server->trackerProfile("1111112"), std::string("N"));

    const auto before1 = w.server->activations("1111111").size();
    const auto before2 = w.server->activations("1111112").size();
    // With this fault the request is carried out but the client gets no reply. The post fails
    // while Alpha still has one more activation; Bravo has none, because the refusal holds here
    // too.
    w.server->setFault("/activateTrackers.php", fault(standin::Fault::ResetBeforeReply));
    const std::string posted = R"([{"days":"7","deviceSn":"1111111","start":"2027-01-12"},)"
                               R"({"days":"7","deviceSn":"1111112","start":"2027-01-12"}])";
    QVERIFY(!c->post("/activateTrackers.php", form({ { "posted", posted } }), cookie));
    QCOMPARE(w.server->activations("1111111").size(), before1 + 1);
    QCOMPARE(w.server->activations("1111112").size(), before2);

    w.server->clearFaults();
    // The empty serial lifts the refusal. Bravo then takes the Y it was denied before.
    w.server->refuseTracker("");
    c->post("/extendTrackers.php", form({ { "extend", "Y" }, { "posted", both } }), cookie);
    QCOMPARE(w.server->trackerProfile("1111112"), std::string("E"));
}

void TestStandIn::trackerDetails()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    auto c = w.client();
    // The group as the combo box shows it, "<id> - <name>", percent-encoded.
    const std::string group = formEncode(w.groupText(w.aClub, "A Club"));
    const QJsonObject info = jsonOf(
        c->get("/bsGetGroupTrackerInfo.php?fx=getInfo&groupId=" + group + "&SN=1111112", cookie));
    QCOMPARE(info.value("rcode").toInt(), 0);
    QCOMPARE(info.value("name"), QJsonValue("Bravo"));
    QCOMPARE(info.value("deviceSN"), QJsonValue("1111112"));
    // The reply has two similar fields: deviceSN is the serial, SN is the service's own key for
    // the tracker. Saving needs the key, so the two must not be the same.
    const QString key = info.value("SN").toString();
    QVERIFY(!key.isEmpty());
    QVERIFY(key != "1111112");

    // Mixes characters of two, three and four UTF-8 bytes with ones that have a meaning in a
    // query: blank, '+', '&', '=', '%' and '?'. The name has to come through both the request and
    // the later getInfo unchanged.
    const std::string name = "Ünïcødé € 😀 a+b & c=d 100% ?";
    const QJsonObject saved = jsonOf(c->get("/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId="
            + group + "&SN=" + key.toStdString() + "&name=" + formEncode(name),
        cookie));
    QCOMPARE(saved, (QJsonObject { { "rcode", 0 }, { "msg", "saved" } }));
    QCOMPARE(w.server->trackerName("1111112"), name);
    QCOMPARE(jsonOf(c->get("/bsGetGroupTrackerInfo.php?fx=getInfo&groupId=" + group + "&SN=1111112",
                        cookie))
                 .value("name")
                 .toString()
                 .toStdString(),
        name);

    // The serial is not the key, and a tracker outside the named group is not found.
    const std::string before = w.snapshot();
    // Tries to save with the serial where the key belongs. The reply isn't looked at; the
    // comparison of snapshots at the end shows that nothing was renamed.
    c->get(
        "/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId=" + group + "&SN=1111112&name=x", cookie);
    // 1111113 belongs to Alice but is in A Spare only, and the request names A Club.
    const QJsonObject outside = jsonOf(
        c->get("/bsGetGroupTrackerInfo.php?fx=getInfo&groupId=" + group + "&SN=1111113", cookie));
    QVERIFY(outside.value("rcode").toInt() != 0);
    QVERIFY(outside.value("name").toString().isEmpty());
    QCOMPARE(w.snapshot(), before);
}

void TestStandIn::unknownPathAndMethod()
{
    World w;
    QVERIFY(w.started);
    auto c = w.client();
    const auto missing = c->get("/bsGetEverything.php");
    QVERIFY(missing);
    QCOMPARE(missing->status, 404);
    // The path exists but takes POST, hence 405. A path the server doesn't know gives 404.
    const auto wrongMethod = c->get("/bslogin.php?email=a&password=b");
    QVERIFY(wrongMethod);
    QCOMPARE(wrongMethod->status, 405);
    // Requests for unknown paths are recorded too, so a test can notice a call that no endpoint
    // answers.
    QCOMPARE(w.server->requests("/bsGetEverything.php").size(), std::size_t(1));
}

void TestStandIn::noValidSession_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("cookie");
    const char* const names[]
        = { "groups", "trackers", "activate", "extend", "remove", "getInfo", "saveInfo" };
    // The index has to agree with the order of aliceCalls, as do the names above. Seven calls with
    // five kinds of cookie make 35 rows.
    for (int i = 0; i < 7; ++i) {
        for (const char* kind : { "none", "forged", "expired", "renamed", "empty" })
            QTest::addRow("%s, %s cookie", names[i], kind) << i << QString(kind);
    }
}

void TestStandIn::noValidSession()
{
    QFETCH(int, call);
    QFETCH(QString, cookie);
    World w;
    QVERIFY(w.started);
    // A real session is opened first to fetch the tracker key. That way the call would succeed
    // with a good cookie, and the session is the one thing that is wrong with it.
    const std::string valid = w.login(kAliceEmail, kAlicePassword);
    const std::string key = aliceKeyOf(w, valid, "1111111");
    // For the kind "none" this stays empty, and Client::headers then sends no Cookie header. The
    // renamed cookie carries a valid token under a name that merely ends in the right one, which
    // catches a server that searches the header for the name instead of comparing it.
    std::string sent;
    if (cookie == "forged")
        sent = std::string(standin::sessionCookieName) + "=" + std::string(64, 'a');
    else if (cookie == "renamed")
        sent = "OTHER" + valid;
    else if (cookie == "empty")
        sent = std::string(standin::sessionCookieName) + "=";
    else if (cookie == "expired") {
        // The cookie itself is the valid one; the server is told to forget its session. This has
        // to come after aliceKeyOf, which still needs that session.
        sent = valid;
        w.server->expireSessions();
    }

    const Call c = aliceCalls(w, key)[static_cast<std::size_t>(call)];
    const std::string before = w.snapshot();
    auto client = w.client();
    const auto res = send(*client, c, sent);
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    const QJsonObject reply = jsonOf(res);
    // A missing session is reported with status 200 and rcode -99, not with an HTTP error. The
    // lists and the balance are still there but empty, so a reader of the reply finds the usual
    // fields.
    QCOMPARE(reply.value("rcode").toInt(), -99);
    // The name is wrapped in a QByteArray to compare the text; two plain char pointers would be
    // compared by address.
    if (QByteArray(c.name) == "groups")
        QCOMPARE(reply.value("groups"), QJsonValue(QJsonArray()));
    if (QByteArray(c.name) == "trackers") {
        QCOMPARE(reply.value("balance"), QJsonValue(""));
        QCOMPARE(reply.value("trackers"), QJsonValue(QJsonArray()));
    }
    QVERIFY(!reply.contains("name"));
    QCOMPARE(w.snapshot(), before);
}

void TestStandIn::crossAccountIsolation_data()
{
    QTest::addColumn<int>("call");
    const char* const names[]
        = { "groups", "trackers", "activate", "extend", "remove", "getInfo", "saveInfo" };
    // Again the index into aliceCalls, so these names have to keep its order and number.
    for (int i = 0; i < 7; ++i)
        QTest::newRow(names[i]) << i;
}

void TestStandIn::crossAccountIsolation()
{
    QFETCH(int, call);
    World w;
    QVERIFY(w.started);
    // The key is fetched in Alice's own session, so that Bob's saveInfo below carries a key that
    // really exists. With an empty or made-up key the refusal would prove nothing about ownership.
    const std::string aliceKey = aliceKeyOf(w, w.login(kAliceEmail, kAlicePassword), "1111111");
    QVERIFY(!aliceKey.empty());
    const std::string bob = w.login(kBobEmail, kBobPassword);
    QVERIFY(!bob.empty());

    // Bob's session, Alice's groups, serials, activation and tracker key.
    const Call c = aliceCalls(w, aliceKey)[static_cast<std::size_t>(call)];
    const std::string before = w.snapshot();
    auto client = w.client();
    const auto res = send(*client, c, bob);
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    const QJsonObject reply = jsonOf(res);
    // Bob's session must be accepted. Otherwise the call would fail for lack of a login and the
    // ownership check would not be reached.
    QVERIFY(reply.value("rcode").toInt() != -99);
    QCOMPARE(w.snapshot(), before);

    const QByteArray name = c.name;
    if (name == "groups") {
        QCOMPARE(reply.value("groups").toArray(),
            QJsonArray({ QJsonObject {
                { "id", QString::number(w.bClub) }, { "group_name", "B Club" } } }));
    } else if (name == "trackers") {
        // For a group of another account the list is empty, while the balance is that of the
        // account asking: Bob's 3.00 and not Alice's 12.50.
        QCOMPARE(reply.value("trackers"), QJsonValue(QJsonArray()));
        QCOMPARE(reply.value("balance"), QJsonValue("3.00"));
    } else if (name == "getInfo") {
        QVERIFY(reply.value("name").toString().isEmpty());
        QVERIFY(reply.value("SN").toString().isEmpty());
    } else if (name != "extend" && name != "activate") {
        QVERIFY(reply.value("rcode").toInt() != 0);
    }
}

void TestStandIn::sqlInjection_data()
{
    // Each row is a text that would change the meaning of a statement if it were pasted into one,
    // for values in quotes as well as for bare numbers. Some begin with digits on purpose, so that
    // they also start like a valid id or serial.
    QTest::addColumn<QString>("payload");
    QTest::newRow("quote or") << "' OR '1'='1";
    QTest::newRow("double quote or") << "\" OR \"\"=\"";
    QTest::newRow("numeric or") << "1 OR 1=1";
    QTest::newRow("stacked drop") << "1; DROP TABLE trackers; --";
    QTest::newRow("comment") << "1111111' --";
    QTest::newRow("union") << "0 UNION SELECT id, name, email FROM accounts";
    QTest::newRow("delete") << "'); DELETE FROM activations; --";
    QTest::newRow("like wildcard") << "%' OR name LIKE '%";
}

void TestStandIn::sqlInjection()
{
    QFETCH(QString, payload);
    const std::string p = payload.toStdString();
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    const std::string key = aliceKeyOf(w, cookie, "1111111");
    const std::string group = formEncode(w.groupText(w.aClub, "A Club"));
    const std::string before = w.snapshot();
    auto c = w.client();

    QCOMPARE(jsonOf(c->post("/bslogin.php", form({ { "email", p }, { "password", p } })))
                 .value("id")
                 .toInt(),
        0);
    QCOMPARE(jsonOf(c->post("/bslogin.php",
                        form({ { "email", std::string(kAliceEmail) + p }, { "password", p } })))
                 .value("id")
                 .toInt(),
        0);
    QCOMPARE(jsonOf(c->post("/bslogin.php", form({ { "email", kAliceEmail }, { "password", p } })))
                 .value("id")
                 .toInt(),
        0);
    // The whole value counts for idgroup: even "1 OR 1=1" finds no trackers. This differs from
    // groupId, where leading digits are enough.
    const QJsonObject trackers
        = jsonOf(c->get("/bsGetGroupTrackers.php?idgroup=" + formEncode(p), cookie));
    QCOMPARE(trackers.value("trackers"), QJsonValue(QJsonArray()));
    c->get("/removeActivation.php?activationId=" + formEncode(p), cookie);
    QVERIFY(jsonOf(
        c->get("/bsGetGroupTrackerInfo.php?fx=getInfo&groupId=" + group + "&SN=" + formEncode(p),
            cookie))
                .value("name")
                .toString()
                .isEmpty());
    c->get("/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId=" + group + "&SN=" + formEncode(p)
            + "&name=Injected",
        cookie);
    c->get("/bsGetGroupTrackerInfo.php?fx=" + formEncode(p) + "&groupId=" + group + "&SN=" + key
            + "&name=Injected",
        cookie);
    // The payload is pasted in without JSON escaping. One with double quotes therefore breaks the
    // document, while others stay valid JSON with an odd serial. Either way nothing may change.
    const std::string serialPayload
        = R"([{"days":"7","deviceSn":")" + p + R"(","start":"2024-05-01"}])";
    // The payload stands in turn for the serial, the start date, the number of days and the whole
    // document.
    for (const std::string& posted :
        { serialPayload, R"([{"days":"7","deviceSn":"1111111","start":")" + p + R"("}])",
            R"([{"days":")" + p + R"(","deviceSn":"1111111","start":"2024-05-01"}])", p })
        c->post("/activateTrackers.php", form({ { "posted", posted } }), cookie);
    for (const std::string& posted : { serialPayload, p })
        c->post("/extendTrackers.php", form({ { "extend", "Y" }, { "posted", posted } }), cookie);
    c->post("/extendTrackers.php",
        form({ { "extend", p }, { "posted", R"([{"deviceSn":"1111111"}])" } }), cookie);
    // Only the leading digits of a group text count, as in "12 - Club A":
    // at most Alice's own tracker answers.
    const QJsonObject viaGroup = jsonOf(c->get(
        "/bsGetGroupTrackerInfo.php?fx=getInfo&groupId=" + formEncode(p) + "&SN=1111111", cookie));
    QVERIFY(viaGroup.value("name").toString().isEmpty() || viaGroup.value("name") == "Alpha");
    // For a payload whose leading digits happen to name Alice's group this may really save. It
    // uses the name the tracker already has, so the snapshot has to stay equal in both cases.
    c->get("/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId=" + formEncode(p) + "&SN=" + key
            + "&name=Alpha",
        cookie);
    QCOMPARE(w.snapshot(), before);

    // As a name it is just text, stored as sent and touching nothing else.
    c->get("/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId=" + group + "&SN=" + key
            + "&name=" + formEncode(p),
        cookie);
    // Last, since it alters the data on purpose. The checks after it show that the other trackers,
    // Bob's activation and Alice's groups are still in place.
    QCOMPARE(w.server->trackerName("1111111"), p);
    QCOMPARE(w.server->trackerName("1111112"), std::string("Bravo"));
    QCOMPARE(w.server->trackerName("2222221"), std::string("Bob Tracker"));
    QCOMPARE(w.server->activations("2222221").size(), std::size_t(1));
    QCOMPARE(jsonOf(c->get("/bsGetMyGroups.php", cookie)).value("groups").toArray().size(), 2);
}

void TestStandIn::decoder_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("wire"); // empty: the value form-encoded
    const char* const values[]
        = { "a+b", "100%", "%41", "x&y=z", "#frag", "semi;colon", "two words", "line\nfeed",
              "Ünïcødé €", "😀", "", "a=b=c", "tab\tend", "\"quoted\"", "back\\slash", "Who? Me?" };
    // These rows leave the wire text empty, so decoder() encodes the value with formEncode. The
    // rows further down give the wire text themselves, to test forms that formEncode never
    // produces.
    for (const char* v : values)
        QTest::newRow(v) << QString::fromUtf8(v) << QString();
    // Characters a URL may carry as they are. A literal '?' is not among
    // them: the application encodes it, and the server refuses a second '?'.
    QTest::newRow("literal + is a blank") << "a b"
                                          << "a+b";
    QTest::newRow("literal /:@',![]") << "/:@',![]"
                                      << "/:@',![]";
    // formEncode writes escapes in upper case, so lower-case hex digits need a row of their own.
    QTest::newRow("lower-case escapes") << "ü"
                                        << "%c3%bc";
    // G is no hex digit and the last '%' has nothing after it. Neither is an escape, and both stay
    // in the value as they were sent.
    QTest::newRow("broken escape kept") << "%G1%"
                                        << "%G1%";
}

void TestStandIn::decoder()
{
    QFETCH(QString, value);
    QFETCH(QString, wire);
    const std::string v = value.toStdString();
    const std::string w8 = wire.isEmpty() ? formEncode(v) : wire.toStdString();
    World w;
    QVERIFY(w.started);
    auto c = w.client();

    // No login is needed: the request is recorded whatever the endpoint answers, and this test
    // looks only at the record. The same text goes into several fields, so a decoder that runs
    // past a separator spoils the ones after it.
    const std::string query = "fx=saveInfo&groupId=" + w8 + "&SN=" + w8 + "&name=" + w8;
    QVERIFY(c->get("/bsGetGroupTrackerInfo.php?" + query));
    const std::string body = "extend=" + w8 + "&posted=" + w8;
    // Sends fields in both the query and the body of one request, to see how they are put
    // together.
    QVERIFY(c->post("/extendTrackers.php?from=query", body));

    const auto gets = w.server->requests("/bsGetGroupTrackerInfo.php");
    QCOMPARE(gets.size(), std::size_t(1));
    QCOMPARE(gets[0].method, std::string("GET"));
    // The raw query has to be exactly what was sent, before any decoding, while the fields hold
    // the decoded values.
    QCOMPARE(gets[0].rawQuery, query);
    QVERIFY(gets[0].rawBody.empty());
    const Fields expectedGet { { "fx", "saveInfo" }, { "groupId", v }, { "SN", v }, { "name", v } };
    QCOMPARE(listOf(gets[0].fields), listOf(expectedGet));
    QCOMPARE(gets[0].field("name"), v);

    const auto posts = w.server->requests("/extendTrackers.php");
    QCOMPARE(posts.size(), std::size_t(1));
    QCOMPARE(posts[0].method, std::string("POST"));
    QCOMPARE(posts[0].rawBody, body);
    QCOMPARE(posts[0].rawQuery, std::string("from=query"));
    // Fields of the query come before those of the body, each part in the order it was sent.
    const Fields expectedPost { { "from", "query" }, { "extend", v }, { "posted", v } };
    QCOMPARE(listOf(posts[0].fields), listOf(expectedPost));
    // The name is looked up in lower case although it was sent as "Content-Type", so header names
    // have to match regardless of case.
    QCOMPARE(posts[0].header("content-type"), std::string("application/x-www-form-urlencoded"));
}

void TestStandIn::faults()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    const std::string key = aliceKeyOf(w, cookie, "1111111");
    // A request that would rename the tracker if it were carried out. That makes the unchanged
    // snapshot meaningful, and at the end, without faults, the same request does rename it.
    const std::string save = "/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId="
        + std::to_string(w.aClub) + "&SN=" + key + "&name=Faulty";
    auto c = w.client();
    const std::string before = w.snapshot();

    w.server->setFault("/bsGetGroupTrackerInfo.php", fault(standin::Fault::HttpError));
    auto res = c->get(save, cookie);
    QVERIFY(res);
    QCOMPARE(res->status, 500);
    QVERIFY(res->get_header_value("Content-Type").rfind("text/html", 0) == 0);
    QVERIFY(res->body.find("<html>") != std::string::npos);

    w.server->setFault("/bsGetGroupTrackerInfo.php", fault(standin::Fault::EmptyBody));
    res = c->get(save, cookie);
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    QVERIFY(res->body.empty());

    w.server->setFault("/bsGetGroupTrackerInfo.php",
        fault(standin::Fault::CustomBody, {}, R"({"rcode":7,"name":"Fake"})"));
    res = c->get(save, cookie);
    QVERIFY(res);
    QCOMPARE(res->status, 200);
    QCOMPARE(res->body, std::string(R"({"rcode":7,"name":"Fake"})"));
    QCOMPARE(res->get_header_value("Content-Type"), std::string("application/json; charset=utf-8"));

    // Faulted requests are recorded but not acted upon.
    QCOMPARE(w.snapshot(), before);
    // Three faulted requests and the getInfo that aliceKeyOf made for the key come to four. A
    // further call to this path above needs a new number here.
    QCOMPARE(w.server->requests("/bsGetGroupTrackerInfo.php").size(), std::size_t(4));

    // A path's own fault wins over the one for every path.
    w.server->setFault("*", fault(standin::Fault::HttpError));
    QCOMPARE(c->get(save, cookie)->body, std::string(R"({"rcode":7,"name":"Fake"})"));
    QCOMPARE(c->get("/bsGetMyGroups.php", cookie)->status, 500);
    // A default Fault has the kind None. Once the path's own fault is gone, the one for "*"
    // applies to it, so the next reply is a 500 and not a normal answer.
    w.server->setFault("/bsGetGroupTrackerInfo.php", {}); // None removes it
    QCOMPARE(c->get(save, cookie)->status, 500);

    w.server->clearFaults();
    QCOMPARE(jsonOf(c->get(save, cookie)).value("msg"), QJsonValue("saved"));
    QCOMPARE(w.server->trackerName("1111111"), std::string("Faulty"));
}

void TestStandIn::dropConnection()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    const std::string body
        = form({ { "posted", R"([{"days":"7","deviceSn":"1111111","start":"2024-05-01"}])" } });
    const std::string before = w.snapshot();

    w.server->setFault("/activateTrackers.php", fault(standin::Fault::DropConnection));
    auto c = w.client();
    int status = 0;
    std::size_t declared = 0;
    std::string received;
    // A failed request leaves no reply to look at afterwards. So the request is built by hand with
    // two callbacks: one notes the status and declared length when the headers arrive, the other
    // collects the part of the body that comes before the connection ends.
    httplib::Request req;
    req.method = "POST";
    req.path = "/activateTrackers.php";
    req.headers = Client::headers(cookie);
    req.set_header("Content-Type", "application/x-www-form-urlencoded");
    req.body = body;
    req.response_handler = [&](const httplib::Response& r) {
        status = r.status;
        declared = std::stoul(r.get_header_value("Content-Length"));
        return true;
    };
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
        received.append(data, n);
        return true;
    };
    const auto dropped = c->raw().send(req);
    // The client has to notice that fewer bytes came than Content-Length promised and report an
    // error, even though the status was 200.
    QVERIFY(!dropped);
    QCOMPARE(status, 200);
    QCOMPARE(w.snapshot(), before);

    w.server->clearFaults();
    // The same request without the fault supplies the true reply to compare with. It has to run
    // after the snapshot check, since it does change the data.
    const auto real = w.client()->post("/activateTrackers.php", body, cookie);
    QVERIFY(real);
    QCOMPARE(declared, real->body.size());
    // The dropped reply declared the full length but sent the first half, rounded down: of 45
    // bytes, 22 would arrive.
    QCOMPARE(received, real->body.substr(0, real->body.size() / 2));
    QVERIFY(w.snapshot() != before);
}

void TestStandIn::delayDoesNotBlockOthers()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    const auto delay = std::chrono::milliseconds(2500);
    w.server->setFault("/activateTrackers.php", fault(standin::Fault::Delay, delay));

    // Atomic because the main thread reads it while the other one may be writing it.
    std::atomic<bool> delayedDone { false };
    std::optional<httplib::Result> delayed;
    Clock::duration took {};
    std::thread slow([&] {
        auto c = w.client();
        const auto start = Clock::now();
        // The Result is put into an optional because it exists only once the request has ended.
        delayed.emplace(c->post("/activateTrackers.php",
            form({ { "posted", R"([{"days":"7","deviceSn":"1111111","start":"2024-05-01"}])" } }),
            cookie));
        took = Clock::now() - start;
        delayedDone = true;
    });
    // Goes on as soon as the server has recorded the slow request. Without this wait the second
    // request could arrive first, and the test would pass without any delay being in progress.
    QVERIFY(waitUntil([&] { return !w.server->requests("/activateTrackers.php").empty(); }));
    const auto other = w.client()->get("/bsGetMyGroups.php", cookie);
    // Read directly after the second reply and before the join, as the join waits for the slow
    // request and would always leave the flag true.
    const bool otherFirst = !delayedDone;
    // The thread writes delayed and took without a lock. They may be read here only after the
    // join.
    slow.join();

    QVERIFY(other);
    QCOMPARE(jsonOf(other).value("rcode").toInt(), 0);
    QVERIFY2(otherFirst, "a delayed reply held up another request");
    // Two levels: the first test says that the optional was filled, the second that the request in
    // it succeeded.
    QVERIFY(delayed && *delayed);
    QCOMPARE(jsonOf(*delayed).value("scheduled").toInt(), 1);
    QVERIFY(took >= delay);
    // A delayed request is acted upon.
    QCOMPARE(w.server->activations("1111111").size(), std::size_t(2));
}

void TestStandIn::faultForOneFieldValue()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    // A fault with matchField and matchValue applies only to requests that carry that field with
    // that value. Here it hits the requests for A Spare, not those for A Club on the same path.
    standin::Fault spareFails;
    spareFails.kind = standin::Fault::HttpError;
    spareFails.matchField = "idgroup";
    spareFails.matchValue = std::to_string(w.aSpare);
    w.server->setFault("/bsGetGroupTrackers.php", spareFails);
    w.server->setFault("*", fault(standin::Fault::EmptyBody));
    auto c = w.client();
    const auto spare
        = c->get("/bsGetGroupTrackers.php?idgroup=" + std::to_string(w.aSpare), cookie);
    const auto club = c->get("/bsGetGroupTrackers.php?idgroup=" + std::to_string(w.aClub), cookie);
    QVERIFY(spare && club);
    QCOMPARE(spare->status, 500);
    // The path's other requests meet the fault for every path, as without a fault of its own.
    QCOMPARE(club->status, 200);
    QVERIFY(club->body.empty());

    // A field of a form body matches too.
    standin::Fault refuseBob;
    refuseBob.kind = standin::Fault::HttpError;
    refuseBob.matchField = "email";
    // The value is compared after decoding: form() sends this address as "bob%40example.test",
    // while the fault names it with a plain '@'.
    refuseBob.matchValue = kBobEmail;
    w.server->clearFaults();
    w.server->setFault("/bslogin.php", refuseBob);
    // The error reply has no session cookie, so login() returns "". Alice's login on the same path
    // goes through.
    QVERIFY(w.login(kBobEmail, kBobPassword).empty());
    QVERIFY(!w.login(kAliceEmail, kAlicePassword).empty());
}

void TestStandIn::streamedBodies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<qulonglong>("unpacked"); // what the client reads: 0 for endless
    QTest::addColumn<qulonglong>("packedAtMost"); // bytes on the wire
    // The sized body may take up to 100,000 bytes more on the wire than its 3,000,000. The gzip
    // row asks for 64,000,000 bytes that travel in at most 200,000, a ratio of 320 to 1 or better.
    QTest::newRow("sized") << int(standin::Fault::SizedBody) << 3000000ull << 3000000ull
                           << 3100000ull;
    QTest::newRow("gzip bomb") << int(standin::Fault::GzipBomb) << 64000000ull << 64000000ull
                               << 200000ull;
    QTest::newRow("endless") << int(standin::Fault::EndlessBody) << 0ull << 0ull << 0ull;
}

void TestStandIn::streamedBodies()
{
    QFETCH(int, kind);
    QFETCH(qulonglong, size);
    QFETCH(qulonglong, unpacked);
    QFETCH(qulonglong, packedAtMost);
    World w;
    QVERIFY(w.started);
    // This local variable hides the helper function of the same name; the members are set directly
    // because the helper has no parameter for size.
    standin::Fault fault;
    fault.kind = standin::Fault::Kind(kind);
    fault.size = size;
    w.server->setFault("/bsGetMyGroups.php", fault);

    // Read as sent, and (for the bomb) unpacked by the client as Qt does.
    for (const bool decompress : { false, true }) {
        // Runs once without and once with unpacking. Without it received counts the bytes on the
        // wire, with it the bytes after unpacking; for the body that isn't compressed the two are
        // the same.
        auto c = w.client();
        c->raw().set_decompress(decompress);
        std::uint64_t received = 0;
        std::string encoding;
        // 52,428,800 bytes. Enough to show that an endless body doesn't stop early, and a limit
        // the test needs, as the download would otherwise have no end.
        const std::uint64_t enough = 50ull * 1024 * 1024;
        const auto res = c->raw().Get(
            "/bsGetMyGroups.php", Client::headers({}),
            [&](const httplib::Response& r) {
                encoding = r.get_header_value("Content-Encoding");
                return r.status == 200;
            },
            [&](const char*, std::size_t n) {
                received += n;
                // An endless body is still coming after 50 MB; stop reading it.
                return unpacked != 0 || received < enough;
            });
        QCOMPARE(encoding, std::string(kind == standin::Fault::GzipBomb ? "gzip" : ""));
        if (unpacked == 0) {
            // Returning false from the receiver makes httplib report the request as cancelled. For
            // the endless body a failed result is therefore the expected one, and the count shows
            // that it was the client that stopped.
            QVERIFY(!res);
            QVERIFY(received >= enough);
        } else {
            QVERIFY(res);
            if (decompress)
                QCOMPARE(qulonglong(received), unpacked);
            else
                QVERIFY2(received <= packedAtMost, qPrintable(QString::number(received)));
        }
    }
    // Nothing of it was acted upon; the server still answers.
    w.server->clearFaults();
    // Without a cookie the normal answer is -99. That it arrives at all shows the server still
    // works after the client broke off the endless body.
    QCOMPARE(jsonOf(w.client()->get("/bsGetMyGroups.php")).value("rcode").toInt(), -99);
}

void TestStandIn::requestsRecordTheirAccount()
{
    World w;
    QVERIFY(w.started);
    const std::string alice = w.login(kAliceEmail, kAlicePassword);
    const std::string bob = w.login(kBobEmail, kBobPassword);
    // Drops what was recorded so far, so that the four requests below are at positions 0 to 3.
    w.server->clearRequests();
    auto c = w.client();
    c->get("/bsGetMyGroups.php", alice);
    c->get("/bsGetMyGroups.php", bob);
    c->get("/bsGetMyGroups.php");
    c->get("/bsGetMyGroups.php", std::string(standin::sessionCookieName) + "=forged");
    const auto seen = w.server->requests("/bsGetMyGroups.php");
    QCOMPARE(seen.size(), std::size_t(4));
    QCOMPARE(seen[0].account, w.alice);
    QCOMPARE(seen[1].account, w.bob);
    // Requests without a cookie and with an unknown token are recorded with account 0, which
    // stands for no account.
    QCOMPARE(seen[2].account, std::int64_t(0));
    QCOMPARE(seen[3].account, std::int64_t(0));
}

void TestStandIn::neverFinishAndPromptStop()
{
    World w;
    QVERIFY(w.started);
    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    w.server->setFault("/removeActivation.php", fault(standin::Fault::NeverFinish));
    const std::string target
        = "/removeActivation.php?activationId=" + std::to_string(w.alicePending);

    // Headers arrive, the body never does.
    int status = 0;
    std::size_t received = 0;
    auto c = w.client();
    // Shortens the wait to one second, as this first request is meant to run into the timeout.
    c->raw().set_read_timeout(1);
    const auto res = c->raw().Get(
        target.c_str(), Client::headers(cookie),
        [&](const httplib::Response& r) {
            status = r.status;
            return true;
        },
        [&](const char*, std::size_t n) {
            received += n;
            return true;
        });
    QVERIFY(!res);
    // The error has to be the one for reading. The connection, the handshake and the headers were
    // fine, and the status had already arrived.
    QCOMPARE(res.error(), httplib::Error::Read);
    QCOMPARE(status, 200);
    QCOMPARE(received, std::size_t(0));
    // The request was not acted upon: Bravo still has its pending activation.
    QCOMPARE(w.server->activations("1111112").size(), std::size_t(1));

    // stop() ends a reply that is still being waited for, well before the
    // client would give up on its own.
    const auto clientTimeout = std::chrono::seconds(30);
    // Set when the second request returns. This client would wait 30 seconds by itself, so an
    // early end has to come from the server.
    std::atomic<bool> ended { false };
    std::optional<httplib::Result> pending;
    std::thread waiting([&] {
        auto patient = w.client();
        patient->raw().set_read_timeout(clientTimeout);
        pending.emplace(patient->get(target, cookie));
        ended = true;
    });
    // Two, because the first half of the test already made one request to this path. Once the
    // second is recorded the server is holding its reply, and stop() meets a connection in use.
    QVERIFY(waitUntil([&] { return w.server->requests("/removeActivation.php").size() == 2; }));
    const auto start = Clock::now();
    w.server->stop();
    waiting.join();
    QVERIFY(ended);
    QVERIFY(pending && !*pending);
    // Fifteen seconds is far more than stopping should take and still half of what the client
    // would wait, so a slow machine doesn't fail the test and a timeout can't pass for a stop.
    QVERIFY(Clock::now() - start < clientTimeout / 2);
    // The data can still be read from the server object after stop().
    QCOMPARE(w.server->activations("1111112").size(), std::size_t(1));
}

void TestStandIn::stopEndsIdleConnections()
{
    World w;
    QVERIFY(w.started);
    // Clients that keep their connection open after a reply, as Qt does; one
    // has sent several requests on it.
    auto first = w.client();
    auto second = w.client();
    // By default httplib asks for the connection to be closed after each request. Without these
    // two lines there would be no idle connection left for stop() to end.
    first->raw().set_keep_alive(true);
    second->raw().set_keep_alive(true);
    QVERIFY(first->get("/bsGetMyGroups.php"));
    // The second request goes over the connection of the first, so the server has an idle
    // connection that was used more than once.
    const auto reply = first->get("/bsGetMyGroups.php");
    QVERIFY(reply);
    QVERIFY(second->get("/bsGetMyGroups.php"));

    // The server would keep each idle connection this long ("timeout=5, max=100").
    const QRegularExpressionMatch keepAlive
        = QRegularExpression(QStringLiteral("^timeout=(\\d+), max=\\d+$"))
              .match(QString::fromStdString(reply->get_header_value("Keep-Alive")));
    QVERIFY2(keepAlive.hasMatch(), reply->get_header_value("Keep-Alive").c_str());
    const auto idleLimit = std::chrono::seconds(keepAlive.captured(1).toInt());
    // The check at the end compares with half of this limit, in whole seconds: 5 / 2 gives 2. With
    // a limit of one second the half would be 0 and no stop could be quick enough.
    QVERIFY(idleLimit >= std::chrono::seconds(2));

    // stop() ends them instead of waiting until they time out.
    const auto start = Clock::now();
    w.server->stop();
    QVERIFY(Clock::now() - start < idleLimit / 2);
}

void TestStandIn::rateLimit()
{
    standin::Options options;
    options.loginFailureLimit = 3;
    // Wide enough for the attempts below on a slow, busy machine.
    options.loginFailureWindow = std::chrono::milliseconds(4000);
    World w(options);
    QVERIFY(w.started);
    // A new client for each attempt, so what is counted can't depend on the connection.
    auto attempt = [&](const char* email, const char* password) {
        return w.client()->post(
            "/bslogin.php", form({ { "email", email }, { "password", password } }));
    };

    for (int i = 0; i < 3; ++i)
        QCOMPARE(jsonOf(attempt(kAliceEmail, "wrong")).value("id").toInt(), 0);
    // Locked now: even the right password is refused, with a reason and no cookie.
    const auto locked = attempt(kAliceEmail, kAlicePassword);
    // The right password is refused in the same way as a wrong one, with id 0, but the message
    // asks to try again later. The next attempt, in upper case, has to meet the same lock, while
    // Bob's login is not affected.
    QCOMPARE(jsonOf(locked).value("id").toInt(), 0);
    QVERIFY(jsonOf(locked).value("msg").toString().contains("Try again"));
    QVERIFY(!locked->has_header("Set-Cookie"));
    // The lock is per address, whatever its case.
    QCOMPARE(jsonOf(attempt("ALICE@EXAMPLE.TEST", kAlicePassword)).value("id").toInt(), 0);
    QCOMPARE(jsonOf(attempt(kBobEmail, kBobPassword)).value("id").toInt(), int(w.bob));

    // Waits the whole window plus 200 ms, counted from after the last attempt, so that every
    // failure lies outside the window when the next login is made.
    std::this_thread::sleep_for(options.loginFailureWindow + std::chrono::milliseconds(200));
    const auto open = attempt(kAliceEmail, kAlicePassword);
    QCOMPARE(jsonOf(open).value("id").toInt(), int(w.alice));
    QVERIFY(!sessionCookie(open).empty());
}

void TestStandIn::persistence()
{
    QTemporaryDir dir;
    standin::Options options;
    options.dataDir = dir.path().toStdString();
    std::string caPem;
    std::string oldCookie;
    {
        // The inner block makes sure that the first server is destroyed before a second one opens
        // the same folder. The folder belongs to the test and not to World, so it outlives it.
        World w(options);
        QVERIFY(w.started);
        caPem = w.server->caCertificatePem();
        oldCookie = w.login(kAliceEmail, kAlicePassword);
        const std::string key = aliceKeyOf(w, oldCookie, "1111112");
        auto c = w.client();
        c->get("/bsGetGroupTrackerInfo.php?fx=saveInfo&groupId=" + std::to_string(w.aClub)
                + "&SN=" + key + "&name=" + formEncode("Kept Ünïcødé"),
            oldCookie);
        c->post("/activateTrackers.php",
            form({ { "posted", R"([{"days":"3","deviceSn":"1111111","start":"2024-07-01"}])" } }),
            oldCookie);
        c->post("/extendTrackers.php",
            form({ { "extend", "Y" }, { "posted", R"([{"deviceSn":"1111113"}])" } }), oldCookie);
        c->get("/removeActivation.php?activationId=" + std::to_string(w.alicePending), oldCookie);
    }

    for (const char* file : { "ca.key", "server.key" }) {
        struct stat st { };
        QCOMPARE(::stat((dir.path() + "/" + file).toLocal8Bit().constData(), &st), 0);
        // The mask leaves the permission bits. 0600 means that the owner may read and write the
        // private keys and nobody else may do either.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    // A plain Server and not a World, because World would add its accounts and trackers again.
    // World changed its own copy of the options, so this server doesn't get the 1000 iterations
    // from there, and the login below still has to work with passwords stored by the first one.
    standin::Server again(options);
    QVERIFY(again.start());
    // The CA has to stay the same across a restart, or clients that trust the old one would refuse
    // the new server. The client below is given the old certificate text for that reason.
    QCOMPARE(again.caCertificatePem(), caPem);
    QCOMPARE(again.trackerName("1111112"), std::string("Kept Ünïcødé"));
    QCOMPARE(again.trackerProfile("1111113"), std::string("E"));
    QCOMPARE(again.activations("1111112").size(), std::size_t(0));
    const auto acts = again.activations("1111111");
    QCOMPARE(acts.size(), std::size_t(2));
    // The finished activation from World comes first, the one added over HTTPS second.
    QCOMPARE(acts[1].startTime, std::string("2024-07-01 00:00:00"));

    Client c("127.0.0.1", again.port(), caPem);
    // Sessions do not last beyond the server: the old cookie gets -99 although the account is
    // still there, and a new login is needed.
    QCOMPARE(jsonOf(c.get("/bsGetMyGroups.php", oldCookie)).value("rcode").toInt(), -99);
    const auto login = c.post(
        "/bslogin.php", form({ { "email", kAliceEmail }, { "password", kAlicePassword } }));
    const std::string cookie = sessionCookie(login);
    QVERIFY(!cookie.empty());
    // Group 1 is A Club, the first group World adds. Its two trackers are Alpha and the renamed
    // Bravo.
    const QJsonArray trackers
        = jsonOf(c.get("/bsGetGroupTrackers.php?idgroup=1", cookie)).value("trackers").toArray();
    QCOMPARE(trackers.size(), 2);
    QCOMPARE(trackers[1].toObject().value("TrackerName"), QJsonValue("Kept Ünïcødé"));
}

void TestStandIn::certModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    // Two views of the same handshake: verifyResult is what OpenSSL found for the certificate
    // chain, failure is the error that httplib returns. They differ for the wrong host, where the
    // chain is valid and the name check alone fails.
    QTest::addColumn<long>("verifyResult");
    QTest::addColumn<int>("failure"); // the client's error when refused
    const int verification = int(httplib::Error::SSLServerVerification);
    // The next two rows use one certificate mode with two host names, so a valid certificate has
    // to cover both the address and "localhost".
    QTest::newRow("valid, by address")
        << int(standin::CertMode::Valid) << "127.0.0.1" << true << long(X509_V_OK) << 0;
    QTest::newRow("valid, by name")
        << int(standin::CertMode::Valid) << "localhost" << true << long(X509_V_OK) << 0;
    QTest::newRow("self-signed") << int(standin::CertMode::SelfSigned) << "127.0.0.1" << false
                                 << long(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) << verification;
    QTest::newRow("expired") << int(standin::CertMode::Expired) << "127.0.0.1" << false
                             << long(X509_V_ERR_CERT_HAS_EXPIRED) << verification;
    // The chain is fine; the names are not.
    QTest::newRow("wrong host") << int(standin::CertMode::WrongHost) << "127.0.0.1" << false
                                << long(X509_V_OK) << int(WrongName<httplib::Error>::value);
}

void TestStandIn::certModes()
{
    QFETCH(int, mode);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QFETCH(long, verifyResult);
    QFETCH(int, failure);
    standin::Options options;
    options.certMode = static_cast<standin::CertMode>(mode);
    World w(options);
    QVERIFY(w.started);
    // Connects to the same server in every row; just the name that the certificate is checked
    // against changes.
    auto c = w.client(host.toStdString());
    const auto res = c->get("/bsGetMyGroups.php");
    QCOMPARE(bool(res), accepted);
    if (accepted)
        QCOMPARE(jsonOf(res).value("rcode").toInt(), -99);
    else
        QCOMPARE(res.error(), httplib::Error(failure));
    QCOMPARE(c->raw().get_openssl_verify_result(), verifyResult);
    // A refused handshake reaches no endpoint.
    QCOMPARE(w.server->requests().size(), std::size_t(accepted ? 1 : 0));
}

void TestStandIn::generatedGroup()
{
    World w;
    QVERIFY(w.started);
    const int n = 400;
    // Takes the 400 serials from 5000000 to 5000399.
    const std::int64_t group = w.server->addGeneratedGroup(w.alice, "Generated", n, 5000000);
    QVERIFY(group > 0);
    // A serial that is taken adds nothing at all.
    QCOMPARE(w.server->addGeneratedGroup(w.alice, "Clash", 10, 5000395), std::int64_t(0));
    QCOMPARE(w.server->firstFreeSerial(), 5000000 + n);

    const std::string cookie = w.login(kAliceEmail, kAlicePassword);
    const QJsonArray groups
        = jsonOf(w.client()->get("/bsGetMyGroups.php", cookie)).value("groups").toArray();
    // Alice had two other groups; one more is made up so that trackers can be in three.
    QStringList names;
    for (const auto& g : groups)
        names << g.toObject().value("group_name").toString();
    // The complete list also shows that the refused "Clash" group was not created.
    QCOMPARE(names, (QStringList { "A Club", "A Spare", "Generated", "Generated extra A" }));
    const QJsonArray trackers = jsonOf(
        w.client()->get("/bsGetGroupTrackers.php?idgroup=" + std::to_string(group), cookie))
                                    .value("trackers")
                                    .toArray();
    QCOMPARE(trackers.size(), n);

    const QRegularExpression time("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$");
    QSet<QString> states, profiles, firmwares;
    bool sawNull = false, sawManyActivations = false, sawManyGroups = false;
    for (int i = 0; i < n; ++i) {
        const QJsonObject t = trackers[i].toObject();
        // The trackers come in the order of their serials, so position i has to hold serial
        // 5000000 + i.
        QCOMPARE(t.value("deviceSn").toString(), QString::number(5000000 + i));
        const QString name = t.value("TrackerName").toString();
        QVERIFY2(name.size() >= 9 && name.size() <= 14, qPrintable(name));
        QVERIFY(QRegularExpression("^\\d{15}$").match(t.value("imsi").toString()).hasMatch());
        if (t.value("state").isNull())
            sawNull = true;
        else
            states << t.value("state").toString();
        profiles << t.value("p").toString();
        firmwares << t.value("v").toString();
        const QJsonArray others = t.value("groups").toArray();
        QVERIFY(others.size() <= 3);
        for (const auto& g : others)
            QVERIFY(g.toObject().value("id").toString() != QString::number(group));
        // Flags like this one collect over the whole list: no single tracker needs every feature,
        // but each feature has to occur at least once among the 400.
        sawManyGroups |= others.size() >= 2;
        const QJsonArray acts = t.value("activations").toArray();
        QVERIFY(acts.size() <= 4);
        sawManyActivations |= acts.size() == 4;
        for (const auto& a : acts) {
            const QJsonObject o = a.toObject();
            QVERIFY(time.match(o.value("startTime").toString()).hasMatch());
            QVERIFY(time.match(o.value("endTime").toString()).hasMatch());
            // Comparing the texts is enough, because times written as year, month, day, hour,
            // minute and second with fixed widths sort in the same order as the times themselves.
            QVERIFY(o.value("startTime").toString() < o.value("endTime").toString());
            QVERIFY(o.value("done") == QJsonValue("0") || o.value("done") == QJsonValue("1"));
            QVERIFY(o.value("id").isString());
        }
    }
    QVERIFY(sawNull && sawManyActivations && sawManyGroups);
    // A null state was counted separately above, so states holds real values only.
    QVERIFY(states.contains("A") && states.size() >= 2);
    QCOMPARE(profiles, (QSet<QString> { "E", "N" }));
    QVERIFY(firmwares.contains("") && firmwares.contains("7") && firmwares.contains("205"));
}

void TestStandIn::demoSeed()
{
    QTemporaryDir dir;
    standin::Options options;
    options.dataDir = dir.path().toStdString();
    options.pbkdf2Iterations = 1000;
    standin::Server server(options);
    QVERIFY(!server.hasAccounts());
    // With an argument, that text becomes the password. It opens the second account too, as the
    // login further down shows.
    const standin::Credentials first = server.seedDemo("first-Passw0rd");
    QCOMPARE(first.email, std::string(standin::demoEmail));
    QCOMPARE(first.password, std::string("first-Passw0rd"));
    QVERIFY(server.start());
    Client c("127.0.0.1", server.port(), server.caCertificatePem());
    auto loginAs = [&](const std::string& email, const std::string& password) {
        return c.post("/bslogin.php", form({ { "email", email }, { "password", password } }));
    };
    const auto login = loginAs(standin::demoEmail, first.password);
    QCOMPARE(jsonOf(login).value("name"), QJsonValue("Demo Holder"));
    const std::string cookie = sessionCookie(login);

    // Every form of a tracker row occurs somewhere in the demo's groups.
    const QJsonArray groups = jsonOf(c.get("/bsGetMyGroups.php", cookie)).value("groups").toArray();
    QVERIFY(groups.size() >= 4);
    // Gathered over all of the demo's groups. The first three exclude one another for a single
    // tracker; the others may come together with any of them.
    bool green = false, yellow = false, red = false, disabled = false, orange = false,
         normal = false, twoOthers = false, large = false;
    QSet<QString> firmwares;
    for (const auto& g : groups) {
        const QJsonObject reply = jsonOf(c.get(
            "/bsGetGroupTrackers.php?idgroup=" + g.toObject().value("id").toString().toStdString(),
            cookie));
        QCOMPARE(reply.value("balance"), QJsonValue("25.40"));
        const QJsonArray trackers = reply.value("trackers").toArray();
        large |= trackers.size() >= 2000;
        for (const auto& item : trackers) {
            const QJsonObject t = item.toObject();
            bool pending = false;
            for (const auto& a : t.value("activations").toArray())
                pending |= a.toObject().value("done") == QJsonValue("0");
            // Active means state "A" and is green whatever the activations say. Otherwise a
            // pending activation makes the row yellow and none makes it red. State "I" with one
            // activation whose done is "0" is yellow. A null state isn't "A", so it counts as
            // disabled and also as yellow or red.
            const bool active = t.value("state") == QJsonValue("A");
            green |= active;
            yellow |= !active && pending;
            red |= !active && !pending;
            disabled |= t.value("state").isNull();
            orange |= t.value("p") == QJsonValue("E");
            normal |= t.value("p") == QJsonValue("N");
            twoOthers |= t.value("groups").toArray().size() >= 2;
            firmwares << t.value("v").toString();
        }
    }
    QVERIFY(green && yellow && red && disabled && orange && normal && twoOthers && large);
    QVERIFY(firmwares.contains("205") && firmwares.contains("7") && firmwares.contains(""));

    // The second account sees only its own groups.
    const std::string second = sessionCookie(loginAs(standin::secondEmail, first.password));
    QVERIFY(!second.empty());
    const QJsonArray secondGroups
        = jsonOf(c.get("/bsGetMyGroups.php", second)).value("groups").toArray();
    QVERIFY(!secondGroups.isEmpty());
    // Compares whole entries, id and name, so no group of the second account may appear among
    // those of the first.
    for (const auto& g : secondGroups)
        QVERIFY(!groups.contains(g));

    // Seeding again only gives a new password.
    const standin::Credentials again = server.seedDemo();
    QCOMPARE(again.password.size(), std::size_t(16));
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{16}$")
                .match(QString::fromStdString(again.password))
                .hasMatch());
    QCOMPARE(jsonOf(loginAs(standin::demoEmail, first.password)).value("id").toInt(), 0);
    const std::string fresh = sessionCookie(loginAs(standin::demoEmail, again.password));
    QVERIFY(!fresh.empty());
    QCOMPARE(jsonOf(c.get("/bsGetMyGroups.php", fresh)).value("groups").toArray(), groups);
}

// Makes a main() without an application object. The tests need none: httplib blocks its caller,
// and no Qt event loop is used. The include after it brings in the moc output, which a Q_OBJECT
// class defined in a .cpp file needs.
QTEST_APPLESS_MAIN(TestStandIn)
#include "tst_standin.moc"
