#pragma once
// One database file of a catalog election: where to download it, its size and digest.

#include "models/catalog_addresses.h"
#include "models/json_values.h"

#include <QString>

#include <optional>

namespace ballotra {

struct RemoteDbItem {
    // Label of the file, normally the state's name.
    QString name;
    // Full download address, after rewriting. The last component of its path is the local
    // file name.
    QString url;
    std::optional<qint64> size;
    // Lower-case hexadecimal SHA-256 of the published file.
    std::optional<QString> sha256;

    // Accepts a string (the address; the name is its last path segment) or an object with
    // "url" (or "db"), "name" (or "stateName", or else the address's last path segment),
    // "size" (number, fraction dropped) and "sha256". Anything else throws CatalogError
    // "Invalid db item format: <value>"; a wrong type inside the object throws a type error.
    static RemoteDbItem fromJson(const json::Json &value, const CatalogAddresses &addresses);
    // "name", "url", then "size" and "sha256" only when known.
    json::Json toJson() const;

    // The name of the local file: the last segment of the address's path, percent-decoded.
    // It comes from outside: check it with isPlainName before it becomes a path.
    QString localFileName() const { return lastPathSegment(url); }
    static QString lastPathSegment(const QString &url);

    friend bool operator==(const RemoteDbItem &, const RemoteDbItem &) = default;
};

} // namespace ballotra
