#pragma once
// The election catalog's store: the local library (the elections on disk and their
// selectable databases), the selection, and the state of the remote catalog, the downloads
// and the upgrades.
//
// Observable fields are read with get() (tracked, in views, derived values and reactions)
// or peek(). Collections are replaced, never changed in place. Everything belongs to the UI
// thread. The library operations are plain calls over the file system and small queries;
// construction queues the first scan, so it runs once the event loop turns.

#include "core/database/database_helper.h"
#include "core/net/http_client.h"
#include "core/reactive/reactive.h"
#include "models/election_sub_item.h"
#include "models/json_values.h"
#include "models/remote_db_item.h"
#include "models/remote_election_item.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace ballotra {

// The selectable databases of each local election, in list order. Two values are equal only
// when every field of every item is (the state id included, which item equality ignores), so
// a rescan that only renumbers states still publishes.
struct SubItemsByElection : QMap<QString, QList<ElectionSubItem>> {
    using QMap::QMap;
    friend bool operator==(const SubItemsByElection &a, const SubItemsByElection &b);
};

class ElectionStore : public QObject {
    Q_OBJECT
public:
    template <typename T>
    using Observable = reactive::Observable<T>;

    explicit ElectionStore(DatabaseHelper &databases = DatabaseHelper::instance(), QObject *parent = nullptr);
    ~ElectionStore() override;

    // --- Local library -------------------------------------------------------------------
    // Names of the election folders on disk, ascending.
    const Observable<QStringList> &localElections() const { return localElections_; }
    const Observable<SubItemsByElection> &subItemsByElection() const { return subItemsByElection_; }
    // The description (meta.json) of each local election that has a readable one.
    const Observable<QMap<QString, RemoteElectionItem>> &electionMeta() const { return electionMeta_; }
    const Observable<std::optional<QString>> &selectedElection() const { return selectedElection_; }
    const Observable<std::optional<ElectionSubItem>> &selectedSubItem() const { return selectedSubItem_; }
    // Office of the contest last chosen on the map; "President" at first.
    const Observable<QString> &selectedOffice() const { return selectedOffice_; }
    // The elections list shows the remote catalog instead of the local library.
    const Observable<bool> &isRemoteMode() const { return isRemoteMode_; }
    // How far the running worker scan of the library (refreshLocalDatabases) is, from 0 to
    // 1: the share of the elections scanned, each election split evenly among its files. It
    // reaches 1 just before the scan publishes and turns none right after; none while no
    // worker scan runs, and for the scans of loadLocalDatabases, which end before anything
    // could show it.
    const Observable<std::optional<double>> &libraryScanProgress() const { return libraryScanProgress_; }

    // --- Remote catalog, downloads, upgrades ----------------------------------------------
    const Observable<QList<RemoteElectionItem>> &remoteElections() const { return remoteElections_; }
    const Observable<bool> &isLoadingRemote() const { return isLoadingRemote_; }
    const Observable<QSet<QString>> &downloadingElections() const { return downloadingElections_; }
    const Observable<QMap<QString, double>> &electionDownloadProgress() const { return electionDownloadProgress_; }
    // By download key (election + "/" + download address).
    const Observable<QMap<QString, double>> &dbDownloadProgress() const { return dbDownloadProgress_; }
    const Observable<QSet<QString>> &activeDownloadPaths() const { return activeDownloadPaths_; }
    // By db key (election + "/" + file name).
    const Observable<QMap<QString, RemoteDbItem>> &upgradableDbs() const { return upgradableDbs_; }
    const Observable<QMap<QString, double>> &upgradeProgress() const { return upgradeProgress_; }
    // Why the last download failed: by download key for one file, by election name for the
    // whole election (one line per file that failed). Cleared when that download starts again.
    const Observable<QMap<QString, QString>> &downloadErrors() const { return downloadErrors_; }
    // The last catalog fetch: when it last succeeded (invalid when never in this run) and,
    // when the latest attempt failed, why (empty after a success).
    const Observable<QDateTime> &catalogFetchedAt() const { return catalogFetchedAt_; }
    // When the catalog server last changed the manifest (its Last-Modified), as of the last
    // successful fetch; invalid when the server did not say or nothing was fetched.
    const Observable<QDateTime> &catalogPublishedAt() const { return catalogPublishedAt_; }
    const Observable<QString> &catalogFetchError() const { return catalogFetchError_; }
    // The version of the manifest whose elections are shown; none for an unversioned one.
    std::optional<qint64> remoteManifestVersion() const { return remoteManifestVersion_; }
    // Things a download did on its own that the user should know ("PA.db: the partial file
    // was longer than the server's file; started over"), oldest first; takeNotices() empties it.
    QStringList takeNotices() { return std::exchange(notices_, {}); }

    DatabaseHelper &databases() const { return databases_; }

    // Rescans the databases folder (copying the built-in databases first) and publishes
    // `localElections`, then `subItemsByElection` and `electionMeta`. When nothing is
    // selected and the list shows the local library, selects the first election and its
    // first database. Never throws: a failure is logged "Error loading local databases:
    // <error>" and what was published before it stays.
    void loadLocalDatabases();
    // The same scan with the folder read on a worker thread: the UI thread only publishes,
    // all at the end, what loadLocalDatabases would have published. A later scan of either
    // kind drops the result of one still running. The window's own rescans use this one.
    QCoro::Task<> refreshLocalDatabases();

    // The description in `<folder>/meta.json`; none when the file does not exist or cannot
    // be read (logged "Error reading meta.json in <folder>: <error>").
    std::optional<RemoteElectionItem> readElectionMeta(const QString &folderPath) const;
    // Writes `item` as `Databases/<item.name>/meta.json` (two-space indent), creating the
    // folder and replacing the file in one step. Candidates, parties and a description that
    // `item` lacks are kept from the file already there. Never throws: a failure is logged
    // "Error writing meta.json for <name>: <error>" and returned ("disk full while writing
    // meta.json"); empty on success, the old file then being untouched.
    QString writeElectionMeta(const RemoteElectionItem &item) const;

    // Selects a database of a local election; both fields change in one batch. Drops a
    // selection waiting for a rescan (selectWhenListed): the latest choice wins.
    void selectSubItem(const QString &election, const ElectionSubItem &item);
    // Selects `election`'s database `dbName` as soon as the library lists it: now when it does,
    // otherwise when the scan that finds it publishes (a scan overtaken by another one publishes
    // nothing, so the caller cannot select after awaiting its own rescan).
    void selectWhenListed(const QString &election, const QString &dbName);
    void setSelectedOffice(const QString &office);
    // Switching to the local library rescans it.
    void setRemoteMode(bool remote);

    // Removes the election's folder (closing its connections when it is open), rescans, and
    // never copies its built-in databases again until restoreSampleElections. Also
    // moves the selection to the first election when the deleted one was selected (to none
    // when no election is left). Throws when the folder cannot be removed; the library and
    // the selection are then unchanged.
    void deleteLocalElection(const QString &name);
    // Removes one database file (National.db for the national item); when no ".db" file is
    // left, removes the whole folder. A built-in file deleted so stays deleted (as above). Rescans; when the deleted item was selected, selects the
    // election's first remaining item, else the first election's first item, else nothing.
    // Throws when a file or folder cannot be removed; the library and the selection are then
    // unchanged.
    void deleteLocalSubItem(const QString &election, const ElectionSubItem &item);

    // Brings back the built-in sample elections the user deleted: forgets the record of
    // deleted built-in databases, copies them again and rescans. Returns the paths copied
    // ("<election>/<file>"). Throws when the record cannot be removed; nothing changes then.
    QStringList restoreSampleElections();

    // File name of the first state database of `election` whose state code is `stateCode`.
    std::optional<QString> dbNameFor(const QString &election, const QString &stateCode) const;
    // "<election>/<file name>".
    static QString dbKey(const QString &election, const QString &fileName);
    // `fileName` when `localNames` holds it; otherwise the first local name with the same
    // state code (so "ca-2024.db" is the local copy of a published "CA.db"); none without a
    // state code or a match.
    static std::optional<QString> localCopyOf(const QString &fileName, const QStringList &localNames);
    // Elections that hold a state database with this state code, ascending.
    QStringList foldersContainingState(const QString &stateCode) const;
    // foldersContainingState of the file's state code; empty when it has none.
    QStringList foldersContainingDb(const QString &fileName) const;
    // Whether the file at `url` (its last path segment) is present in the election folder:
    // false while its ".tmp" twin exists, else whether it or a copy of the same state is.
    bool isDbFileDownloaded(const QString &election, const QString &url) const;
    // Whether every database of the item is present (true for an item without databases).
    bool isElectionDownloaded(const RemoteElectionItem &item) const;

    // --- Remote catalog (election_store_catalog.cpp) -----------------------------------------
    // Fetches the manifest and publishes its elections, whatever their version; adopts it into
    // the cache when its version is newer; refreshes the meta.json of elections on disk; then
    // starts resuming interrupted downloads. Never throws; failures are logged.
    QCoro::Task<> fetchRemoteElections();
    // Fetches the manifest and publishes its elections (adopting it when newer), without the
    // follow-up steps of fetchRemoteElections. False when the fetch failed (logged). For the
    // command line. Throws CatalogError when the manifest does not read.
    QCoro::Task<bool> loadCatalog();
    // The manifest document from the catalog server; none on failure (logged).
    QCoro::Task<std::optional<json::Json>> fetchManifest();
    // "Manifest version <old> → <new>" when adopted. Exposed for the update check and tests.
    void adoptIfNewer(const json::Json &manifest);
    // The manifest cached in new_elections.json, or none.
    std::optional<json::Json> readCachedManifest() const;
    // Publishes the cached manifest's elections while `remoteElections` is still empty.
    void loadCachedManifest();

    // --- Downloads (election_store_downloads.cpp) --------------------------------------------
    // "<election>/<download address>".
    static QString downloadKey(const QString &election, const QString &url);
    // Downloads every database of the election, one after another; never throws.
    QCoro::Task<> downloadElection(RemoteElectionItem item);
    // Downloads one database file; never throws.
    QCoro::Task<> downloadSingleDb(QString election, RemoteDbItem db);
    // Stops the election's transfers at once and rescans. The partial files stay, so the next
    // download continues where this one stopped; a folder left with nothing but its
    // description is removed.
    QCoro::Task<> cancelElectionDownload(QString name);
    QCoro::Task<> cancelSingleDbDownload(QString election, RemoteDbItem db);
    // The catalog election the user last picked in the Remote list, for the details pane.
    const Observable<std::optional<QString>> &selectedRemoteElection() const { return selectedRemoteElection_; }
    void selectRemoteElection(const std::optional<QString> &name) { selectedRemoteElection_.set(name); }
    // Raised whenever downloads may have left or removed partial files (hasPartialDownloads).
    const Observable<int> &partialFilesChanged() const { return partialFilesChanged_; }
    // Whether partial files of the election wait to be continued.
    bool hasPartialDownloads(const QString &election) const;
    // Removes the election's partial files (not one another process is writing), and its
    // folder when no database is left in it; rescans. Does nothing while it downloads.
    void discardPartialDownloads(const QString &election);
    // Number of downloads, upgrades and catalog fetches still running (for tests and the
    // command line, which wait for them to end).
    int runningOperations() const { return running_; }

    // --- Versions and upgrades (election_store_versions.cpp) ---------------------------------
    // Starts the periodic update check (every 600 s; the first right after the cached
    // manifest was read). Later calls do nothing.
    void startUpdateChecks(std::vector<std::function<QCoro::Task<>()>> extraChecks = {});
    // One check: the manifest (adopted only when newer), then the local files whose digest
    // differs from the published one. Never throws; overlapping calls return at once.
    QCoro::Task<> checkForUpdates();
    // Why the last update check failed; empty when it did not.
    QString updateCheckError() const { return updateCheckError_; }
    // Replaces the database by its newer published file after checking its digest and size.
    // False when it is not upgradable or already being upgraded; throws on failure.
    QCoro::Task<bool> upgradeDb(QString election, ElectionSubItem item);

    // How requests are made (extra CA file, stall timeout); the settings' values unless set.
    void setHttpOptions(net::HttpOptions options) { httpOptions_ = std::move(options); }
    net::HttpOptions httpOptions() const;

private:
    // Counts a running operation for runningOperations().
    struct Running {
        explicit Running(ElectionStore &store) : store_(&store) { ++store.running_; }
        ~Running() {
            if (store_) {
                --store_->running_;
            }
        }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;
        QPointer<ElectionStore> store_;
    };

    QString cachedManifestPath() const;
    // Publishes the manifest's elections and its version. Throws CatalogError when it does not read.
    void publishManifest(const json::Json &manifest);
    void syncDownloadedElectionMeta();
    // Brings one file to `target` through "<target>.tmp" (locked against other processes by
    // "<target>.tmp.lock", resumable by the validator in "<target>.tmp.validator"): checked
    // against the published size and digest, moved into place in one step, and recorded in
    // versions.json with its source and manifest version. Throws with the reason on failure.
    QCoro::Task<> downloadFileWithRange(std::shared_ptr<net::HttpClient> client, QString url, QString election,
                                        std::function<void(double)> progress, QString target,
                                        std::optional<QString> sha256, std::optional<qint64> size);
    bool isCancelled(const QString &election, const QString &key, const net::HttpClient &client) const;
    QCoro::Task<> checkAndResumeInterruptedDownloads();
    // Renames `source` over `target` in one step (see AtomicFile::replace).
    static void safeMoveFile(const QString &source, const QString &target);
    static bool holdsAnyDatabase(const QString &folder);
    // Whether two paths name one file (a case-insensitive file system, a link).
    static bool isSameFile(const QString &a, const QString &b);
public:
    // Finishes what an upgrade interrupted in `folder` (a kill, a crash, a power cut): a
    // staged "<file>.update" whose size and digest match its record in versions.json replaces
    // "<file>" (and the file it replaces under another name); any other is removed. A staged
    // file locked by a running upgrade is left alone. A "<file>.tmp" left beside a file whose
    // current record says the catalog installed and verified it is removed too. Runs at the
    // first scan of the library.
    static void completeInterruptedUpgrades(const QString &folder);
private:
    QCoro::Task<> runChecks();
    QCoro::Task<> findUpgradableDbs();
    std::shared_ptr<net::HttpClient> makeClient() const;

    std::optional<RemoteElectionItem> readElectionMeta(const QString &folderPath,
                                                       const CatalogAddresses &addresses) const;
    // `onFileShare`, when set, is called with the share of the election's files scanned so far.
    QList<ElectionSubItem> scanElection(const QString &election, const std::optional<RemoteElectionItem> &meta,
                                        const std::function<void(double)> &onFileShare = {}) const;
    // What one scan of the databases folder found; file-system work and connections of its
    // own only, so it may run on a worker thread.
    struct LibraryScan;
    // `onProgress`, when set, is called (on the scanning thread) with the share scanned so far,
    // from 0 up to 1, rising.
    LibraryScan scanLibrary(const CatalogAddresses &addresses, const std::function<void(double)> &onProgress = {}) const;
    void publishLibrary(const LibraryScan &scan);
    // Selects the first local election and its first item (or none), in one batch.
    void selectFirstElection();
    void clearSelection();

    DatabaseHelper &databases_;

    Observable<QStringList> localElections_;
    Observable<SubItemsByElection> subItemsByElection_;
    Observable<QMap<QString, RemoteElectionItem>> electionMeta_;
    Observable<std::optional<QString>> selectedElection_;
    Observable<std::optional<ElectionSubItem>> selectedSubItem_;
    Observable<QString> selectedOffice_{QStringLiteral("President")};
    Observable<bool> isRemoteMode_{false};
    Observable<std::optional<double>> libraryScanProgress_;

    Observable<QList<RemoteElectionItem>> remoteElections_;
    Observable<bool> isLoadingRemote_{false};
    Observable<QSet<QString>> downloadingElections_;
    Observable<QMap<QString, double>> electionDownloadProgress_;
    Observable<QMap<QString, double>> dbDownloadProgress_;
    Observable<QSet<QString>> activeDownloadPaths_;
    Observable<QMap<QString, RemoteDbItem>> upgradableDbs_;
    Observable<QMap<QString, double>> upgradeProgress_;
    Observable<QMap<QString, QString>> downloadErrors_;
    Observable<int> partialFilesChanged_{0};
    Observable<std::optional<QString>> selectedRemoteElection_;
    Observable<QDateTime> catalogFetchedAt_;
    Observable<QDateTime> catalogPublishedAt_;
    Observable<QString> catalogFetchError_;
    std::optional<qint64> remoteManifestVersion_;
    QStringList notices_;

    // Election names and download keys being cancelled.
    QSet<QString> cancelledDownloads_;
    // HTTP client of each running file transfer, by download key.
    QMap<QString, std::weak_ptr<net::HttpClient>> activeClients_;
    // Runs the file transfers themselves: socket, TLS and file writes on one thread each.
    QThreadPool transferPool_;
    // Raised by each cancel of an election, so its loop does not start another file.
    QMap<QString, int> cancelGeneration_;
    std::optional<net::HttpOptions> httpOptions_;
    int running_ = 0;
    QTimer *updateTimer_ = nullptr;
    bool isCheckingForUpdates_ = false;
    QString updateCheckError_;
    std::vector<std::function<QCoro::Task<>()>> extraUpdateChecks_;
    // Set by the first scan, which completes interrupted upgrades.
    mutable std::atomic<bool> upgradesRecovered_{false};
    // The state name each state database's meta table held, by file path, with the size, the
    // modification and the status change time the file had then: a rescan opens only the
    // databases that changed since (scans may run on several threads at once).
    struct StateNameRead {
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        QString stateName;
    };
    QString stateNameOf(const QString &election, const QString &file) const;
    mutable std::mutex stateNamesMutex_;
    mutable QHash<QString, StateNameRead> stateNames_;
    // Incremented by every scan; a worker scan publishes only while it is still the latest.
    qint64 scanGeneration_ = 0;
    // Election and database file that selectWhenListed waits for.
    std::optional<std::pair<QString, QString>> pendingSelection_;
    // Selects the pending database when `subItems` lists it; true when it did.
    bool applyPendingSelection(const SubItemsByElection &subItems);
    // The worker scans started, waited for on destruction (finished ones are dropped when the
    // next starts).
    QList<QFuture<void>> runningScans_;
};

} // namespace ballotra
