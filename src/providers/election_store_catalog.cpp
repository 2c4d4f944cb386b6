// The remote catalog: fetching the manifest, its cache in new_elections.json, adopting newer
// versions, and refreshing the descriptions of elections already on disk.

#include "core/platform/program_settings.h"
#include "models/catalog_error.h"
#include "providers/catalog_settings.h"
#include "providers/election_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <exception>

namespace ballotra {

namespace {

const QString kManifestFile = QStringLiteral("new_elections.json");

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

} // namespace

net::HttpOptions ElectionStore::httpOptions() const {
    return httpOptions_ ? *httpOptions_ : net::HttpOptions::fromSettings();
}

std::shared_ptr<net::HttpClient> ElectionStore::makeClient() const {
    auto client = std::make_shared<net::HttpClient>(httpOptions());
    // A store that goes away ends its transfers at once; the operations waiting on them then
    // find the store gone and stop.
    net::HttpClient *raw = client.get();
    connect(this, &QObject::destroyed, raw, [raw] { raw->close(); });
    return client;
}

QString ElectionStore::cachedManifestPath() const { return QDir(databases_.dbDir()).filePath(kManifestFile); }

QCoro::Task<std::optional<json::Json>> ElectionStore::fetchManifest() {
    const std::shared_ptr<net::HttpClient> client = makeClient();
    try {
        const QUrl url(ProgramSettings::catalogBaseUrl() + kManifestFile);
        QCoro::Task<QPair<net::HttpResponse, QByteArray>> fetching = client->getAll(url, json::kMaxDocumentBytes);
        const QPair<net::HttpResponse, QByteArray> reply = co_await fetching;
        client->close();
        if (reply.first.status != 200) {
            qDebug().noquote() << QStringLiteral("Remote manifest returned status code: %1").arg(reply.first.status);
            co_return std::nullopt;
        }
        co_return json::parseDocument(reply.second, QStringLiteral("the manifest"));
    } catch (const std::exception &error) {
        client->close();
        qDebug().noquote() << QStringLiteral("Error fetching remote manifest: ") + errorText(error);
        co_return std::nullopt;
    }
}

std::optional<json::Json> ElectionStore::readCachedManifest() const {
    try {
        QFile file(cachedManifestPath());
        if (!file.exists() || file.size() > json::kMaxDocumentBytes || !file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return json::parseDocument(file.readAll(), kManifestFile);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void ElectionStore::loadCachedManifest() {
    const std::optional<json::Json> cached = readCachedManifest();
    if (!cached || !remoteElections_.peek().isEmpty()) {
        return;
    }
    try {
        remoteElections_.set(RemoteElectionItem::listFromManifest(*cached, catalogAddressesFromSettings()));
    } catch (const std::exception &) {
        // A cache of another shape is ignored; the next adopted manifest replaces it.
    }
}

void ElectionStore::adoptIfNewer(const json::Json &manifest) {
    const std::optional<qint64> version = RemoteElectionItem::manifestVersionOf(manifest);
    if (!version) {
        return;
    }
    std::optional<qint64> cachedVersion;
    if (const std::optional<json::Json> cached = readCachedManifest()) {
        try {
            cachedVersion = RemoteElectionItem::manifestVersionOf(*cached);
        } catch (const std::exception &) {
            cachedVersion.reset();
        }
    }
    if (cachedVersion && *cachedVersion >= *version) {
        return;
    }
    // Read before writing: a manifest whose elections do not read is neither cached nor shown.
    const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, catalogAddressesFromSettings());
    const std::string text = manifest.dump(2);
    QSaveFile file(cachedManifestPath());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        throw CatalogError(QStringLiteral("cannot write ") + kManifestFile + QStringLiteral(": ") + file.errorString());
    }
    remoteElections_.set(elections);
    qDebug().noquote() << QStringLiteral("Manifest version %1 → %2")
                              .arg(cachedVersion ? QString::number(*cachedVersion) : QStringLiteral("none"))
                              .arg(*version);
}

void ElectionStore::syncDownloadedElectionMeta() {
    bool written = false;
    for (const RemoteElectionItem &item : remoteElections_.peek()) {
        if (item.candidates.isEmpty() && item.parties.isEmpty()) {
            continue;
        }
        const std::optional<QString> folder = databases_.electionPath(item.name);
        if (folder && QFileInfo(*folder).isDir()) {
            writeElectionMeta(item);
            written = true;
        }
    }
    if (written) {
        loadLocalDatabases();
    }
}

QCoro::Task<bool> ElectionStore::loadCatalog() {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    QCoro::Task<std::optional<json::Json>> fetching = fetchManifest();
    const std::optional<json::Json> manifest = co_await fetching;
    if (!self || !manifest) {
        co_return false;
    }
    remoteElections_.set(RemoteElectionItem::listFromManifest(*manifest, catalogAddressesFromSettings()));
    adoptIfNewer(*manifest);
    co_return true;
}

QCoro::Task<> ElectionStore::fetchRemoteElections() {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    isLoadingRemote_.set(true);
    try {
        QCoro::Task<std::optional<json::Json>> fetching = fetchManifest();
        const std::optional<json::Json> manifest = co_await fetching;
        if (!self) {
            co_return;
        }
        if (manifest) {
            remoteElections_.set(RemoteElectionItem::listFromManifest(*manifest, catalogAddressesFromSettings()));
            adoptIfNewer(*manifest);
            syncDownloadedElectionMeta();
            checkAndResumeInterruptedDownloads(); // runs on by itself
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error fetching remote manifest: ") + errorText(error);
    }
    isLoadingRemote_.set(false);
}

} // namespace ballotra
