// Database versions: the periodic update check, the search for local files whose published
// digest differs, and the verified upgrade of one file.

#include "models/catalog_error.h"
#include "models/plain_name.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace ballotra {

namespace {

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

constexpr int kUpdateIntervalMs = 600 * 1000;

} // namespace

void ElectionStore::startUpdateChecks(std::vector<std::function<QCoro::Task<>()>> extraChecks) {
    if (updateTimer_ != nullptr) {
        return;
    }
    extraUpdateChecks_ = std::move(extraChecks);
    updateTimer_ = new QTimer(this);
    updateTimer_->setInterval(kUpdateIntervalMs);
    connect(updateTimer_, &QTimer::timeout, this, [this] { runChecks(); });
    updateTimer_->start();
    loadCachedManifest();
    runChecks(); // runs on by itself
}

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

QCoro::Task<> ElectionStore::checkForUpdates() {
    if (isCheckingForUpdates_) {
        co_return;
    }
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    isCheckingForUpdates_ = true;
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
    }
    if (self) {
        isCheckingForUpdates_ = false;
    }
}

QCoro::Task<> ElectionStore::findUpgradableDbs() {
    const QPointer<ElectionStore> self(this);
    QMap<QString, RemoteDbItem> upgradable;
    const QList<RemoteElectionItem> remote = remoteElections_.peek();
    for (const RemoteElectionItem &election : remote) {
        const std::optional<QString> folder = databases_.electionPath(election.name);
        if (!folder || !QFileInfo(*folder).isDir()) {
            continue;
        }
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
            if (record == records.cend() || record->size != info.size() ||
                record->modified != DbVersionFiles::modifiedOf(path)) {
                QCoro::Task<DbVersionRecord> hashing = DbVersionFiles::hash(path);
                const DbVersionRecord fresh = co_await hashing;
                if (!self) {
                    co_return;
                }
                records.insert(*file, fresh);
                DbVersionFiles::writeAll(*folder, records);
                record = records.constFind(*file);
            }
            if (record->sha256 != db.sha256->toLower()) {
                upgradable.insert(dbKey(election.name, *file), db);
            }
        }
    }
    upgradableDbs_.set(upgradable);
}

QCoro::Task<bool> ElectionStore::upgradeDb(QString election, ElectionSubItem item) {
    if (!item.dbName) {
        co_return false;
    }
    const QString oldName = *item.dbName;
    const QString key = dbKey(election, oldName);
    const auto found = upgradableDbs_.peek().constFind(key);
    if (found == upgradableDbs_.peek().cend() || upgradeProgress_.peek().contains(key)) {
        co_return false;
    }
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    const RemoteDbItem remote = *found;
    const QString newName = remote.localFileName();
    const std::optional<QString> oldPath = databases_.databasePath(election, oldName);
    const std::optional<QString> newPath = databases_.databasePath(election, newName);
    if (!oldPath || !newPath) {
        co_return false;
    }
    const QString staging = *newPath + QStringLiteral(".update");
    {
        QMap<QString, double> progress = upgradeProgress_.peek();
        progress.insert(key, 0.0);
        upgradeProgress_.set(progress);
    }
    const std::shared_ptr<net::HttpClient> client = makeClient();
    std::exception_ptr failure;
    bool upgraded = false;
    try {
        if (QFileInfo::exists(staging) && !QFile::remove(staging)) {
            throw CatalogError(QStringLiteral("cannot delete ") + staging);
        }
        std::unique_ptr<net::HttpStream> stream = client->get(QUrl(remote.url));
        QCoro::Task<net::HttpResponse> answering = stream->response();
        const net::HttpResponse response = co_await answering;
        if (response.status != 200) {
            throw net::HttpError(QStringLiteral("status %1").arg(response.status));
        }
        qint64 length = response.contentLength;
        if (length < 1) {
            length = remote.size.value_or(0);
        }
        QFile file(staging);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw CatalogError(QStringLiteral("cannot write ") + staging + QStringLiteral(": ") + file.errorString());
        }
        qint64 received = 0;
        while (true) {
            QCoro::Task<QByteArray> reading = stream->next();
            const QByteArray chunk = co_await reading;
            if (!self) {
                co_return false;
            }
            if (chunk.isEmpty()) {
                break;
            }
            if (file.write(chunk) != chunk.size()) {
                throw CatalogError(QStringLiteral("cannot write ") + staging + QStringLiteral(": ") + file.errorString());
            }
            received += chunk.size();
            if (length >= 1) {
                QMap<QString, double> progress = upgradeProgress_.peek();
                progress.insert(key, std::clamp(double(received) / double(length), 0.0, 1.0));
                upgradeProgress_.set(progress);
            }
        }
        file.close();
        QCoro::Task<DbVersionRecord> hashing = DbVersionFiles::hash(staging);
        const DbVersionRecord record = co_await hashing;
        if (!self) {
            co_return false;
        }
        if (record.sha256 != remote.sha256.value_or(QString()).toLower() ||
            (remote.size && record.size != *remote.size)) {
            throw CatalogError(QStringLiteral("downloaded file does not match the manifest"));
        }
        const bool wasSelected = selectedElection_.peek() == election && selectedSubItem_.peek() &&
                                 selectedSubItem_.peek()->dbName == oldName;
        if (wasSelected) {
            reactive::batch([&] { selectedSubItem_.set(std::nullopt); });
        }
        databases_.releaseDb(election, oldName);
        databases_.releaseDb(election, newName);
        safeMoveFile(staging, *newPath);
        if (*oldPath != *newPath && QFileInfo::exists(*oldPath) && !QFile::remove(*oldPath)) {
            throw CatalogError(QStringLiteral("cannot delete ") + *oldPath);
        }
        const QString folder = QFileInfo(*newPath).absolutePath();
        QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(folder);
        records.remove(oldName);
        records.insert(newName, DbVersionRecord{record.sha256, QFileInfo(*newPath).size(),
                                                DbVersionFiles::modifiedOf(*newPath)});
        DbVersionFiles::writeAll(folder, records);
        {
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
        if (QFileInfo::exists(staging)) {
            QFile::remove(staging);
        }
        failure = std::current_exception();
    }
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

} // namespace ballotra
