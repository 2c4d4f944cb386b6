/*
 * Reads U.S. state outlines out of a SQLite database held as bytes, and keeps one list of them for
 * the whole process. `readStateOutlines` loads the bytes into an in-memory connection and turns
 * each row of the `states` table into a GeoCell on the state layer. `censusStateOutlines` runs
 * that read once on the built-in resource under `std::call_once`, then keeps only ids 1 to
 * `kLastStateFips`. `appendMissingStates` adds those outlines to an election's states, skipping
 * any state already present by id or by folded name.
 */
#include "repositories/state_outlines.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <mutex>

namespace ballotra {

std::vector<GeoCell> readStateOutlines(const QByteArray &databaseBytes) {
    std::vector<GeoCell> states;
    if (databaseBytes.isEmpty()) {
        return states;
    }
    try {
        // The bytes stay ours and unchanged, and outlive the connection: SQLite reads them in
        // place.
        QByteArray bytes = databaseBytes;
        // `detach` gives this copy a buffer of its own, so the pointer handed to SQLite is not
        // shared with the caller's array; `bytes` is declared before `db`, so the connection is
        // destroyed first.
        bytes.detach();
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
        // Read-only, with the buffer size as both the size and the limit, so SQLite neither writes
        // nor grows the image; a failure returns the empty list without throwing.
        const int rc = sqlite3_deserialize(db.getHandle(), "main", reinterpret_cast<unsigned char *>(bytes.data()),
                                           bytes.size(), bytes.size(), SQLITE_DESERIALIZE_READONLY);
        if (rc != SQLITE_OK) {
            return states;
        }
        db.exec("PRAGMA trusted_schema = OFF");
        SQLite::Statement query(db, "SELECT id, name, boundary, center_lat, center_lon FROM states ORDER BY id");
        while (query.executeStep()) {
            GeoCell cell;
            cell.id = query.getColumn(0).getInt64();
            cell.name = QString::fromUtf8(query.getColumn(1).getText());
            const SQLite::Column boundary = query.getColumn(2);
            // A null, text or zero-length boundary leaves `cell.boundary` at its default.
            if (boundary.isBlob() && boundary.getBytes() > 0) {
                cell.boundary = QByteArray(static_cast<const char *>(boundary.getBlob()), boundary.getBytes());
            }
            // Both coordinates or neither: a row with one null keeps the GeoCell defaults for
            // both.
            if (!query.getColumn(3).isNull() && !query.getColumn(4).isNull()) {
                cell.centerLat = query.getColumn(3).getDouble();
                cell.centerLon = query.getColumn(4).getDouble();
            }
            cell.layer = LayerType::state;
            states.push_back(std::move(cell));
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error reading the state outlines: ") + QString::fromUtf8(error.what());
        // A failure partway drops the rows already read, so callers get all the rows or none.
        states.clear();
    }
    return states;
}

const std::vector<GeoCell> &censusStateOutlines() {
    static std::vector<GeoCell> outlines;
    static std::once_flag once;
    // Concurrent first callers wait for this single read; only this lambda ever changes
    // `outlines`, so every later call returns the same list.
    std::call_once(once, [] {
        QFile file(QStringLiteral(":/assets/atlas/us_states.db"));
        // A resource that cannot be opened leaves `outlines` empty, and the erase below has
        // nothing to remove.
        if (file.open(QIODevice::ReadOnly)) {
            outlines = readStateOutlines(file.readAll());
        }
        // The fifty states and the District of Columbia (codes up to 56); the territories
        // would stretch the national map across the Pacific.
        std::erase_if(outlines, [](const GeoCell &state) { return state.id < 1 || state.id > kLastStateFips; });
    });
    return outlines;
}

std::size_t appendMissingStates(std::vector<GeoCell> &states, const std::vector<GeoCell> &outlines) {
    QSet<qint64> ids;
    QSet<QString> names;
    // Names are trimmed and case-folded on both sides, so " california " in `states` matches
    // "California" in `outlines`.
    for (const GeoCell &state : states) {
        ids.insert(state.id);
        names.insert(state.name.trimmed().toCaseFolded());
    }
    std::size_t added = 0;
    for (const GeoCell &outline : outlines) {
        // A match on either the id or the name is enough to skip. The sets hold only the incoming
        // states and are not updated here, so outlines are not compared with each other.
        if (ids.contains(outline.id) || names.contains(outline.name.trimmed().toCaseFolded())) {
            continue;
        }
        states.push_back(outline);
        ++added;
    }
    return added;
}

} // namespace ballotra
