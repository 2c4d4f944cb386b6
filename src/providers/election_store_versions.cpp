// Database versions: the periodic update check, the search for local files whose published
// digest differs, and the verified upgrade of one file.

#include "models/catalog_error.h"
#include "models/plain_name.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"

#include "core/platform/atomic_file.h"

#include <QDebug>
#include <QLockFile>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <exception>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace ballotra {

namespace {

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

// 600 × 1000 ms, so the timer fires every ten minutes.
constexpr int kUpdateIntervalMs = 600 * 1000;

} // namespace

// Starts only once. A second call returns early and does not replace the extra checks. The cached
// manifest is loaded before the first check, and the timer is parented to the store.
void ElectionStore::startUpdateChecks(std::vector<std::function<QCoro::Task<>()>> extraChecks) {
    if (updateTimer_ != nullptr) {
        return;
    }
    extraUpdateChecks_ = std::move(extraChecks);
    updateTimer_ = new QTimer(this);
    updateTimer_->setInterval(kUpdateIntervalMs);
    // The Task returned by runChecks is discarded here and below. The checks run without being
    // awaited.
    connect(updateTimer_, &QTimer::timeout, this, [this] { runChecks(); });
    updateTimer_->start();
    loadCachedManifest();
    runChecks(); // runs on by itself
}

// Creates the built-in check and every extra check first, then awaits them in that order. The Task
// finishes when all of them have.
QCoro::Task<> ElectionStore::runChecks() {
    std::vector<QCoro::Task<>> tasks;
    tasks.push_back(checkForUpdates());
    for (const auto &check : extraUpdateChecks_) {
        tasks.push_back(check());
    }
    for (QCoro::Task<> &task : tasks) {
        co_await task;
    }
}

// Fetches the manifest, adopts it when newer, then searches for upgradable files. The flag is
// tested and set with no co_await in between, so a second call while one runs returns at once.
// Errors are logged and kept in updateCheckError_, never thrown. The flag is reset only if the
// store still exists.
QCoro::Task<> ElectionStore::checkForUpdates() {
    if (isCheckingForUpdates_) {
        co_return;
    }
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    isCheckingForUpdates_ = true;
    updateCheckError_.clear();
    try {
        QCoro::Task<std::optional<json::Json>> fetching = fetchManifest();
        const std::optional<json::Json> manifest = co_await fetching;
        if (!self) {
            co_return;
        }
        if (manifest) {
            adoptIfNewer(*manifest);
        }
        QCoro::Task<> searching = findUpgradableDbs();
        co_await searching;
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Update check failed: ") + errorText(error);
        if (self) {
            updateCheckError_ = errorText(error);
        }
    }
    if (self) {
        isCheckingForUpdates_ = false;
    }
}

// Maps an election and file key to the published database whose sha256 differs from the local
// file's. Files under download, files without a plain local name and published entries without a
// digest are skipped. Nothing is offered when the catalog's manifest is a rollback.
QCoro::Task<> ElectionStore::findUpgradableDbs() {
    const QPointer<ElectionStore> self(this);
    QMap<QString, RemoteDbItem> upgradable;
    const QList<RemoteElectionItem> remote = remoteElections_.peek();
    // A manifest older than one already seen (or unversioned after a versioned one) is a
    // rollback: nothing it lists is offered as an upgrade.
    const std::optional<qint64> shown = remoteManifestVersion_;
    std::optional<qint64> seen;
    if (const std::optional<json::Json> cached = readCachedManifest()) {
        try {
            seen = RemoteElectionItem::manifestVersionOf(*cached);
        } catch (const std::exception &) {
            seen.reset();
        }
    }
    // True when installed has a version and the shown manifest has none or a smaller one. Shown 7
    // and seen 9 gives true, so it is a rollback. Shown 9 and seen 7 gives false. An empty
    // installed value gives false.
    const auto olderThan = [&shown](const std::optional<qint64> &installed) {
        return installed && (!shown || *shown < *installed);
    };
    if (olderThan(seen)) {
        qDebug().noquote() << QStringLiteral("The catalog serves manifest version %1, older than version %2 seen before; "
                                             "no upgrade is offered from it")
                                  .arg(shown ? QString::number(*shown) : QStringLiteral("none"))
                                  .arg(*seen);
        // Publishing the empty map clears the marks set by earlier checks.
        upgradableDbs_.set(upgradable);
        co_return;
    }
    for (const RemoteElectionItem &election : remote) {
        const std::optional<QString> folder = databases_.electionPath(election.name);
        if (!folder || !QFileInfo(*folder).isDir()) {
            continue;
        }
        // Cached digests by file name, so files that have not changed are not hashed again.
        QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(*folder);
        const QStringList local = databases_.getDownloadedDbNames(election.name);
        for (const RemoteDbItem &db : election.dbs) {
            if (!db.sha256) {
                continue;
            }
            const std::optional<QString> file = localCopyOf(db.localFileName(), local);
            if (!file || !isPlainName(*file)) {
                continue;
            }
            const QString path = QDir(*folder).filePath(*file);
            if (activeDownloadPaths_.peek().contains(path)) {
                continue;
            }
            const QFileInfo info(path);
            auto record = records.constFind(*file);
            // Rehashes when there is no record or when the file's size or modification time
            // differs from it. Example: a record of 1000 bytes against a file now 1200 bytes leads
            // to a fresh hash.
            if (record == records.cend() || record->size != info.size() ||
                record->modified != DbVersionFiles::modifiedOf(path)) {
                QCoro::Task<DbVersionRecord> hashing = DbVersionFiles::hash(path);
                DbVersionRecord fresh = co_await hashing;
                if (!self) {
                    co_return;
                }
                // Source and manifest version carry over only when the bytes hash the same as
                // before.
                if (record != records.cend() && record->sha256 == fresh.sha256) {
                    fresh.source = record->source; // the same bytes, the same origin
                    fresh.manifestVersion = record->manifestVersion;
                }
                records.insert(*file, fresh);
                // Written after each hash, so the work done survives if the store is gone at a
                // later await.
                DbVersionFiles::writeAll(*folder, records);
                record = records.constFind(*file);
            }
            // Never a file from a manifest older than the one that installed the local file.
            if (record->sha256 != db.sha256->toLower() && !olderThan(record->manifestVersion)) {
                upgradable.insert(dbKey(election.name, *file), db);
            }
        }
    }
    upgradableDbs_.set(upgradable);
}

// Downloads the published file into "<name>.update" under a lock file and checks its size and
// digest. It records it as staged, releases connections, moves it into place and removes the old
// name, then rescans and restores the selection. Returns false when the key is not upgradable, is
// already being upgraded, has no valid path or the store disappeared. Other errors are rethrown
// after cleanup.
QCoro::Task<bool> ElectionStore::upgradeDb(QString election, ElectionSubItem item) {
    if (!item.dbName) {
        co_return false;
    }
    const QString oldName = *item.dbName;
    const QString key = dbKey(election, oldName);
    const auto found = upgradableDbs_.peek().constFind(key);
    // The upgradeProgress_ entry keeps this process from upgrading the same key twice at once. The
    // lock file below covers other processes.
    if (found == upgradableDbs_.peek().cend() || upgradeProgress_.peek().contains(key)) {
        co_return false;
    }
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    const RemoteDbItem remote = *found;
    // A published name that differs only in letter case is the same file on a file system
    // that ignores case (Windows, macOS): the local name is kept, so nothing is deleted.
    QString newName = remote.localFileName();
    // Example: published "ca.db" and local "CA.db" compare equal ignoring case, so newName stays
    // "CA.db".
    if (newName.compare(oldName, Qt::CaseInsensitive) == 0) {
        newName = oldName;
    }
    const std::optional<QString> oldPath = databases_.databasePath(election, oldName);
    const std::optional<QString> newPath = databases_.databasePath(election, newName);
    if (!oldPath || !newPath) {
        co_return false;
    }
    // "CA.db" gives "CA.db.update". completeInterruptedUpgrades finds it with "*.update" and cuts
    // the seven characters to get "CA.db" back.
    const QString staging = *newPath + QStringLiteral(".update");
    const QString stagingName = newName + QStringLiteral(".update");
    const QString folder = QFileInfo(*newPath).absolutePath();
    {
        QMap<QString, double> progress = upgradeProgress_.peek();
        progress.insert(key, 0.0);
        upgradeProgress_.set(progress);
    }
    const std::shared_ptr<net::HttpClient> client = makeClient();
    std::exception_ptr failure;
    bool upgraded = false;
    QLockFile lock(staging + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    try {
        // tryLock(0) does not wait. A held lock means another process is upgrading the same file.
        if (!lock.tryLock(0)) {
            throw CatalogError(QStringLiteral("%1 is being upgraded by another Ballotra process").arg(newName));
        }
        // With the lock held, an existing staging file is a leftover that no one else is writing.
        if (QFileInfo::exists(staging) && !QFile::remove(staging)) {
            throw CatalogError(QStringLiteral("cannot delete ") + staging);
        }
        // The published size when known, otherwise the transfer ceiling.
        const qint64 limit = remote.size.value_or(net::TransferLimits{}.ceiling);
        std::unique_ptr<net::HttpStream> stream = client->get(QUrl(remote.url));
        QCoro::Task<net::HttpResponse> answering = stream->response();
        const net::HttpResponse response = co_await answering;
        if (response.status != 200) {
            throw net::HttpError(QStringLiteral("the server answered %1").arg(response.status));
        }
        net::requireIdentityEncoding(response);
        // Catalog size 1000 with an announced 1200 throws. Without a published size, an
        // announcement above the ceiling throws. An unknown length (-1) passes here, and the read
        // loop enforces the limit.
        if (response.contentLength >= 0 && (remote.size ? response.contentLength != *remote.size : response.contentLength > limit)) {
            throw CatalogError(QStringLiteral("the server announces %1 bytes, but the catalog publishes %2")
                                   .arg(response.contentLength)
                                   .arg(remote.size ? QString::number(*remote.size) : QStringLiteral("at most %1").arg(limit)));
        }
        // Progress denominator: the announced length, else the published size, else 0, which turns
        // progress updates off.
        qint64 length = response.contentLength;
        if (length < 1) {
            length = remote.size.value_or(0);
        }
        QFile file(staging);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            throw CatalogError(QStringLiteral("cannot write ") + staging + QStringLiteral(": ") + file.errorString());
        }
        qint64 received = 0;
        while (true) {
            QCoro::Task<QByteArray> reading = stream->next();
            const QByteArray chunk = co_await reading;
            if (!self) {
                co_return false;
            }
            // An empty chunk marks the end of the body.
            if (chunk.isEmpty()) {
                break;
            }
            // Checked before writing. With limit 1000, 900 bytes received and a 200-byte chunk, it
            // throws.
            if (received + chunk.size() > limit) {
                throw CatalogError(QStringLiteral("the server sent more than the %1 bytes the catalog publishes").arg(limit));
            }
            if (file.write(chunk) != chunk.size()) {
                throw CatalogError(QStringLiteral("cannot write ") + QFileInfo(staging).fileName() + QStringLiteral(": ") +
                                   file.errorString());
            }
            received += chunk.size();
            if (length >= 1) {
                QMap<QString, double> progress = upgradeProgress_.peek();
                // Example: 250 of 1000 bytes gives 0.25.
                progress.insert(key, std::clamp(double(received) / double(length), 0.0, 1.0));
                upgradeProgress_.set(progress);
            }
        }
        file.close();
        QCoro::Task<DbVersionRecord> hashing = DbVersionFiles::hash(staging);
        DbVersionRecord record = co_await hashing;
        if (!self) {
            co_return false;
        }
        // The published digest is lower-cased before comparing. A published size must also match
        // exactly.
        if (record.sha256 != remote.sha256.value_or(QString()).toLower() ||
            (remote.size && record.size != *remote.size)) {
            throw CatalogError(QStringLiteral("downloaded file does not match the manifest"));
        }
        record.source = remote.url;
        // The manifest version is stored so a later findUpgradableDbs refuses files from older
        // manifests.
        record.manifestVersion = remoteManifestVersion_;
        // The verified file is recorded before it replaces the old one: a crash between the two
        // steps leaves a staged file that the next start completes (completeInterruptedUpgrades).
        QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
        DbVersionRecord staged = record;
        // Set only when the name changes, so a completed recovery deletes the old file too.
        staged.replaces = *oldPath != *newPath ? oldName : QString();
        records.insert(stagingName, staged);
        DbVersionFiles::writeAll(folder, records);

        // A selected old file is deselected before its connection is released and reselected under
        // the new name after the rescan.
        const bool wasSelected = selectedElection_.peek() == election && selectedSubItem_.peek() &&
                                 selectedSubItem_.peek()->dbName == oldName;
        if (wasSelected) {
            reactive::batch([&] { selectedSubItem_.set(std::nullopt); });
        }
        // Both names are released so neither keeps a connection to a file that is about to be
        // replaced.
        databases_.releaseDb(election, oldName);
        databases_.releaseDb(election, newName);
        safeMoveFile(staging, *newPath);
        // The old file is deleted only when its path differs and isSameFile does not show it as
        // the same file on disk. A failed delete is only logged.
        if (*oldPath != *newPath && QFileInfo::exists(*oldPath) && !isSameFile(*oldPath, *newPath) &&
            !QFile::remove(*oldPath)) {
            qDebug().noquote() << QStringLiteral("cannot delete the replaced ") + oldName;
        }
        // The staged entry and the old name give way to a final record taken from the installed
        // file's own size and time.
        records.remove(stagingName);
        if (*oldPath != *newPath) {
            records.remove(oldName);
        }
        record.size = QFileInfo(*newPath).size();
        record.modified = DbVersionFiles::modifiedOf(*newPath);
        records.insert(newName, record);
        DbVersionFiles::writeAll(folder, records);
        {
            // The upgraded file is no longer offered.
            QMap<QString, RemoteDbItem> marks = upgradableDbs_.peek();
            marks.remove(key);
            upgradableDbs_.set(marks);
        }
        loadLocalDatabases();
        if (wasSelected) {
            for (const ElectionSubItem &candidate : subItemsByElection_.peek().value(election)) {
                if (candidate.dbName == newName) {
                    selectSubItem(election, candidate);
                    break;
                }
            }
        }
        qDebug().noquote() << QStringLiteral("Upgraded %1/%2 → %3").arg(election, oldName, newName);
        upgraded = true;
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Upgrade of %1 failed: %2").arg(key, errorText(error));
        // Deleted only while this process holds the lock. Otherwise the staging file belongs to
        // another upgrade.
        if (QFileInfo::exists(staging) && lock.isLocked()) {
            QFile::remove(staging);
        }
        failure = std::current_exception();
    }
    // Closing the client and removing the progress entry happen on both paths. The stored
    // exception is rethrown only afterwards.
    client->close();
    if (self) {
        QMap<QString, double> progress = upgradeProgress_.peek();
        progress.remove(key);
        upgradeProgress_.set(progress);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return upgraded;
}

// On Windows the paths are compared ignoring case. Elsewhere the device and inode numbers are
// compared, so two names for one file count as the same. A path that stat cannot read gives false.
bool ElectionStore::isSameFile(const QString &a, const QString &b) {
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0) {
        return false;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

// Runs on the first library scan. It removes partial downloads that sit beside verified files,
// then installs each staged ".update" whose bytes match its record and deletes the rest.
void ElectionStore::completeInterruptedUpgrades(const QString &folder) {
    QDir dir(folder);
    // A partial download left beside a file that the catalog installed and verified (its
    // record is current and names its source) is a leftover; it must not hide that file.
    const QStringList partials = dir.entryList({QStringLiteral("*.db.tmp")}, QDir::Files | QDir::Hidden);
    if (!partials.isEmpty()) {
        const QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
        for (const QString &partial : partials) {
            // "CA.db.tmp" minus four characters gives "CA.db".
            const QString installed = partial.chopped(4);
            const QString path = dir.filePath(installed);
            const auto record = records.constFind(installed);
            // The installed file must match its record in size and time, with a source and digest
            // present. Otherwise the partial is left in place.
            if (record == records.cend() || record->source.isEmpty() || record->sha256.isEmpty() ||
                record->size != QFileInfo(path).size() || record->modified != DbVersionFiles::modifiedOf(path)) {
                continue;
            }
            QLockFile lock(dir.filePath(partial) + QStringLiteral(".lock"));
            lock.setStaleLockTime(0);
            // A lock held by another process leaves the partial alone.
            if (lock.tryLock(0)) {
                QFile::remove(dir.filePath(partial));
                QFile::remove(dir.filePath(partial) + QStringLiteral(".validator"));
                qDebug().noquote() << QStringLiteral("Removed the leftover %1 beside the verified %2").arg(partial, installed);
            }
        }
    }
    const QStringList staged = dir.entryList({QStringLiteral("*.update")}, QDir::Files | QDir::Hidden);
    if (staged.isEmpty()) {
        return;
    }
    try {
        QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
        for (const QString &name : staged) {
            const QString path = dir.filePath(name);
            QLockFile lock(path + QStringLiteral(".lock"));
            lock.setStaleLockTime(0);
            if (!lock.tryLock(0)) {
                continue; // an upgrade still running in another process
            }
            // "CA.db.update" minus seven characters gives "CA.db".
            const QString target = name.chopped(7);
            const auto record = records.constFind(name);
            bool completed = false;
            // Needs a record for the staged name, a plain ".db" target, and a matching size and
            // freshly computed digest.
            if (record != records.cend() && isPlainName(target) && target.endsWith(QLatin1String(".db")) &&
                QFileInfo(path).size() == record->size && DbVersionFiles::sha256Now(path) == record->sha256) {
                DbVersionRecord installed = *record;
                const QString replaced = installed.replaces;
                installed.replaces.clear();
                // The staged file replaces the target. Its record then loses "replaces" and takes
                // the installed file's size and time.
                AtomicFile::replace(path, dir.filePath(target));
                // The replaced name is removed only when it is plain, differs from the target and
                // is not the same file on disk.
                if (!replaced.isEmpty() && isPlainName(replaced) && replaced != target &&
                    !isSameFile(dir.filePath(replaced), dir.filePath(target))) {
                    QFile::remove(dir.filePath(replaced));
                    records.remove(replaced);
                }
                installed.size = QFileInfo(dir.filePath(target)).size();
                installed.modified = DbVersionFiles::modifiedOf(dir.filePath(target));
                records.insert(target, installed);
                completed = true;
                qDebug().noquote() << QStringLiteral("Completed the interrupted upgrade of %1").arg(target);
            }
            // A staged file without a matching record or bytes is deleted.
            if (!completed) {
                QFile::remove(path);
                qDebug().noquote() << QStringLiteral("Removed the unverified leftover %1").arg(name);
            }
            // The staged name's record goes in either case.
            records.remove(name);
        }
        // Written once after the loop. An exception skips the write and is only logged.
        DbVersionFiles::writeAll(folder, records);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Could not complete an interrupted upgrade in %1: %2")
                                  .arg(QDir::toNativeSeparators(folder), errorText(error));
    }
}

} // namespace ballotra
