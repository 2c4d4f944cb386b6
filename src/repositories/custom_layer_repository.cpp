/*
 * Keeps the custom layer database on one connection and serves its reads and writes. open probes
 * an existing file on a separate connection by schema version and quick_check, and moves an
 * unusable file aside. It then opens the kept connection, configures it (foreign keys, busy
 * timeout) and prepares it for writing, which creates the schema when user_version is 0. A write
 * failure on a file that passed the probe moves it aside once and retries. loadLayers reads
 * layers, groups and memberships in three queries and joins them in memory; membership writes run
 * in chunked transactions.
 */
#include "repositories/custom_layer_repository.h"

#include "models/election_sub_item.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace ballotra {

namespace {

// Run in order in one transaction only when user_version is 0. The cascades act only with
// foreign_keys on, and the composite primary key is what makes INSERT OR IGNORE drop a repeated
// (group, precinct) pair.
const char *const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS custom_layers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " election TEXT NOT NULL,"
    " db_name TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_custom_layers_scope ON custom_layers(election, db_name)",
    "CREATE TABLE IF NOT EXISTS group_cells ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " layer_id INTEGER NOT NULL REFERENCES custom_layers(id) ON DELETE CASCADE,"
    " title TEXT NOT NULL,"
    " color INTEGER NOT NULL,"
    " sort_order INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS group_cell_precincts ("
    " group_id INTEGER NOT NULL REFERENCES group_cells(id) ON DELETE CASCADE,"
    " precinct_id INTEGER NOT NULL,"
    " PRIMARY KEY (group_id, precinct_id)) WITHOUT ROWID",
};

std::string utf8(const QString &text) { return text.toStdString(); }
QString fromUtf8(const std::string &text) { return QString::fromStdString(text); }

// "?,?,?" with n placeholders.
std::string placeholders(std::size_t n) {
    // For n = 3 this gives "?,?,?"; for n = 0 it gives an empty string.
    std::string text;
    text.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        text += i == 0 ? "?" : ",?";
    }
    return text;
}

// Read-write, create when missing, and SQLite's serialized threading mode.
int openFlags() { return SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX; }

// Whether SQLite gave up because another connection (another process) holds the file: the
// file is busy, not broken, and must stay where it is.
bool isBusy(const std::exception &error) {
    const auto *sqlite = dynamic_cast<const SQLite::Exception *>(&error);
    if (!sqlite) {
        return false;
    }
    // Masking to the low byte reduces an extended result code to its primary code, so extended
    // forms of busy and locked match too.
    const int code = sqlite->getErrorCode() & 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Why the file at `db` must not be used, or none when it is a usable file of ours. A file
// another connection holds past the busy wait is not judged: that error is thrown.
std::optional<QString> unusableReason(SQLite::Database &db) {
    try {
        // Version 0 passes: it is an empty or new file, which prepareForWriting fills. A file
        // stamped 2 is reported as "written by a newer version (schema 2)".
        const int version = db.execAndGet("PRAGMA user_version").getInt();
        if (version > CustomLayerRepository::kSchemaVersion) {
            return QStringLiteral("written by a newer version (schema %1)").arg(version);
        }
        if (version < 0) {
            return QStringLiteral("unknown schema version %1").arg(version);
        }
        // The first row of quick_check's output is "ok" on a sound file; otherwise that row
        // becomes part of the reason.
        const std::string check = db.execAndGet("PRAGMA quick_check").getString();
        if (check != "ok") {
            return QStringLiteral("integrity check failed: ") + fromUtf8(check);
        }
    } catch (const std::exception &error) {
        // Rethrown so open can pass the busy error on and leave the file in place.
        if (isBusy(error)) {
            throw;
        }
        // Any other failure, such as a file that is not a database, becomes the reason, so open
        // moves the file aside.
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// Moves the file and its write-ahead log aside; returns the new path of the file.
QString moveAside(const QString &path) {
    // The UTC stamp has one-second resolution. A second move in the same second, or a name whose
    // target or log already exists, takes a suffix: "...broken-<stamp>-1", then "-2", and so on.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal")); ++n) {
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    // A failed move throws, so open never creates a fresh file while the broken one is still at
    // the path.
    if (!QFile::rename(path, target)) {
        throw std::runtime_error("cannot move " + utf8(path) + " aside");
    }
    // A log left beside the fresh file would be replayed into it.
    const QString wal = path + QStringLiteral("-wal");
    // When the log cannot be renamed it is deleted instead.
    if (QFileInfo::exists(wal) && !QFile::rename(wal, target + QStringLiteral("-wal"))) {
        QFile::remove(wal);
    }
    // The shared-memory index belongs to the old log, so it is deleted rather than moved.
    QFile::remove(path + QStringLiteral("-shm"));
    return target;
}

// One process-wide value, initialized once. It is atomic so setBusyTimeout may run on any thread,
// and it is read only in configure, so connections already open keep their timeout.
std::atomic<int> &busyTimeoutMs() {
    static std::atomic<int> timeout{5000};
    return timeout;
}

void configure(SQLite::Database &db) {
    // foreign_keys is a per-connection setting, so every connection, the probe included, sets it
    // here.
    db.exec("PRAGMA foreign_keys = ON");
    db.setBusyTimeout(busyTimeoutMs().load());
}

void prepareForWriting(SQLite::Database &db) {
    // WAL mode is stored in the file, but synchronous is per connection, so both run on every
    // open.
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
    // Creating the tables and stamping the version share one transaction. A crash in between
    // leaves version 0, and the next open reruns the statements, which IF NOT EXISTS makes
    // harmless.
    if (db.execAndGet("PRAGMA user_version").getInt() == 0) {
        SQLite::Transaction transaction(db);
        for (const char *statement : kCreateStatements) {
            db.exec(statement);
        }
        db.exec("PRAGMA user_version = " + std::to_string(CustomLayerRepository::kSchemaVersion));
        transaction.commit();
    }
}

} // namespace

void CustomLayerRepository::setBusyTimeout(int milliseconds) { busyTimeoutMs().store(milliseconds); }

CustomLayerRepository::CustomLayerRepository(QString path, std::unique_ptr<SQLite::Database> db,
                                             std::optional<QString> movedAsideTo)
    : path_(std::move(path)), db_(std::move(db)), movedAsideTo_(std::move(movedAsideTo)) {}

CustomLayerRepository::~CustomLayerRepository() = default;

std::unique_ptr<CustomLayerRepository> CustomLayerRepository::open(const QString &path) {
    // The result is not checked; the database open below is what fails when the folder is missing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::optional<QString> movedTo;
    std::optional<QString> reason;
    if (QFileInfo::exists(path)) {
        try {
            // The probe is opened without OPEN_CREATE and closes at the end of the try block, so
            // it is no longer open when the file is moved.
            SQLite::Database probe(utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX);
            configure(probe);
            reason = unusableReason(probe);
        } catch (const std::exception &error) {
            if (isBusy(error)) {
                throw;
            }
            reason = QString::fromUtf8(error.what());
        }
        // Only an existing file that failed the probe is moved; a missing file goes straight to
        // creation below.
        if (reason) {
            movedTo = moveAside(path);
            qDebug().noquote() << QStringLiteral("Custom layer file ") + path + QStringLiteral(" is unusable (") +
                                      *reason + QStringLiteral("); moved aside to ") + *movedTo;
        }
    }
    // Creates the file when it was missing or has just been moved aside.
    auto db = std::make_unique<SQLite::Database>(utf8(path), openFlags());
    configure(*db);
    try {
        prepareForWriting(*db);
    } catch (const std::exception &error) {
        // Readable headers but a broken body: the first write shows it.
        if (movedTo || isBusy(error)) {
            throw;
        }
        // The connection is closed before the rename. A failure in the retry below propagates out
        // of open.
        db.reset();
        movedTo = moveAside(path);
        qDebug().noquote() << QStringLiteral("Custom layer file ") + path + QStringLiteral(" is unusable (") +
                                  QString::fromUtf8(error.what()) + QStringLiteral("); moved aside to ") + *movedTo;
        db = std::make_unique<SQLite::Database>(utf8(path), openFlags());
        configure(*db);
        prepareForWriting(*db);
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<CustomLayerRepository>(new CustomLayerRepository(path, std::move(db), movedTo));
}

QList<CustomLayer> CustomLayerRepository::loadLayers(const QString &election, const QString &dbName) {
    struct LayerRow {
        qint64 id;
        QString dbName;
        QString name;
    };
    std::vector<LayerRow> layers;
    {
        SQLite::Statement query(*db_, "SELECT id, db_name, name FROM custom_layers WHERE election = ? "
                                      "ORDER BY created_at, id");
        query.bind(1, utf8(election));
        // The state code of dbName is computed once. When it has one, any row whose db_name has
        // the same code is in scope; when it has none, only an exact name match is. The filter
        // runs in C++ because the code comes from ElectionSubItem, not SQL.
        const std::optional<QString> stateCode = ElectionSubItem::stateCodeOf(dbName);
        while (query.executeStep()) {
            LayerRow row{query.getColumn(0).getInt64(), fromUtf8(query.getColumn(1).getString()),
                         fromUtf8(query.getColumn(2).getString())};
            const bool inScope = stateCode ? ElectionSubItem::stateCodeOf(row.dbName) == stateCode : row.dbName == dbName;
            if (inScope) {
                layers.push_back(std::move(row));
            }
        }
    }
    // With no layer in scope, both following queries are skipped.
    if (layers.empty()) {
        return {};
    }

    std::vector<GroupCell> groups;
    {
        SQLite::Statement query(*db_, "SELECT id, layer_id, title, color, sort_order FROM group_cells "
                                      "WHERE layer_id IN (" +
                                          placeholders(layers.size()) + ") ORDER BY sort_order, id");
        int index = 1;
        for (const LayerRow &layer : layers) {
            query.bind(index++, static_cast<int64_t>(layer.id));
        }
        while (query.executeStep()) {
            GroupCell group;
            group.id = query.getColumn(0).getInt64();
            group.layerId = query.getColumn(1).getInt64();
            group.title = fromUtf8(query.getColumn(2).getString());
            // Colours are stored as the unsigned 32-bit value, and narrowing through quint32
            // restores it: 0xFF336699 is stored as 4281558681 and reads back as 0xFF336699.
            group.color = static_cast<QRgb>(static_cast<quint32>(query.getColumn(3).getInt64()));
            // A null reads as 0.
            group.sortOrder = query.getColumn(4).isNull() ? 0 : query.getColumn(4).getInt64();
            groups.push_back(std::move(group));
        }
    }

    if (!groups.empty()) {
        // Member ids are gathered per group id. A group without rows keeps its default-constructed
        // set.
        QHash<qint64, std::vector<qint64>> members;
        SQLite::Statement query(*db_, "SELECT group_id, precinct_id FROM group_cell_precincts WHERE group_id IN (" +
                                          placeholders(groups.size()) + ")");
        int index = 1;
        for (const GroupCell &group : groups) {
            query.bind(index++, static_cast<int64_t>(group.id));
        }
        while (query.executeStep()) {
            members[query.getColumn(0).getInt64()].push_back(query.getColumn(1).getInt64());
        }
        for (GroupCell &group : groups) {
            const auto it = members.constFind(group.id);
            if (it != members.cend()) {
                group.precinctIds = PrecinctIdSet(*it);
            }
        }
    }

    // Groups arrive in sort order, then id, and are appended in that order, so each layer's list
    // keeps it. value() gives an empty list to a layer without groups.
    QHash<qint64, QList<GroupCell>> groupsByLayer;
    for (GroupCell &group : groups) {
        groupsByLayer[group.layerId].append(std::move(group));
    }
    QList<CustomLayer> result;
    result.reserve(static_cast<qsizetype>(layers.size()));
    for (LayerRow &row : layers) {
        result.append(CustomLayer{row.id, election, dbName, std::move(row.name), groupsByLayer.value(row.id)});
    }
    return result;
}

qint64 CustomLayerRepository::insertLayer(const QString &election, const QString &dbName, const QString &name,
                                          qint64 createdAtMs) {
    SQLite::Statement insert(*db_, "INSERT INTO custom_layers (election, db_name, name, created_at) VALUES (?, ?, ?, ?)");
    insert.bind(1, utf8(election));
    insert.bind(2, utf8(dbName));
    insert.bind(3, utf8(name));
    insert.bind(4, static_cast<int64_t>(createdAtMs));
    insert.exec();
    // This is the rowid of the most recent insert on this connection, here the one just run.
    return db_->getLastInsertRowid();
}

void CustomLayerRepository::renameLayer(qint64 layerId, const QString &name) {
    SQLite::Statement update(*db_, "UPDATE custom_layers SET name = ? WHERE id = ?");
    update.bind(1, utf8(name));
    update.bind(2, static_cast<int64_t>(layerId));
    update.exec();
}

void CustomLayerRepository::deleteLayer(qint64 layerId) {
    SQLite::Statement remove(*db_, "DELETE FROM custom_layers WHERE id = ?");
    remove.bind(1, static_cast<int64_t>(layerId));
    remove.exec();
}

void CustomLayerRepository::deleteLayersOfElection(const QString &election) {
    SQLite::Statement remove(*db_, "DELETE FROM custom_layers WHERE election = ?");
    remove.bind(1, utf8(election));
    remove.exec();
}

qint64 CustomLayerRepository::insertGroup(qint64 layerId, const QString &title, QRgb color, qint64 sortOrder) {
    SQLite::Statement insert(*db_, "INSERT INTO group_cells (layer_id, title, color, sort_order) VALUES (?, ?, ?, ?)");
    insert.bind(1, static_cast<int64_t>(layerId));
    insert.bind(2, utf8(title));
    // Passing through quint32 keeps the stored colour non-negative, matching how loadLayers reads
    // it.
    insert.bind(3, static_cast<int64_t>(static_cast<quint32>(color)));
    insert.bind(4, static_cast<int64_t>(sortOrder));
    insert.exec();
    return db_->getLastInsertRowid();
}

void CustomLayerRepository::updateGroup(qint64 groupId, const std::optional<QString> &title,
                                        const std::optional<QRgb> &color) {
    if (!title && !color) {
        return;
    }
    // For a colour alone the text is "UPDATE group_cells SET color = ? WHERE id = ?": colour at 1,
    // id at 2. With both set, title is bound at 1, colour at 2 and id at 3.
    std::string sql = "UPDATE group_cells SET ";
    if (title) {
        sql += color ? "title = ?, color = ?" : "title = ?";
    } else {
        sql += "color = ?";
    }
    sql += " WHERE id = ?";
    SQLite::Statement update(*db_, sql);
    int index = 1;
    if (title) {
        update.bind(index++, utf8(*title));
    }
    if (color) {
        update.bind(index++, static_cast<int64_t>(static_cast<quint32>(*color)));
    }
    update.bind(index, static_cast<int64_t>(groupId));
    update.exec();
}

void CustomLayerRepository::deleteGroup(qint64 groupId) {
    SQLite::Statement remove(*db_, "DELETE FROM group_cells WHERE id = ?");
    remove.bind(1, static_cast<int64_t>(groupId));
    remove.exec();
}

CustomLayer CustomLayerRepository::insertImportedLayer(const QString &election, const QString &dbName,
                                                       const QString &name, qint64 createdAtMs,
                                                       const QList<ImportedGroup> &groups) {
    // The transaction rolls back if it is destroyed uncommitted, so a throw from any insert below
    // leaves nothing stored.
    SQLite::Transaction transaction(*db_);
    CustomLayer layer{insertLayer(election, dbName, name, createdAtMs), election, dbName, name, {}};
    // One prepared insert serves every pair and is reset after each execution so it can be bound
    // again.
    SQLite::Statement insert(*db_, "INSERT OR IGNORE INTO group_cell_precincts (group_id, precinct_id) VALUES (?, ?)");
    qint64 sortOrder = 0;
    for (const ImportedGroup &imported : groups) {
        // Sort orders follow list position: the first group gets 0, the second 1. The returned
        // group carries the imported ids as given.
        GroupCell group{insertGroup(layer.id, imported.title, imported.color, sortOrder), layer.id, imported.title,
                        imported.color, sortOrder, imported.precinctIds};
        ++sortOrder;
        for (const qint64 id : imported.precinctIds) {
            insert.bind(1, static_cast<int64_t>(group.id));
            insert.bind(2, static_cast<int64_t>(id));
            insert.exec();
            insert.reset();
        }
        layer.groups.append(std::move(group));
    }
    transaction.commit();
    return layer;
}

std::vector<std::span<const qint64>> CustomLayerRepository::chunks(std::span<const qint64> ids) {
    std::vector<std::span<const qint64>> runs;
    // Each run is a view into the caller's ids. For 900 ids the runs start at 0, 400 and 800, with
    // sizes 400, 400 and 100; an empty input gives no runs.
    for (std::size_t start = 0; start < ids.size(); start += kChunkSize) {
        runs.push_back(ids.subspan(start, std::min(kChunkSize, ids.size() - start)));
    }
    return runs;
}

void CustomLayerRepository::assignPrecincts(qint64 layerId, qint64 groupId, const PrecinctIdSet &precinctIds) {
    const std::vector<qint64> &ids = precinctIds.ids();
    if (ids.empty()) {
        return;
    }
    SQLite::Transaction transaction(*db_);
    SQLite::Statement insert(*db_, "INSERT OR IGNORE INTO group_cell_precincts (group_id, precinct_id) VALUES (?, ?)");
    // Every full run has the same 400-placeholder text, so they share one prepared delete; only a
    // shorter last run prepares its own. With 900 ids, two runs use fullDelete and the 100-id run
    // uses partial.
    std::optional<SQLite::Statement> fullDelete;
    for (const std::span<const qint64> run : chunks(ids)) {
        const std::string sql = "DELETE FROM group_cell_precincts WHERE precinct_id IN (" + placeholders(run.size()) +
                                ") AND group_id IN (SELECT id FROM group_cells WHERE layer_id = ?)";
        std::optional<SQLite::Statement> partial;
        SQLite::Statement *remove = nullptr;
        if (run.size() == kChunkSize) {
            if (!fullDelete) {
                fullDelete.emplace(*db_, sql);
            }
            remove = &*fullDelete;
        } else {
            partial.emplace(*db_, sql);
            remove = &*partial;
        }
        // Deleting before inserting is what moves a precinct: it leaves every group of the layer,
        // this one included, and then enters this group alone.
        int index = 1;
        for (const qint64 id : run) {
            remove->bind(index++, static_cast<int64_t>(id));
        }
        // The layer id takes the last placeholder, at position run.size() + 1.
        remove->bind(index, static_cast<int64_t>(layerId));
        remove->exec();
        // Reset so fullDelete can be bound again for the next full run.
        remove->reset();
        for (const qint64 id : run) {
            insert.bind(1, static_cast<int64_t>(groupId));
            insert.bind(2, static_cast<int64_t>(id));
            insert.exec();
            insert.reset();
        }
    }
    transaction.commit();
    // Counted only after a commit; a throw leaves the count unchanged.
    ++membershipTransactions_;
}

void CustomLayerRepository::removePrecincts(qint64 groupId, const PrecinctIdSet &precinctIds) {
    const std::vector<qint64> &ids = precinctIds.ids();
    if (ids.empty()) {
        return;
    }
    SQLite::Transaction transaction(*db_);
    // Each run prepares its own statement. The group id is at 1 and the run's ids follow from 2,
    // so a full run binds them at 2 to 401.
    for (const std::span<const qint64> run : chunks(ids)) {
        SQLite::Statement remove(*db_, "DELETE FROM group_cell_precincts WHERE group_id = ? AND precinct_id IN (" +
                                           placeholders(run.size()) + ")");
        remove.bind(1, static_cast<int64_t>(groupId));
        int index = 2;
        for (const qint64 id : run) {
            remove.bind(index++, static_cast<int64_t>(id));
        }
        remove.exec();
    }
    transaction.commit();
    ++membershipTransactions_;
}

} // namespace ballotra
