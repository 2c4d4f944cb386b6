#pragma once
// One open connection to an election database.
//
// Election databases come from outside, so every connection is opened read-only with
// SQLite's settings for untrusted files: defensive mode (no writes to the schema or to
// shadow tables, even through crafted SQL), trusted_schema off (views and triggers in the
// file cannot call functions with side effects) and cell_size_check on (corrupt pages are
// reported instead of being read past their end). The program never writes these files.
//
// A connection is shared (DatabaseHelper keeps it, readers borrow it) and may be closed by
// its owner while a reader still holds it; using it afterwards throws DatabaseError. Each
// use holds the connection's lock, so a connection is used by one thread at a time and a
// close waits for a running use to end.

#include <SQLiteCpp/Database.h>

#include <QString>

#include <memory>
#include <mutex>

namespace ballotra {

class DbConnection {
public:
    // Opens `path` read-only with the settings above. Throws SQLite::Exception when SQLite
    // cannot open the file. A file that is not a database opens; its first query fails.
    static std::shared_ptr<DbConnection> open(const QString &path);
    // The same for one pass over its tables, each page read once: a page cache of a few
    // hundred kilobytes instead of SQLite's default two megabytes, which such a read would
    // only fill with fresh memory.
    static std::shared_ptr<DbConnection> openForOnePass(const QString &path);

    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;
    ~DbConnection();

    const QString &path() const { return path_; }
    bool isOpen() const;
    // Closes the connection; waits for a running use. Closing twice does nothing.
    void close();

    // Exclusive use of the open connection for as long as the object lives.
    class Use {
    public:
        SQLite::Database &db() { return *db_; }
        SQLite::Database *operator->() { return db_; }

    private:
        friend class DbConnection;
        Use(std::unique_lock<std::mutex> lock, SQLite::Database *db) : lock_(std::move(lock)), db_(db) {}
        std::unique_lock<std::mutex> lock_;
        SQLite::Database *db_;
    };
    // Throws DatabaseError when the connection is closed.
    Use use();

private:
    explicit DbConnection(QString path);

    QString path_;
    mutable std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

using DbConnectionPtr = std::shared_ptr<DbConnection>;

} // namespace ballotra
