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
#include "core/reactive/reactive.h"
#include "models/election_sub_item.h"
#include "models/remote_db_item.h"
#include "models/remote_election_item.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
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

    DatabaseHelper &databases() const { return databases_; }

    // Rescans the databases folder (copying the built-in databases first) and publishes
    // `localElections`, then `subItemsByElection` and `electionMeta`. When nothing is
    // selected and the list shows the local library, selects the first election and its
    // first database. Never throws: a failure is logged "Error loading local databases:
    // <error>" and what was published before it stays.
    void loadLocalDatabases();

    // The description in `<folder>/meta.json`; none when the file does not exist or cannot
    // be read (logged "Error reading meta.json in <folder>: <error>").
    std::optional<RemoteElectionItem> readElectionMeta(const QString &folderPath) const;
    // Writes `item` as `Databases/<item.name>/meta.json` (two-space indent), creating the
    // folder and replacing the file. Never throws: a failure is logged "Error writing
    // meta.json for <name>: <error>".
    void writeElectionMeta(const RemoteElectionItem &item) const;

    // Selects a database of a local election; both fields change in one batch.
    void selectSubItem(const QString &election, const ElectionSubItem &item);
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

private:
    std::optional<RemoteElectionItem> readElectionMeta(const QString &folderPath,
                                                       const CatalogAddresses &addresses) const;
    QList<ElectionSubItem> scanElection(const QString &election, const std::optional<RemoteElectionItem> &meta);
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

    Observable<QList<RemoteElectionItem>> remoteElections_;
    Observable<bool> isLoadingRemote_{false};
    Observable<QSet<QString>> downloadingElections_;
    Observable<QMap<QString, double>> electionDownloadProgress_;
    Observable<QMap<QString, double>> dbDownloadProgress_;
    Observable<QSet<QString>> activeDownloadPaths_;
    Observable<QMap<QString, RemoteDbItem>> upgradableDbs_;
    Observable<QMap<QString, double>> upgradeProgress_;

    // Election names and download keys being cancelled.
    QSet<QString> cancelledDownloads_;
    QTimer *updateTimer_ = nullptr;
    bool isCheckingForUpdates_ = false;
    std::vector<std::function<QCoro::Task<>()>> extraUpdateChecks_;
};

} // namespace ballotra
