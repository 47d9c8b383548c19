/*
 * Keeps accounts, groups, trackers, memberships and activations in one SQLite database and turns
 * them into the service's JSON replies. open() must succeed first, because the other methods
 * prepare their statements on its connection. They share db_ and mutex_: a method takes the lock
 * before touching the connection, except groupOfAccount() and ownTrackerId(), which rely on the
 * caller's lock. The adders answer a refused row with 0 or false and a line on stderr, while the
 * methods that build replies return a JSON object with an rcode. Those that change data for a
 * request take a `commit` flag; without it they compute the real reply and leave the stored data
 * as it was.
 */
#include "store.h"

#include "formcodec.h"

#include <cstdio>
#include <iostream>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace standin {

namespace {

// Run at each open. SQLite keeps the foreign_keys setting per connection, so it has to be set
// again each time, while IF NOT EXISTS leaves present tables alone; a column added here therefore
// does not reach a database that already has the table. The UNIQUE constraints on email and serial
// are what refuses duplicates, and NOCASE makes e-mail addresses match regardless of ASCII case.
const char* const kSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    name TEXT NOT NULL,
    balance TEXT NOT NULL,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tracker_groups (
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    name TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS tracker_groups_account ON tracker_groups(account_id);
CREATE TABLE IF NOT EXISTS trackers (
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    serial TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    compe_id TEXT NOT NULL,
    firmware TEXT NOT NULL,
    imsi TEXT NOT NULL,
    state TEXT,
    profile TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS memberships (
    group_id INTEGER NOT NULL REFERENCES tracker_groups(id),
    tracker_id INTEGER NOT NULL REFERENCES trackers(id),
    PRIMARY KEY (group_id, tracker_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS memberships_tracker ON memberships(tracker_id);
CREATE TABLE IF NOT EXISTS activations (
    id INTEGER PRIMARY KEY,
    tracker_id INTEGER NOT NULL REFERENCES trackers(id),
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    done INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS activations_tracker ON activations(tracker_id);
)sql";

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil calendar algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so that the leap day is the last day of a year and needs no
    // special case. Example: 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down;
    // yoe then stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // For m > 2 the -3 is converted to unsigned and wraps around, which still gives the right
    // month index: March is 0, February is 11.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Undoes daysFromCivil step by step. Example: day 59 gives z = 719527, era 4, doe 135139, yoe
    // 370, doy 0 and mp 0, which is 1970-03-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so the calendar year is one
    // higher for them.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string formatDay(std::int64_t days)
{
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(days, y, m, d);
    char buf[32];
    // The zero-padded form is the one parseDay() reads, and it makes dates with four-digit years
    // sort correctly as text.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

// A "yyyy-MM-dd" text naming a real date, as days since 1970-01-01.
std::optional<std::int64_t> parseDay(const std::string& s)
{
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    const auto y = parseId(s.substr(0, 4));
    const auto m = parseId(s.substr(5, 2));
    const auto d = parseId(s.substr(8, 2));
    // Refuses the month before it is used as an index into `lengths`, so this check has to stay
    // ahead of the lookup.
    if (!y || !m || !d || *y < 1900 || *m < 1 || *m > 12 || *d < 1)
        return std::nullopt;
    static const unsigned lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The full Gregorian rule: 2024-02-29 and 2000-02-29 are accepted, 1900-02-29 is not.
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    const unsigned last = lengths[*m - 1] + (*m == 2 && leap ? 1 : 0);
    if (*d > last)
        return std::nullopt;
    return daysFromCivil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
}

// Reads a member that must be a JSON string; the number 30 is refused where "30" is accepted. `ok`
// is only ever cleared here, never set, so one flag can run through several calls and the caller
// checks it once at the end.
std::string stringMember(const Json& object, const char* key, bool& ok)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        ok = false;
        return {};
    }
    return it->get<std::string>();
}

void warn(const std::string& what)
{
    std::cerr << "standin: " << what << '\n';
}

// The common shape of a reply that carries a result code and a text. Callers may add further
// members, as activate() does with its counts.
Json message(int rcode, const std::string& text)
{
    Json reply;
    reply["rcode"] = rcode;
    reply["msg"] = text;
    return reply;
}

// The singular is used for exactly 1, so zero reads "0 activations".
std::string countText(int n, const char* one, const char* many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

} // namespace

std::string jsonText(const Json& value)
{
    // Compact output with non-ASCII characters left as UTF-8. The `replace` handler puts U+FFFD in
    // place of invalid UTF-8; the default handler would throw, and stored names can hold bytes
    // that came from a client.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Store::open(const std::string& path, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!db_.open(path, error))
        return false;
    try {
        // WAL keeps readers and the writer out of each other's way.
        db_.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
        db_.exec(kSchema);
    } catch (const std::exception& e) {
        error = e.what();
        // A database that opened but could not be set up is closed again, so a failed open() does
        // not leave a half-prepared connection behind.
        db_.close();
        return false;
    }
    return true;
}

bool Store::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return db_.isOpen();
}

std::optional<Store::Auth> Store::authByEmail(const std::string& email) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison uses the column's NOCASE collation, so the address matches however its ASCII
    // letters are typed. At most one row can match, because the column is unique under the same
    // collation.
    Statement q(
        db_.handle(), "SELECT id, name, salt, hash, iterations FROM accounts WHERE email = ?1");
    q.bind(1, email);
    if (!q.step())
        return std::nullopt;
    Auth a;
    a.id = q.integer(0);
    a.name = q.text(1);
    a.salt = q.blob(2);
    a.hash = q.blob(3);
    // The iteration count is stored with each hash, so hashes made at an older cost can still be
    // checked after the configured cost changes.
    a.iterations = static_cast<int>(q.integer(4));
    return a;
}

// Expects the salt and hash ready-made and never sees the clear password. An address already
// taken, even in other letter case, violates the UNIQUE constraint; the exception becomes a
// warning and a 0.
std::int64_t Store::addAccount(const std::string& email, const std::string& name,
    const std::string& balance, const std::string& salt, const std::string& hash, int iterations)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        Statement q(db_.handle(),
            "INSERT INTO accounts (email, name, balance, salt, hash, "
            "iterations) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        q.bind(1, email).bind(2, name).bind(3, balance).bindBlob(4, salt).bindBlob(5, hash);
        q.bind(6, static_cast<std::int64_t>(iterations));
        q.run();
        // The last insert id belongs to the connection, so it must be read under the same lock as
        // the insert; otherwise another thread's insert could replace it.
        return db_.lastInsertId();
    } catch (const std::exception& e) {
        warn("account " + email + " not added: " + e.what());
        return 0;
    }
}

void Store::setPassword(
    std::int64_t accountId, const std::string& salt, const std::string& hash, int iterations)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Salt, hash and iterations change in one statement, since a hash can only be checked with the
    // salt and count it was made with. An unknown account id matches no row and changes nothing,
    // without a warning.
    Statement q(
        db_.handle(), "UPDATE accounts SET salt = ?1, hash = ?2, iterations = ?3 WHERE id = ?4");
    q.bindBlob(1, salt).bindBlob(2, hash).bind(3, static_cast<std::int64_t>(iterations));
    q.bind(4, accountId);
    q.run();
}

std::int64_t Store::accountId(const std::string& email) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement q(db_.handle(), "SELECT id FROM accounts WHERE email = ?1");
    q.bind(1, email);
    return q.step() ? q.integer(0) : 0;
}

bool Store::hasAccounts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement q(db_.handle(), "SELECT EXISTS (SELECT 1 FROM accounts)");
    return q.step() && q.integer(0) != 0;
}

std::int64_t Store::addGroup(std::int64_t accountId, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        Statement q(db_.handle(), "INSERT INTO tracker_groups (account_id, name) VALUES (?1, ?2)");
        q.bind(1, accountId).bind(2, name);
        q.run();
        return db_.lastInsertId();
    } catch (const std::exception& e) {
        warn("group " + name + " not added: " + e.what());
        return 0;
    }
}

// Takes no lock: the caller must already hold mutex_, which is not recursive and would not survive
// a second lock from the same thread.
bool Store::groupOfAccount(std::int64_t groupId, std::int64_t accountId) const
{
    Statement q(db_.handle(), "SELECT 1 FROM tracker_groups WHERE id = ?1 AND account_id = ?2");
    q.bind(1, groupId).bind(2, accountId);
    return q.step();
}

// Returns 0 both for an unknown serial and for a tracker of another account, so callers treat the
// two alike. Like groupOfAccount(), it needs mutex_ held by the caller.
std::int64_t Store::ownTrackerId(std::int64_t accountId, const std::string& deviceSn) const
{
    Statement q(db_.handle(), "SELECT id FROM trackers WHERE serial = ?1 AND account_id = ?2");
    q.bind(1, deviceSn).bind(2, accountId);
    return q.step() ? q.integer(0) : 0;
}

std::int64_t Store::addTracker(std::int64_t accountId, std::int64_t groupId,
    const std::string& deviceSn, const std::string& name, const std::string& compeId,
    const std::string& firmware, const std::string& imsi, const std::optional<std::string>& state,
    const std::string& profile)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        // The foreign keys only prove that the group and the account exist, not that they belong
        // together, so ownership is checked here.
        if (!groupOfAccount(groupId, accountId)) {
            warn("tracker " + deviceSn + " not added: group " + std::to_string(groupId)
                + " is not one of account " + std::to_string(accountId));
            return 0;
        }
        // The tracker and its first membership are stored together or not at all; if the second
        // insert throws, the tracker does not stay behind without a group.
        Transaction tx(db_);
        Statement q(db_.handle(),
            "INSERT INTO trackers (account_id, serial, name, compe_id, firmware, imsi, "
            "state, profile) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        q.bind(1, accountId).bind(2, deviceSn).bind(3, name).bind(4, compeId);
        q.bind(5, firmware).bind(6, imsi).bind(7, state).bind(8, profile);
        q.run();
        const std::int64_t id = db_.lastInsertId();
        Statement m(db_.handle(), "INSERT INTO memberships (group_id, tracker_id) VALUES (?1, ?2)");
        m.bind(1, groupId).bind(2, id);
        m.run();
        tx.commit();
        return id;
    } catch (const std::exception& e) {
        warn("tracker " + deviceSn + " not added: " + e.what());
        return 0;
    }
}

bool Store::addTrackerToGroup(const std::string& deviceSn, std::int64_t groupId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The join on account_id yields a row only when tracker and group have the same owner, so a
    // mismatch inserts nothing. OR IGNORE lets a repeated call for an existing membership pass.
    Statement q(db_.handle(),
        "INSERT OR IGNORE INTO memberships (group_id, tracker_id) "
        "SELECT g.id, t.id FROM tracker_groups g JOIN trackers t "
        "ON t.account_id = g.account_id WHERE g.id = ?1 AND t.serial = ?2");
    q.bind(1, groupId).bind(2, deviceSn);
    q.run();
    // The number of inserted rows would be 0 both for an existing membership and for a refused
    // pair. Looking for the membership itself tells them apart, so a tracker already in the group
    // counts as success.
    Statement check(db_.handle(),
        "SELECT 1 FROM memberships m JOIN trackers t ON t.id = "
        "m.tracker_id WHERE m.group_id = ?1 AND t.serial = ?2");
    check.bind(1, groupId).bind(2, deviceSn);
    if (check.step())
        return true;
    warn("tracker " + deviceSn + " not put in group " + std::to_string(groupId)
        + ": unknown, or of another account");
    return false;
}

std::int64_t Store::addActivation(const std::string& deviceSn, const std::string& startTime,
    const std::string& endTime, bool done)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks up the tracker and inserts in one statement; an unknown serial selects no row. The two
    // times are stored as given, without a check of their format.
    Statement q(db_.handle(),
        "INSERT INTO activations (tracker_id, start_time, end_time, done) "
        "SELECT id, ?2, ?3, ?4 FROM trackers WHERE serial = ?1");
    q.bind(1, deviceSn).bind(2, startTime).bind(3, endTime).bind(4, std::int64_t(done ? 1 : 0));
    q.run();
    // This test must come before lastInsertId(), which after an insert of no rows would still
    // return the id of some earlier row.
    if (db_.changes() == 0) {
        warn("activation not added: no tracker " + deviceSn);
        return 0;
    }
    return db_.lastInsertId();
}

std::int64_t Store::addGeneratedGroup(
    std::int64_t accountId, const std::string& name, int n, int firstSerial)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        // Covers the group, the extra groups and all trackers. Any early return or exception
        // before the commit drops the lot, so a serial taken halfway through leaves no partial
        // group.
        Transaction tx(db_);
        Statement account(db_.handle(), "SELECT 1 FROM accounts WHERE id = ?1");
        account.bind(1, accountId);
        if (!account.step()) {
            warn("generated group not added: no account " + std::to_string(accountId));
            return 0;
        }
        Statement addGroupQ(
            db_.handle(), "INSERT INTO tracker_groups (account_id, name) VALUES (?1, ?2)");
        addGroupQ.bind(1, accountId).bind(2, name);
        addGroupQ.run();
        const std::int64_t groupId = db_.lastInsertId();

        // The other groups that trackers may also belong to; made up when the
        // account has too few, so that every tooltip form occurs.
        std::vector<std::int64_t> others;
        {
            // ORDER BY id fixes the positions in `others`, because the random draws below choose a
            // group by its index.
            Statement q(db_.handle(),
                "SELECT id FROM tracker_groups WHERE account_id = ?1 AND "
                "id <> ?2 ORDER BY id");
            q.bind(1, accountId).bind(2, groupId);
            while (q.step())
                others.push_back(q.integer(0));
        }
        // The letters start at A however many groups exist: an account with one other group gets
        // "extra A" and "extra B". The new groups join `others` and so can be drawn as well.
        for (char letter = 'A'; others.size() < 3; ++letter) {
            addGroupQ.bind(1, accountId).bind(2, name + " extra " + letter);
            addGroupQ.run();
            others.push_back(db_.lastInsertId());
        }

        Statement tracker(db_.handle(),
            "INSERT INTO trackers (account_id, serial, name, compe_id, firmware, "
            "imsi, state, profile) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        Statement member(db_.handle(),
            "INSERT OR IGNORE INTO memberships (group_id, tracker_id) VALUES (?1, ?2)");
        Statement activation(db_.handle(),
            "INSERT INTO activations (tracker_id, start_time, end_time, done) "
            "VALUES (?1, ?2, ?3, ?4)");

        // The size of each table is repeated as a literal in its pick() call below, so a changed
        // table needs its pick() argument changed too.
        static const char* const words[] = { "Falcon", "Kestrel", "Osprey", "Harrier", "Swift",
            "Merlin", "Condor", "Petrel", "Plover", "Buzzard", "Heron", "Lark" };
        // Repeated entries act as weights: "A" comes up in 3 of 8 draws, "I" in 2, and "S", "N"
        // and SQL NULL in 1 each.
        static const char* const states[] = { "A", "A", "A", "I", "I", "S", "N", nullptr };
        static const char* const firmwares[] = { "205", "312", "1104", "7", "" };
        // The seed depends only on the arguments, and the unsigned product wraps by definition.
        // The values come from one running sequence, so adding, removing or moving a pick() call
        // changes all the data generated after it.
        std::mt19937 rng(
            static_cast<std::uint32_t>(firstSerial) * 2654435761u + static_cast<std::uint32_t>(n));
        // Yields 0 to k - 1. The output of mt19937 is fixed by the C++ standard, while that of the
        // standard distributions is not, so a plain remainder keeps the numbers the same across
        // libraries.
        auto pick = [&rng](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
        const std::int64_t firstDay = daysFromCivil(2023, 1, 1);
        char buf[64];

        for (int i = 0; i < n; ++i) {
            // Pads to seven digits, so 999 becomes "0000999". A serial already in use makes
            // tracker.run() throw, which ends in the handler below with nothing stored.
            std::snprintf(buf, sizeof buf, "%07d", firstSerial + i);
            const std::string serial = buf;
            std::snprintf(buf, sizeof buf, "%s %04d", words[pick(12)], pick(10000));
            const std::string trackerName = buf;
            std::string compeId;
            // Three in ten trackers keep an empty compeId; the others get "C1" to "C999".
            if (pick(10) >= 3) {
                std::snprintf(buf, sizeof buf, "C%d", 1 + pick(999));
                compeId = buf;
            }
            std::string imsi = "20601";
            for (int k = 0; k < 10; ++k)
                imsi += static_cast<char>('0' + pick(10));
            const char* state = states[pick(8)];
            tracker.bind(1, accountId).bind(2, serial).bind(3, trackerName).bind(4, compeId);
            tracker.bind(5, std::string(firmwares[pick(5)])).bind(6, imsi);
            tracker.bind(7, state ? std::optional<std::string>(state) : std::nullopt);
            tracker.bind(8, std::string(pick(10) < 3 ? "E" : "N"));
            tracker.run();
            const std::int64_t trackerId = db_.lastInsertId();

            member.bind(1, groupId).bind(2, trackerId);
            member.run();
            // Draws 0 to 3 groups, and the same one may come up twice. OR IGNORE drops the repeat,
            // so a tracker can end up in fewer groups than otherCount.
            const int otherCount = pick(4);
            for (int k = 0; k < otherCount; ++k) {
                member
                    .bind(
                        1, others[static_cast<std::size_t>(pick(static_cast<int>(others.size())))])
                    .bind(2, trackerId);
                member.run();
            }
            const int activationCount = pick(5);
            for (int k = 0; k < activationCount; ++k) {
                // Starts fall from 2023-01-01 to 2026-12-30 (offsets 0 to 1459), and each end lies
                // 2 to 365 days after its start. Activations of one tracker may overlap.
                const std::int64_t start = firstDay + pick(4 * 365);
                const std::int64_t end = start + 2 + pick(364);
                activation.bind(1, trackerId).bind(2, formatDay(start) + " 00:00:00");
                activation.bind(3, formatDay(end) + " 00:00:00");
                activation.bind(4, std::int64_t(pick(5) < 3 ? 1 : 0));
                activation.run();
            }
        }
        tx.commit();
        return groupId;
    } catch (const std::exception& e) {
        warn("generated group " + name + " not added: " + e.what());
        return 0;
    }
}

int Store::firstFreeSerial(int atLeast) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Serials are compared as numbers, so that "0999" and "1000" sort right.
    Statement q(db_.handle(), "SELECT MAX(CAST(serial AS INTEGER)) FROM trackers");
    std::int64_t next = atLeast;
    // MAX over an empty table still returns one row, holding NULL, hence the isNull test. With
    // 3000000 asked for, a highest serial of 3000041 gives 3000042, and a highest serial of 12
    // gives 3000000.
    if (q.step() && !q.isNull(0) && q.integer(0) + 1 > next)
        next = q.integer(0) + 1;
    return static_cast<int>(next);
}

std::string Store::trackerName(const std::string& deviceSn) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement q(db_.handle(), "SELECT name FROM trackers WHERE serial = ?1");
    q.bind(1, deviceSn);
    // An unknown serial and an empty stored name both give "".
    return q.step() ? q.text(0) : std::string();
}

std::string Store::trackerProfile(const std::string& deviceSn) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement q(db_.handle(), "SELECT profile FROM trackers WHERE serial = ?1");
    q.bind(1, deviceSn);
    return q.step() ? q.text(0) : std::string();
}

std::vector<ActivationRow> Store::activations(const std::string& deviceSn) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement q(db_.handle(),
        "SELECT a.id, a.start_time, a.end_time, a.done FROM activations a JOIN trackers "
        "t ON t.id = a.tracker_id WHERE t.serial = ?1 ORDER BY a.id");
    q.bind(1, deviceSn);
    std::vector<ActivationRow> rows;
    while (q.step())
        rows.push_back({ q.integer(0), deviceSn, q.text(1), q.text(2), q.integer(3) != 0 });
    return rows;
}

Json Store::groups(std::int64_t accountId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement q(
        db_.handle(), "SELECT id, name FROM tracker_groups WHERE account_id = ?1 ORDER BY id");
    q.bind(1, accountId);
    Json list = Json::array();
    while (q.step())
        list.push_back({ { "id", std::to_string(q.integer(0)) }, { "group_name", q.text(1) } });
    Json reply;
    reply["rcode"] = 0;
    reply["groups"] = std::move(list);
    return reply;
}

Json Store::groupTrackers(std::int64_t accountId, const std::string& groupIdText) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json reply;
    reply["rcode"] = 0;
    {
        Statement q(db_.handle(), "SELECT balance FROM accounts WHERE id = ?1");
        q.bind(1, accountId);
        // Filled in before the group is checked, so the reply for an unknown group carries the
        // balance too.
        reply["balance"] = q.step() ? q.text(0) : std::string();
    }
    Json trackers = Json::array();
    const auto groupId = parseId(groupIdText);
    // A malformed id, an unknown group and another account's group get the same reply: rcode stays
    // 0, with a msg and an empty list.
    if (!groupId || !groupOfAccount(*groupId, accountId)) {
        reply["msg"] = "Unknown group.";
        reply["trackers"] = std::move(trackers);
        return reply;
    }

    // Maps a tracker's row id to its position in `trackers`, so the next two queries can attach
    // their rows. Positions are kept instead of pointers because push_back may move the elements.
    // Three separate queries also avoid the product of one big join, where 2 groups and 3
    // activations would give 6 rows per tracker.
    std::unordered_map<std::int64_t, std::size_t> rowOf;
    {
        // The serial is text, so the order is that of text: "10" comes before "9" unless serials
        // have equal length.
        Statement q(db_.handle(),
            "SELECT t.id, t.serial, t.name, t.compe_id, t.firmware, t.imsi, t.state, "
            "t.profile FROM memberships m JOIN trackers t ON t.id = m.tracker_id "
            "WHERE m.group_id = ?1 AND t.account_id = ?2 ORDER BY t.serial");
        q.bind(1, *groupId).bind(2, accountId);
        while (q.step()) {
            Json t;
            t["deviceSn"] = q.text(1);
            t["TrackerName"] = q.text(2);
            t["compe_id"] = q.text(3);
            t["v"] = q.text(4);
            t["imsi"] = q.text(5);
            t["state"] = q.isNull(6) ? Json(nullptr) : Json(q.text(6));
            t["p"] = q.text(7);
            t["groups"] = Json::array();
            t["activations"] = Json::array();
            rowOf.emplace(q.integer(0), trackers.size());
            trackers.push_back(std::move(t));
        }
    }
    {
        // Joins memberships with itself to find the other groups of each tracker in this one; the
        // group being shown is left out of its own trackers' lists.
        Statement q(db_.handle(),
            "SELECT o.tracker_id, o.group_id FROM memberships m JOIN memberships o "
            "ON o.tracker_id = m.tracker_id AND o.group_id <> m.group_id "
            "WHERE m.group_id = ?1 ORDER BY o.tracker_id, o.group_id");
        q.bind(1, *groupId);
        while (q.step()) {
            const auto it = rowOf.find(q.integer(0));
            // This query does not filter by account, so a tracker missing from rowOf is skipped
            // here rather than added to the reply.
            if (it != rowOf.end())
                trackers[it->second]["groups"].push_back(
                    { { "id", std::to_string(q.integer(1)) } });
        }
    }
    {
        Statement q(db_.handle(),
            "SELECT a.tracker_id, a.id, a.start_time, a.end_time, a.done FROM memberships "
            "m JOIN activations a ON a.tracker_id = m.tracker_id WHERE m.group_id = ?1 "
            "ORDER BY a.tracker_id, a.id");
        q.bind(1, *groupId);
        while (q.step()) {
            const auto it = rowOf.find(q.integer(0));
            if (it == rowOf.end())
                continue;
            Json a;
            a["startTime"] = q.text(2);
            a["endTime"] = q.text(3);
            // `done` and the id are sent as strings, "0" or "1" for the flag, whereas
            // activations() returns them as a bool and a number.
            a["done"] = std::to_string(q.integer(4));
            a["id"] = std::to_string(q.integer(1));
            trackers[it->second]["activations"].push_back(std::move(a));
        }
    }
    reply["trackers"] = std::move(trackers);
    return reply;
}

Json Store::activate(std::int64_t accountId, const std::string& posted, bool commit)
{
    // With exceptions turned off, malformed JSON yields a discarded value, which the next test
    // turns into rcode 2. Parsing needs no database, so it happens before the lock is taken.
    const Json doc = Json::parse(posted, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return message(2, "The list of trackers could not be read; nothing was scheduled.");

    std::lock_guard<std::mutex> lock(mutex_);
    // Declared after the lock and so destroyed before it: an uncommitted transaction is rolled
    // back while the mutex is still held.
    Transaction tx(db_);
    Statement insert(db_.handle(),
        "INSERT INTO activations (tracker_id, start_time, end_time, "
        "done) VALUES (?1, ?2, ?3, 0)");
    int scheduled = 0;
    int ignored = 0;
    for (const Json& entry : doc) {
        // Once one member is missing or not a string, `ok` is false and the later members are not
        // read. A bad entry is only counted as ignored; the good entries around it are still
        // scheduled.
        bool ok = entry.is_object();
        const std::string serial = ok ? stringMember(entry, "deviceSn", ok) : std::string();
        const std::string start = ok ? stringMember(entry, "start", ok) : std::string();
        const std::string daysText = ok ? stringMember(entry, "days", ok) : std::string();
        const auto day = parseDay(start);
        const auto days = parseId(daysText);
        const std::int64_t trackerId = ok ? ownTrackerId(accountId, serial) : 0;
        // Accepts 1 to 3650 days. An unknown serial or another account's tracker is ignored just
        // like a malformed entry, and the reply gives only the total.
        if (!ok || !day || !days || *days < 1 || *days > 3650 || trackerId == 0) {
            ++ignored;
            continue;
        }
        insert.bind(1, trackerId).bind(2, start + " 00:00:00");
        // The end is counted in calendar days through the day number, so month ends and leap days
        // come out right: start 2024-02-28 with 2 days ends on 2024-03-01.
        insert.bind(3, formatDay(*day + *days) + " 00:00:00");
        insert.run();
        ++scheduled;
    }
    // The inserts have already run by now, so the counts in the reply are the real ones whether or
    // not the transaction is kept.
    if (commit)
        tx.commit();
    // Two good entries and one bad one give "2 activations scheduled, 1 entry ignored." An empty
    // array is no error: it gives rcode 0 and "0 activations scheduled."
    Json reply = message(0,
        countText(scheduled, "activation", "activations") + " scheduled"
            + (ignored ? ", " + countText(ignored, "entry", "entries") + " ignored."
                       : std::string(".")));
    reply["scheduled"] = scheduled;
    reply["ignored"] = ignored;
    return reply;
}

Json Store::setProfiles(
    std::int64_t accountId, const std::string& extend, const std::string& posted, bool commit)
{
    if (extend != "Y" && extend != "N")
        return message(2, "The profile must be Y or N; nothing was changed.");
    const Json doc = Json::parse(posted, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return message(2, "The list of trackers could not be read; nothing was changed.");

    std::lock_guard<std::mutex> lock(mutex_);
    Transaction tx(db_);
    Statement update(
        db_.handle(), "UPDATE trackers SET profile = ?1 WHERE serial = ?2 AND account_id = ?3");
    // The request says Y or N, but the table stores "E" or "N", the values that groupTrackers()
    // sends back as "p".
    const std::string profile = extend == "Y" ? "E" : "N";
    int changed = 0;
    int ignored = 0;
    for (const Json& entry : doc) {
        bool ok = entry.is_object();
        const std::string serial = ok ? stringMember(entry, "deviceSn", ok) : std::string();
        if (ok) {
            update.bind(1, profile).bind(2, serial).bind(3, accountId);
            update.run();
            // SQLite counts the rows matched by the WHERE clause even if the value stays the same,
            // so a tracker already on this profile counts as changed, and a serial listed twice
            // counts twice. Zero means an unknown serial or another account's tracker.
            ok = db_.changes() > 0;
        }
        ok ? ++changed : ++ignored;
    }
    if (commit)
        tx.commit();
    Json reply = message(0,
        countText(changed, "tracker", "trackers") + " set to the "
            + (extend == "Y" ? "extended" : "normal") + " profile"
            + (ignored ? ", " + countText(ignored, "entry", "entries") + " ignored."
                       : std::string(".")));
    reply["changed"] = changed;
    reply["ignored"] = ignored;
    return reply;
}

Json Store::removeActivation(std::int64_t accountId, const std::string& activationId, bool commit)
{
    const auto id = parseId(activationId);
    if (!id)
        return message(1, "No such pending activation.");
    std::lock_guard<std::mutex> lock(mutex_);
    Transaction tx(db_);
    // Ownership and the pending state are tested inside the DELETE itself. A finished activation,
    // another account's and an unknown id all remove nothing and get the same reply.
    Statement del(db_.handle(),
        "DELETE FROM activations WHERE id = ?1 AND done = 0 AND tracker_id IN "
        "(SELECT id FROM trackers WHERE account_id = ?2)");
    del.bind(1, *id).bind(2, accountId);
    del.run();
    const bool removed = db_.changes() > 0;
    if (commit)
        tx.commit();
    return removed ? message(0, "removed") : message(1, "No such pending activation.");
}

Json Store::trackerInfo(
    std::int64_t accountId, const std::string& groupId, const std::string& deviceSn) const
{
    const auto group = parseLeadingId(groupId);
    std::lock_guard<std::mutex> lock(mutex_);
    if (group) {
        // The tracker must match on serial, owner and group membership at once; one that exists
        // but is not in the named group is reported as not found.
        Statement q(db_.handle(),
            "SELECT t.id, t.name, t.serial FROM trackers t JOIN memberships m ON "
            "m.tracker_id = t.id WHERE t.serial = ?1 AND t.account_id = ?2 AND "
            "m.group_id = ?3");
        q.bind(1, deviceSn).bind(2, accountId).bind(3, *group);
        if (q.step()) {
            Json reply;
            reply["rcode"] = 0;
            reply["name"] = q.text(1);
            // Spelled "deviceSN" here but "deviceSn" in groupTrackers(); the two replies differ,
            // so the key cannot be shared between them.
            reply["deviceSN"] = q.text(2);
            // The service's own key of the tracker, deliberately not its serial.
            reply["SN"] = std::to_string(q.integer(0));
            return reply;
        }
    }
    return message(1, "No such tracker in this group.");
}

Json Store::saveTrackerInfo(std::int64_t accountId, const std::string& groupId,
    const std::string& key, const std::string& name, bool commit)
{
    const auto group = parseLeadingId(groupId);
    // `key` is the row id that trackerInfo() sent as "SN", not the serial printed on the tracker.
    const auto trackerId = parseId(key);
    if (!group || !trackerId)
        return message(1, "No such tracker in this group.");
    std::lock_guard<std::mutex> lock(mutex_);
    Transaction tx(db_);
    // Repeats the owner and group conditions of trackerInfo(), because the key comes back from the
    // client and could name any row. The new name is stored as given, even when empty.
    Statement update(db_.handle(),
        "UPDATE trackers SET name = ?1 WHERE id = ?2 AND account_id = ?3 AND id IN "
        "(SELECT tracker_id FROM memberships WHERE group_id = ?4)");
    update.bind(1, name).bind(2, *trackerId).bind(3, accountId).bind(4, *group);
    update.run();
    // Saving the name a tracker already has still matches its row and is answered with "saved".
    const bool saved = db_.changes() > 0;
    if (commit)
        tx.commit();
    return saved ? message(0, "saved") : message(1, "No such tracker in this group.");
}

} // namespace standin
