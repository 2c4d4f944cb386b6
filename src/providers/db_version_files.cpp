/*
 * Reads and writes a folder's versions.json record map and computes SHA-256 digests of files.
 * digestOf streams a file through OpenSSL and reports failure as a message instead of throwing, so
 * it can run on a QtConcurrent worker. sha256Now and sha256Of turn that message into CatalogError
 * on the caller's side. hash builds a record from the file's size, its modification time and the
 * awaited digest. writeAll serializes the map with a two-space indent, hands it to AtomicFile, and
 * rethrows its FileWriteError as a CatalogError that names the folder.
 */
#include "providers/db_version_files.h"

#include "core/platform/atomic_file.h"
#include "models/catalog_error.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace ballotra {

namespace {

// Bytes read per step of a digest.
constexpr qint64 kHashChunk = qint64(1) << 20;

// The error is empty exactly when the digest was computed; on any failure the digest is empty.
struct DigestOutcome {
    QString digest;
    QString error;
};

// Never throws a CatalogError itself; its callers check the error and throw on their own thread.
DigestOutcome digestOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QString(), QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()};
    }
    // OpenSSL's digest uses the processor's SHA instructions where it has them.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
        return {QString(), QStringLiteral("cannot compute the SHA-256 digest of ") + path};
    }
    // The buffer is allocated once and left uninitialized, because only the bytes that read
    // reports are hashed. A 2.5 MiB file takes reads of 1 MiB, 1 MiB and 0.5 MiB, and then a read
    // of 0 ends the loop.
    QByteArray buffer(kHashChunk, Qt::Uninitialized);
    while (true) {
        const qint64 read = file.read(buffer.data(), kHashChunk);
        // QFile::read returns -1 on error and 0 at end of file.
        if (read < 0) {
            return {QString(), QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()};
        }
        if (read == 0) {
            break;
        }
        if (EVP_DigestUpdate(hash.get(), buffer.constData(), static_cast<std::size_t>(read)) != 1) {
            return {QString(), QStringLiteral("cannot compute the SHA-256 digest of ") + path};
        }
    }
    // EVP_MAX_MD_SIZE bounds any digest; for SHA-256 the length comes back as 32, which gives 64
    // lowercase hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1) {
        return {QString(), QStringLiteral("cannot compute the SHA-256 digest of ") + path};
    }
    return {QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex()),
            QString()};
}

} // namespace

QMap<QString, DbVersionRecord> DbVersionFiles::readAll(const QString &folder) {
    QFile file(QDir(folder).filePath(DbVersionRecord::kFileName));
    // A missing file, one larger than json::kMaxDocumentBytes and one that will not open all give
    // an empty map, the same result as a folder with no records.
    if (!file.exists() || file.size() > json::kMaxDocumentBytes || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return DbVersionRecord::fromDocument(file.readAll());
}

void DbVersionFiles::writeAll(const QString &folder, const QMap<QString, DbVersionRecord> &records) {
    json::Json document = json::Json::object();
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        document[json::toStd(it.key())] = it->toJson();
    }
    const std::string text = document.dump(2);
    try {
        AtomicFile::write(QDir(folder).filePath(DbVersionRecord::kFileName), QByteArray::fromStdString(text));
    } catch (const FileWriteError &error) {
        // The message is AtomicFile's own, followed by " in " and the folder with native
        // separators.
        throw CatalogError(error.message() + QStringLiteral(" in ") + QDir::toNativeSeparators(folder));
    }
}

// -1 marks a missing file, apart from any real time; otherwise the result is milliseconds since
// the epoch.
qint64 DbVersionFiles::modifiedOf(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return -1;
    }
    return info.lastModified().toMSecsSinceEpoch();
}

QString DbVersionFiles::sha256Now(const QString &path) {
    const DigestOutcome outcome = digestOf(path);
    if (!outcome.error.isEmpty()) {
        throw CatalogError(outcome.error);
    }
    return outcome.digest;
}

QCoro::Task<QString> DbVersionFiles::sha256Of(QString path) {
    // The path is captured by value for the worker. The coroutine resumes on the awaiting side
    // once the future finishes.
    QFuture<DigestOutcome> running = QtConcurrent::run([path] { return digestOf(path); });
    const DigestOutcome outcome = co_await running;
    if (!outcome.error.isEmpty()) {
        throw CatalogError(outcome.error);
    }
    co_return outcome.digest;
}

// Size and time are read before the digest starts. For a missing file, sha256Of throws
// CatalogError, which propagates out of this task.
QCoro::Task<DbVersionRecord> DbVersionFiles::hash(QString path) {
    const QFileInfo info(path);
    DbVersionRecord record;
    record.size = info.size();
    record.modified = modifiedOf(path);
    QCoro::Task<QString> digesting = sha256Of(path);
    record.sha256 = co_await digesting;
    co_return record;
}

} // namespace ballotra
