/*
 * Builds the national sub-item, derives a state code from a database file name, and hashes
 * sub-items in step with their equality.
 */
#include "models/election_sub_item.h"

namespace ballotra {

ElectionSubItem ElectionSubItem::national() {
    return ElectionSubItem{QStringLiteral("National"), true, std::nullopt, std::nullopt};
}

std::optional<QString> ElectionSubItem::stateCodeOf(const std::optional<QString> &fileName) {
    if (!fileName || fileName->isEmpty()) {
        return std::nullopt;
    }
    QStringView base = *fileName;
    // The suffix match is case-sensitive, so "CA.DB" keeps its suffix and gives "CA.DB".
    if (base.endsWith(u".db")) {
        base.chop(3);
    }
    // A hyphen at position 0, as in "-2020.db", leaves an empty part and so gives none.
    const qsizetype hyphen = base.indexOf(u'-');
    if (hyphen >= 0) {
        base = base.first(hyphen);
    }
    if (base.isEmpty() || base == u"National") {
        return std::nullopt;
    }
    return base.toString().toUpper();
}

size_t qHash(const ElectionSubItem &item, size_t seed) noexcept {
    // Mixes the same three fields that operator== compares, so equal items hash alike; has_value
    // separates a missing file name from an empty one, which value_or alone would merge.
    return qHashMulti(seed, item.name, item.isNational, item.dbName.value_or(QString()), item.dbName.has_value());
}

} // namespace ballotra
