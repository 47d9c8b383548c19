/*
 * Wraps SQLite so that failed calls turn into exceptions and handles are released by destructors.
 * Database holds one connection; a Statement prepares SQL on its raw handle, takes bound values,
 * steps through rows and copies columns out, while Transaction sends its control statements
 * through Database::exec. Opening is the exception to the error style: it returns false and fills
 * a string. Insert ids and change counts belong to the connection, so read them before another
 * write runs on it.
 */
#include "database.h"

#include <sqlite3.h>

#include <stdexcept>

namespace standin {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    // On failure SQLite leaves stmt_ null, so nothing leaks although a throwing constructor gets
    // no destructor call.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        fail(db_, "prepare");
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be a temporary that dies
    // before step().
    if (sqlite3_bind_text(
            stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bindBlob(int index, const std::string& bytes)
{
    if (sqlite3_bind_blob(
            stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value)
{
    if (value)
        return bind(index, *value);
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Copied first, because later calls on the connection may overwrite SQLite's message buffer.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw std::runtime_error("step: " + message);
}

void Statement::run()
{
    step();
    reset();
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset alone keeps the bound values. Clearing them makes the parameters NULL, so a
    // reused statement must be bound again in full.
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // Asked for after sqlite3_column_text, since that call may convert the value and so change its
    // length.
    const int n = sqlite3_column_bytes(stmt_, column);
    // SQL NULL and empty text both come back as an empty string; isNull() tells them apart.
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::string Statement::blob(int column) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::~Database()
{
    close();
}

bool Database::open(const std::string& path, std::string& error)
{
    close();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. Its message must be read
        // before close() releases it.
        error = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
        close();
        return false;
    }
    // Another process on the same folder (a second stand-in) waits instead of failing.
    sqlite3_busy_timeout(db_, 5000);
    return true;
}

void Database::close()
{
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Database::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("exec: " + text);
    }
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const
{
    return sqlite3_changes(db_);
}

Transaction::Transaction(Database& db) : db_(db)
{
    // Takes the write lock now, so waiting for another writer happens here and not halfway through
    // the work. If this throws, the destructor does not run and no ROLLBACK is sent.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (open_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
            // Nothing left to undo when SQLite already rolled back on its own.
        }
    }
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one open_ is still true and the
    // destructor rolls back.
    open_ = false;
}

} // namespace standin
