#pragma once
// One selectable database of a local election: its national database or one state database.

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace ballotra {

struct ElectionSubItem {
    // Label shown in the list: "National", or the state's name.
    QString name;
    bool isNational = false;
    // File name of the state database in the election folder; none for the national item.
    std::optional<QString> dbName;
    // Id of the state's row in the election's national database, when known.
    std::optional<qint64> stateId;

    // The national item: "National", no file, no state id.
    static ElectionSubItem national();

    // The state code of a database file name: none for none or "", otherwise the file name
    // without a trailing ".db", cut at the first "-", in upper case; none when that part is
    // empty or is "National". "ca-2020.db" and "CA.db" both give "CA"; "National.db" gives none.
    static std::optional<QString> stateCodeOf(const std::optional<QString> &fileName);
    std::optional<QString> stateCode() const { return stateCodeOf(dbName); }

    // `stateId` takes no part: the same label, kind and file is the same item.
    friend bool operator==(const ElectionSubItem &a, const ElectionSubItem &b) {
        return a.name == b.name && a.isNational == b.isNational && a.dbName == b.dbName;
    }
    // Every field, `stateId` included.
    bool sameFieldsAs(const ElectionSubItem &other) const { return *this == other && stateId == other.stateId; }
};

size_t qHash(const ElectionSubItem &item, size_t seed = 0) noexcept;

} // namespace ballotra

template <>
struct std::hash<ballotra::ElectionSubItem> {
    size_t operator()(const ballotra::ElectionSubItem &item) const noexcept { return ballotra::qHash(item); }
};
