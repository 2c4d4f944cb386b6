#pragma once
// The custom layer file, `custom_layers.db`: the user's layers, their group cells and the
// precincts of each group. The only code that reads or writes that file.
//
// Contract
// - One connection, kept for the life of the object. Calls are plain blocking calls; the
//   object may be used from any one thread at a time (CustomLayerStore runs them one after
//   another on a thread of its own, so the UI thread never waits for the disk).
// - Schema version 1 (`user_version`); foreign keys are switched on for the connection
//   before anything else, so deleting a layer cascades to its groups and their memberships.
// - Journal mode WAL with synchronous NORMAL: a call that returned has its transaction in the
//   log, which survives a killed process (a power cut may lose the last transactions, never
//   the file's consistency).
// - Every value is bound as a parameter; only the number of "?" in an IN list is built into
//   SQL text. Precinct lists are written in runs of at most 400 ids.
// - assignPrecincts and removePrecincts are each one transaction: all or nothing.
// - Failures are thrown (SQLite::Exception); nothing is caught here except while opening.
//
// Opening a file that is not a usable database of ours (not SQLite, corrupt, or written by a
// newer version of the program) never overwrites it: the file and its log are moved aside as
// `custom_layers.db.broken-<time>` (plus `-wal`), the move is logged and reported through
// `movedAsideTo()`, and a fresh file is created in its place. A file another process holds
// past the busy wait is busy, not broken: open throws that SQLite::Exception (SQLITE_BUSY)
// and leaves the file where it is, since the other process may still be writing to it.

#include "models/custom_layer.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace SQLite {
class Database;
}

namespace ballotra {

// A group of a layer read from an assignment file: title, colour and precincts.
struct ImportedGroup {
    QString title;
    QRgb color = 0;
    PrecinctIdSet precinctIds;
};

class CustomLayerRepository {
public:
    static constexpr int kSchemaVersion = 1;
    // How long a connection opened from now on waits for a file that another connection (another
    // running Ballotra) holds, before its statement fails as busy: 5 s unless set (tests).
    static void setBusyTimeout(int milliseconds);
    static constexpr std::size_t kChunkSize = 400;

    // Opens or creates the file (with missing parent folders). Throws when no usable file can
    // be opened or created at the path, even after moving a broken one aside.
    static std::unique_ptr<CustomLayerRepository> open(const QString &path);
    ~CustomLayerRepository();
    CustomLayerRepository(const CustomLayerRepository &) = delete;
    CustomLayerRepository &operator=(const CustomLayerRepository &) = delete;

    // Where a broken or newer file found at open was moved; none when the file was fine.
    const std::optional<QString> &movedAsideTo() const { return movedAsideTo_; }
    const QString &path() const { return path_; }

    // The layers of one election made on `dbName` or on another file of the same state (by
    // state code; by exact name when dbName has none), by creation time then id, each with
    // its groups (sort order, then id) and their precincts. Layers carry `dbName` as given.
    QList<CustomLayer> loadLayers(const QString &election, const QString &dbName);

    qint64 insertLayer(const QString &election, const QString &dbName, const QString &name, qint64 createdAtMs);
    void renameLayer(qint64 layerId, const QString &name);
    void deleteLayer(qint64 layerId);
    void deleteLayersOfElection(const QString &election);

    qint64 insertGroup(qint64 layerId, const QString &title, QRgb color, qint64 sortOrder);
    // Sets only the given columns; with neither given, runs nothing.
    void updateGroup(qint64 groupId, const std::optional<QString> &title, const std::optional<QRgb> &color);
    void deleteGroup(qint64 groupId);

    // Moves the precincts into the group: out of every group of the layer, then into this one.
    // An empty set runs nothing.
    void assignPrecincts(qint64 layerId, qint64 groupId, const PrecinctIdSet &precinctIds);
    // Takes the precincts out of the group. An empty set runs nothing.
    void removePrecincts(qint64 groupId, const PrecinctIdSet &precinctIds);

    // A new layer with its groups (sort orders 0, 1, ... in list order) and their precincts,
    // in one transaction: all of it is stored, or nothing. Returns the layer as stored.
    CustomLayer insertImportedLayer(const QString &election, const QString &dbName, const QString &name,
                                    qint64 createdAtMs, const QList<ImportedGroup> &groups);

    // Consecutive runs of at most kChunkSize ids, in order; the last may be shorter.
    static std::vector<std::span<const qint64>> chunks(std::span<const qint64> ids);

    // Number of transactions committed by assignPrecincts and removePrecincts (for tests).
    qint64 membershipTransactions() const { return membershipTransactions_; }

private:
    CustomLayerRepository(QString path, std::unique_ptr<SQLite::Database> db, std::optional<QString> movedAsideTo);

    QString path_;
    std::unique_ptr<SQLite::Database> db_;
    std::optional<QString> movedAsideTo_;
    qint64 membershipTransactions_ = 0;
};

} // namespace ballotra
