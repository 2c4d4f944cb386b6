#pragma once
// The program's folders on disk and every open connection to an election database.
//
// Layout under the application folder (`<support>/Ballotra`, see AppPaths):
//   custom_layers.db                     the custom layer database
//   Databases/                           the databases folder (dbDir)
//   Databases/new_elections.json         the cached catalog manifest
//   Databases/removed_samples.json       built-in databases the user deleted (below)
//   Databases/<election>/                one folder per election; its name is the election's
//   Databases/<election>/National.db     the national database
//   Databases/<election>/<state>.db      one database per downloaded state
//   Databases/<election>/meta.json       the election's description
//   Databases/<election>/versions.json   digests of the local database files
//   <file>.tmp beside a file             an unfinished download: the file is not present yet
//   <file>.update beside a state file    the staging file of an upgrade
//
// Presence rules, shared by everything that lists local data:
//   - a folder is a local election when it holds meta.json, or else National.db without
//     National.db.tmp;
//   - an election has its national database when National.db exists and National.db.tmp not;
//   - a database file is downloaded when its name ends in ".db" (in this letter case) and no
//     "<name>.tmp" lies beside it.
//
// Built-in databases: the sample elections that come with the program are copied into the
// databases folder whenever a file of theirs is missing, except the files the user deleted.
// Before a delete removes a built-in file, the file is recorded in removed_samples.json, a
// JSON array of paths relative to the databases folder with "/" between folder and file
// ("Sample 2020/PA.db"); a recorded file is never copied again until the record is
// forgotten (restoreResourceDatabases). A record that exists but cannot be read or is not an
// array of texts is logged and counts as recording every built-in file: copying nothing is
// the only choice that never brings back a file the user deleted, and restoring the samples
// replaces the bad record. A missing record records nothing.
//
// Connections: the national connection and the state connections of the one election the
// map shows (`currentElection`), opened on demand and kept until that election is closed,
// plus at most one connection to a state database of any election for comparisons. All are
// read-only (see DbConnection).
//
// Names from outside (election names, file names) become paths only through
// isPlainName: an operation given a name that is not plain treats it as absent, logs it,
// and never touches a path outside the databases folder.
//
// One instance per process, reached through instance(), belongs to the UI thread; calls are
// plain blocking calls (file-system work and small queries). The connections it hands out
// may be used on a worker thread, one thread at a time.

#include "core/database/db_connection.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace ballotra {

// One row of the national database's `states` table, every value in text form ("" for null).
struct StateInfo {
    QString id;
    QString name;
    QString dbName;

    friend bool operator==(const StateInfo &, const StateInfo &) = default;
};

class DatabaseHelper {
public:
    struct Options {
        // The application folder; empty means AppPaths::appDir(), read on every use.
        QString appDir;
        // Folder holding the built-in databases as "<election>/<file>".
        QString resourceRoot = QStringLiteral(":/assets/db");
    };

    DatabaseHelper();
    explicit DatabaseHelper(Options options);
    ~DatabaseHelper();
    DatabaseHelper(const DatabaseHelper &) = delete;
    DatabaseHelper &operator=(const DatabaseHelper &) = delete;

    // The process-wide helper, created on first use (on the UI thread).
    static DatabaseHelper &instance();

    static inline const QString kNationalDb = QStringLiteral("National.db");
    static inline const QString kMetaFile = QStringLiteral("meta.json");
    static inline const QString kRemovedSamplesFile = QStringLiteral("removed_samples.json");

    // `<app>/custom_layers.db`; creates the application folder.
    QString customLayerDbPath() const;
    // The databases folder; created (with missing parents) on every call.
    QString dbDir() const;
    // `Databases/<election>` and `Databases/<election>/<file>`, or none when a name is not
    // a plain name (logged).
    std::optional<QString> electionPath(const QString &election) const;
    std::optional<QString> databasePath(const QString &election, const QString &fileName) const;

    // The national connection; throws DatabaseError "No election database is currently
    // open. Call openElection first." when there is none or it was closed.
    DbConnectionPtr nationalDb() const;
    bool isNationalDbOpen() const;
    std::optional<QString> currentElection() const { return currentElection_; }

    // Makes `name` the current election and opens its national database. Asking again for the
    // current election returns its open connection. When the national database is missing
    // (also after copying the built-in databases) logs "National.db not downloaded for
    // <name>" and returns null; `name` stays current without a national connection. A name
    // that is already current but has no usable National.db returns null and closes nothing.
    // Throws what SQLite throws when the file cannot be opened.
    DbConnectionPtr openElection(const QString &name);
    // Closes the comparison connection, every state connection and the national connection,
    // and forgets the current election.
    void closeCurrentElection();
    bool hasNationalDb(const QString &name) const;

    // The connection to `fileName` of the current election, opened on first use and cached.
    // Throws DatabaseError "No election is currently open. Call openElection first." without
    // a current election; throws what SQLite throws when the file cannot be opened.
    DbConnectionPtr getStateDb(const QString &fileName);
    // A connection to `fileName` of any election, for comparisons. Returns the cached one when
    // it is open; null when the file does not exist (other comparison connections stay open);
    // otherwise closes the comparison connection held and opens this one.
    DbConnectionPtr getComparisonStateDb(const QString &election, const QString &fileName);
    void closeComparisonDbs();
    // Closes and forgets the connections to this file (state connection only when `election`
    // is current; comparison connection always). Call before the file is replaced on disk.
    void releaseDb(const QString &election, const QString &fileName);

    // The `meta` table of a state database, keys and values in text form (null values read as
    // ""; a later row replaces an earlier one). Empty when the file is missing or the table
    // cannot be read. Uses a connection of its own.
    QMap<QString, QString> readStateDbMeta(const QString &election, const QString &fileName) const;
    // The rows of the national database's `states` table in row order. Copies the built-in
    // databases when National.db is missing; empty when it still is. A failed read logs
    // "Error reading states info for election <election>: <error>" and gives an empty list.
    // Uses a connection of its own.
    QList<StateInfo> getStatesInfoForElection(const QString &election);
    // The downloaded database files of the election folder (National.db included), in
    // code-unit order; empty when the folder does not exist.
    QStringList getDownloadedDbNames(const QString &election) const;
    // Copies the built-in databases, then lists the local elections in code-unit order.
    QStringList ensureDefaultAndListDatabases();
    // Closes and forgets every connection to any file of the election's folder: all of the
    // current election's when it is `election`, and the comparison connections into it.
    void releaseElection(const QString &election);
    // Releases every connection into Databases/<name> (releaseElection), then removes the
    // folder with everything in it, when it exists. Throws DatabaseError when something cannot
    // be removed. The files go in an order that keeps the folder a listed election until the
    // last step (see removeElectionFolder), so a failure never leaves it half removed and
    // unlisted.
    void deleteElectionFolder(const QString &name);
    // Removes an election folder: every other file and folder first, then National.db, then
    // meta.json, then the folder itself. Stops at the first failure and throws DatabaseError
    // "Could not delete <path>"; what is left still holds the file that lists it, as long as
    // it held one before.
    static void removeElectionFolder(const QString &folder);

    // Where a built-in resource key ("assets/db/<election>/<file>") lands, relative to the
    // databases folder; none for a key outside "assets/db/", for "assets/db/" itself, for a
    // key ending in "/", and for a key with a component that is not a plain name.
    static std::optional<QString> resourceTargetFor(const QString &key);
    // Copies every built-in database that is not on disk yet and not recorded as deleted by
    // the user; an existing file is never overwritten. Returns the paths copied, relative to
    // the databases folder with "/" separators. A failure stops the copy and is logged
    // "Error copying assets: <error>" (what was copied before it is still returned).
    QStringList copyResourceDatabases();

    // The built-in files (relative paths as above) of `election`, in code-unit order.
    QStringList builtInFilesOf(const QString &election) const;
    // The record of built-in files the user deleted; with `readable` false when the record
    // exists but cannot be read (which copyResourceDatabases treats as recording everything).
    QStringList removedSamples(bool *readable = nullptr) const;
    // Call before deleting a file or folder of the databases folder. Records the built-in
    // files that the delete removes: every built-in file of `election` when `fileName` is
    // empty (the whole folder goes) or when no other ".db" file would be left in the folder
    // (the delete then removes the folder); otherwise `fileName` when it is a built-in file.
    // Nothing is written when nothing new is recorded. Throws DatabaseError when the record
    // cannot be written, so that the caller keeps the files.
    void recordRemovedSamples(const QString &election, const QString &fileName = QString());
    // Forgets the record, then copies the built-in databases; returns the paths copied.
    // Throws DatabaseError when the record cannot be removed.
    QStringList restoreResourceDatabases();

    // Names of the open state connections (for diagnostics and tests).
    QStringList openStateDbNames() const;
    // Key (`<election>/<file>`) of the comparison connection held, or none.
    std::optional<QString> comparisonKey() const;

private:
    QString appDir() const;
    QString comparisonKeyFor(const QString &election, const QString &fileName) const;
    QString removedSamplesPath() const;
    // Every built-in file as (resource key, relative path with "/"), in key order.
    QList<std::pair<QString, QString>> resourceFiles() const;

    Options options_;
    std::optional<QString> currentElection_;
    DbConnectionPtr nationalDb_;
    QMap<QString, DbConnectionPtr> stateDbs_;
    QMap<QString, DbConnectionPtr> comparisonDbs_;
};

} // namespace ballotra
