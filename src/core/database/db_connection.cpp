#include "core/database/db_connection.h"

#include "core/database/database_error.h"

#include <sqlite3.h>

namespace ballotra {

namespace {

void configure(SQLite::Database &db, int option, int value) {
    int applied = -1;
    const int rc = sqlite3_db_config(db.getHandle(), option, value, &applied);
    if (rc != SQLITE_OK || applied != value) {
        throw SQLite::Exception(db.getHandle(), rc);
    }
}

} // namespace

DbConnection::DbConnection(QString path) : path_(std::move(path)) {}

DbConnection::~DbConnection() = default;

std::shared_ptr<DbConnection> DbConnection::open(const QString &path) {
    // Every use goes through use(), which holds this connection's own lock: SQLite's lock
    // around each call would only be taken a second time.
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
    configure(*db, SQLITE_DBCONFIG_DEFENSIVE, 1);
    configure(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    db->exec("PRAGMA cell_size_check = ON");
    // Pages are read through a mapping of the file instead of a read call and a copy per page:
    // a state's load reads every page of its region tables once. The files are read-only and
    // replaced only by renaming a new file over them, which leaves a mapping of the old one
    // intact.
    db->exec("PRAGMA mmap_size = 1073741824");
    std::shared_ptr<DbConnection> connection(new DbConnection(path));
    connection->db_ = std::move(db);
    return connection;
}

std::shared_ptr<DbConnection> DbConnection::openForOnePass(const QString &path) {
    std::shared_ptr<DbConnection> connection = open(path);
    connection->db_->exec("PRAGMA cache_size = -256");
    return connection;
}

bool DbConnection::isOpen() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

void DbConnection::close() {
    std::lock_guard lock(mutex_);
    db_.reset();
}

DbConnection::Use DbConnection::use() {
    std::unique_lock lock(mutex_);
    if (!db_) {
        throw DatabaseError(QStringLiteral("The database connection to %1 is closed.").arg(path_));
    }
    return Use(std::move(lock), db_.get());
}

} // namespace ballotra
