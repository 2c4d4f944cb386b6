// The download engine: whole elections and single files, resumed with range requests into
// "<file>.tmp", verified against the published digest, moved into place when complete, and
// cancelled by closing the transfer's client.

#include "models/catalog_error.h"
#include "models/plain_name.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"
#include "providers/worker_await.h"

#include "core/net/file_transfer.h"

#include <QDateTime>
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

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// Publishes at most every 100 ms unless the fraction moved by a hundredth or reached 1.
class ProgressThrottle {
public:
    explicit ProgressThrottle(std::function<void(double)> report) : report_(std::move(report)) {}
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
    double lastFraction_ = -1.0;
};

template <typename Map>
void insertCopy(reactive::Observable<Map> &observable, const typename Map::key_type &key,
                const typename Map::mapped_type &value) {
    Map copy = observable.peek();
    copy.insert(key, value);
    observable.set(std::move(copy));
}

} // namespace

QString ElectionStore::downloadKey(const QString &election, const QString &url) {
    return election + QLatin1Char('/') + url;
}

bool ElectionStore::isCancelled(const QString &election, const QString &key, const net::HttpClient &client) const {
    return client.isClosed() || cancelledDownloads_.contains(election) || cancelledDownloads_.contains(key);
}

void ElectionStore::safeMoveFile(const QString &source, const QString &target) {
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFileInfo::exists(source)) {
        return;
    }
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        throw CatalogError(QStringLiteral("cannot replace ") + target);
    }
    QFile file(source);
    if (file.rename(target)) {
        return;
    }
    qDebug().noquote() << QStringLiteral("Rename failed (%1), falling back to copy & delete...").arg(file.errorString());
    if (!QFile::copy(source, target)) {
        throw CatalogError(QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + target);
    }
    if (QFileInfo::exists(source)) {
        QFile::remove(source);
    }
}

QCoro::Task<> ElectionStore::downloadFileWithRange(std::shared_ptr<net::HttpClient> client, QString url,
                                                   QString election, std::function<void(double)> progress,
                                                   QString target, std::optional<QString> sha256) {
    if (activeDownloadPaths_.peek().contains(target)) {
        qDebug().noquote() << QStringLiteral("Download already active for %1, skipping duplicate task.").arg(target);
        co_return;
    }
    const QPointer<ElectionStore> self(this);
    const QString key = downloadKey(election, url);
    {
        QSet<QString> paths = activeDownloadPaths_.peek();
        paths.insert(target);
        activeDownloadPaths_.set(paths);
    }
    activeClients_.insert(key, client);
    const QString temporary = target + QStringLiteral(".tmp");
    const QUrl address(url);
    std::exception_ptr failure;
    try {
        while (true) { // one pass; `break` ends the transfer
            if (isCancelled(election, key, *client)) {
                break;
            }
            if (!QDir().mkpath(QFileInfo(temporary).absolutePath())) {
                throw CatalogError(QStringLiteral("cannot create the folder of ") + temporary);
            }
            // A complete file whose size the server confirms is kept.
            if (QFileInfo::exists(target) && !QFileInfo::exists(temporary)) {
                try {
                    QCoro::Task<net::HttpResponse> heading = client->head(address);
                    const net::HttpResponse head = co_await heading;
                    if (head.status == 200 && head.contentLength > 0 && QFileInfo(target).size() == head.contentLength) {
                        progress(1.0);
                        break;
                    }
                } catch (const std::exception &error) {
                    qDebug().noquote() << QStringLiteral("HEAD check error for %1: %2").arg(url, errorText(error));
                }
            }
            if (!self || isCancelled(election, key, *client)) {
                break;
            }
            const qint64 offset = QFileInfo::exists(temporary) ? QFileInfo(temporary).size() : 0;
            if (offset > 0) {
                try {
                    QCoro::Task<net::HttpResponse> heading = client->head(address);
                    const net::HttpResponse head = co_await heading;
                    if (head.status == 200 && head.contentLength > 0) {
                        progress(std::clamp(double(offset) / double(head.contentLength), 0.0, 0.99));
                    }
                } catch (const std::exception &) {
                    // Only the first progress value depends on it.
                }
            }
            // The body goes to the file on a worker; the UI thread only follows its progress.
            const net::FileTransfer transfer = client->fileTransfer(address, offset, temporary);
            const std::shared_ptr<net::TransferControl> control = transfer.control();
            ProgressThrottle throttled(progress);
            QTimer ticker;
            ticker.setInterval(100);
            QObject::connect(&ticker, &QTimer::timeout, [&throttled, control] {
                const qint64 whole = control->total.load();
                if (whole >= 1) {
                    throttled(std::min(double(control->received.load()) / double(whole), 0.999));
                }
            });
            ticker.start();
            QCoro::Task<net::FileTransferResult> running =
                worker::runOnPool(transferPool_, [transfer] { return transfer.run(); });
            const net::FileTransferResult result = co_await running;
            ticker.stop();
            const net::HttpResponse &response = result.response;
            if (!self || isCancelled(election, key, *client)) {
                QFile::remove(temporary);
                break;
            }
            if (response.status != 200 && response.status != 206) {
                break; // the temporary file stays as it was
            }
            const qint64 received = control->received.load();
            const qint64 total = control->total.load();
            const bool complete = response.status == 206 ? received >= total : (total < 1 || received >= total);
            if (!complete) {
                break; // the temporary file stays for the next attempt
            }
            std::optional<DbVersionRecord> verified;
            if (sha256) {
                QCoro::Task<DbVersionRecord> hashing = DbVersionFiles::hash(temporary);
                const DbVersionRecord record = co_await hashing;
                if (record.sha256 != sha256->toLower()) {
                    QFile::remove(temporary);
                    throw CatalogError(QStringLiteral("downloaded file does not match the manifest (sha256 %1, expected %2)")
                                           .arg(record.sha256, *sha256));
                }
                verified = record;
            }
            if (!self || isCancelled(election, key, *client)) {
                QFile::remove(temporary);
                break;
            }
            databases_.releaseDb(election, QFileInfo(target).fileName());
            safeMoveFile(temporary, target);
            if (verified) {
                // The digest just taken spares the next update check a second reading.
                const QString folder = QFileInfo(target).absolutePath();
                QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
                records.insert(QFileInfo(target).fileName(),
                               DbVersionRecord{verified->sha256, QFileInfo(target).size(), DbVersionFiles::modifiedOf(target)});
                try {
                    DbVersionFiles::writeAll(folder, records);
                } catch (const std::exception &error) {
                    qDebug().noquote() << errorText(error);
                }
            }
            progress(1.0);
            break;
        }
    } catch (const std::exception &error) {
        if (self && isCancelled(election, key, *client)) {
            qDebug().noquote() << QStringLiteral("Download cancelled for %1.").arg(key);
        } else {
            failure = std::current_exception();
        }
    }
    if (self) {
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

QCoro::Task<> ElectionStore::downloadElection(RemoteElectionItem item) {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    const QString name = item.name;
    const int generation = cancelGeneration_.value(name);
    {
        QSet<QString> downloading = downloadingElections_.peek();
        downloading.insert(name);
        downloadingElections_.set(downloading);
        insertCopy(electionDownloadProgress_, name, 0.0);
    }
    const std::optional<QString> folder = databases_.electionPath(name);
    if (folder) {
        writeElectionMeta(item);
        const qsizetype count = item.dbs.size();
        try {
            for (qsizetype i = 0; i < count; ++i) {
                if (!self || cancelledDownloads_.contains(name) || cancelGeneration_.value(name) != generation) {
                    break;
                }
                const RemoteDbItem &db = item.dbs.at(i);
                const QString fileName = db.localFileName();
                if (!isPlainName(fileName)) {
                    qDebug().noquote() << QStringLiteral("Skipping database with an unsafe file name in %1: %2").arg(name, db.url);
                    continue;
                }
                const QString key = downloadKey(name, db.url);
                const QString target = QDir(*folder).filePath(fileName);
                if (!QFileInfo::exists(target) && isDbFileDownloaded(name, db.url)) {
                    continue; // the state is present under another file name
                }
                // One client per file, so cancelling one file leaves the next file's transfer alone.
                const std::shared_ptr<net::HttpClient> client = makeClient();
                const auto report = [this, self, name, key, i, count](double fraction) {
                    if (!self) {
                        return;
                    }
                    insertCopy(electionDownloadProgress_, name, clamp01((double(i) + clamp01(fraction)) / double(count)));
                    insertCopy(dbDownloadProgress_, key, clamp01(fraction));
                };
                QCoro::Task<> transfer = downloadFileWithRange(client, db.url, name, report, target, db.sha256);
                co_await transfer;
                client->close();
                if (!self) {
                    co_return;
                }
                QMap<QString, double> progress = dbDownloadProgress_.peek();
                progress.remove(key);
                dbDownloadProgress_.set(progress);
                loadLocalDatabases();
            }
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("Error downloading election %1: %2").arg(name, errorText(error));
        }
    }
    if (!self) {
        co_return;
    }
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
    });
    loadLocalDatabases();
}

QCoro::Task<> ElectionStore::downloadSingleDb(QString election, RemoteDbItem db) {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    const QString key = downloadKey(election, db.url);
    insertCopy(dbDownloadProgress_, key, 0.0);
    const QList<RemoteElectionItem> &remote = remoteElections_.peek();
    const auto described = std::find_if(remote.cbegin(), remote.cend(),
                                        [&](const RemoteElectionItem &item) { return item.name == election; });
    if (described != remote.cend()) {
        writeElectionMeta(*described);
    }
    const std::shared_ptr<net::HttpClient> client = makeClient();
    const std::optional<QString> target = databases_.databasePath(election, db.localFileName());
    try {
        if (!target) {
            throw CatalogError(QStringLiteral("not a plain file name: ") + db.localFileName());
        }
        if (QFileInfo::exists(*target) || !isDbFileDownloaded(election, db.url)) {
            const auto report = [this, self, key](double fraction) {
                if (self) {
                    insertCopy(dbDownloadProgress_, key, clamp01(fraction));
                }
            };
            QCoro::Task<> transfer = downloadFileWithRange(client, db.url, election, report, *target, db.sha256);
            co_await transfer;
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error downloading single DB %1: %2").arg(key, errorText(error));
    }
    client->close();
    if (!self) {
        co_return;
    }
    QMap<QString, double> progress = dbDownloadProgress_.peek();
    progress.remove(key);
    dbDownloadProgress_.set(progress);
    loadLocalDatabases();
}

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

QCoro::Task<> ElectionStore::cancelElectionDownload(QString name) {
    cancelledDownloads_.insert(name);
    cancelGeneration_[name] += 1;
    const QString prefix = name + QLatin1Char('/');
    for (auto it = activeClients_.cbegin(); it != activeClients_.cend(); ++it) {
        if (it.key().startsWith(prefix)) {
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
    try {
        const std::optional<QString> folder = databases_.electionPath(name);
        if (folder && QFileInfo(*folder).isDir()) {
            QDir dir(*folder);
            for (const QString &partial : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files)) {
                dir.remove(partial);
            }
            if (dir.entryList({QStringLiteral("*.db")}, QDir::Files).isEmpty() && !dir.removeRecursively()) {
                throw CatalogError(QStringLiteral("cannot delete ") + *folder);
            }
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error deleting temp files on cancel: ") + errorText(error);
    }
    cancelledDownloads_.remove(name);
    loadLocalDatabases();
    co_return;
}

QCoro::Task<> ElectionStore::cancelSingleDbDownload(QString election, RemoteDbItem db) {
    const QString key = downloadKey(election, db.url);
    cancelledDownloads_.insert(key);
    if (const std::shared_ptr<net::HttpClient> client = activeClients_.value(key).lock()) {
        client->close();
    }
    QMap<QString, double> progress = dbDownloadProgress_.peek();
    progress.remove(key);
    dbDownloadProgress_.set(progress);
    const std::optional<QString> target = databases_.databasePath(election, db.localFileName());
    if (target) {
        const QString partial = *target + QStringLiteral(".tmp");
        if (QFileInfo::exists(partial) && !QFile::remove(partial)) {
            qDebug().noquote() << QStringLiteral("Error deleting single DB temp file on cancel: cannot delete ") + partial;
        }
    }
    cancelledDownloads_.remove(key);
    co_return;
}

} // namespace ballotra
