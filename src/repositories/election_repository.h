#pragma once
// The queries over the election databases and the row readers that turn rows into records.
//
// Type rules of the readers (a column that a table lacks reads as null):
//   - ids of regions and precincts are INTEGER and never null;
//   - names of regions are TEXT and never null; boundaries BLOB or null; centres REAL or null;
//   - ids of candidates and parties, and `precinct_results.candidate_id`, may be stored as
//     any type and are read in text form (an integer 17 reads "17"); a null id is refused;
//   - party colours are INTEGER or REAL (truncated) or null (opaque grey).
// A row with a value of another type fails the whole operation with ElectionDataError,
// except where a fallback is stated below. Other failures (missing table, unreadable file,
// closed connection) pass to the caller as they come (SQLite::Exception, DatabaseError).
//
// Operations named by a state file use the current election's connection from
// DatabaseHelper::getStateDb and run on the helper's thread. The operations that take a
// connection can run on any thread (the connection serialises its users).

#include "core/database/database_helper.h"
#include "core/database/db_connection.h"
#include "models/candidate.h"
#include "models/election_contest.h"
#include "models/geo_cell.h"
#include "models/insertion_ordered_map.h"
#include "models/party.h"
#include "models/precinct_result.h"
#include "models/state_region_record.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ballotra {

// A row whose value has a type the reader does not accept. `what()` is UTF-8.
class ElectionDataError : public std::runtime_error {
public:
    explicit ElectionDataError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Votes of each candidate in one precinct, in the order of the candidates' first rows.
using CandidateVotes = InsertionOrderedMap<QString, qint64>;
// Precinct id → votes by candidate, precincts in the order of their first rows.
using PrecinctVoteMap = InsertionOrderedMap<qint64, CandidateVotes>;
// Region id → its precinct ids in row order.
using RegionPrecinctMap = InsertionOrderedMap<qint64, std::vector<qint64>>;

class ElectionRepository {
public:
    explicit ElectionRepository(DatabaseHelper &helper = DatabaseHelper::instance());

    // Every row of `states` of the national database, as state cells in row order; empty
    // when no national connection is open.
    std::vector<GeoCell> getStates() const;

    // Every row of `state_regions`; empty on any failure.
    std::vector<StateRegionRecord> getStateRegions(const QString &stateFile) const;
    static std::vector<StateRegionRecord> getStateRegions(DbConnection &connection);

    // Rows of `counties` / `congressional_districts`; only the rows whose id is in `ids`
    // when `ids` is not empty, every row otherwise.
    std::vector<GeoCell> getCountiesForState(const QString &stateFile, const std::vector<qint64> &ids) const;
    std::vector<GeoCell> getCongressionalDistrictsForState(const QString &stateFile,
                                                           const std::vector<qint64> &ids) const;
    static std::vector<GeoCell> getCountiesForState(DbConnection &connection, const std::vector<qint64> &ids);
    static std::vector<GeoCell> getCongressionalDistrictsForState(DbConnection &connection,
                                                                  const std::vector<qint64> &ids);

    // Every row of `precincts`, as precinct cells.
    std::vector<GeoCell> getPrecinctsForState(const QString &stateFile) const;
    static std::vector<GeoCell> getPrecinctsForState(DbConnection &connection);
    // One of two halves of `precincts` by id (half 0: ids up to the middle of the id range,
    // half 1: the rest), so that two connections can read a state's precincts side by side.
    // Half 0 followed by half 1 is every row, in the order getPrecinctsForState gives them.
    static std::vector<GeoCell> getPrecinctHalf(DbConnection &connection, int half);
    // The same rows handed to `visit` one by one as they are read, each without its boundary
    // but with the boundary's bytes as SQLite holds them (valid only during the call; none for
    // a null boundary): for readers that decode the bytes and need not keep them.
    using PrecinctRowVisitor = std::function<void(GeoCell &&cell, std::optional<QByteArrayView> boundary)>;
    static void visitPrecinctHalf(DbConnection &connection, int half, const PrecinctRowVisitor &visit);
    // The same for part `part` of `parts` (at least 1) by id ranges of nearly equal width, so
    // that several connections can share the reading: parts 0 to parts - 1 in turn are every
    // row in that order, and the two parts of 2 are the two halves.
    static void visitPrecinctPart(DbConnection &connection, int part, int parts, const PrecinctRowVisitor &visit);
    // Id, name, boundary and centre of every precinct; empty on any failure.
    static std::vector<GeoCell> loadPrecinctGeometry(DbConnection &connection);

    // County (district) id → precinct ids, from `county_precincts`
    // (`congressional_district_precincts`), in row order.
    RegionPrecinctMap getCountyPrecinctMapForState(const QString &stateFile) const;
    RegionPrecinctMap getCdPrecinctMapForState(const QString &stateFile) const;
    static RegionPrecinctMap getCountyPrecinctMapForState(DbConnection &connection);
    static RegionPrecinctMap getCdPrecinctMapForState(DbConnection &connection);

    // True when the database has an `elections` table; false on any failure.
    static bool hasElectionsTable(DbConnection &connection);
    // Every contest, ordered by id; empty on any failure.
    static std::vector<ElectionContest> loadElections(DbConnection &connection);
    // Candidates of a contest, most votes first, then by name; each carries `office`.
    static std::vector<Candidate> loadCandidates(DbConnection &connection, qint64 contestId,
                                                 const std::optional<QString> &office = std::nullopt);
    // Parties of a contest, ordered by code.
    static std::vector<Party> loadParties(DbConnection &connection, qint64 contestId);

    // Rows of `precinct_results`, only those of `contestId` when given.
    std::vector<PrecinctResult> getPrecinctResultsForState(const QString &stateFile,
                                                           std::optional<qint64> contestId) const;
    static std::vector<PrecinctResult> getPrecinctResultsForState(DbConnection &connection,
                                                                  std::optional<qint64> contestId);
    // The results as precinct → candidate → votes. A later row for the same precinct and
    // candidate replaces the earlier votes. Rows are read strictly (as above).
    PrecinctVoteMap getPrecinctVoteMapForState(const QString &stateFile, std::optional<qint64> contestId) const;
    static PrecinctVoteMap getPrecinctVoteMapForState(DbConnection &connection, std::optional<qint64> contestId);
    // The same map read leniently: a row whose precinct id is not an integer or whose
    // candidate id is null is skipped, null votes read as 0. Empty on any failure.
    static PrecinctVoteMap loadPrecinctVoteMap(DbConnection &connection, std::optional<qint64> contestId);
    // The rows of that map in row order, each handed to `visit` as (precinct, candidate id
    // text, votes) without building the map; the same rows are skipped. Every row of one
    // integer candidate id hands the same text object. Throws when the read fails, possibly
    // after some rows were visited.
    static void visitPrecinctResults(DbConnection &connection, std::optional<qint64> contestId,
                                     const std::function<void(qint64, const QString &, qint64)> &visit);

private:
    DatabaseHelper &helper_;
};

} // namespace ballotra
