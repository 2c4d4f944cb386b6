// The local library: scanning the databases folder, the elections' meta.json, deleting.

#include "core/database/database_error.h"
#include "core/platform/atomic_file.h"
#include "models/catalog_error.h"
#include "providers/catalog_settings.h"
#include "providers/election_store.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <memory>

namespace ballotra {

namespace {

// "CA.db" → "CA", "a.b.db" → "a.b"; a name whose only dot leads it is kept whole.
QString withoutExtension(const QString &fileName) {
    // lastIndexOf gives -1 when there is no dot and 0 for a leading dot. Both fail dot > 0, so the
    // name comes back unchanged. Only the text after the last dot is dropped.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

// A state database's name read this long after its last change is kept for later scans.
constexpr int kSettledSeconds = 2;

// True when the folder directly holds any file, hidden or system file included, whose name ends in
// ".db". The match is case-sensitive, and subfolders are not searched. deleteLocalSubItem removes
// the election folder when this is false.
bool holdsDatabaseFile(const QString &folder) {
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    return std::any_of(files.cbegin(), files.cend(), [](const QString &name) { return name.endsWith(QLatin1String(".db")); });
}

} // namespace

// Carries one library pass from scanLibrary, which may run on a worker thread, to publishLibrary.
// Because listed and complete are set separately, a scan that fails after listing still publishes
// the election list but keeps the previous sub-items and metas.
struct ElectionStore::LibraryScan {
    bool listed = false; // the election list was read
    QStringList elections;
    bool complete = false; // every election was scanned
    SubItemsByElection subItems;
    // Holds only the elections whose meta.json was found and read. The others have no entry.
    QMap<QString, RemoteElectionItem> metas;
    // Set when an exception stopped the scan. The fields filled before the failure keep their
    // values.
    std::optional<QString> error;
};

// Lists the elections, finishes interrupted upgrades on the first scan, then reads each election's
// meta.json and scans its files. Progress goes to onProgress as an overall share between 0 and 1.
// Any std::exception ends the loop and lands in scan.error instead of propagating.
ElectionStore::LibraryScan ElectionStore::scanLibrary(const CatalogAddresses &addresses,
                                                     const std::function<void(double)> &onProgress) const {
    LibraryScan scan;
    // The first scan of a run finishes the upgrades a crash interrupted, before anything reads
    // the files.
    const bool recoverUpgrades = !upgradesRecovered_.exchange(true);
    try {
        scan.elections = databases_.ensureDefaultAndListDatabases();
        scan.listed = true;
        // With no elections the loop never runs, so report is never called and never divides by
        // zero.
        const double count = static_cast<double>(scan.elections.size());
        double done = 0;
        // Maps a share within the current election to the whole library. With 4 elections, done =
        // 2 and share 0.5 give (2 + 0.5) / 4 = 0.625. The share is clamped to [0, 1] and the
        // result is capped at 1.
        const auto report = [&](double share) {
            if (onProgress) {
                onProgress(std::min(1.0, (done + std::clamp(share, 0.0, 1.0)) / count));
            }
        };
        for (const QString &election : std::as_const(scan.elections)) {
            const std::optional<QString> folder = databases_.electionPath(election);
            // Runs before meta.json and the file list are read, so this scan already sees the
            // completed files rather than their ".update" leftovers.
            if (folder && recoverUpgrades) {
                completeInterruptedUpgrades(*folder);
            }
            const std::optional<RemoteElectionItem> meta =
                folder ? readElectionMeta(*folder, addresses) : std::nullopt;
            if (meta) {
                scan.metas.insert(election, *meta);
            }
            // report becomes scanElection's per-file callback, so file shares inside this election
            // move the overall fraction.
            scan.subItems.insert(election, scanElection(election, meta, report));
            done += 1;
            // Counts the election as finished. After the third of 4 elections this reports 3 / 4 =
            // 0.75.
            report(0);
        }
        scan.complete = true;
    } catch (const std::exception &error) {
        scan.error = QString::fromUtf8(error.what());
    }
    return scan;
}

// Applies a scan to the reactive state and then settles the selection.
void ElectionStore::publishLibrary(const LibraryScan &scan) {
    // One batch: nothing sees the new list with the old items.
    reactive::batch([&] {
        if (scan.listed) {
            localElections_.set(scan.elections);
        }
        if (scan.complete) {
            subItemsByElection_.set(scan.subItems);
            electionMeta_.set(scan.metas);
        }
    });
    // A pending selection is tried only after a complete scan and outside remote mode. Its result
    // decides whether the first-election fallback below runs.
    const bool pendingSelected = scan.complete && !isRemoteMode_.peek() && applyPendingSelection(scan.subItems);
    // Falls back to the first election only when the scan completed, found at least one election,
    // nothing is selected yet and remote mode is off.
    if (!pendingSelected && scan.complete && !scan.elections.isEmpty() && !selectedElection_.peek() && !isRemoteMode_.peek()) {
        selectFirstElection();
    }
    // The error is logged only after publishing, so a scan that failed after listing still shows
    // the list.
    if (scan.error) {
        qDebug().noquote() << QStringLiteral("Error loading local databases: ") + *scan.error;
    }
}

// Scans synchronously on the calling thread. Raising scanGeneration_ makes a pending
// refreshLocalDatabases drop its result and its progress reports when it resumes.
void ElectionStore::loadLocalDatabases() {
    ++scanGeneration_;
    // A worker scan still running is overtaken: its progress no longer means anything.
    libraryScanProgress_.set(std::nullopt);
    publishLibrary(scanLibrary(catalogAddressesFromSettings()));
}

// Runs scanLibrary on the Qt thread pool. The result is published only if the store still exists
// and no newer scan of either kind began while it ran.
QCoro::Task<> ElectionStore::refreshLocalDatabases() {
    const qint64 generation = ++scanGeneration_;
    // Becomes null if the store is destroyed while the coroutine waits for the worker.
    QPointer<ElectionStore> self(this);
    // The settings are read here, on the UI thread.
    const CatalogAddresses addresses = catalogAddressesFromSettings();
    // Shared between the worker closure, which writes it, and this coroutine, which reads it after
    // the future finishes.
    auto result = std::make_shared<LibraryScan>();
    // Drops finished futures, so runningScans_ keeps only the scans that are still running.
    runningScans_.removeIf([](const QFuture<void> &scan) { return scan.isFinished(); });
    libraryScanProgress_.set(0.0);
    // The worker reports each whole percent once; the UI thread takes the reports of the
    // latest scan only, and only while it has not ended.
    const auto onProgress = [this, generation, lastStep = std::make_shared<int>(0)](double share) {
        // Truncates to a whole percent: 0.257 becomes 25. Later calls at 25 or below return early,
        // so at most about one hundred reports are posted.
        const int step = static_cast<int>(share * 100);
        if (step <= *lastStep) {
            return;
        }
        *lastStep = step;
        // The queued connection runs the inner lambda on the store's thread instead of the
        // worker's.
        QMetaObject::invokeMethod(
            this,
            [this, generation, share] {
                // Ignores reports from an older generation, reports that arrive after the progress
                // was cleared to nullopt, and reports that would move it backwards.
                if (generation == scanGeneration_ && libraryScanProgress_.peek() &&
                    share > *libraryScanProgress_.peek()) {
                    libraryScanProgress_.set(share);
                }
            },
            Qt::QueuedConnection);
    };
    const QFuture<void> scan =
        QtConcurrent::run([this, addresses, result, onProgress] { *result = scanLibrary(addresses, onProgress); });
    runningScans_.append(scan);
    co_await scan;
    // When the store is gone or a newer scan started, the result is dropped and the newer scan
    // keeps its progress value.
    if (!self || generation != scanGeneration_) {
        co_return;
    }
    libraryScanProgress_.set(1.0);
    publishLibrary(*result);
    // Checked again so that a scan started during publishLibrary keeps its own progress instead of
    // having it cleared here.
    if (generation == scanGeneration_) {
        libraryScanProgress_.set(std::nullopt);
    }
}

// Builds the election's sub-items. National comes first when present, then one item for each
// downloaded file other than the national database, with its label and state id.
QList<ElectionSubItem> ElectionStore::scanElection(const QString &election,
                                                   const std::optional<RemoteElectionItem> &meta,
                                                   const std::function<void(double)> &onFileShare) const {
    QList<ElectionSubItem> items;
    const bool hasNational = databases_.hasNationalDb(election);
    if (hasNational) {
        items.append(ElectionSubItem::national());
    }

    // Labels and state ids by file name: the description's labels first, then the national
    // database's names, which win.
    QHash<QString, QString> labels;
    // Filled from the national database only. A state id that is not a base-10 integer removes any
    // id stored earlier under the same file name.
    QHash<QString, qint64> stateIds;
    if (meta) {
        for (const RemoteDbItem &db : meta->dbs) {
            labels.insert(db.localFileName(), db.name);
        }
    }
    if (hasNational) {
        for (const StateInfo &state : databases_.getStatesInfoForElection(election)) {
            // A state without a database file name cannot match a file, so it is skipped.
            if (state.dbName.isEmpty()) {
                continue;
            }
            // A non-empty national name overrides the meta.json label. An empty name falls back to
            // the file name only when meta.json gave no label.
            if (!state.name.isEmpty()) {
                labels.insert(state.dbName, state.name);
            } else if (!labels.contains(state.dbName)) {
                labels.insert(state.dbName, state.dbName);
            }
            bool ok = false;
            const qint64 id = state.id.toLongLong(&ok, 10);
            if (ok) {
                stateIds.insert(state.dbName, id);
            } else {
                stateIds.remove(state.dbName);
            }
        }
    }

    // Reports the share before each file. With 4 files that is 0, 0.25, 0.5 and 0.75; the caller's
    // report(0) afterwards supplies the full election.
    const QStringList files = databases_.getDownloadedDbNames(election);
    qsizetype scanned = 0;
    for (const QString &file : files) {
        if (onFileShare) {
            onFileShare(static_cast<double>(scanned++) / static_cast<double>(files.size()));
        }
        // Already added as the first item.
        if (file == DatabaseHelper::kNationalDb) {
            continue;
        }
        // Label precedence: the labels table, then the state_name stored in the file itself, then
        // the file name without its extension, so "CA.db" becomes "CA".
        std::optional<QString> label;
        if (const auto it = labels.constFind(file); it != labels.cend()) {
            label = *it;
        } else {
            const QString stateName = stateNameOf(election, file);
            if (!stateName.isEmpty()) {
                label = stateName;
            }
        }
        const auto id = stateIds.constFind(file);
        items.append(ElectionSubItem{label.value_or(withoutExtension(file)), false, file,
                                     id == stateIds.cend() ? std::nullopt : std::optional<qint64>(*id)});
    }
    return items;
}

// Reads a state database's state_name, caching it per path. The cache key is size, modification
// time and metadata-change time, so a change to any of the three forces a fresh read. The mutex
// guards the cache because worker scans and synchronous scans can call this at the same time.
QString ElectionStore::stateNameOf(const QString &election, const QString &file) const {
    const std::optional<QString> path = databases_.databasePath(election, file);
    if (!path) {
        return {};
    }
    const QFileInfo info(*path);
    // The times are taken before the read. A change during the read makes them older than the
    // file, so the next call reads again.
    StateNameRead read{info.size(), info.lastModified(), info.metadataChangeTime(), {}};
    {
        std::lock_guard lock(stateNamesMutex_);
        const auto it = stateNames_.constFind(*path);
        if (it != stateNames_.cend() && it->size == read.size && it->modified == read.modified &&
            it->changed == read.changed) {
            return it->stateName;
        }
    }
    // An empty result makes scanElection fall back to the file name.
    read.stateName = databases_.readStateDbMeta(election, file).value(QStringLiteral("state_name"));
    // A file that is not there is asked again next time, and so is one changed in the last
    // seconds: a second change within the same millisecond would leave its times as they are.
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kSettledSeconds);
    // With kSettledSeconds = 2, a file modified one second ago is read but not cached. One
    // modified five seconds ago is cached.
    if (info.exists() && read.modified.isValid() && read.changed.isValid() && read.modified < settled &&
        read.changed < settled) {
        std::lock_guard lock(stateNamesMutex_);
        stateNames_.insert(*path, read);
    }
    return read.stateName;
}

// Reads the catalog addresses from settings. Scans pass addresses that were read on the UI thread
// instead.
std::optional<RemoteElectionItem> ElectionStore::readElectionMeta(const QString &folderPath) const {
    return readElectionMeta(folderPath, catalogAddressesFromSettings());
}

// Returns nullopt when meta.json is absent or cannot be opened or parsed, when it is not a JSON
// object, or when fromJson throws. Failures are logged and never thrown.
std::optional<RemoteElectionItem> ElectionStore::readElectionMeta(const QString &folderPath,
                                                                  const CatalogAddresses &addresses) const {
    const QString path = QDir(folderPath).filePath(DatabaseHelper::kMetaFile);
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw CatalogError(file.errorString());
        }
        const QByteArray bytes = file.readAll();
        const json::Json value = json::Json::parse(bytes.cbegin(), bytes.cend());
        json::requireObject(value, QStringLiteral("meta.json"));
        return RemoteElectionItem::fromJson(value, addresses);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error reading meta.json in %1: %2")
                                  .arg(QDir::toNativeSeparators(folderPath), QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// Returns an empty string on success, or the error text after logging it. The election folder is
// created first and meta.json is written atomically.
QString ElectionStore::writeElectionMeta(const RemoteElectionItem &item) const {
    try {
        const std::optional<QString> folder = databases_.electionPath(item.name);
        if (!folder) {
            throw CatalogError(QStringLiteral("not a plain folder name"));
        }
        if (!QDir().mkpath(*folder)) {
            throw CatalogError(QStringLiteral("cannot create ") + *folder);
        }
        // A description that knows less never replaces one that knows more: the candidates,
        // parties and text already on disk stay where the new one has none.
        RemoteElectionItem merged = item;
        // Example: a new item with no candidates over a file that lists three gets those three
        // written back. Its non-empty parties still replace the old ones.
        if (const std::optional<RemoteElectionItem> present = readElectionMeta(*folder)) {
            if (merged.candidates.isEmpty()) {
                merged.candidates = present->candidates;
            }
            if (merged.parties.isEmpty()) {
                merged.parties = present->parties;
            }
            if (merged.description.isEmpty()) {
                merged.description = present->description;
            }
        }
        // Pretty-printed with an indent of two spaces.
        const std::string text = merged.toJson().dump(2);
        try {
            AtomicFile::write(QDir(*folder).filePath(DatabaseHelper::kMetaFile), QByteArray::fromStdString(text));
        } catch (const FileWriteError &error) {
            throw CatalogError(error.message());
        }
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        qDebug().noquote() << QStringLiteral("Error writing meta.json for %1: %2").arg(item.name, message);
        return message;
    }
    return QString();
}

// Records the removed samples, deletes the folder and rescans. The selection is then checked
// against the fresh list: cleared when no election is left, or moved to the first election when
// the deleted one was selected.
void ElectionStore::deleteLocalElection(const QString &name) {
    databases_.recordRemovedSamples(name);
    databases_.deleteElectionFolder(name);
    loadLocalDatabases();
    if (localElections_.peek().isEmpty()) {
        clearSelection();
    } else if (selectedElection_.peek() == name) {
        selectFirstElection();
    }
}

// Rescans so the restored elections appear, then returns what restoreResourceDatabases reported.
QStringList ElectionStore::restoreSampleElections() {
    const QStringList restored = databases_.restoreResourceDatabases();
    loadLocalDatabases();
    return restored;
}

// Deletes one database of an election and removes the folder once no ".db" file is left. It then
// rescans and, if the deleted item was selected, moves the selection.
void ElectionStore::deleteLocalSubItem(const QString &election, const ElectionSubItem &item) {
    const std::optional<QString> folder = databases_.electionPath(election);
    if (folder && QFileInfo(*folder).isDir()) {
        // An item that is neither national nor carries a database name leaves target empty.
        // Nothing is deleted, but the folder check and the rescan still run.
        std::optional<QString> target;
        if (item.isNational) {
            target = DatabaseHelper::kNationalDb;
        } else if (item.dbName && !item.dbName->isEmpty()) {
            target = item.dbName;
        }
        const std::optional<QString> path = target ? databases_.databasePath(election, *target) : std::nullopt;
        if (target) {
            // Recorded even when the file turns out to be missing already.
            databases_.recordRemovedSamples(election, *target);
        }
        if (path && QFileInfo::exists(*path)) {
            // An open connection would keep the file in use on Windows and would be handed
            // out again for a file that is gone. The national connection belongs to the
            // election as a whole, so deleting National.db closes all of it.
            if (item.isNational) {
                databases_.releaseElection(election);
            } else {
                databases_.releaseDb(election, *target);
            }
            // The throw leaves the method before the folder check, the rescan and the selection
            // update.
            if (!QFile::remove(*path)) {
                throw DatabaseError(QStringLiteral("Could not delete ") + *path);
            }
        }
        // Connections are released before the folder goes, so no open handle remains inside it.
        if (!holdsDatabaseFile(*folder)) {
            databases_.releaseElection(election);
            DatabaseHelper::removeElectionFolder(*folder);
        }
    }
    loadLocalDatabases();

    // The selection moves only when the deleted item was the one selected.
    if (selectedElection_.peek() != election || selectedSubItem_.peek() != item) {
        return;
    }
    // Taken from the rescanned state, so the deleted file is no longer among them.
    const QList<ElectionSubItem> remaining = subItemsByElection_.peek().value(election);
    if (!remaining.isEmpty()) {
        selectedSubItem_.set(remaining.first());
    } else {
        selectFirstElection();
    }
}

} // namespace ballotra
