/*
 * Reads the election SQLite databases into records: region cells, region-to-precinct maps,
 * contests, candidates, parties and precinct results. Each read holds a DbConnection::Use for its
 * whole run, builds its SELECT through selectColumnsSql, steps a SQLite::Statement and turns every
 * row into a record through RowReader, which checks each column's stored type and throws
 * ElectionDataError on a mismatch. Region reads share visitRegions; precinct reads can be split by
 * precinctPart into id ranges so that several connections each read one part. Result reads share
 * resultsSql, and visitPrecinctResults steps the raw sqlite3 statement with lenient rules. The
 * state-file overloads get a connection from the helper and delegate to the connection overloads.
 */
#include "repositories/election_repository.h"

#include "core/database/sql_select.h"

#include <QHash>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <string>

namespace ballotra {

namespace {

// Maps a SQLite fundamental type code to the name used in ElectionDataError messages; any code
// other than the four listed reads as "NULL".
QString sqliteTypeName(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return QStringLiteral("INTEGER");
    case SQLITE_FLOAT:
        return QStringLiteral("REAL");
    case SQLITE_TEXT:
        return QStringLiteral("TEXT");
    case SQLITE_BLOB:
        return QStringLiteral("BLOB");
    default:
        return QStringLiteral("NULL");
    }
}

// Reads the columns of one result row with the type rules of the tables. The column objects
// are made once, at the first row, and serve every later row of the statement (each new one
// would cost a reference count on the statement).
class RowReader {
public:
    // Keeps a reference to `query`, so the reader must not outlive the statement; no column object
    // exists until the first accessor call, which must come after a successful step.
    RowReader(SQLite::Statement &query, const char *table) : query_(query), table_(table) {}

    int type(int index) const { return column(index).getType(); }

    // Refuses every other stored type, null included, so an id read here is never absent.
    qint64 integer(int index) const {
        if (type(index) != SQLITE_INTEGER) {
            wrongType(index, "INTEGER");
        }
        return column(index).getInt64();
    }
    QString text(int index) const {
        if (type(index) != SQLITE_TEXT) {
            wrongType(index, "TEXT");
        }
        return textOf(index);
    }
    std::optional<QString> optionalText(int index) const {
        const int stored = type(index);
        if (stored == SQLITE_NULL) {
            return std::nullopt;
        }
        if (stored != SQLITE_TEXT) {
            wrongType(index, "TEXT or NULL");
        }
        return textOf(index);
    }
    // The bytes as SQLite holds them: valid until the next step of the statement.
    std::optional<QByteArrayView> optionalBlobView(int index) const {
        const int stored = type(index);
        if (stored == SQLITE_NULL) {
            return std::nullopt;
        }
        if (stored != SQLITE_BLOB) {
            wrongType(index, "BLOB or NULL");
        }
        const SQLite::Column &value = column(index);
        const void *bytes = value.getBlob();
        return QByteArrayView(static_cast<const char *>(bytes), value.getBytes());
    }
    std::optional<double> optionalReal(int index) const {
        const int stored = type(index);
        if (stored == SQLITE_NULL) {
            return std::nullopt;
        }
        if (stored != SQLITE_FLOAT) {
            wrongType(index, "REAL or NULL");
        }
        return column(index).getDouble();
    }
    // Any stored type in text form; null is refused.
    QString idText(int index) const {
        if (type(index) == SQLITE_NULL) {
            wrongType(index, "a value");
        }
        return textOf(index);
    }
    std::optional<qint64> optionalInteger(int index) const {
        const int stored = type(index);
        if (stored == SQLITE_NULL) {
            return std::nullopt;
        }
        if (stored != SQLITE_INTEGER) {
            wrongType(index, "INTEGER or NULL");
        }
        return column(index).getInt64();
    }
    // INTEGER, or REAL with the fraction dropped, or null.
    std::optional<qint64> optionalTruncated(int index) const {
        const int stored = type(index);
        if (stored == SQLITE_NULL) {
            return std::nullopt;
        }
        if (stored == SQLITE_INTEGER) {
            return column(index).getInt64();
        }
        if (stored == SQLITE_FLOAT) {
            const double value = std::trunc(column(index).getDouble());
            // The upper bound 2^63 is exclusive and the lower bound -2^63 inclusive, exactly the
            // doubles that fit in qint64, so the cast below never overflows.
            if (std::isfinite(value) && value < 9223372036854775808.0 && value >= -9223372036854775808.0) {
                return static_cast<qint64>(value);
            }
        }
        // wrongType is [[noreturn]], which is why no value is returned after it.
        wrongType(index, "INTEGER, REAL or NULL");
    }
    // The column in text form, whatever its stored type.
    QString textOf(int index) const {
        // getText is called before getBytes so that the byte count matches the UTF-8 text SQLite
        // produced; asking for the size first could give the size of another representation.
        const SQLite::Column &value = column(index);
        const char *bytes = value.getText();
        return QString::fromUtf8(bytes, value.getBytes());
    }

private:
    // The first call builds a column object for every result column; later calls reuse them. at()
    // throws std::out_of_range for an index past the column count instead of reading past the
    // vector.
    const SQLite::Column &column(int index) const {
        if (columns_.empty()) {
            const int count = query_.getColumnCount();
            columns_.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                columns_.push_back(query_.getColumn(i));
            }
        }
        return columns_.at(static_cast<size_t>(index));
    }

    // Builds messages such as "precincts.boundary holds TEXT where BLOB or NULL is expected",
    // naming the table given at construction, the column's result name and the stored type.
    [[noreturn]] void wrongType(int index, const char *expected) const {
        const SQLite::Column &value = column(index);
        throw ElectionDataError(QStringLiteral("%1.%2 holds %3 where %4 is expected")
                                    .arg(QString::fromLatin1(table_), QString::fromUtf8(value.getName()),
                                         sqliteTypeName(value.getType()), QString::fromLatin1(expected)));
    }

    SQLite::Statement &query_;
    const char *table_;
    // Mutable because the const accessors fill it on first use.
    mutable std::vector<SQLite::Column> columns_;
};

// Rows with min <= id <= max.
struct IdRange {
    qint64 min = 0;
    qint64 max = 0;
};

// Reads the region rows of `table` and hands each to `visit` with its boundary bytes as SQLite
// holds them (valid during the call only; none for a null boundary).
template <typename Visit>
void visitRegions(DbConnection &connection, const char *table, LayerType layer, const std::vector<qint64> &ids,
                  bool withStateColumns, std::optional<IdRange> range, Visit &&visit) {
    // The connection stays in use for the whole loop, so `visit` runs while the connection is
    // held. Rows come in whatever order SQLite returns them, since no ORDER BY is added.
    DbConnection::Use use = connection.use();
    std::string sql = withStateColumns
                          ? selectColumnsSql(use.db(), table,
                                             {"id", "name", "boundary", "center_lat", "center_lon", "db_name",
                                              "vote_summary"})
                          : selectColumnsSql(use.db(), table, {"id", "name", "boundary", "center_lat", "center_lon"});
    // A non-empty `ids` wins over `range`: ids {4, 9, 12} give " WHERE id IN (?,?,?)" with
    // parameters 1 to 3 bound in that order. An empty `ids` with no range reads every row.
    if (!ids.empty()) {
        sql += " WHERE id IN (";
        for (size_t i = 0; i < ids.size(); ++i) {
            sql += i == 0 ? "?" : ",?";
        }
        sql += ")";
    } else if (range) {
        sql += " WHERE id BETWEEN ? AND ?";
    }
    SQLite::Statement query(use.db(), sql);
    for (size_t i = 0; i < ids.size(); ++i) {
        query.bind(static_cast<int>(i + 1), static_cast<int64_t>(ids[i]));
    }
    // Binds the range only on the branch that wrote BETWEEN, keeping the placeholders and bindings
    // in step.
    if (ids.empty() && range) {
        query.bind(1, static_cast<int64_t>(range->min));
        query.bind(2, static_cast<int64_t>(range->max));
    }
    // Column indexes below follow the list passed to selectColumnsSql: 0 id, 1 name, 2 boundary, 3
    // and 4 the centre, 5 and 6 only with state columns.
    const RowReader row(query, table);
    while (query.executeStep()) {
        GeoCell cell;
        cell.id = row.integer(0);
        cell.name = row.text(1);
        // The view points into the current row, so it stays valid through `visit`, which returns
        // before the next executeStep.
        const std::optional<QByteArrayView> boundary = row.optionalBlobView(2);
        cell.layer = layer;
        cell.centerLat = row.optionalReal(3);
        cell.centerLon = row.optionalReal(4);
        // Columns 5 and 6 exist only in the state query; without it dbName and voteSummary keep
        // their defaults.
        if (withStateColumns) {
            cell.dbName = row.optionalText(5);
            cell.voteSummary = row.optionalText(6);
        }
        visit(std::move(cell), boundary);
    }
}

// Copies each boundary into an owned QByteArray inside the visit, before the next step invalidates
// the view; a null boundary leaves cell.boundary untouched.
std::vector<GeoCell> readRegions(DbConnection &connection, const char *table, LayerType layer,
                                 const std::vector<qint64> &ids, bool withStateColumns,
                                 std::optional<IdRange> range = std::nullopt) {
    std::vector<GeoCell> cells;
    visitRegions(connection, table, layer, ids, withStateColumns, range,
                 [&cells](GeoCell &&cell, std::optional<QByteArrayView> boundary) {
                     if (boundary) {
                         cell.boundary = boundary->toByteArray();
                     }
                     cells.push_back(std::move(cell));
                 });
    return cells;
}

// Candidate ids in text form for the rows of one read. A state has tens of thousands of result
// rows but a handful of candidates: each integer id's text is made once and shared by its rows.
class CandidateIdTexts {
public:
    // The id in column `index` of the current row (not null).
    QString of(const RowReader &row, int index) {
        // Any non-integer id (TEXT, REAL, BLOB) is converted on every row; a null id throws
        // through idText.
        if (row.type(index) != SQLITE_INTEGER) {
            return row.idText(index);
        }
        const qint64 id = row.integer(index);
        // Worked example: candidate 17 on 3000 rows builds "17" once; each later row returns a
        // copy that shares that string's data.
        auto found = byInteger_.constFind(id);
        if (found == byInteger_.cend()) {
            found = byInteger_.insert(id, QString::number(id));
        }
        return *found;
    }

private:
    QHash<qint64, QString> byInteger_;
};

// The votes of a precinct in `map`; rows of one precinct usually come one after another, so
// the last precinct's entry is kept at hand.
class PrecinctVotesCursor {
public:
    explicit PrecinctVotesCursor(PrecinctVoteMap &map) : map_(map) {}
    // map_[precinct] inserts an empty CandidateVotes the first time a precinct is seen. Rows for
    // precincts 5, 5, 7, 5 look up the map three times (5, 7, 5) and insert twice.
    CandidateVotes &at(qint64 precinct) {
        // The null check keeps the initial lastPrecinct_ of 0 from matching a real precinct 0
        // before any lookup.
        if (last_ == nullptr || precinct != lastPrecinct_) {
            last_ = &map_[precinct];
            lastPrecinct_ = precinct;
        }
        return *last_;
    }

private:
    PrecinctVoteMap &map_;
    qint64 lastPrecinct_ = 0;
    CandidateVotes *last_ = nullptr; // valid until the next new precinct is inserted
};

// Both columns must be INTEGER. A region's first row places it in the map; a precinct listed twice
// for a region appears twice in its vector.
RegionPrecinctMap readMembership(DbConnection &connection, const char *table, const char *regionColumn) {
    DbConnection::Use use = connection.use();
    SQLite::Statement query(use.db(), selectColumnsSql(use.db(), table, {regionColumn, "precinct_id"}));
    const RowReader row(query, table);
    RegionPrecinctMap map;
    while (query.executeStep()) {
        const qint64 region = row.integer(0);
        const qint64 precinct = row.integer(1);
        map[region].push_back(precinct);
    }
    return map;
}

// The precinct_results query; columns precinct_id, candidate_id, votes.
std::string resultsSql(SQLite::Database &db, std::optional<qint64> contestId) {
    // Column 3 (election_id), when selected, is never read by the callers; the WHERE clause
    // filters on it through parameter 1.
    std::string sql = contestId ? selectColumnsSql(db, "precinct_results",
                                                   {"precinct_id", "candidate_id", "votes", "election_id"})
                                : selectColumnsSql(db, "precinct_results", {"precinct_id", "candidate_id", "votes"});
    if (contestId) {
        sql += " WHERE election_id = ?";
    }
    return sql;
}

SQLite::Statement resultsQuery(SQLite::Database &db, std::optional<qint64> contestId) {
    // The statement is returned by move with the contest already bound, ready for its first step.
    SQLite::Statement query(db, resultsSql(db, contestId));
    if (contestId) {
        query.bind(1, static_cast<int64_t>(*contestId));
    }
    return query;
}

} // namespace

// Keeps a reference only; the helper must outlive the repository.
ElectionRepository::ElectionRepository(DatabaseHelper &helper) : helper_(helper) {}

std::vector<GeoCell> ElectionRepository::getStates() const {
    if (!helper_.isNationalDbOpen()) {
        return {};
    }
    // `true` adds db_name and vote_summary. Read errors are not caught here and reach the caller.
    return readRegions(*helper_.nationalDb(), "states", LayerType::state, {}, true);
}

std::vector<StateRegionRecord> ElectionRepository::getStateRegions(const QString &stateFile) const {
    // Any std::exception, including one from getStateDb, gives an empty list.
    try {
        return getStateRegions(*helper_.getStateDb(stateFile));
    } catch (const std::exception &) {
        return {};
    }
}

std::vector<StateRegionRecord> ElectionRepository::getStateRegions(DbConnection &connection) {
    try {
        DbConnection::Use use = connection.use();
        SQLite::Statement query(use.db(), selectColumnsSql(use.db(), "state_regions", {"region_id", "region_type"}));
        const RowReader row(query, "state_regions");
        std::vector<StateRegionRecord> records;
        while (query.executeStep()) {
            const qint64 regionId = row.integer(0);
            records.push_back(StateRegionRecord{regionId, row.text(1)});
        }
        return records;
    } catch (const std::exception &) {
        return {};
    }
}

std::vector<GeoCell> ElectionRepository::getCountiesForState(const QString &stateFile,
                                                             const std::vector<qint64> &ids) const {
    // Unlike getStateRegions, failures from getStateDb or the read pass through to the caller.
    return getCountiesForState(*helper_.getStateDb(stateFile), ids);
}

std::vector<GeoCell> ElectionRepository::getCongressionalDistrictsForState(const QString &stateFile,
                                                                           const std::vector<qint64> &ids) const {
    return getCongressionalDistrictsForState(*helper_.getStateDb(stateFile), ids);
}

std::vector<GeoCell> ElectionRepository::getCountiesForState(DbConnection &connection, const std::vector<qint64> &ids) {
    return readRegions(connection, "counties", LayerType::county, ids, false);
}

std::vector<GeoCell> ElectionRepository::getCongressionalDistrictsForState(DbConnection &connection,
                                                                           const std::vector<qint64> &ids) {
    return readRegions(connection, "congressional_districts", LayerType::congressionalDistrict, ids, false);
}

std::vector<GeoCell> ElectionRepository::getPrecinctsForState(const QString &stateFile) const {
    return getPrecinctsForState(*helper_.getStateDb(stateFile));
}

std::vector<GeoCell> ElectionRepository::getPrecinctsForState(DbConnection &connection) {
    return readRegions(connection, "precincts", LayerType::precinct, {}, false);
}

namespace {

// The rows of one part of the precincts: none, every row (no range), or an id range.
struct PrecinctPart {
    bool none = false;
    std::optional<IdRange> range;
};

// Expects 0 <= part < parts. The id bounds are read inside an inner scope, so the Use is released
// before the range arithmetic runs.
PrecinctPart precinctPart(DbConnection &connection, int part, int parts) {
    std::optional<IdRange> ids;
    {
        DbConnection::Use use = connection.use();
        // Only an INTEGER PRIMARY KEY id orders a full scan by id, so that the parts by id
        // are the parts of that scan.
        const char *type = nullptr;
        int primaryKey = 0;
        // The metadata call reports the column's declared type and primary-key flag; only a
        // declared INTEGER primary key qualifies, and any failure of the call counts as not a key.
        const bool idIsKey = sqlite3_table_column_metadata(use.db().getHandle(), "main", "precincts", "id", &type,
                                                           nullptr, nullptr, &primaryKey, nullptr) == SQLITE_OK &&
                             primaryKey != 0 && type != nullptr && sqlite3_stricmp(type, "INTEGER") == 0;
        if (idIsKey) {
            // Two subqueries, each answered from one end of the table: a single SELECT with both
            // min() and max() would scan every row.
            SQLite::Statement query(use.db(),
                                    "SELECT (SELECT min(id) FROM precincts), (SELECT max(id) FROM precincts)");
            // An empty table returns NULL for both subqueries, which leaves `ids` empty.
            if (query.executeStep() && query.getColumn(0).getType() == SQLite::INTEGER &&
                query.getColumn(1).getType() == SQLite::INTEGER) {
                ids = IdRange{query.getColumn(0).getInt64(), query.getColumn(1).getInt64()};
            }
        }
    }
    if (!ids) {
        // No rows, or a table not ordered by its ids: the first part is the whole table.
        return PrecinctPart{part != 0, std::nullopt};
    }
    // Part i ends at min + floor(span * (i + 1) / parts), computed without overflow; the last
    // part ends at max.
    const quint64 span = static_cast<quint64>(ids->max) - static_cast<quint64>(ids->min);
    const auto count = static_cast<quint64>(parts);
    const auto endOf = [&](int i) {
        const auto k = static_cast<quint64>(i) + 1;
        // Splitting span into quotient and remainder keeps the product below span instead of
        // computing span * k, which could wrap for ids near the qint64 limits; the unsigned
        // difference also holds the full span from a negative min.
        return k >= count ? ids->max
                          : static_cast<qint64>(static_cast<quint64>(ids->min) + (span / count) * k + (span % count) * k / count);
    };
    const qint64 last = endOf(part);
    // The first part starts at min, so no row before it is lost.
    if (part == 0) {
        return PrecinctPart{false, IdRange{ids->min, last}};
    }
    const qint64 before = endOf(part - 1);
    // When the span is narrower than the part count, neighbouring ends coincide: min = max = 5
    // with 2 parts gives endOf(0) = endOf(1) = 5, so part 1 is empty rather than an inverted
    // range.
    if (before >= last) {
        return PrecinctPart{true, std::nullopt};
    }
    // Starting at before + 1 keeps adjacent inclusive ranges from sharing an id.
    return PrecinctPart{false, IdRange{before + 1, last}};
}

} // namespace

std::vector<GeoCell> ElectionRepository::getPrecinctHalf(DbConnection &connection, int half) {
    // An empty part returns no cells without running the region query.
    const PrecinctPart rows = precinctPart(connection, half, 2);
    if (rows.none) {
        return {};
    }
    return readRegions(connection, "precincts", LayerType::precinct, {}, false, rows.range);
}

void ElectionRepository::visitPrecinctHalf(DbConnection &connection, int half, const PrecinctRowVisitor &visit) {
    visitPrecinctPart(connection, half, 2, visit);
}

void ElectionRepository::visitPrecinctPart(DbConnection &connection, int part, int parts,
                                           const PrecinctRowVisitor &visit) {
    const PrecinctPart rows = precinctPart(connection, part, parts);
    if (!rows.none) {
        // An empty part never calls `visit`.
        visitRegions(connection, "precincts", LayerType::precinct, {}, false, rows.range, visit);
    }
}

std::vector<GeoCell> ElectionRepository::loadPrecinctGeometry(DbConnection &connection) {
    try {
        // Any std::exception, including ElectionDataError from a bad row, discards the cells read
        // so far.
        return readRegions(connection, "precincts", LayerType::precinct, {}, false);
    } catch (const std::exception &) {
        return {};
    }
}

RegionPrecinctMap ElectionRepository::getCountyPrecinctMapForState(const QString &stateFile) const {
    return getCountyPrecinctMapForState(*helper_.getStateDb(stateFile));
}

RegionPrecinctMap ElectionRepository::getCdPrecinctMapForState(const QString &stateFile) const {
    return getCdPrecinctMapForState(*helper_.getStateDb(stateFile));
}

RegionPrecinctMap ElectionRepository::getCountyPrecinctMapForState(DbConnection &connection) {
    return readMembership(connection, "county_precincts", "county_id");
}

RegionPrecinctMap ElectionRepository::getCdPrecinctMapForState(DbConnection &connection) {
    return readMembership(connection, "congressional_district_precincts", "congressional_district_id");
}

bool ElectionRepository::hasElectionsTable(DbConnection &connection) {
    try {
        DbConnection::Use use = connection.use();
        // A returned row means a table of that exact name exists; a view or index with that name
        // does not count.
        SQLite::Statement query(use.db(), "SELECT name FROM sqlite_master WHERE type='table' AND name='elections'");
        return query.executeStep();
    } catch (const std::exception &) {
        return false;
    }
}

std::vector<ElectionContest> ElectionRepository::loadElections(DbConnection &connection) {
    try {
        DbConnection::Use use = connection.use();
        SQLite::Statement query(use.db(),
                                selectColumnsSql(use.db(), "elections", {"id", "office", "special"}) + " ORDER BY id");
        const RowReader row(query, "elections");
        std::vector<ElectionContest> contests;
        while (query.executeStep()) {
            ElectionContest contest;
            contest.id = row.integer(0);
            // A null or missing office reads as an empty string.
            contest.office = row.optionalText(1).value_or(QString());
            // Null reads as not special and any non-zero integer as special; a REAL or TEXT value
            // throws, which empties the whole list through the catch below.
            contest.special = row.optionalInteger(2).value_or(0) != 0;
            contests.push_back(std::move(contest));
        }
        return contests;
    } catch (const std::exception &) {
        return {};
    }
}

std::vector<Candidate> ElectionRepository::loadCandidates(DbConnection &connection, qint64 contestId,
                                                          const std::optional<QString> &office) {
    DbConnection::Use use = connection.use();
    SQLite::Statement query(use.db(),
                            selectColumnsSql(use.db(), "candidates",
                                             {"id", "name", "party_id", "district", "votes", "election_id"}) +
                                " WHERE election_id = ? ORDER BY votes DESC, name");
    // Parameter 1 filters on election_id; the votes and election_id columns are selected but not
    // read into the record.
    query.bind(1, static_cast<int64_t>(contestId));
    const RowReader row(query, "candidates");
    std::vector<Candidate> candidates;
    while (query.executeStep()) {
        Candidate candidate;
        // The id can be of any stored type but must not be null; unlike loadElections, errors here
        // reach the caller.
        candidate.id = row.idText(0);
        candidate.name = row.optionalText(1).value_or(QString());
        candidate.partyId = row.optionalText(2);
        candidate.district = row.optionalText(3);
        candidate.office = office;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<Party> ElectionRepository::loadParties(DbConnection &connection, qint64 contestId) {
    DbConnection::Use use = connection.use();
    SQLite::Statement query(use.db(),
                            selectColumnsSql(use.db(), "parties", {"id", "code", "name", "color", "election_id"}) +
                                " WHERE election_id = ? ORDER BY code");
    query.bind(1, static_cast<int64_t>(contestId));
    const RowReader row(query, "parties");
    std::vector<Party> parties;
    while (query.executeStep()) {
        Party party;
        party.id = row.idText(0);
        party.name = row.optionalText(1).value_or(QString());
        party.fullName = row.optionalText(2);
        // Worked example: a REAL 255.9 truncates to 255 before colorFromNumber; null uses
        // kDefaultColor, and other types throw.
        const std::optional<qint64> color = row.optionalTruncated(3);
        party.colorValue = color ? Party::colorFromNumber(*color) : Party::kDefaultColor;
        parties.push_back(std::move(party));
    }
    return parties;
}

std::vector<PrecinctResult> ElectionRepository::getPrecinctResultsForState(const QString &stateFile,
                                                                           std::optional<qint64> contestId) const {
    return getPrecinctResultsForState(*helper_.getStateDb(stateFile), contestId);
}

std::vector<PrecinctResult> ElectionRepository::getPrecinctResultsForState(DbConnection &connection,
                                                                           std::optional<qint64> contestId) {
    DbConnection::Use use = connection.use();
    SQLite::Statement query = resultsQuery(use.db(), contestId);
    const RowReader row(query, "precinct_results");
    std::vector<PrecinctResult> results;
    while (query.executeStep()) {
        PrecinctResult result;
        // Strict reading: a non-integer precinct, a null candidate or non-integer votes throw and
        // abandon the whole list.
        result.precinctId = row.integer(0);
        result.candidateId = row.idText(1);
        result.votes = row.integer(2);
        results.push_back(std::move(result));
    }
    return results;
}

PrecinctVoteMap ElectionRepository::getPrecinctVoteMapForState(const QString &stateFile,
                                                               std::optional<qint64> contestId) const {
    return getPrecinctVoteMapForState(*helper_.getStateDb(stateFile), contestId);
}

PrecinctVoteMap ElectionRepository::getPrecinctVoteMapForState(DbConnection &connection,
                                                               std::optional<qint64> contestId) {
    DbConnection::Use use = connection.use();
    // The Use stays held until the map is complete.
    SQLite::Statement query = resultsQuery(use.db(), contestId);
    const RowReader row(query, "precinct_results");
    PrecinctVoteMap map;
    PrecinctVotesCursor votesOf(map);
    CandidateIdTexts candidates;
    while (query.executeStep()) {
        const qint64 precinct = row.integer(0);
        const QString candidate = candidates.of(row, 1);
        // set is called for every row, so a repeated precinct and candidate pair keeps the last
        // row's votes.
        votesOf.at(precinct).set(candidate, row.integer(2));
    }
    return map;
}

void ElectionRepository::visitPrecinctResults(DbConnection &connection, std::optional<qint64> contestId,
                                              const std::function<void(qint64, const QString &, qint64)> &visit) {
    DbConnection::Use use = connection.use();
    // Tens of thousands of rows with three columns each: read straight from the statement, with
    // the rules of RowReader (a precinct that is not an integer or a null candidate skips the
    // row; votes are an integer or null; a candidate id of any other type is read as text).
    sqlite3 *db = use.db().getHandle();
    const std::string sql = resultsSql(use.db(), contestId);
    sqlite3_stmt *prepared = nullptr;
    // On a prepare failure the exception is built from the connection's error state, which is why
    // it is thrown before anything else touches the connection.
    if (const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(prepared);
        throw SQLite::Exception(db, rc);
    }
    // The statement is finalized on every exit, including an exception thrown by `visit` or by a
    // failed step.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owned(prepared, &sqlite3_finalize);
    sqlite3_stmt *statement = owned.get();
    if (contestId) {
        sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(*contestId));
    }
    // Each integer candidate id's text is made once and shared by its rows.
    QHash<qint64, QString> integerIdTexts;
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE) {
            break;
        }
        if (step != SQLITE_ROW) {
            throw SQLite::Exception(db, step);
        }
        const int candidateType = sqlite3_column_type(statement, 1);
        // Skipped rows call `visit` with nothing; the precinct type is checked before the
        // candidate's so no conversion happens for a skipped row.
        if (sqlite3_column_type(statement, 0) != SQLITE_INTEGER || candidateType == SQLITE_NULL) {
            continue;
        }
        const int votesType = sqlite3_column_type(statement, 2);
        // REAL, TEXT or BLOB votes fail the whole read, as RowReader's optionalInteger would.
        if (votesType != SQLITE_INTEGER && votesType != SQLITE_NULL) {
            throw ElectionDataError(QStringLiteral("precinct_results.%1 holds %2 where INTEGER or NULL is expected")
                                        .arg(QString::fromUtf8(sqlite3_column_name(statement, 2)), sqliteTypeName(votesType)));
        }
        const qint64 precinct = sqlite3_column_int64(statement, 0);
        // Null votes count as 0.
        const qint64 votes = votesType == SQLITE_INTEGER ? sqlite3_column_int64(statement, 2) : 0;
        if (candidateType == SQLITE_INTEGER) {
            const qint64 id = sqlite3_column_int64(statement, 1);
            auto found = integerIdTexts.constFind(id);
            if (found == integerIdTexts.cend()) {
                found = integerIdTexts.insert(id, QString::number(id));
            }
            visit(precinct, *found, votes);
        } else {
            // Text is fetched before the byte count, as in RowReader::textOf; a REAL or BLOB
            // candidate id is read in the text form SQLite converts it to.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
            visit(precinct, QString::fromUtf8(text, sqlite3_column_bytes(statement, 1)), votes);
        }
    }
}

// The cursor keeps the last precinct's entry, so consecutive rows of one precinct avoid a map
// lookup.
PrecinctVoteMap ElectionRepository::loadPrecinctVoteMap(DbConnection &connection, std::optional<qint64> contestId) {
    try {
        PrecinctVoteMap map;
        PrecinctVotesCursor votesOf(map);
        visitPrecinctResults(connection, contestId, [&votesOf](qint64 precinct, const QString &candidate, qint64 votes) {
            votesOf.at(precinct).set(candidate, votes);
        });
        return map;
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace ballotra
