#pragma once
// A minimal RAII wrapper over sqlite3 for writing the sample databases: one connection, prepared
// statements with bound values, errors as std::runtime_error naming the statement.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ballotra::sample {

class SqliteStatement;

class SqliteFile {
public:
    // Opens (creating) the database file for writing.
    explicit SqliteFile(const std::string &path);
    ~SqliteFile();
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    void exec(const std::string &sql);
    SqliteStatement prepare(const std::string &sql);
    sqlite3 *handle() const { return db_; }
    // Closes the connection now (the destructor does nothing more); throws when SQLite refuses.
    void close();

private:
    sqlite3 *db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const std::string &sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    SqliteStatement &operator=(SqliteStatement &&) = delete;

    SqliteStatement &bind(int index, std::int64_t value);
    SqliteStatement &bind(int index, double value);
    SqliteStatement &bind(int index, std::string_view text);
    SqliteStatement &bindBlob(int index, const std::string &bytes); // empty bytes bind NULL
    SqliteStatement &bindNull(int index);
    SqliteStatement &bind(int index, const std::optional<std::string> &text);

    // Runs the statement to completion and resets it for the next use.
    void run();

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    std::string sql_;
};

} // namespace ballotra::sample
