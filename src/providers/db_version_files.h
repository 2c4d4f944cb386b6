#pragma once
// versions.json on disk and the digests behind it.

#include "models/db_version_record.h"

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

namespace ballotra {

class DbVersionFiles {
public:
    // `<folder>/versions.json`; empty when missing or unreadable.
    static QMap<QString, DbVersionRecord> readAll(const QString &folder);
    // Replaces `<folder>/versions.json` (two-space indent) through AtomicFile: on failure the
    // old file stays and CatalogError names the reason ("disk full while writing versions.json").
    static void writeAll(const QString &folder, const QMap<QString, DbVersionRecord> &records);

    // The file's modification time as recorded (milliseconds, rounded down); -1 when missing.
    static qint64 modifiedOf(const QString &path);
    // The digest of a file, read as a stream on a worker thread. Throws CatalogError when the
    // file cannot be read.
    static QCoro::Task<QString> sha256Of(QString path);
    // The same digest, taken on the calling thread (for work that already runs on a worker).
    static QString sha256Now(const QString &path);
    // Size and modification time, then the digest.
    static QCoro::Task<DbVersionRecord> hash(QString path);
};

} // namespace ballotra
