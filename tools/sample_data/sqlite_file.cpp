/*
 * Wraps one SQLite connection and the statements prepared on it. SqliteFile opens the file and
 * creates SqliteStatement objects on its raw handle. Each statement binds values by chaining,
 * steps once per run() and is then reset for reuse. Every failure becomes a std::runtime_error
 * carrying SQLite's message.
 */
#include "sqlite_file.h"

#include <stdexcept>

namespace ballotra::sample {

SqliteFile::SqliteFile(const std::string &path) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so the error text is read from
    // it; a null handle means SQLite could not allocate one.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        // The handle has to be closed here because the destructor does not run when a constructor
        // throws.
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
}

SqliteFile::~SqliteFile() {
    if (db_ != nullptr) sqlite3_close(db_);
}

void SqliteFile::close() {
    if (db_ == nullptr) return;
    if (sqlite3_close(db_) != SQLITE_OK) throw std::runtime_error(std::string("cannot close database: ") + sqlite3_errmsg(db_));
    // db_ is cleared only after a successful close, which stops the destructor from closing the
    // handle a second time.
    db_ = nullptr;
}

void SqliteFile::exec(const std::string &sql) {
    char *error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // sqlite3_exec allocates the message with SQLite's allocator, so it is copied into a
        // std::string before sqlite3_free releases it.
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed (" + sql + "): " + message);
    }
}

// The statement keeps the raw connection handle, so this SqliteFile must outlive every statement
// it prepares.
SqliteStatement SqliteFile::prepare(const std::string &sql) { return SqliteStatement(db_, sql); }

SqliteStatement::SqliteStatement(sqlite3 *db, const std::string &sql) : db_(db), sql_(sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot prepare (" + sql + "): " + sqlite3_errmsg(db_));
    }
}

SqliteStatement::~SqliteStatement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept : db_(other.db_), stmt_(other.stmt_), sql_(std::move(other.sql_)) {
    // Nulling the source pointer means only the new object finalizes the statement.
    other.stmt_ = nullptr;
}

SqliteStatement &SqliteStatement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text does not need to outlive
    // the call.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement &SqliteStatement::bindBlob(int index, const std::string &bytes) {
    if (bytes.empty()) return bindNull(index);
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const std::optional<std::string> &text) {
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

void SqliteStatement::run() {
    // Steps once: a statement that yields rows counts as a success, but its rows are dropped by
    // the reset.
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        // The message is copied before the reset, because resetting can replace it.
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_reset(stmt_);
        throw std::runtime_error("SQL failed (" + sql_ + "): " + message);
    }
    sqlite3_reset(stmt_);
    // Clearing the bindings sets every parameter back to NULL, so each use must bind all of its
    // parameters again.
    sqlite3_clear_bindings(stmt_);
}

} // namespace ballotra::sample
