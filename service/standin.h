// A local stand-in for the live-tracking service: HTTPS on loopback, data in
// SQLite, the same endpoints, fields and reply shapes as the real service.
// Runs as its own program (ventorix-standin) or inside a test process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// One request as the server saw it, for assertions in tests.
struct RecordedRequest {
    std::string method; // "GET" or "POST"
    std::string path; // without the query, e.g. "/bslogin.php"
    std::string rawQuery; // the query as it arrived on the wire (still encoded)
    std::string rawBody; // the body bytes as they arrived
    // Form fields decoded by the server's standard
    // application/x-www-form-urlencoded decoder ('+' is a blank, %XX a byte),
    // from the query and, for form POSTs, from the body, in wire order.
    std::vector<std::pair<std::string, std::string>> fields;
    std::multimap<std::string, std::string> headers; // names as sent
    std::map<std::string, std::string> cookies; // from the Cookie header
    // The account whose valid session the request carried when it arrived;
    // 0 without one.
    std::int64_t account = 0;

    // First value of a decoded field, or "" when absent.
    std::string field(const std::string& name) const;
    bool hasField(const std::string& name) const;
    std::string header(const std::string& name) const; // case-insensitive
};

// What the server does to the replies of one path (or of every path). A
// request under any fault but Delay, LargeCookie, ResetBeforeReply,
// CloseBeforeReply and ActedThenStatus is recorded and not acted upon:
// nothing changes, no session is made, no failed
// login is counted. The "real" replies of DropConnection, NeverFinish and Trickle are computed and
// then rolled back.
// With `matchField` set, the fault meets only the requests of its path whose
// field of that name has the value `matchValue` (the first value, from the
// query or a form body); the path's other requests are served as if it had
// no fault of its own.
struct Fault {
    enum Kind {
        None,
        HttpError, // status 500 with an HTML body
        EmptyBody, // status 200, empty body
        DropConnection, // headers (with the real Content-Length) and half of the
                        // real body, then the socket closes; with `body` set, its
                        // Content-Length and its first `size` bytes instead
        Delay, // the real reply after `delay`, acted upon; other requests go on meanwhile
        NeverFinish, // headers, then nothing until the server stops or the client hangs up
        CustomBody, // status 200 with `body` as the reply (Content-Type application/json)
        EndlessBody, // status 200, a chunked body that never ends, until the client hangs up
        GzipBomb, // status 200, "Content-Encoding: gzip", `size` bytes once unpacked (about a
                  // thousandth of that packed), compressed as it is sent
        SizedBody, // status 200, `size` bytes with their Content-Length, made as they are sent
        Redirect, // status `status` (302 when 0), "Location: <body>", an empty body
        Trickle, // the real reply (or `body` when set), its headers at once, then its body
                 // `size` bytes at a time (1 when 0), one piece every `delay`
        EndlessHeader, // a status line, then a header line that does not end, as fast as the
                       // link takes it, until the client hangs up, the server stops or
                       // `delay` has passed (60 s when 0); then the connection closes
        ManyHeaders, // a status line, `size` header lines of distinct names, an empty body;
                     // then the connection closes
        LargeCookie, // the real reply, acted upon, with one more Set-Cookie of `size` bytes
        ResetBeforeReply, // the request acted upon, then the connection reset (TCP RST)
                          // before any byte of the reply
        CloseBeforeReply, // the request acted upon, then the connection closed before any
                          // byte of the reply
        ActedThenStatus, // the request acted upon, then status `status` with `body` (an
                         // HTML page when it starts with '<', else JSON); a 3xx status
                         // also carries "Location: /"
    };
    Kind kind = None;
    std::chrono::milliseconds delay { 0 };
    std::string body;
    std::uint64_t size
        = 0; // GzipBomb, SizedBody, Trickle, ManyHeaders, LargeCookie, DropConnection
    int status = 0; // Redirect, ActedThenStatus
    std::string matchField;
    std::string matchValue;
    // NeverFinish: a Set-Cookie header line's value sent with the held reply's headers.
    std::string setCookie;
};

// Which server certificate the server presents.
enum class CertMode {
    Valid, // issued by the server's own CA for 127.0.0.1 and localhost
    SelfSigned, // a self-signed certificate no CA vouches for
    Expired, // issued by the server's CA, validity ended in the past
    WrongHost, // issued by the server's CA for another host name only
    NotYetValid, // issued by the server's CA, validity starting in the future
    Tls10Only, // the valid certificate, but the server speaks TLS 1.0 and nothing newer
};

struct Options {
    std::string dataDir; // holds standin.sqlite, ca.pem, ca.key, server.pem, server.key
    std::string host = "127.0.0.1"; // loopback only: start() refuses any other address
    int port = 0; // 0: an ephemeral port
    CertMode certMode = CertMode::Valid;
    bool recordRequests = false; // keep every request for requests()
    bool quiet = true; // no access log on stderr
    int pbkdf2Iterations = 100000; // cost of the stored password hashes
    // Failed logins for one e-mail address: after loginFailureLimit failures
    // within loginFailureWindow, further attempts (even with the right
    // password) are refused until the oldest failure leaves the window.
    int loginFailureLimit = 5;
    std::chrono::milliseconds loginFailureWindow { 60000 };
};

// The accounts that seedDemo() creates. Both get the same password.
inline constexpr char demoEmail[] = "demo@kestrova.example";
inline constexpr char secondEmail[] = "second@kestrova.example";
// The name of the session cookie that a successful login sets.
inline constexpr char sessionCookieName[] = "VXSESSION";

struct Credentials {
    std::string email;
    std::string password;
};

// Serials, groups and activations of an account as the server stores them.
struct ActivationRow {
    std::int64_t id;
    std::string deviceSn;
    std::string startTime;
    std::string endTime;
    bool done;
};

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1): the
// only hosts the stand-in listens on.
bool isLoopbackHost(const std::string& host);

class Server {
public:
    explicit Server(Options options);
    ~Server(); // stops the server
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates the data folder, the database, the CA and the server certificate
    // (kept in dataDir and reused on later starts), binds and starts serving on
    // a thread of its own. Returns false (with a reason in lastError()) on failure.
    bool start();
    void stop();
    std::string lastError() const;

    int port() const;
    std::string origin() const; // "https://127.0.0.1:<port>"
    std::string caCertificatePem() const; // the CA that issued the server certificate

    // Accounts and data. Each returns the new row's id, or 0 (with the reason
    // on stderr) when nothing was added: an e-mail or serial already taken, an
    // unknown account or tracker, or a group of another account than the
    // tracker's. Usable before start().
    std::int64_t addAccount(const std::string& email, const std::string& password,
        const std::string& name, const std::string& balance = "0.00");
    std::int64_t addGroup(std::int64_t accountId, const std::string& name);
    // Adds a tracker owned by the account and puts it in the group. `state` ""
    // stores SQL NULL (replied as JSON null); `profile` is the "p" value.
    void addTracker(std::int64_t accountId, std::int64_t groupId, const std::string& deviceSn,
        const std::string& name, const std::string& compeId, const std::string& firmware,
        const std::string& imsi, const std::string& state, const std::string& profile);
    void addTrackerToGroup(const std::string& deviceSn, std::int64_t groupId);
    std::int64_t addActivation(const std::string& deviceSn, const std::string& startTime,
        const std::string& endTime, bool done);
    // A group of n generated trackers (7-digit serials from firstSerial, every
    // state and profile form, 0 to 4 activations, 0 to 3 other groups). The
    // data is the same for the same arguments. When the account has fewer
    // than three other groups, the missing ones are added as "<name> extra A",
    // "B", "C". Returns 0, adding nothing, when a serial is already taken.
    std::int64_t addGeneratedGroup(
        std::int64_t accountId, const std::string& name, int n, int firstSerial = 3000000);

    // Fills the database with the demo account and data that shows every case
    // of the tracker table, plus a second account with data of its own, unless
    // they are already there. Either way both accounts get a new password:
    // `password`, or a generated one when empty.
    // Only its salted PBKDF2 hash is stored; the clear text is returned once.
    Credentials seedDemo(const std::string& password = std::string());
    // True when the database already holds an account.
    bool hasAccounts() const;
    // The id of the account with that e-mail address (case-insensitive), or 0.
    std::int64_t accountId(const std::string& email) const;
    // The lowest serial number, at least `atLeast`, above every serial in use:
    // a firstSerial for addGeneratedGroup that cannot collide.
    int firstFreeSerial(int atLeast = 3000000) const;

    // Reads of the stored data, for assertions.
    std::string trackerName(const std::string& deviceSn) const;
    std::string trackerProfile(const std::string& deviceSn) const;
    std::vector<ActivationRow> activations(const std::string& deviceSn) const;

    // Recording (Options::recordRequests).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    void clearRequests();

    // Faults. A path-specific fault wins over the fault for every path ("*").
    void setFault(const std::string& path, Fault fault);
    void clearFaults();
    // Every session issued so far stops being valid.
    void expireSessions();
    // From now on the server passes over the tracker `deviceSn` in every
    // activation and profile document, as it passes over a tracker of
    // another account: the rest of the document is carried out and the reply
    // counts the entry as ignored. Works beside any fault; "" ends it.
    void refuseTracker(const std::string& deviceSn);
    // The application protocols (ALPN) that clients offered in their TLS
    // handshakes while the server ran, each once, in the order first seen.
    // The server speaks HTTP/1.1 only.
    std::vector<std::string> offeredProtocols() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace standin
