#pragma once
// The fingerprint of one local database file (digest, size, modification time), kept per
// election folder in versions.json so a file is hashed again only when it changed. Reading
// and writing the file and taking digests: DbVersionFiles (providers).

#include "models/json_values.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace ballotra {

struct DbVersionRecord {
    // SHA-256 of the file's bytes, 64 lower-case hexadecimal digits.
    QString sha256;
    qint64 size = 0;
    // Last modification, milliseconds since 1970-01-01 00:00 UTC, rounded down.
    qint64 modified = 0;
    // Where the file was installed from (its catalog address) and the version of the manifest
    // that listed it; empty and none for a file the catalog did not bring.
    QString source;
    std::optional<qint64> manifestVersion;
    // For a staged upgrade ("<file>.update"): the local file it replaces when its name differs.
    QString replaces;

    static inline const QString kFileName = QStringLiteral("versions.json");

    // {"sha256", "size", "modified"}, then "source", "manifestVersion" and "replaces" when known.
    json::Json toJson() const;

    // The records of a versions.json text by file name. Text that is not a JSON object, or an
    // entry whose "sha256" is not a string or whose "size" or "modified" is not a number, reads
    // as empty (numbers lose any fraction). A "source" that is not a string or a
    // "manifestVersion" that is not a number is left out. Never throws.
    static QMap<QString, DbVersionRecord> fromDocument(const QByteArray &text);

    friend bool operator==(const DbVersionRecord &, const DbVersionRecord &) = default;
};

} // namespace ballotra
