/*
 * Runs an HTTPS server on a loopback address that answers a fixed set of endpoints from a store in
 * the data folder and can spoil its replies on demand. A request goes from the httplib handlers to
 * Impl::serve(), which records it and finds its route, then to respond(), which applies a
 * configured fault and reaches the store through act(). Handlers run on many threads while the
 * owner calls the public methods, so sessions, login failures, recorded requests, faults and the
 * last error are each guarded by a mutex. The store and the certificates are prepared on first
 * use. stop() first wakes the waiting replies, then joins the listener, then destroys the server.
 */
#include "standin.h"

#include "demo.h"
#include "formcodec.h"
#include "security.h"
#include "store.h"
#include "tlsserver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <zlib.h>

namespace standin {

namespace {

const char* const kJsonType = "application/json; charset=utf-8";
const char* const kHtmlType = "text/html; charset=utf-8";
// Not a type httplib compresses on its own: the streamed faults reach the
// client exactly as made.
const char* const kOctetType = "application/octet-stream";
// Counted from the login; later requests do not extend it.
constexpr auto kSessionLifetime = std::chrono::hours(12);
// Threads of the HTTPS server: enough that a delayed or never-finishing reply,
// and Qt's six keep-alive connections per host, never hold up other requests.
constexpr std::size_t kServerThreads = 32;

// HTML on purpose distinct from the JSON of the endpoints, so a client meets a body it cannot
// parse.
const char* const kErrorPage
    = "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
      "<body><h1>Internal Server Error</h1>\n<p>The server could not complete your request."
      "</p></body></html>\n";

// The parameter is unsigned char because std::tolower is undefined for negative values, which
// plain char can give for bytes above 0x7f.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Compares only the start, so a value with "; charset=UTF-8" after it still counts as a form.
bool isFormBody(const httplib::Request& req)
{
    return lower(req.get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0)
        == 0;
}

// What an endpoint answers: the JSON text and, for a login, the cookie.
struct Reply {
    // Refusals and failed logins also go out with 200; the outcome is told by the JSON fields.
    int status = 200;
    std::string body;
    std::string setCookie;
};

enum class Method { Get, Post };

// How long an endless header line goes on at most when its fault sets no
// time of its own.
constexpr std::chrono::seconds kEndlessHeaderLimit { 60 };

// Bytes of the bodies that the streamed faults send, one piece at a time.
const std::string& filler()
{
    // Built once and shared by all replies, so many large bodies in flight cost no memory of their
    // own for the data.
    static const std::string piece(64 * 1024, 'x');
    return piece;
}

// A gzip stream of zero bytes, compressed piece by piece as it is sent, so
// that neither side ever holds the unpacked body.
class ZeroGzip {
public:
    explicit ZeroGzip(std::uint64_t unpacked) : remaining_(unpacked)
    {
        // A window size of 15 is the largest; adding 16 tells zlib to write a gzip header and
        // trailer in place of the zlib ones.
        ok_ = deflateInit2(&z_, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ZeroGzip()
    {
        // deflateEnd may only follow a deflateInit2 that succeeded.
        if (ok_)
            deflateEnd(&z_);
    }
    ZeroGzip(const ZeroGzip&) = delete;
    ZeroGzip& operator=(const ZeroGzip&) = delete;

    bool finished() const { return finished_; }

    // The next packed bytes (at least some, unless the stream has ended).
    bool next(std::string& out)
    {
        static const std::string zeros(1024 * 1024, '\0');
        out.clear();
        char buffer[16 * 1024];
        // The loop goes on until some output exists, since deflate can swallow a whole piece of
        // zeros and keep the result in its own buffer.
        while (ok_ && !finished_ && out.empty()) {
            const std::size_t n
                = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, zeros.size()));
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            z_.avail_in = static_cast<uInt>(n);
            remaining_ -= n;
            // The last piece must carry Z_FINISH so that the trailer is written. For 2.5 MiB the
            // passes take 1, 1 and 0.5 MiB and the third finishes; for a size of 0 the first pass
            // finishes at once and gives a valid empty stream.
            const int flush = remaining_ == 0 ? Z_FINISH : Z_NO_FLUSH;
            do {
                z_.next_out = reinterpret_cast<Bytef*>(buffer);
                z_.avail_out = sizeof buffer;
                const int rc = deflate(&z_, flush);
                if (rc == Z_STREAM_ERROR) {
                    ok_ = false;
                    return false;
                }
                // Takes only the part of the buffer that deflate filled. A completely filled
                // buffer may mean that more is waiting, so the inner loop then calls again with
                // the same input state.
                out.append(buffer, sizeof buffer - z_.avail_out);
                if (rc == Z_STREAM_END)
                    finished_ = true;
            } while (z_.avail_out == 0);
        }
        return ok_;
    }

private:
    // Zeroed so that zlib sees null allocator hooks and uses its defaults.
    z_stream z_ {};
    std::uint64_t remaining_;
    bool ok_ = false;
    bool finished_ = false;
};

} // namespace

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The first match wins. record() puts the query's fields before those of the body, so a name
// present in both yields the query's value. A missing field and an empty one both give an empty
// text; hasField() tells them apart.
std::string RecordedRequest::field(const std::string& name) const
{
    for (const auto& f : fields) {
        if (f.first == name)
            return f.second;
    }
    return {};
}

bool RecordedRequest::hasField(const std::string& name) const
{
    return std::any_of(
        fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
}

// Header names are compared without regard to case, as HTTP demands; a missing header gives an
// empty text.
std::string RecordedRequest::header(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& h : headers) {
        if (lower(h.first) == wanted)
            return h.second;
    }
    return {};
}

// All state behind Server. It outlives a stop(), so sessions, records, faults and the open store
// are still there after a new start() of the same object.
struct Server::Impl {
    explicit Impl(Options o) : options(std::move(o)) { }

    struct Session {
        std::int64_t accountId;
        // On the steady clock, so setting the system time neither ends nor prolongs a session.
        std::chrono::steady_clock::time_point expiry;
    };
    struct Route {
        Method method;
        bool needsSession;
        // `commit` is handed on to the calls that change data; the pure lookups ignore it.
        // `account` is 0 on a route that needs no session.
        std::function<Reply(Impl&, std::int64_t account, const RecordedRequest&, bool commit)> act;
        // The reply when the request carries no valid session.
        const char* refusal;
    };

    Options options;
    // Held while ensureStore() opens the store; the routes call the store without it.
    std::mutex storeMutex;
    Store store;
    mutable std::mutex errorMutex;
    std::string lastError;

    // Guards the flag and the three pairs below. ensureCertificates() takes storeMutex while
    // holding this one, so code that needs both must keep that order.
    std::mutex certMutex;
    bool certsReady = false;
    CertifiedKey ca;
    CertifiedKey server;
    CertifiedKey presented; // the certificate of a CertMode other than Valid

    // Set only between a successful start() and stop(); both use it to tell whether the server
    // runs.
    std::unique_ptr<TlsServer> http;
    std::thread listener;
    // Stays 0 until the first successful start() and keeps its last value after stop().
    int port = 0;

    std::mutex sessionMutex;
    // Keyed by the token in the cookie. Held in memory only, so the sessions end with this object.
    std::unordered_map<std::string, Session> sessions;

    std::mutex loginMutex;
    // Times of counted login attempts by lowercased address, oldest first. Because of that order,
    // expired ones can be dropped from the front.
    std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures;

    mutable std::mutex recordMutex;
    std::vector<RecordedRequest> recorded;

    mutable std::mutex faultMutex;
    // Keyed by request path, with "*" standing for any route whose own entry is absent or does not
    // match. The mutex above also guards refusedTracker.
    std::map<std::string, Fault> faults;
    std::string refusedTracker;

    std::mutex stopMutex;
    std::condition_variable stopCv;
    // Guarded by stopMutex and announced through stopCv, so that a reply in the middle of a wait
    // ends promptly.
    bool stopping = false;

    // May be called with certMutex or storeMutex held, but not with errorMutex, which is not
    // recursive.
    void setError(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        lastError = e;
        if (!options.quiet)
            std::cerr << "standin: " << e << '\n';
    }

    std::string path(const char* file) const
    {
        return (std::filesystem::path(options.dataDir) / file).string();
    }

    // Nearly every public method calls this first, so the store opens on first use and later calls
    // return at once. A failure leaves the store closed and the reason in lastError, and the next
    // call tries again.
    bool ensureStore()
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (store.isOpen())
            return true;
        if (options.dataDir.empty()) {
            setError("no data folder given");
            return false;
        }
        // With an error code the filesystem calls do not throw; a folder that could not be made
        // shows up below when the store fails to open. Permissions are set only on a folder made
        // here, not on one that was already there.
        std::error_code ec;
        if (!std::filesystem::exists(options.dataDir, ec)) {
            std::filesystem::create_directories(options.dataDir, ec);
            // The folder holds private keys: only its owner may look inside.
            std::filesystem::permissions(options.dataDir, std::filesystem::perms::owner_all, ec);
        }
        std::string error;
        if (!store.open(path("standin.sqlite"), error)) {
            setError("cannot open " + path("standin.sqlite") + ": " + error);
            return false;
        }
        return true;
    }

    // Reuses the saved CA and server certificate where possible, so a client that was given the CA
    // once can keep it across runs.
    bool ensureCertificates()
    {
        std::lock_guard<std::mutex> lock(certMutex);
        if (certsReady)
            return true;
        if (!ensureStore())
            return false;
        try {
            std::string error;
            // Given the CA as both arguments, the check covers its own signature, its matching key
            // and the remaining week of validity.
            const bool caLoaded
                = loadPem(path("ca.pem"), path("ca.key"), ca) && usableServerCertificate(ca, ca);
            if (!caLoaded) {
                ca = makeCertificate(CertKind::Authority, nullptr);
                if (!savePem(ca, path("ca.pem"), path("ca.key"), error)) {
                    setError(error);
                    return false;
                }
            }
            // A new CA forces a new server certificate, as the saved one was signed with the
            // earlier CA's key; the short circuit then skips loading it.
            if (!caLoaded || !loadPem(path("server.pem"), path("server.key"), server)
                || !usableServerCertificate(server, ca)) {
                server = makeCertificate(CertKind::Server, &ca);
                if (!savePem(server, path("server.pem"), path("server.key"), error)) {
                    setError(error);
                    return false;
                }
            }
            // The spoiled certificates live in memory only and are made once for this object.
            // Valid and Tls10Only present `server`, so `presented` stays empty for them.
            switch (options.certMode) {
            case CertMode::Valid:
            case CertMode::Tls10Only:
                break;
            case CertMode::SelfSigned:
                presented = makeCertificate(CertKind::SelfSigned, nullptr);
                break;
            case CertMode::Expired:
                presented = makeCertificate(CertKind::Expired, &ca);
                break;
            case CertMode::WrongHost:
                presented = makeCertificate(CertKind::WrongHost, &ca);
                break;
            case CertMode::NotYetValid:
                presented = makeCertificate(CertKind::NotYetValid, &ca);
                break;
            }
        } catch (const std::exception& e) {
            setError(std::string("certificates: ") + e.what());
            return false;
        }
        // Set only once everything is in place, so a failed attempt is repeated in full by the
        // next call.
        certsReady = true;
        return true;
    }

    // Returns salt and hash. A new salt on each call gives equal passwords different hashes.
    // Callers must store the same clamped iteration count beside them, because login() recomputes
    // the hash with the stored one.
    std::pair<std::string, std::string> hashPassword(const std::string& password) const
    {
        const std::string salt = randomBytes(16);
        return { salt, pbkdf2(password, salt, std::max(1, options.pbkdf2Iterations)) };
    }

    // The account of the request's session cookie, or 0.
    std::int64_t sessionAccount(const RecordedRequest& rec)
    {
        const auto it = rec.cookies.find(sessionCookieName);
        if (it == rec.cookies.end())
            return 0;
        std::lock_guard<std::mutex> lock(sessionMutex);
        const auto s = sessions.find(it->second);
        if (s == sessions.end())
            return 0;
        // An expired session is removed as soon as its cookie turns up again; newSession() clears
        // out those that never return.
        if (s->second.expiry <= std::chrono::steady_clock::now()) {
            sessions.erase(s);
            return 0;
        }
        return s->second.accountId;
    }

    std::string newSession(std::int64_t accountId)
    {
        // 32 random bytes give a token of 64 hex digits, which needs no escaping in a cookie.
        const std::string token = toHex(randomBytes(32));
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(sessionMutex);
        // Sweeps out all expired sessions at each login, which keeps the map from growing with
        // abandoned ones. erase() returns the next iterator, so the loop advances in just one of
        // the two ways.
        for (auto it = sessions.begin(); it != sessions.end();) {
            it = it->second.expiry <= now ? sessions.erase(it) : std::next(it);
        }
        sessions[token] = { accountId, now + kSessionLifetime };
        return token;
    }

    // Limits the attempts for each address, checks the password and opens a session. Without
    // `commit` the attempt is neither counted nor forgiven and no session is made, but the answer
    // has the same JSON.
    Reply login(const RecordedRequest& rec, bool commit)
    {
        const std::string email = rec.field("email");
        const std::string password = rec.field("password");
        const std::string key = lower(email);
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(loginMutex);
            // Drops attempts older than the window for every address and removes the entries left
            // empty, so addresses tried once do not pile up. The current address keeps its entry,
            // which is used next.
            for (auto it = failures.begin(); it != failures.end();) {
                auto& times = it->second;
                while (!times.empty() && now - times.front() >= options.loginFailureWindow)
                    times.pop_front();
                it = times.empty() && it->first != key ? failures.erase(it) : std::next(it);
            }
            auto& times = failures[key];
            // The wait runs until the oldest attempt leaves the window, plus one second to make up
            // for truncation: with a window of 60 s and an oldest attempt 20 s ago it says 41 s. A
            // refused attempt is not added, so retrying does not lengthen the wait.
            if (static_cast<int>(times.size()) >= std::max(1, options.loginFailureLimit)) {
                const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
                                      options.loginFailureWindow - (now - times.front()))
                                      .count()
                    + 1;
                Json reply;
                reply["id"] = 0;
                reply["msg"] = "Too many failed logins for this e-mail address. Try again in "
                    + std::to_string(wait) + " s.";
                return { 200, jsonText(reply), {} };
            }
            // Counted before the hash is checked, so parallel attempts cannot
            // slip past the limit; taken back below when the password is right.
            if (commit)
                times.push_back(now);
        }

        // Runs after loginMutex is released, so the slow hash does not hold up other logins.
        const auto auth = store.authByEmail(email);
        bool ok = false;
        if (auth) {
            // Uses the iteration count stored with the account, so hashes made under another
            // setting still verify.
            ok = constantTimeEqual(pbkdf2(password, auth->salt, auth->iterations), auth->hash);
        } else {
            // The same work for an unknown address, so timing does not tell.
            pbkdf2(password, std::string(16, '\0'), std::max(1, options.pbkdf2Iterations));
        }

        Json reply;
        // An unknown address and a wrong password get the same answer.
        if (!ok) {
            reply["id"] = 0;
            reply["msg"] = "Wrong e-mail or password.";
            return { 200, jsonText(reply), {} };
        }
        Reply r;
        if (commit) {
            {
                // Success clears every counted attempt for the address, including the one added
                // above.
                std::lock_guard<std::mutex> lock(loginMutex);
                failures.erase(key);
            }
            r.setCookie = std::string(sessionCookieName) + "=" + newSession(auth->id)
                + "; Path=/; HttpOnly; Secure; SameSite=Strict";
        }
        reply["id"] = auth->id;
        reply["name"] = auth->name;
        reply["msg"] = "";
        r.body = jsonText(reply);
        return r;
    }

    // Built once and read-only afterwards, so threads share it without a lock. Paths must match
    // exactly, including case.
    static const std::map<std::string, Route>& routes()
    {
        static const std::map<std::string, Route> table = {
            { "/bslogin.php",
                { Method::Post, false,
                    [](Impl& d, std::int64_t, const RecordedRequest& rec, bool commit) {
                        return d.login(rec, commit);
                    },
                    nullptr } },
            { "/bsGetMyGroups.php",
                { Method::Get, true,
                    [](Impl& d, std::int64_t account, const RecordedRequest&, bool) {
                        return Reply { 200, jsonText(d.store.groups(account)), {} };
                    },
                    R"({"rcode":-99,"groups":[]})" } },
            { "/bsGetGroupTrackers.php",
                { Method::Get, true,
                    [](Impl& d, std::int64_t account, const RecordedRequest& rec, bool) {
                        return Reply { 200,
                            jsonText(d.store.groupTrackers(account, rec.field("idgroup"))), {} };
                    },
                    R"({"rcode":-99,"balance":"","trackers":[]})" } },
            { "/activateTrackers.php",
                { Method::Post, true,
                    [](Impl& d, std::int64_t account, const RecordedRequest& rec, bool commit) {
                        return Reply { 200,
                            jsonText(d.store.activate(account, rec.field("posted"), commit)), {} };
                    },
                    R"({"rcode":-99,"msg":"Not logged in."})" } },
            { "/extendTrackers.php",
                { Method::Post, true,
                    [](Impl& d, std::int64_t account, const RecordedRequest& rec, bool commit) {
                        return Reply { 200,
                            jsonText(d.store.setProfiles(
                                account, rec.field("extend"), rec.field("posted"), commit)),
                            {} };
                    },
                    R"({"rcode":-99,"msg":"Not logged in."})" } },
            { "/removeActivation.php",
                { Method::Get, true,
                    [](Impl& d, std::int64_t account, const RecordedRequest& rec, bool commit) {
                        // This endpoint is called by GET although it deletes, so `commit` matters
                        // here just as for the POST routes.
                        return Reply { 200,
                            jsonText(d.store.removeActivation(
                                account, rec.field("activationId"), commit)),
                            {} };
                    },
                    R"({"rcode":-99,"msg":"Not logged in."})" } },
            { "/bsGetGroupTrackerInfo.php",
                { Method::Get, true,
                    [](Impl& d, std::int64_t account, const RecordedRequest& rec, bool commit) {
                        // One path serves two actions: "getInfo" reads, "saveInfo" writes and
                        // honours `commit`, and any other value, a missing one included, gets
                        // rcode 1.
                        const std::string fx = rec.field("fx");
                        Json reply;
                        if (fx == "getInfo") {
                            reply = d.store.trackerInfo(
                                account, rec.field("groupId"), rec.field("SN"));
                        } else if (fx == "saveInfo") {
                            reply = d.store.saveTrackerInfo(account, rec.field("groupId"),
                                rec.field("SN"), rec.field("name"), commit);
                        } else {
                            reply["rcode"] = 1;
                            reply["msg"] = "Unknown action.";
                        }
                        return Reply { 200, jsonText(reply), {} };
                    },
                    R"({"rcode":-99,"msg":"Not logged in."})" } },
        };
        return table;
    }

    // Turns the httplib request into the form that the routes and the recorded list use. The
    // account is left for serve() to fill in.
    RecordedRequest record(const httplib::Request& req, const std::string& body) const
    {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        const std::string& target = req.target; // as sent, still encoded
        const auto q = target.find('?');
        // Taken from the raw target so that the query is kept in its encoded form: "/a?x=%20"
        // gives "x=%20".
        if (q != std::string::npos)
            rec.rawQuery = target.substr(q + 1);
        rec.rawBody = body;
        rec.fields = parseForm(rec.rawQuery);
        // Other kinds of body add no fields and are kept only in rawBody.
        if (isFormBody(req)) {
            for (auto& f : parseForm(body))
                rec.fields.push_back(std::move(f));
        }
        for (const auto& h : req.headers) {
            // httplib adds the peer's address as pseudo headers; they were not sent.
            if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR"
                || h.first == "LOCAL_PORT")
                continue;
            rec.headers.emplace(h.first, h.second);
            if (lower(h.first) == "cookie")
                parseCookies(h.second, rec.cookies);
        }
        return rec;
    }

    // Returns a copy, so the lock is not held while a slow fault plays out and setFault() can go
    // on meanwhile.
    Fault faultFor(const RecordedRequest& rec) const
    {
        // A fault without a match field fits any request. A field that is absent reads as empty,
        // so an empty match value also fits requests that lack the field.
        const auto meets = [&](const Fault& f) {
            return f.matchField.empty() || rec.field(f.matchField) == f.matchValue;
        };
        std::lock_guard<std::mutex> lock(faultMutex);
        auto it = faults.find(rec.path);
        if (it == faults.end() || !meets(it->second))
            it = faults.find("*");
        // Tests the condition again because the "*" entry may have one of its own; if that fails
        // too, the request is served normally.
        return it == faults.end() || !meets(it->second) ? Fault {} : it->second;
    }

    bool isStopping()
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        return stopping;
    }

    // The bodies of EndlessBody, SizedBody and GzipBomb, made while they are
    // sent; each ends early when the client hangs up or the server stops.
    void streamBody(httplib::Response& res, const Fault& fault)
    {
        res.status = 200;
        switch (fault.kind) {
        case Fault::EndlessBody:
            // Chunked, so no length is announced. Returning false breaks off without the closing
            // chunk.
            res.set_chunked_content_provider(
                kOctetType, [this](std::size_t, httplib::DataSink& sink) {
                    return !isStopping() && sink.write(filler().data(), filler().size());
                });
            return;
        case Fault::SizedBody:
            // The callback runs again until the announced size is reached, and the last piece is
            // cut to what remains: 100000 bytes go out as 65536 and then 34464.
            res.set_content_provider(static_cast<std::size_t>(fault.size), kOctetType,
                [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(filler().data(), std::min(length, filler().size()));
                });
            return;
        case Fault::GzipBomb: {
            res.set_header("Content-Encoding", "gzip");
            // Shared ownership, because the callback runs after this method has returned and has
            // to be copyable, which ZeroGzip is not.
            auto gzip = std::make_shared<ZeroGzip>(fault.size);
            res.set_chunked_content_provider(
                kOctetType, [this, gzip](std::size_t, httplib::DataSink& sink) {
                    std::string packed;
                    if (isStopping() || !gzip->next(packed))
                        return false;
                    // The final packed bytes must be written before done() sends the closing chunk
                    // below.
                    if (!packed.empty() && !sink.write(packed.data(), packed.size()))
                        return false;
                    if (gzip->finished())
                        sink.done();
                    return true;
                });
            return;
        }
        default:
            return;
        }
    }

    // Waits for `d` or until the server stops; true when it stops.
    bool waitOrStop(std::chrono::milliseconds d)
    {
        std::unique_lock<std::mutex> lock(stopMutex);
        // The predicate covers a stop that came before the wait began as well as spurious
        // wake-ups.
        return stopCv.wait_for(lock, d, [this] { return stopping; });
    }

    // True once the client at the other end of `sock` has closed or sent
    // something (a close alert): a reply that never finishes can then give up.
    static bool peerGone(int sock)
    {
        pollfd p { sock, POLLIN, 0 };
        // A timeout of 0 only asks for the present state; with nothing to read the peer counts as
        // still there.
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        // A result of 0 means closed and a positive one means data has arrived; errors other than
        // "would block" mean a broken connection. MSG_PEEK leaves the bytes in place for the TLS
        // layer.
        return ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0
            || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // Looks the session up anew instead of using rec.account, so a session that ended during a
    // Delay is refused. The refusal is the route's own JSON with status 200; the route's action is
    // not reached.
    Reply act(const Route& route, const RecordedRequest& rec, bool commit)
    {
        std::int64_t account = 0;
        if (route.needsSession) {
            account = sessionAccount(rec);
            if (account == 0)
                return { 200, route.refusal, {} };
        }
        // Only the two routes that post a list of trackers are altered; others see the request
        // unchanged.
        const std::string refused = refusedTrackerNow();
        if (!refused.empty()
            && (rec.path == "/activateTrackers.php" || rec.path == "/extendTrackers.php"))
            return route.act(*this, account, withoutTracker(rec, refused), commit);
        return route.act(*this, account, rec, commit);
    }

    std::string refusedTrackerNow() const
    {
        std::lock_guard<std::mutex> lock(faultMutex);
        return refusedTracker;
    }

    // The request as if its document named the tracker under another
    // account's serial: the store then ignores that entry.
    static RecordedRequest withoutTracker(const RecordedRequest& rec, const std::string& serial)
    {
        // Works on a copy, so the recorded request keeps what the client sent.
        RecordedRequest copy = rec;
        for (auto& field : copy.fields) {
            if (field.first != "posted")
                continue;
            // Parses without exceptions. A text that is not a JSON array is left as it is, for the
            // store to judge.
            Json doc = Json::parse(field.second, nullptr, false);
            if (doc.is_discarded() || !doc.is_array())
                break;
            for (Json& entry : doc) {
                if (entry.is_object() && entry.value("deviceSn", std::string()) == serial)
                    entry["deviceSn"] = serial + " (refused)";
            }
            field.second = doc.dump();
            // Stops at the first "posted" field, which is the one that field() returns to the
            // route.
            break;
        }
        return copy;
    }

    // Sends `body` with its full Content-Length, but only its first `limit`
    // bytes; then the connection closes. With `hold`, sends nothing until the
    // server stops or the client goes away.
    void sendBody(const httplib::Request& req, httplib::Response& res, const std::string& body,
        const char* type, std::size_t limit, bool hold)
    {
        if (body.empty() && !hold) {
            res.set_content(std::string(), type);
            return;
        }
        // A held reply needs at least one announced byte, or there would be nothing left to wait
        // for; hence the blank for an empty body. The text is shared because the callback runs
        // after this method has returned.
        auto shared = std::make_shared<const std::string>(body.empty() ? std::string(" ") : body);
        const int sock = req.ssl ? SSL_get_fd(req.ssl) : -1;
        res.set_content_provider(shared->size(), type,
            [this, shared, limit, hold, sock](
                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (hold) {
                    // Wakes every 100 ms to look at the socket; a stop ends the wait at once.
                    while (!waitOrStop(std::chrono::milliseconds(100))) {
                        if (sock >= 0 && peerGone(sock))
                            return false;
                    }
                    return false;
                }
                // Giving up while announced bytes are outstanding makes httplib close the
                // connection. With a body of 200 bytes and a limit of 100, the first call sends
                // 100 and the second returns false.
                if (offset >= limit)
                    return false;
                return sink.write(shared->data() + offset, std::min(length, limit - offset));
            });
    }

    // Sends `body` with its full Content-Length, `piece` bytes every `pace`,
    // until it is sent, the client goes away or the server stops.
    void trickleBody(const httplib::Request& req, httplib::Response& res, const std::string& body,
        std::size_t piece, std::chrono::milliseconds pace)
    {
        auto shared = std::make_shared<const std::string>(body.empty() ? std::string(" ") : body);
        const int sock = req.ssl ? SSL_get_fd(req.ssl) : -1;
        res.set_content_provider(shared->size(), kJsonType,
            [this, shared, piece, pace, sock](
                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // The pause comes before each piece, the first included. With 10 bytes and a piece
                // of 4, three pauses lead to writes of 4, 4 and 2.
                if (waitOrStop(pace) || (sock >= 0 && peerGone(sock)))
                    return false;
                return sink.write(shared->data() + offset, std::min({ length, piece }));
            });
    }

    // Writes a reply of its own on the request's TLS connection, bypassing
    // httplib's, which cannot send malformed or endless headers: `next`
    // gives the bytes piece by piece until it returns false. The connection
    // is then shut down, so that httplib's own reply goes nowhere.
    void rawReply(const httplib::Request& req, const std::function<bool(std::string&)>& next)
    {
        // Without a TLS connection nothing is written and the ordinary reply goes out.
        if (!req.ssl)
            return;
        // The connection is this thread's while its handler runs.
        SSL* ssl = const_cast<SSL*>(req.ssl);
        std::string piece;
        // `next` is called on this thread before rawReply() returns, so callers may capture their
        // locals by reference. An empty piece is skipped, not taken as the end.
        while (!isStopping() && next(piece)) {
            if (!piece.empty() && SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) <= 0)
                break;
        }
        ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    }

    // Ends the request's connection before httplib writes its reply: a reset
    // (SO_LINGER of 0, then the socket closed) or an orderly close. The
    // descriptor is taken over by an unconnected socket, which httplib then
    // writes to in vain and closes as its own.
    static void endConnection(const httplib::Request& req, bool reset)
    {
        if (!req.ssl)
            return;
        const int sock = SSL_get_fd(req.ssl);
        if (!reset) {
            ::shutdown(sock, SHUT_RDWR);
            return;
        }
        // Lingering switched on with a time of 0 makes the close discard unsent data and send a
        // reset instead of the usual end of stream.
        const linger abortive { 1, 0 };
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        // dup2 closes the connection and puts the new socket under the same number in one step.
        // Closing it directly would free the number, and httplib's later close could then hit a
        // descriptor that another thread had just opened.
        const int placeholder = ::socket(AF_INET, SOCK_STREAM, 0);
        if (placeholder < 0 || ::dup2(placeholder, sock) < 0)
            ::shutdown(sock, SHUT_RDWR);
        // `sock` keeps its own duplicate, so only the spare number is given back here.
        if (placeholder >= 0)
            ::close(placeholder);
    }

    void headerFlood(const httplib::Request& req, const Fault& fault)
    {
        const std::string status = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        if (fault.kind == Fault::EndlessHeader) {
            // Bounded all the same, so that a client that never hangs up
            // cannot keep a server thread.
            const auto until = std::chrono::steady_clock::now()
                + (fault.delay.count() > 0 ? fault.delay : kEndlessHeaderLimit);
            // The first piece carries the status and the start of one header; the following ones
            // are bare filler without a line break, so that header line never ends.
            bool first = true;
            rawReply(req, [&](std::string& piece) {
                if (std::chrono::steady_clock::now() >= until)
                    return false;
                piece = first ? status + "X-Flood: " + filler() : filler();
                first = false;
                return true;
            });
            return;
        }
        // Counts header lines, not bytes. They go out in batches of up to 1000: a size of 2500
        // gives 1000, 1000 and 500, and the last batch also ends the header block. A size of 0
        // gives the status and the ending in one piece.
        std::uint64_t written = 0;
        bool ended = false;
        rawReply(req, [&](std::string& piece) {
            if (ended)
                return false;
            piece = written == 0 ? status : std::string();
            for (int n = 0; n < 1000 && written < fault.size; ++n, ++written)
                piece += "X-Flood-" + std::to_string(written) + ": " + std::to_string(written)
                    + "\r\n";
            if (written == fault.size) {
                piece += "Content-Length: 0\r\nConnection: close\r\n\r\n";
                ended = true;
            }
            return true;
        });
    }

    // Common entry for both handlers. It records the request before looking for a route, so
    // unknown paths and wrong methods appear in the list as well.
    void serve(const httplib::Request& req, httplib::Response& res, const std::string& body)
    {
        RecordedRequest rec = record(req, body);
        // The account at the time of arrival, kept for the record; act() decides for itself.
        rec.account = sessionAccount(rec);
        if (options.recordRequests) {
            std::lock_guard<std::mutex> lock(recordMutex);
            recorded.push_back(rec);
        }
        const auto& table = routes();
        const auto it = table.find(rec.path);
        // Faults are applied in respond(), so an unknown path gets its 404 even when a "*" fault
        // is set.
        if (it == table.end()) {
            res.status = 404;
            res.set_content(R"({"msg":"Not found."})", kJsonType);
        } else if ((it->second.method == Method::Get) != (req.method == "GET")) {
            res.status = 405;
            res.set_content(R"({"msg":"Method not allowed."})", kJsonType);
        } else {
            // An exception must not pass into httplib. The client gets a general message, and the
            // cause goes to lastError.
            try {
                respond(it->second, rec, req, res);
            } catch (const std::exception& e) {
                res.status = 500;
                res.set_content(R"({"msg":"Internal error."})", kJsonType);
                setError(std::string("request failed: ") + e.what());
            }
        }
        // Bodies made by a callback are sent after this point, so the line shows the chosen status
        // and not whether the client got everything.
        if (!options.quiet)
            std::cerr << "standin: " << req.method << ' ' << rec.path << ' ' << res.status << '\n';
    }

    // Every fault but Delay only records the request: nothing is changed, and
    // the replies of DropConnection and NeverFinish are computed on a copy
    // that is rolled back.
    void respond(const Route& route, const RecordedRequest& rec, const httplib::Request& req,
        httplib::Response& res)
    {
        const Fault fault = faultFor(rec);
        switch (fault.kind) {
        case Fault::HttpError:
            res.status = 500;
            res.set_content(kErrorPage, kHtmlType);
            return;
        case Fault::EmptyBody:
            res.status = 200;
            res.set_content(std::string(), kJsonType);
            return;
        case Fault::CustomBody:
            res.status = 200;
            sendBody(req, res, fault.body, kJsonType, fault.body.size(), false);
            return;
        case Fault::Redirect:
            // The target address is carried in the fault's body; a status of 0 means 302.
            res.status = fault.status ? fault.status : 302;
            res.set_header("Location", fault.body);
            res.set_content(std::string(), kJsonType);
            return;
        case Fault::EndlessBody:
        case Fault::SizedBody:
        case Fault::GzipBomb:
            streamBody(res, fault);
            return;
        case Fault::Trickle: {
            // Without a text of its own the fault trickles the route's genuine reply, computed
            // without committing. A size of 0 means one byte at a time.
            const std::string trickled
                = fault.body.empty() ? act(route, rec, false).body : fault.body;
            res.status = 200;
            trickleBody(req, res, trickled, fault.size ? std::size_t(fault.size) : 1, fault.delay);
            return;
        }
        case Fault::EndlessHeader:
        case Fault::ManyHeaders:
            // The connection is shut down when this returns, so the reply set below only gives
            // httplib something to finish with.
            headerFlood(req, fault);
            res.status = 200;
            res.set_content(std::string(), kJsonType);
            return;
        case Fault::ResetBeforeReply:
        case Fault::CloseBeforeReply:
            // The action is committed before the connection ends, so the data has changed although
            // the client gets no answer. This lets a client be tried on an outcome it cannot know.
            act(route, rec, true);
            endConnection(req, fault.kind == Fault::ResetBeforeReply);
            res.status = 200;
            res.set_content(std::string(), kJsonType);
            return;
        case Fault::ActedThenStatus:
            // Also commits first, then hides the result behind the fault's status and body. A
            // redirect status needs a Location, so "/" is given.
            act(route, rec, true);
            res.status = fault.status;
            if (fault.status >= 300 && fault.status <= 399)
                res.set_header("Location", "/");
            res.set_content(fault.body,
                !fault.body.empty() && fault.body.front() == '<' ? kHtmlType : kJsonType);
            return;
        case Fault::DropConnection:
            // With a text of its own the route is not run: the full length is announced but at
            // most `size` bytes are sent, for example 10 of 40. Without one the route's reply is
            // used, cut in half below.
            if (!fault.body.empty()) {
                res.status = 200;
                sendBody(req, res, fault.body, kJsonType,
                    std::min<std::size_t>(fault.size, fault.body.size()), false);
                return;
            }
            [[fallthrough]];
        case Fault::NeverFinish: {
            // Run without committing, so a login here opens no session; any cookie sent comes from
            // the fault.
            const Reply r = act(route, rec, false);
            res.status = r.status;
            if (!fault.setCookie.empty())
                res.set_header("Set-Cookie", fault.setCookie);
            sendBody(req, res, r.body, kJsonType,
                fault.kind == Fault::NeverFinish ? 0 : r.body.size() / 2,
                fault.kind == Fault::NeverFinish);
            return;
        }
        // The wait comes before the action, so a server that stops meanwhile answers 503 with
        // nothing changed.
        case Fault::Delay:
            if (waitOrStop(fault.delay)) {
                res.status = 503;
                res.set_content(R"({"msg":"The server is stopping."})", kJsonType);
                return;
            }
            break;
        case Fault::LargeCookie:
        case Fault::None:
            break;
        }
        // Reached without a fault, after a completed Delay, and for LargeCookie; all three commit.
        const Reply r = act(route, rec, true);
        res.status = r.status;
        if (!r.setCookie.empty())
            res.set_header("Set-Cookie", r.setCookie);
        // Added as a second Set-Cookie header, so the session cookie of a login is sent too.
        if (fault.kind == Fault::LargeCookie)
            res.set_header("Set-Cookie", "VXFILLER=" + std::string(fault.size, 'x') + "; Path=/");
        res.set_header("Cache-Control", "no-store");
        sendBody(req, res, r.body, kJsonType, r.body.size(), false);
    }
};

Server::Server(Options options) : d(std::make_unique<Impl>(std::move(options))) { }

// Needed even after a failed use: destroying a listener thread that is still joinable would end
// the process.
Server::~Server()
{
    stop();
}

// Returns true at once when already running. On failure nothing is left listening, the reason is
// in lastError, and another call may follow.
bool Server::start()
{
    if (d->http)
        return true;
    // Checked before the store and certificates are touched, so a refused host creates no files.
    if (!isLoopbackHost(d->options.host)) {
        d->setError("refusing to listen on " + d->options.host + ": not a loopback address");
        return false;
    }
    if (!d->ensureStore() || !d->ensureCertificates())
        return false;

    // A client that hangs up mid-reply must not end the process.
    struct sigaction current { };
    // Changes the signal only while it has its default action, leaving a handler set by the
    // application alone.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);

    const bool validCertificate
        = d->options.certMode == CertMode::Valid || d->options.certMode == CertMode::Tls10Only;
    // A reference into Impl, where the pair stays for the life of the object.
    const CertifiedKey& shown = validCertificate ? d->server : d->presented;
    auto http = std::make_unique<TlsServer>(shown.cert.get(), shown.key.get());
    if (!http->is_valid()) {
        d->setError("the TLS context could not be set up");
        return false;
    }
    if (d->options.certMode == CertMode::Tls10Only) {
        // An outdated server: TLS 1.0 only, which needs the lowest security level.
        SSL_CTX* context = http->ssl_context();
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
    }
    // httplib takes ownership of the pool and deletes it.
    http->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Matches every path, so that serve() records unknown ones and answers them itself.
    http->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        d->serve(req, res, std::string());
    });
    http->Post(".*",
        [this](const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
            // Read here rather than by httplib, which refuses form bodies over 8 KiB.
            std::string body;
            // For multipart data httplib wants a callback for the part headers too. Only the
            // contents of the parts are joined here, so rawBody holds no boundaries or part
            // headers.
            if (req.is_multipart_form_data()) {
                reader([](const httplib::MultipartFormData&) { return true; },
                    [&](const char* data, std::size_t n) {
                        body.append(data, n);
                        return true;
                    });
            } else {
                reader([&](const char* data, std::size_t n) {
                    body.append(data, n);
                    return true;
                });
            }
            d->serve(req, res, body);
        });

    // Port 0 lets the system choose a free port; port() and origin() then report the one it chose.
    int bound = d->options.port;
    if (bound == 0)
        bound = http->bind_to_any_port(d->options.host);
    else if (!http->bind_to_port(d->options.host, bound))
        bound = -1;
    if (bound <= 0) {
        d->setError(
            "cannot listen on " + d->options.host + " port " + std::to_string(d->options.port));
        return false;
    }
    {
        // Cleared before the listener starts, or replies after a restart would break off as if the
        // server were still stopping.
        std::lock_guard<std::mutex> lock(d->stopMutex);
        d->stopping = false;
    }
    d->port = bound;
    d->http = std::move(http);
    // The thread gets the bare pointer and does not touch d->http; it stays valid because stop()
    // joins the thread before destroying the server.
    TlsServer* server = d->http.get();
    d->listener = std::thread([server] { server->listen_after_bind(); });
    // stop() only reaches a server that is already listening.
    for (int i = 0; i < 5000 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// The order matters: the flag is set first so that replies give up, waiting ones are woken,
// connections are closed so that blocked writes return, and only then is the listener stopped and
// joined. Destroying the server earlier would pull it from under its threads. Does nothing when
// not running.
void Server::stop()
{
    if (!d->http)
        return;
    {
        std::lock_guard<std::mutex> lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopCv.notify_all();
    d->http->closeConnections();
    d->http->stop();
    if (d->listener.joinable())
        d->listener.join();
    d->http.reset();
}

std::string Server::lastError() const
{
    std::lock_guard<std::mutex> lock(d->errorMutex);
    return d->lastError;
}

int Server::port() const
{
    return d->port;
}

std::string Server::origin() const
{
    const std::string& host = d->options.host;
    const bool v6 = host.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(d->port);
}

// Works before start() as well, creating the certificates if need be, so a client can be set up
// first. Empty on failure.
std::string Server::caCertificatePem() const
{
    if (!d->ensureCertificates())
        return {};
    return certificatePem(d->ca.cert.get());
}

// Returns 0 when the store cannot be opened. The iteration count passed on is clamped as in
// hashPassword(), so it matches the hash.
std::int64_t Server::addAccount(const std::string& email, const std::string& password,
    const std::string& name, const std::string& balance)
{
    if (!d->ensureStore())
        return 0;
    const auto [salt, hash] = d->hashPassword(password);
    return d->store.addAccount(
        email, name, balance, salt, hash, std::max(1, d->options.pbkdf2Iterations));
}

std::int64_t Server::addGroup(std::int64_t accountId, const std::string& name)
{
    return d->ensureStore() ? d->store.addGroup(accountId, name) : 0;
}

// An empty `state` is passed on as an empty optional, which keeps "no state" apart from a state
// text.
void Server::addTracker(std::int64_t accountId, std::int64_t groupId, const std::string& deviceSn,
    const std::string& name, const std::string& compeId, const std::string& firmware,
    const std::string& imsi, const std::string& state, const std::string& profile)
{
    if (d->ensureStore())
        d->store.addTracker(accountId, groupId, deviceSn, name, compeId, firmware, imsi,
            state.empty() ? std::nullopt : std::optional<std::string>(state), profile);
}

void Server::addTrackerToGroup(const std::string& deviceSn, std::int64_t groupId)
{
    if (d->ensureStore())
        d->store.addTrackerToGroup(deviceSn, groupId);
}

std::int64_t Server::addActivation(const std::string& deviceSn, const std::string& startTime,
    const std::string& endTime, bool done)
{
    return d->ensureStore() ? d->store.addActivation(deviceSn, startTime, endTime, done) : 0;
}

std::int64_t Server::addGeneratedGroup(
    std::int64_t accountId, const std::string& name, int n, int firstSerial)
{
    return d->ensureStore() ? d->store.addGeneratedGroup(accountId, name, n, firstSerial) : 0;
}

// Returns the password in plain text, since only its hash is stored; an empty argument is replaced
// by 16 random characters. The credentials come back even if the store cannot be opened.
Credentials Server::seedDemo(const std::string& password)
{
    Credentials credentials { demoEmail, password.empty() ? randomUrlSafe(16) : password };
    if (!d->ensureStore())
        return credentials;
    const int iterations = std::max(1, d->options.pbkdf2Iterations);
    std::int64_t demo = d->store.accountId(demoEmail);
    // On a data folder that already has the demo account, only the passwords of both accounts are
    // set anew; groups and trackers stay as they are, and a missing second account is not created.
    if (demo != 0) {
        for (const char* email : { demoEmail, secondEmail }) {
            const std::int64_t id = d->store.accountId(email);
            if (id != 0) {
                const auto [salt, hash] = d->hashPassword(credentials.password);
                d->store.setPassword(id, salt, hash, iterations);
            }
        }
        return credentials;
    }
    demo = addAccount(demoEmail, credentials.password, "Demo Holder", "25.40");
    // A second account that is already there is used as it is, with its password unchanged.
    std::int64_t second = d->store.accountId(secondEmail);
    if (second == 0)
        second = addAccount(secondEmail, credentials.password, "Second Holder", "7.00");
    addDemoData(d->store, demo, second);
    return credentials;
}

// May open the store despite being const, because constness does not reach through the pointer to
// Impl.
bool Server::hasAccounts() const
{
    return d->ensureStore() && d->store.hasAccounts();
}

std::int64_t Server::accountId(const std::string& email) const
{
    return d->ensureStore() ? d->store.accountId(email) : 0;
}

// Falls back to `atLeast` when the store cannot be opened.
int Server::firstFreeSerial(int atLeast) const
{
    return d->ensureStore() ? d->store.firstFreeSerial(atLeast) : atLeast;
}

std::string Server::trackerName(const std::string& deviceSn) const
{
    return d->ensureStore() ? d->store.trackerName(deviceSn) : std::string();
}

std::string Server::trackerProfile(const std::string& deviceSn) const
{
    return d->ensureStore() ? d->store.trackerProfile(deviceSn) : std::string();
}

std::vector<ActivationRow> Server::activations(const std::string& deviceSn) const
{
    return d->ensureStore() ? d->store.activations(deviceSn) : std::vector<ActivationRow>();
}

// Returns a copy, so the caller can look through it while requests go on arriving.
std::vector<RecordedRequest> Server::requests() const
{
    std::lock_guard<std::mutex> lock(d->recordMutex);
    return d->recorded;
}

std::vector<RecordedRequest> Server::requests(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->recordMutex);
    std::vector<RecordedRequest> out;
    std::copy_if(d->recorded.begin(), d->recorded.end(), std::back_inserter(out),
        [&](const RecordedRequest& r) { return r.path == path; });
    return out;
}

void Server::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->recordMutex);
    d->recorded.clear();
}

// Replaces an earlier fault for the same path; kind None removes it. A request that has already
// fetched its fault keeps its own copy.
void Server::setFault(const std::string& path, Fault fault)
{
    std::lock_guard<std::mutex> lock(d->faultMutex);
    if (fault.kind == Fault::None)
        d->faults.erase(path);
    else
        d->faults[path] = std::move(fault);
}

void Server::clearFaults()
{
    std::lock_guard<std::mutex> lock(d->faultMutex);
    d->faults.clear();
}

// Holds one serial at a time; an empty text turns the refusal off.
void Server::refuseTracker(const std::string& deviceSn)
{
    std::lock_guard<std::mutex> lock(d->faultMutex);
    d->refusedTracker = deviceSn;
}

// Drops the sessions outright, so each cookie handed out so far gets the route's refusal on its
// next use.
void Server::expireSessions()
{
    std::lock_guard<std::mutex> lock(d->sessionMutex);
    d->sessions.clear();
}

std::vector<std::string> Server::offeredProtocols() const
{
    return d->http ? d->http->offeredProtocols() : std::vector<std::string>();
}

} // namespace standin
