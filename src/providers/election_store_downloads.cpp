// The download engine: whole elections and single files, resumed with range requests into
// "<file>.tmp", verified against the published digest, moved into place when complete, and
// cancelled by closing the transfer's client.

#include "models/catalog_error.h"
#include "models/plain_name.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"
#include "providers/worker_await.h"

#include "core/net/file_transfer.h"

#include "core/platform/atomic_file.h"

#include <QDateTime>
#include <QLockFile>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ballotra {

namespace {

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

// Keeps a progress value within 0 to 1; e.g. 1.2 gives 1.0 and -0.1 gives 0.0.
double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// Publishes at most every 100 ms unless the fraction moved by a hundredth or reached 1.
class ProgressThrottle {
public:
    // The callback receives only clamped values.
    explicit ProgressThrottle(std::function<void(double)> report) : report_(std::move(report)) {}
    // After a report of 0.30, a call 50 ms later with 0.305 is dropped. One with 0.311 passes
    // because it moved by more than 0.01. A fraction of 1.0 always passes, so completion is never
    // swallowed.
    void operator()(double fraction) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - lastTime_ < 100 && std::abs(fraction - lastFraction_) < 0.01 && fraction < 1.0) {
            return;
        }
        lastTime_ = now;
        lastFraction_ = fraction;
        report_(clamp01(fraction));
    }

private:
    std::function<void(double)> report_;
    qint64 lastTime_ = 0;
    // Starts at -1 so the first call always reports, even for a fraction of 0.
    double lastFraction_ = -1.0;
};

// The map is copied, changed and set back rather than changed in place, so every change goes
// through set.
template <typename Map>
void insertCopy(reactive::Observable<Map> &observable, const typename Map::key_type &key,
                const typename Map::mapped_type &value) {
    Map copy = observable.peek();
    copy.insert(key, value);
    observable.set(std::move(copy));
}

} // namespace

// Keys read "<election>/<url>". cancelElectionDownload finds all of an election's transfers by the
// "<election>/" prefix.
QString ElectionStore::downloadKey(const QString &election, const QString &url) {
    return election + QLatin1Char('/') + url;
}

// A transfer counts as cancelled in three cases: its client was closed (by a cancel or by the
// store going away), its whole election is marked, or this one file is marked.
bool ElectionStore::isCancelled(const QString &election, const QString &key, const net::HttpClient &client) const {
    return client.isClosed() || cancelledDownloads_.contains(election) || cancelledDownloads_.contains(key);
}

// A missing source does nothing. A failed replace becomes a CatalogError, like the other download
// failures.
void ElectionStore::safeMoveFile(const QString &source, const QString &target) {
    if (!QFileInfo::exists(source)) {
        return;
    }
    try {
        AtomicFile::replace(source, target);
    } catch (const FileWriteError &error) {
        throw CatalogError(error.message());
    }
}

namespace {

// The file beside a partial download that holds the validator (ETag or Last-Modified) of
// the answer its bytes came from.
QString validatorPathOf(const QString &temporary) { return temporary + QStringLiteral(".validator"); }

// Empty when the file is missing, unreadable or over 1024 bytes. An empty validator makes the
// partial file start over.
QByteArray readValidator(const QString &temporary) {
    QFile file(validatorPathOf(temporary));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024) {
        return {};
    }
    const QByteArray value = file.readAll().trimmed();
    // A header value only: no line breaks may reach the request.
    return value.contains('\n') || value.contains('\r') ? QByteArray() : value;
}

// Both go together, so a validator never outlives the bytes it names.
void dropPartial(const QString &temporary) {
    QFile::remove(temporary);
    QFile::remove(validatorPathOf(temporary));
}

// The validator of a full answer: the ETag when it is a strong one, else Last-Modified.
void writeValidator(const QString &temporary, const QByteArray &validator) {
    const QString path = validatorPathOf(temporary);
    // An answer without a validator removes the old one, so an earlier answer's validator never
    // stays paired with these bytes.
    if (validator.isEmpty()) {
        QFile::remove(path);
        return;
    }
    try {
        AtomicFile::write(path, validator);
    } catch (const FileWriteError &error) {
        // Without it the next attempt starts over, which is safe.
        QFile::remove(path);
        qDebug().noquote() << error.message();
    }
}

// Statuses not listed here show as a bare number.
QString statusText(int status) {
    switch (status) {
    case 401: return QStringLiteral("401 (authentication required)");
    case 403: return QStringLiteral("403 (forbidden)");
    case 404: return QStringLiteral("404 (not found)");
    case 410: return QStringLiteral("410 (gone)");
    case 416: return QStringLiteral("416 (range not satisfiable)");
    case 429: return QStringLiteral("429 (too many requests)");
    case 500: return QStringLiteral("500 (server error)");
    case 502: return QStringLiteral("502 (bad gateway)");
    case 503: return QStringLiteral("503 (service unavailable)");
    default: return QString::number(status);
    }
}

} // namespace

// Brings one file to target through target.tmp and refuses a second transfer of the same target in
// this process. It locks the partial file across processes, then loops: it keeps a matching
// installed file, otherwise resumes the partial file or starts over at most once. It then checks
// size and digest and moves the file into place. A cancelled transfer ends without an error; other
// failures are rethrown after the lock and registrations are released.
QCoro::Task<> ElectionStore::downloadFileWithRange(std::shared_ptr<net::HttpClient> client, QString url,
                                                   QString election, std::function<void(double)> progress,
                                                   QString target, std::optional<QString> sha256,
                                                   std::optional<qint64> size) {
    // A duplicate returns at once without an error, and its progress callback is never called.
    if (activeDownloadPaths_.peek().contains(target)) {
        qDebug().noquote() << QStringLiteral("Download already active for %1, skipping duplicate task.").arg(target);
        co_return;
    }
    const QPointer<ElectionStore> self(this);
    const QString key = downloadKey(election, url);
    const QString fileName = QFileInfo(target).fileName();
    const QString temporary = target + QStringLiteral(".tmp");
    // This also creates the election folder when it does not exist yet.
    if (!QDir().mkpath(QFileInfo(temporary).absolutePath())) {
        throw CatalogError(QStringLiteral("cannot create the folder of ") + fileName);
    }
    // One process at a time per file: a second one (another window, the command line) would
    // write into the same partial file.
    auto lock = std::make_shared<QLockFile>(temporary + QStringLiteral(".lock"));
    lock->setStaleLockTime(0); // only a lock whose process is gone is stale
    // With zero wait, a lock held elsewhere fails at once instead of blocking.
    if (!lock->tryLock(0)) {
        throw CatalogError(QStringLiteral("%1 is being downloaded by another Ballotra process; try again when it has finished")
                               .arg(fileName));
    }
    {
        // Registered only after the lock is held, so a refused lock leaves no entry behind.
        QSet<QString> paths = activeDownloadPaths_.peek();
        paths.insert(target);
        activeDownloadPaths_.set(paths);
    }
    // activeClients_ holds weak references, so the store never keeps a client alive. The entry
    // lets the cancel calls find and close this client.
    activeClients_.insert(key, client);
    const QUrl address(url);
    // Captured at the start, so the record names the manifest the transfer began under even if a
    // newer one is adopted meanwhile.
    const std::optional<qint64> manifestVersion = remoteManifestVersion_;
    // Holds a failure until the cleanup after the loop has run.
    std::exception_ptr failure;
    try {
        const QString folder = QFileInfo(target).absolutePath();
        bool startedOver = false;
        while (true) { // `continue` starts the file over once; `break` ends the transfer
            if (isCancelled(election, key, *client)) {
                break;
            }
            // An existing target is kept as up to date, refused, or replaced by this download.
            if (QFileInfo::exists(target)) {
                const QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
                const auto record = records.constFind(fileName);
                // When the recorded size and modification time still match, the recorded digest
                // stands for the file and hashing is skipped.
                const bool recordCurrent = record != records.cend() && record->size == QFileInfo(target).size() &&
                                           record->modified == DbVersionFiles::modifiedOf(target);
                // An installed file that matches the published digest is kept; a partial file
                // left beside it is a leftover.
                if (sha256) {
                    QString digest;
                    if (recordCurrent) {
                        digest = record->sha256;
                    } else {
                        QCoro::Task<QString> hashing = DbVersionFiles::sha256Of(target);
                        digest = co_await hashing;
                    }
                    if (!self) {
                        co_return;
                    }
                    // The published digest is lowered, so upper-case hex in the manifest still
                    // matches.
                    if (digest == sha256->toLower()) {
                        dropPartial(temporary);
                        progress(1.0);
                        break;
                    }
                } else if (!QFileInfo::exists(temporary) && size && QFileInfo(target).size() == *size) {
                    progress(1.0);
                    break;
                }
                // A file this catalog entry did not bring (a sample, a file of the user's) is
                // never replaced by a download.
                if (record == records.cend() || record->source != url) {
                    // Only a file recorded from this very url gets past this check and is then
                    // downloaded again over itself.
                    throw CatalogError(QStringLiteral("a local %1 that did not come from this catalog entry is kept; "
                                                      "delete it to download the catalog's file")
                                           .arg(fileName));
                }
            }
            // A partial file is continued only when the answer it came from can be named
            // (If-Range); otherwise, or when it is longer than the file, it starts over.
            qint64 offset = QFileInfo::exists(temporary) ? QFileInfo(temporary).size() : 0;
            const QByteArray validator = offset > 0 ? readValidator(temporary) : QByteArray();
            net::TransferLimits limits;
            limits.expectedSize = size;
            // A 500-byte partial with no validator file is deleted and the request asks from byte
            // 0. With a validator and below the limit, the request asks from byte 500.
            if (offset > 0 && (validator.isEmpty() || offset >= limits.limit())) {
                qDebug().noquote() << QStringLiteral("%1: the partial file cannot be continued (%2); starting over")
                                          .arg(fileName, validator.isEmpty() ? QStringLiteral("no validator")
                                                                             : QStringLiteral("longer than the file"));
                dropPartial(temporary);
                offset = 0;
            }
            limits.validator = validator;
            // A resumed file shows its share at once, capped at 0.99 so only the final step
            // reports 1.0; 750 of 1000 bytes shows 0.75.
            if (offset > 0 && size && *size > 0) {
                progress(std::clamp(double(offset) / double(*size), 0.0, 0.99));
            }
            // The body goes to the file on a worker; the UI thread only follows its progress.
            const net::FileTransfer transfer = client->fileTransfer(address, offset, temporary, limits);
            const std::shared_ptr<net::TransferControl> control = transfer.control();
            ProgressThrottle throttled(progress);
            // The worker only updates the atomic counters in control. This timer reads them every
            // 100 ms on this thread and feeds the throttle. It skips while the total is below 1
            // and caps at 0.999 so only the final step reports 1.0.
            QTimer ticker;
            ticker.setInterval(100);
            QObject::connect(&ticker, &QTimer::timeout, [&throttled, control] {
                const qint64 whole = control->total.load();
                if (whole >= 1) {
                    throttled(std::min(double(control->received.load()) / double(whole), 0.999));
                }
            });
            ticker.start();
            // The transfer is copied into the job and runs on transferPool_, so the await below
            // does not block this thread.
            QCoro::Task<net::FileTransferResult> running =
                worker::runOnPool(transferPool_, [transfer] { return transfer.run(); });
            net::FileTransferResult result;
            QString restartReason;
            // A RangeError is not fatal: it becomes a restart reason handled below. Any other
            // error leaves the loop.
            try {
                result = co_await running;
            } catch (const net::RangeError &error) {
                restartReason = errorText(error);
            } catch (const std::exception &) {
                // A 200 whose body was cut keeps its validator for the next attempt.
                if (control->fullAnswerStarted.load()) {
                    writeValidator(temporary, control->validator);
                }
                throw;
            }
            // Stopped before the checks below; the timer and the throttle belong to this pass
            // only.
            ticker.stop();
            if (!self || isCancelled(election, key, *client)) {
                break;
            }
            const net::HttpResponse &response = result.response;
            // A 416 answer to a range request means the partial file already reaches past the end
            // of the server's file.
            if (restartReason.isEmpty() && response.status == 416 && offset > 0) {
                restartReason = QStringLiteral("the partial file was longer than the server's file");
            }
            if (!restartReason.isEmpty()) {
                // At most one restart per call: a second restart reason fails the download.
                if (startedOver) {
                    throw CatalogError(restartReason);
                }
                qDebug().noquote() << QStringLiteral("%1: %2; starting over").arg(fileName, restartReason);
                notices_.append(QStringLiteral("%1: %2; started over").arg(fileName, restartReason));
                dropPartial(temporary);
                startedOver = true;
                // Re-enters the loop, which checks cancellation and the target again and now
                // requests from byte 0.
                continue;
            }
            if (response.status != 200 && response.status != 206) {
                throw CatalogError(QStringLiteral("the server answered %1").arg(statusText(response.status)));
            }
            // A 200 carries the whole file from byte 0, so its validator replaces any stored one.
            // A 206 continues bytes whose validator is already on disk.
            if (response.status == 200) {
                writeValidator(temporary, net::validatorOf(response));
            }
            // Whatever the server announced, the file must have the published size.
            const qint64 have = QFileInfo(temporary).size();
            const qint64 total = control->total.load();
            // The published size wins over the server's: with 1000 published and 998 received this
            // throws, and the partial file is not dropped here.
            if (size && have != *size) {
                throw CatalogError(QStringLiteral("the server sent %1 of the %2 bytes the catalog publishes").arg(have).arg(*size));
            }
            // Without a published size, the announced total is used. A negative total means none
            // was announced, and then any length passes.
            if (!size && total >= 0 && have != total) {
                throw CatalogError(QStringLiteral("the server sent %1 of the %2 bytes it announced").arg(have).arg(total));
            }
            QCoro::Task<DbVersionRecord> hashing = DbVersionFiles::hash(temporary);
            DbVersionRecord verified = co_await hashing;
            if (!self) {
                co_return;
            }
            // A mismatch drops the bytes and the validator alike, so the next attempt starts from
            // byte 0.
            if (sha256 && verified.sha256 != sha256->toLower()) {
                dropPartial(temporary);
                throw CatalogError(QStringLiteral("downloaded file does not match the manifest (sha256 %1, expected %2)")
                                       .arg(verified.sha256, *sha256));
            }
            // The last cancellation check before the installed file is replaced.
            if (isCancelled(election, key, *client)) {
                break;
            }
            databases_.releaseDb(election, fileName);
            safeMoveFile(temporary, target);
            // Once the partial file has been moved into place, its validator describes nothing.
            QFile::remove(validatorPathOf(temporary));
            // The digest just taken spares the next update check a second reading; where the
            // file came from guards it against a later download of another entry.
            QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
            // Size and time are taken after the move, matching what the recordCurrent check
            // compares on a later call.
            verified.size = QFileInfo(target).size();
            verified.modified = DbVersionFiles::modifiedOf(target);
            verified.source = url;
            verified.manifestVersion = manifestVersion;
            records.insert(fileName, verified);
            DbVersionFiles::writeAll(folder, records);
            progress(1.0);
            break;
        }
    } catch (const std::exception &error) {
        // After a cancel, whatever the transfer threw is only logged; any other failure is kept to
        // rethrow.
        if (self && isCancelled(election, key, *client)) {
            qDebug().noquote() << QStringLiteral("Download cancelled for %1.").arg(key);
        } else {
            failure = std::current_exception();
        }
    }
    lock->unlock();
    if (self) {
        // The entry is removed only if it still holds this call's client.
        if (activeClients_.value(key).lock() == client) {
            activeClients_.remove(key);
        }
        QSet<QString> paths = activeDownloadPaths_.peek();
        paths.remove(target);
        activeDownloadPaths_.set(paths);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Downloads each listed file of an election in order and tracks one overall fraction plus one
// fraction per file. Failures of single files are collected rather than stopping the loop. At the
// end, a folder this call created that holds no data is removed, and the failures are recorded
// under the election's name. Nothing is rethrown.
QCoro::Task<> ElectionStore::downloadElection(RemoteElectionItem item) {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    const QString name = item.name;
    // A snapshot of the cancel count. cancelElectionDownload bumps it and removes its
    // cancelledDownloads_ mark before this coroutine resumes, so a changed count is what still
    // shows the cancel. A missing entry reads as 0.
    const int generation = cancelGeneration_.value(name);
    {
        QSet<QString> downloading = downloadingElections_.peek();
        downloading.insert(name);
        downloadingElections_.set(downloading);
        insertCopy(electionDownloadProgress_, name, 0.0);
        QMap<QString, QString> errors = downloadErrors_.peek();
        errors.remove(name);
        downloadErrors_.set(errors);
    }
    // Progress counts bytes when every size is published, else files.
    qint64 totalBytes = 0;
    // With sizes 100 and 300, progress counts bytes out of 400. One missing or zero size switches
    // to counting files. An empty list also counts files, and the loop never runs.
    bool bytesKnown = !item.dbs.isEmpty();
    for (const RemoteDbItem &db : item.dbs) {
        if (db.size && *db.size > 0) {
            totalBytes += *db.size;
        } else {
            bytesKnown = false;
        }
    }
    QStringList failures; // "<file>: <reason>", one per file that failed
    const std::optional<QString> folder = databases_.electionPath(name);
    // Noted before writeElectionMeta can create the folder, so the cleanup below knows whether
    // this call made it.
    const bool folderExisted = folder && QFileInfo(*folder).isDir();
    if (!folder) {
        failures.append(QStringLiteral("not a plain folder name: ") + name);
    } else if (const QString metaError = writeElectionMeta(item); !metaError.isEmpty()) {
        failures.append(QStringLiteral("meta.json: ") + metaError);
    } else {
        const qsizetype count = item.dbs.size();
        qint64 bytesBefore = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (!self || cancelledDownloads_.contains(name) || cancelGeneration_.value(name) != generation) {
                break;
            }
            const RemoteDbItem &db = item.dbs.at(i);
            const QString fileName = db.localFileName();
            // 0 when the size is unpublished. It only counts when bytesKnown holds, which needs
            // every size.
            const qint64 fileBytes = db.size.value_or(0);
            if (!isPlainName(fileName)) {
                qDebug().noquote() << QStringLiteral("Skipping database with an unsafe file name in %1: %2").arg(name, db.url);
                failures.append(QStringLiteral("%1: skipped, the name is not a plain file name").arg(db.url));
                // A skipped file still moves the overall progress on.
                bytesBefore += fileBytes;
                continue;
            }
            const QString key = downloadKey(name, db.url);
            const QString target = QDir(*folder).filePath(fileName);
            // Applies only when the target is missing. An existing target goes through
            // downloadFileWithRange, which keeps it or refuses it.
            if (!QFileInfo::exists(target) && isDbFileDownloaded(name, db.url)) {
                bytesBefore += fileBytes;
                continue; // the state is present under another file name
            }
            // One client per file, so cancelling one file leaves the next file's transfer alone.
            const std::shared_ptr<net::HttpClient> client = makeClient();
            // With bytes known, 400 in total, 100 done before and this 300-byte file at 0.5, the
            // result is (100 + 150) / 400 = 0.625. Counting files instead, file 1 of 2 at 0.5
            // gives 0.75.
            const auto report = [this, self, name, key, i, count, bytesKnown, totalBytes, bytesBefore,
                                 fileBytes](double fraction) {
                if (!self) {
                    return;
                }
                const double whole = bytesKnown ? (double(bytesBefore) + clamp01(fraction) * double(fileBytes)) / double(totalBytes)
                                                : (double(i) + clamp01(fraction)) / double(count);
                insertCopy(electionDownloadProgress_, name, clamp01(whole));
                insertCopy(dbDownloadProgress_, key, clamp01(fraction));
            };
            try {
                QCoro::Task<> transfer = downloadFileWithRange(client, db.url, name, report, target, db.sha256, db.size);
                co_await transfer;
            } catch (const std::exception &error) {
                // One file that fails does not stop the others; each says why.
                qDebug().noquote() << QStringLiteral("Error downloading %1/%2: %3").arg(name, fileName, errorText(error));
                // The message goes both into the election's list and into the file's own entry
                // under its key.
                failures.append(fileName + QStringLiteral(": ") + errorText(error));
                if (self) {
                    insertCopy(downloadErrors_, key, errorText(error));
                }
            }
            // Closed after each file whatever the outcome; the next file gets its own client.
            client->close();
            if (!self) {
                co_return;
            }
            bytesBefore += fileBytes;
            QMap<QString, double> progress = dbDownloadProgress_.peek();
            progress.remove(key);
            dbDownloadProgress_.set(progress);
            // Reloaded after each file, so finished files appear before the whole election is
            // done.
            loadLocalDatabases();
        }
    }
    if (!self) {
        co_return;
    }
    // An election that holds no database after a failed download is not left behind as an
    // empty entry (a partial file stays for the next attempt, and keeps the folder).
    if (folder && !folderExisted && QFileInfo(*folder).isDir() && !failures.isEmpty()) {
        QDir dir(*folder);
        const bool holdsData = !dir.entryList({QStringLiteral("*.db"), QStringLiteral("*.tmp")}, QDir::Files).isEmpty();
        if (!holdsData) {
            databases_.releaseElection(name);
            dir.removeRecursively();
        }
    }
    if (!failures.isEmpty()) {
        // One line per failed file, stored under the bare election name beside the per-file
        // entries keyed "<election>/<url>".
        insertCopy(downloadErrors_, name, failures.join(QLatin1Char('\n')));
    }
    // All the end-of-download changes are set together. The counter bump tells watchers to look at
    // the partial files again.
    reactive::batch([&] {
        QSet<QString> downloading = downloadingElections_.peek();
        downloading.remove(name);
        downloadingElections_.set(downloading);
        QMap<QString, double> fractions = electionDownloadProgress_.peek();
        fractions.remove(name);
        electionDownloadProgress_.set(fractions);
        QMap<QString, double> progress = dbDownloadProgress_.peek();
        for (const RemoteDbItem &db : item.dbs) {
            progress.remove(downloadKey(name, db.url));
        }
        dbDownloadProgress_.set(progress);
        partialFilesChanged_.set(partialFilesChanged_.peek() + 1);
    });
    loadLocalDatabases();
}

// Downloads one file of an election. It clears the file's earlier error and writes the description
// when the election is in the remote list. Any failure is recorded under the file's key instead of
// being rethrown.
QCoro::Task<> ElectionStore::downloadSingleDb(QString election, RemoteDbItem db) {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    const QString key = downloadKey(election, db.url);
    insertCopy(dbDownloadProgress_, key, 0.0);
    {
        QMap<QString, QString> errors = downloadErrors_.peek();
        errors.remove(key);
        downloadErrors_.set(errors);
    }
    const std::optional<QString> folder = databases_.electionPath(election);
    const bool folderExisted = folder && QFileInfo(*folder).isDir();
    const std::shared_ptr<net::HttpClient> client = makeClient();
    // nullopt for a name that is not a plain file name; that then fails inside the try, so the
    // error is recorded.
    const std::optional<QString> target = databases_.databasePath(election, db.localFileName());
    try {
        if (!target) {
            throw CatalogError(QStringLiteral("not a plain file name: ") + db.localFileName());
        }
        const QList<RemoteElectionItem> &remote = remoteElections_.peek();
        const auto described = std::find_if(remote.cbegin(), remote.cend(),
                                            [&](const RemoteElectionItem &item) { return item.name == election; });
        if (described != remote.cend()) {
            if (const QString metaError = writeElectionMeta(*described); !metaError.isEmpty()) {
                throw CatalogError(QStringLiteral("meta.json: ") + metaError);
            }
        }
        // Skipped when the target is missing but the file already counts as downloaded.
        if (QFileInfo::exists(*target) || !isDbFileDownloaded(election, db.url)) {
            const auto report = [this, self, key](double fraction) {
                if (self) {
                    insertCopy(dbDownloadProgress_, key, clamp01(fraction));
                }
            };
            QCoro::Task<> transfer = downloadFileWithRange(client, db.url, election, report, *target, db.sha256, db.size);
            co_await transfer;
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error downloading single DB %1: %2").arg(key, errorText(error));
        if (self) {
            insertCopy(downloadErrors_, key, errorText(error));
        }
    }
    client->close();
    if (!self) {
        co_return;
    }
    // The error entry for this key was cleared at the start, so an entry now means this call
    // failed. Only then is a folder this call created, holding no .db or .tmp, removed.
    if (folder && !folderExisted && QFileInfo(*folder).isDir() && downloadErrors_.peek().contains(key)) {
        QDir dir(*folder);
        if (dir.entryList({QStringLiteral("*.db"), QStringLiteral("*.tmp")}, QDir::Files).isEmpty()) {
            databases_.releaseElection(election);
            dir.removeRecursively();
        }
    }
    QMap<QString, double> progress = dbDownloadProgress_.peek();
    progress.remove(key);
    dbDownloadProgress_.set(progress);
    partialFilesChanged_.set(partialFilesChanged_.peek() + 1);
    loadLocalDatabases();
}

// Restarts whole-election downloads for listed elections that are not already downloading, have a
// folder and hold a .tmp file. downloadFileWithRange then checks the finished files again and
// continues the partial ones.
QCoro::Task<> ElectionStore::checkAndResumeInterruptedDownloads() {
    const QList<RemoteElectionItem> remote = remoteElections_.peek();
    for (const RemoteElectionItem &item : remote) {
        if (downloadingElections_.peek().contains(item.name)) {
            continue;
        }
        const std::optional<QString> folder = databases_.electionPath(item.name);
        if (!folder || !QFileInfo(*folder).isDir()) {
            continue;
        }
        const QStringList partial = QDir(*folder).entryList({QStringLiteral("*.tmp")}, QDir::Files);
        if (!partial.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Found interrupted download for %1, auto-resuming...").arg(item.name);
            downloadElection(item); // runs on by itself
        }
    }
    co_return;
}

// Marks the election, bumps its cancel count, closes its clients and clears its progress. The mark
// is removed again before returning, while the waiting transfers resume later. They still stop
// through their closed clients and, for downloadElection, through the changed count.
QCoro::Task<> ElectionStore::cancelElectionDownload(QString name) {
    cancelledDownloads_.insert(name);
    cancelGeneration_[name] += 1;
    const QString prefix = name + QLatin1Char('/');
    for (auto it = activeClients_.cbegin(); it != activeClients_.cend(); ++it) {
        if (it.key().startsWith(prefix)) {
            // Entries whose client is already gone are skipped.
            if (const std::shared_ptr<net::HttpClient> client = it->lock()) {
                client->close();
            }
        }
    }
    reactive::batch([&] {
        QSet<QString> downloading = downloadingElections_.peek();
        downloading.remove(name);
        downloadingElections_.set(downloading);
        QMap<QString, double> fractions = electionDownloadProgress_.peek();
        fractions.remove(name);
        electionDownloadProgress_.set(fractions);
        QMap<QString, double> progress = dbDownloadProgress_.peek();
        for (auto it = progress.begin(); it != progress.end();) {
            it = it.key().startsWith(prefix) ? progress.erase(it) : std::next(it);
        }
        dbDownloadProgress_.set(progress);
    });
    // The partial files stay: the next download continues them (discardPartialDownloads
    // removes them). A folder that holds nothing but the description goes.
    try {
        // The folder is removed only when it holds no .db and no .tmp file. A failure here is
        // logged, not thrown.
        const std::optional<QString> folder = databases_.electionPath(name);
        if (folder && QFileInfo(*folder).isDir()) {
            QDir dir(*folder);
            if (dir.entryList({QStringLiteral("*.db"), QStringLiteral("*.tmp")}, QDir::Files).isEmpty() && !dir.removeRecursively()) {
                throw CatalogError(QStringLiteral("cannot delete ") + *folder);
            }
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error tidying up after a cancel: ") + errorText(error);
    }
    cancelledDownloads_.remove(name);
    // Tells watchers the partial files may have changed.
    partialFilesChanged_.set(partialFilesChanged_.peek() + 1);
    loadLocalDatabases();
    co_return;
}

// Closes the file's client and clears its progress. The running transfer stops through the closed
// client, because the mark is removed before it resumes. The error entry and the folder are left
// as they are.
QCoro::Task<> ElectionStore::cancelSingleDbDownload(QString election, RemoteDbItem db) {
    const QString key = downloadKey(election, db.url);
    cancelledDownloads_.insert(key);
    if (const std::shared_ptr<net::HttpClient> client = activeClients_.value(key).lock()) {
        client->close();
    }
    QMap<QString, double> progress = dbDownloadProgress_.peek();
    progress.remove(key);
    dbDownloadProgress_.set(progress);
    cancelledDownloads_.remove(key);
    partialFilesChanged_.set(partialFilesChanged_.peek() + 1);
    co_return;
}

// True only for an existing election folder that holds at least one .tmp file.
bool ElectionStore::hasPartialDownloads(const QString &election) const {
    const std::optional<QString> folder = databases_.electionPath(election);
    return folder && QFileInfo(*folder).isDir() && !QDir(*folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty();
}

// Does nothing while the election is downloading. Each partial file is dropped only when its lock
// can be taken, so one locked by another process stays. If neither .db nor .tmp files remain, the
// folder is removed. The election's error is cleared either way.
void ElectionStore::discardPartialDownloads(const QString &election) {
    const std::optional<QString> folder = databases_.electionPath(election);
    if (!folder || !QFileInfo(*folder).isDir() || downloadingElections_.peek().contains(election)) {
        return;
    }
    QDir dir(*folder);
    for (const QString &partial : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files)) {
        const QString path = dir.filePath(partial);
        QLockFile lock(path + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) {
            continue; // another process is still writing it
        }
        dropPartial(path);
    }
    if (!holdsAnyDatabase(*folder) && dir.entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty()) {
        databases_.releaseElection(election);
        dir.removeRecursively();
    }
    {
        QMap<QString, QString> errors = downloadErrors_.peek();
        errors.remove(election);
        downloadErrors_.set(errors);
    }
    partialFilesChanged_.set(partialFilesChanged_.peek() + 1);
    loadLocalDatabases();
}

// Looks only at .db files directly in the folder, not in subfolders.
bool ElectionStore::holdsAnyDatabase(const QString &folder) {
    return !QDir(folder).entryList({QStringLiteral("*.db")}, QDir::Files).isEmpty();
}

} // namespace ballotra
