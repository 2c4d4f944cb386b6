// The remote catalog: fetching the manifest, its cache in new_elections.json, adopting newer
// versions, and refreshing the descriptions of elections already on disk.

#include "core/platform/atomic_file.h"
#include "core/platform/program_settings.h"
#include "models/catalog_error.h"
#include "providers/catalog_settings.h"
#include "providers/election_store.h"

#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QTimeZone>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <exception>

namespace ballotra {

namespace {

const QString kManifestFile = QStringLiteral("new_elections.json");

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

} // namespace

// Options set on the store take precedence. Otherwise they are read from the settings on every
// call, so each new client sees the current settings.
net::HttpOptions ElectionStore::httpOptions() const {
    return httpOptions_ ? *httpOptions_ : net::HttpOptions::fromSettings();
}

// Every call makes a new client, and each caller closes its own client when done with it. The
// connection uses the client as its context, so Qt drops it if the client is destroyed before the
// store.
std::shared_ptr<net::HttpClient> ElectionStore::makeClient() const {
    auto client = std::make_shared<net::HttpClient>(httpOptions());
    // A store that goes away ends its transfers at once; the operations waiting on them then
    // find the store gone and stop.
    net::HttpClient *raw = client.get();
    connect(this, &QObject::destroyed, raw, [raw] { raw->close(); });
    return client;
}

// The cache sits in the folder that databases_.dbDir() names.
QString ElectionStore::cachedManifestPath() const { return QDir(databases_.dbDir()).filePath(kManifestFile); }

namespace {

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid for anything else.
QDateTime httpDate(const QByteArray &value) {
    // The C locale lets the English day and month names parse whatever the user's locale is. Text
    // in any other format gives an invalid date.
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(value.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The parsed fields are relabelled as UTC without being shifted, so "08:49:37 GMT" stays
    // 08:49:37 UTC. An invalid date stays invalid.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

} // namespace

// Resolves to the parsed manifest, or to nullopt after recording why in catalogFetchError_. HTTP,
// transport and parse errors raised inside the try all end as nullopt rather than escaping.
QCoro::Task<std::optional<json::Json>> ElectionStore::fetchManifest() {
    // Becomes null if the store is destroyed during the await; members are touched only while it
    // is still set.
    const QPointer<ElectionStore> self(this);
    const QString base = ProgramSettings::catalogBaseUrl();
    // Every failure says why in the message itself: the command line and the window show it
    // as it is.
    const auto fail = [this, self](const QString &reason) {
        qDebug().noquote() << QStringLiteral("Error fetching remote manifest: ") + reason;
        if (self) {
            catalogFetchError_.set(reason);
        }
    };
    // A blank base address fails before any client is made.
    if (base.trimmed().isEmpty()) {
        fail(QStringLiteral("no catalog address is set (Settings → Catalog)"));
        co_return std::nullopt;
    }
    const std::shared_ptr<net::HttpClient> client = makeClient();
    const QUrl url(base + kManifestFile);
    try {
        // The body is bounded by the same json::kMaxDocumentBytes that readCachedManifest applies
        // to the cache file.
        QCoro::Task<QPair<net::HttpResponse, QByteArray>> fetching = client->getAll(url, json::kMaxDocumentBytes);
        const QPair<net::HttpResponse, QByteArray> reply = co_await fetching;
        // Closed as soon as the reply is in, before parsing begins.
        client->close();
        // Only 200 counts as success. 404 gets a word of explanation and other statuses show as a
        // bare number, e.g. "the catalog server answered 503 for <url>".
        if (reply.first.status != 200) {
            fail(QStringLiteral("the catalog server answered %1 for %2")
                     .arg(reply.first.status == 404 ? QStringLiteral("404 (not found)") : QString::number(reply.first.status),
                          url.toDisplayString()));
            co_return std::nullopt;
        }
        // Throws on a body that is not JSON; the catch below turns that into the fetch error.
        json::Json document = json::parseDocument(reply.second, QStringLiteral("the manifest"));
        if (self) {
            // Success clears any earlier error and stamps the fetch time.
            catalogFetchError_.set(QString());
            catalogFetchedAt_.set(QDateTime::currentDateTime());
            const std::optional<QByteArray> modified = reply.first.header("Last-Modified");
            // A missing or unreadable Last-Modified stores an invalid date, so an earlier
            // publication time is not carried over.
            catalogPublishedAt_.set(modified ? httpDate(*modified) : QDateTime());
        }
        co_return document;
    } catch (const std::exception &error) {
        client->close();
        // The host names the server when the URL has one; otherwise the raw base text is shown.
        fail(QStringLiteral("%1 (%2)").arg(errorText(error), url.host().isEmpty() ? base : url.host()));
        co_return std::nullopt;
    }
}

// The elections are read first, so if listFromManifest throws, neither the version nor the list
// changes. The version is assigned before the list is set, so anything reacting to the new list
// reads the matching version.
void ElectionStore::publishManifest(const json::Json &manifest) {
    QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, catalogAddressesFromSettings());
    remoteManifestVersion_ = RemoteElectionItem::manifestVersionOf(manifest);
    remoteElections_.set(std::move(elections));
}

// An absent, oversized, unopenable or unparsable cache gives nullopt. The size is checked before
// reading, so an oversized file is never loaded.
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
    // The cache only fills an empty list: once a fetched manifest is shown, the cache never
    // replaces it.
    if (!cached || !remoteElections_.peek().isEmpty()) {
        return;
    }
    try {
        publishManifest(*cached);
    } catch (const std::exception &) {
        // A cache of another shape is ignored; the next adopted manifest replaces it.
    }
}

// Caches and shows the manifest only when its version is above the cached one. A manifest without
// a version returns here untouched.
void ElectionStore::adoptIfNewer(const json::Json &manifest) {
    const std::optional<qint64> version = RemoteElectionItem::manifestVersionOf(manifest);
    if (!version) {
        return;
    }
    std::optional<qint64> cachedVersion;
    // A cache whose version cannot be read counts as having none, so any versioned manifest
    // replaces it.
    if (const std::optional<json::Json> cached = readCachedManifest()) {
        try {
            cachedVersion = RemoteElectionItem::manifestVersionOf(*cached);
        } catch (const std::exception &) {
            cachedVersion.reset();
        }
    }
    // Equal versions skip the write as well. A cached 7 with a fetched 7 leaves the file alone; a
    // fetched 8 replaces it.
    if (cachedVersion && *cachedVersion >= *version) {
        return;
    }
    // Read before writing: a manifest whose elections do not read is neither cached nor shown.
    const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, catalogAddressesFromSettings());
    const std::string text = manifest.dump(2);
    try {
        // A failed write throws a CatalogError before the list or the version changes.
        AtomicFile::write(cachedManifestPath(), QByteArray::fromStdString(text));
    } catch (const FileWriteError &error) {
        throw CatalogError(error.message());
    }
    // Set only once the cache holds this same manifest.
    remoteElections_.set(elections);
    remoteManifestVersion_ = version;
    qDebug().noquote() << QStringLiteral("Manifest version %1 → %2")
                              .arg(cachedVersion ? QString::number(*cachedVersion) : QStringLiteral("none"))
                              .arg(*version);
}

// Rewrites the description of each listed election whose folder already exists. Entries with
// neither candidates nor parties are skipped, so their meta.json stays as it is. The local list is
// reloaded once, and only if something was written.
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

// True only when a manifest arrived and the store outlived the fetch. The list is published before
// adoptIfNewer, so it shows even when writing the cache throws; that CatalogError then leaves this
// coroutine. Unlike fetchRemoteElections, this neither syncs descriptions nor resumes downloads.
QCoro::Task<bool> ElectionStore::loadCatalog() {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    QCoro::Task<std::optional<json::Json>> fetching = fetchManifest();
    const std::optional<json::Json> manifest = co_await fetching;
    if (!self || !manifest) {
        co_return false;
    }
    publishManifest(*manifest);
    adoptIfNewer(*manifest);
    co_return true;
}

QCoro::Task<> ElectionStore::fetchRemoteElections() {
    const Running running(*this);
    const QPointer<ElectionStore> self(this);
    // Cleared at the end on each path where the store still exists.
    isLoadingRemote_.set(true);
    try {
        QCoro::Task<std::optional<json::Json>> fetching = fetchManifest();
        const std::optional<json::Json> manifest = co_await fetching;
        if (!self) {
            co_return;
        }
        // The list must be published before syncDownloadedElectionMeta and
        // checkAndResumeInterruptedDownloads, since both walk remoteElections_.
        if (manifest) {
            publishManifest(*manifest);
            adoptIfNewer(*manifest);
            syncDownloadedElectionMeta();
            checkAndResumeInterruptedDownloads(); // runs on by itself
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error fetching remote manifest: ") + errorText(error);
        if (self) {
            catalogFetchError_.set(errorText(error));
        }
    }
    if (self) {
        isLoadingRemote_.set(false);
    }
}

} // namespace ballotra
