/*
 * Tests ElectionRepository's readers against SQLite files that each test writes under a temporary
 * data directory. The fixture builds election "2020" with a National.db of states and a CA.db of
 * state tables, then opens it through DatabaseHelper. The repository's instance methods take a
 * state file name and fetch the connection from the helper, while its static methods take a
 * DbConnection directly. The tests pin down row order, null and type fallbacks, and which readers
 * throw and which return empty on missing tables, closed connections, wrong types or damaged
 * bytes.
 */
#include "repositories/election_repository.h"

#include "core/database/database_error.h"
#include "core/database/sqlite_fixture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace ballotra {
namespace {

using test::writeDb;
using test::writeFile;

// A state database as the producers write it.
const std::string kStateSchema =
    std::string(test::kStateSchema) + test::kElectionsTable + "CREATE TABLE meta (key, value);";

// Rows are inserted out of id order and with mixed value types on purpose: candidate 17 and party
// 5 have integer ids that must read back as text, (10, 'b') has two results (30, then 35) in
// contest 1, party X and candidate h belong to contest 2, and precinct 11's name is the one
// isNoResidence() recognises.
const char *const kStateRows = R"(
INSERT INTO counties VALUES (1, 'Alameda', x'0102', 37.6, -121.9), (2, 'Alpine', NULL, NULL, NULL),
                            (3, 'Amador', NULL, 38.4, -120.6), (4, 'Butte', NULL, NULL, NULL),
                            (5, 'Calaveras', NULL, NULL, NULL);
INSERT INTO congressional_districts VALUES (601, 'District 1', NULL, NULL, NULL), (602, 'District 2', NULL, NULL, NULL);
INSERT INTO precincts VALUES (10, 'P-10', x'00', 37.0, -121.0), (11, 'No-Residence-Alameda', NULL, NULL, NULL),
                             (12, 'P-12', NULL, NULL, NULL);
INSERT INTO county_precincts VALUES (2, 12), (1, 10), (1, 11), (2, 10);
INSERT INTO congressional_district_precincts VALUES (602, 11), (601, 10), (601, 12);
INSERT INTO elections VALUES (2, 'US House', 1, 'House special', 10), (1, 'President', NULL, 'Pres', 20),
                             (3, NULL, 0, NULL, NULL);
INSERT INTO candidates VALUES ('b', 'Bea', 'REP', NULL, 1, 500), (17, 'Ann', 'DEM', '3', 1, 500),
                              ('c', NULL, NULL, NULL, 1, 900), ('h', 'House', 'DEM', '1', 2, 9999);
INSERT INTO parties VALUES ('REP', 'REP', 'Republican', 4294901760, 1), (5, 'DEM', NULL, NULL, 1),
                           ('GRN', 'GRN', 'Green', 4278255360.75, 1), ('X', 'AAA', NULL, 1, 2);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (10, 'b', 30, 1), (10, 17, 40, 1), (11, 'b', 5, 1), (10, 'b', 35, 1), (12, 'h', 8, 2);
)";

// The same tables without declared types, so SQLite keeps every value as written.
const char *const kUntypedSchema = R"(
CREATE TABLE state_regions (region_id, region_type);
CREATE TABLE counties (id, name, boundary, center_lat, center_lon);
CREATE TABLE precincts (id, name, boundary, center_lat, center_lon);
CREATE TABLE county_precincts (county_id, precinct_id);
CREATE TABLE elections (id, office, special);
CREATE TABLE candidates (id, name, party_id, district, election_id, votes);
CREATE TABLE parties (id, code, name, color, election_id);
CREATE TABLE precinct_results (precinct_id, candidate_id, votes, election_id);
)";

// Members are constructed in declaration order, so temp exists before helper takes its two
// directories from it, and helper exists before repository binds to it; reordering the fields
// would hand helper paths from an unconstructed TempDir.
class ElectionRepositoryTest : public ::testing::Test {
protected:
    test::TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")),
                                                  temp.file(QStringLiteral("resources"))}};
    ElectionRepository repository{helper};

    // Every database path goes under helper.dbDir(); the election's files live in its "2020"
    // subfolder.
    QString dbPath(const QString &relative) const { return QDir(helper.dbDir()).filePath(relative); }

    // Election "2020" with National.db and CA.db, opened.
    void openFixture(const std::string &extraStateSql = {}) {
        // Texas has nulls in every optional column, so its GeoCell must keep the
        // default-constructed optional fields.
        writeDb(dbPath(QStringLiteral("2020/National.db")),
                std::string(test::kStatesTable) +
                    "INSERT INTO states VALUES (6, 'California', x'01020304', 37.1, -119.5, 'CA.db', '[]');"
                    "INSERT INTO states VALUES (48, 'Texas', NULL, NULL, NULL, NULL, NULL);");
        // extraStateSql runs after the base rows, so a test can add rows to CA.db before the
        // election is opened.
        writeDb(dbPath(QStringLiteral("2020/CA.db")), std::string(kStateSchema) + kStateRows + extraStateSql);
        // Being a fatal assertion inside a void helper, a failure returns only from openFixture;
        // the calling test then goes on and fails on its own reads.
        ASSERT_TRUE(helper.openElection(QStringLiteral("2020")));
    }
    // Dereferences the pointer from getStateDb; the static readers below need the connection
    // itself.
    DbConnection &ca() { return *helper.getStateDb(QStringLiteral("CA.db")); }
};

// Keeps ids in the returned order, so comparisons check order as well as membership.
std::vector<qint64> idsOf(const std::vector<GeoCell> &cells) {
    std::vector<qint64> ids;
    for (const GeoCell &cell : cells) {
        ids.push_back(cell.id);
    }
    return ids;
}

// Before any election is open there is no National.db to read, so the list is empty rather than an
// error.
TEST_F(ElectionRepositoryTest, StatesComeFromTheOpenNationalDatabase) {
    EXPECT_TRUE(repository.getStates().empty());
    openFixture();
    const std::vector<GeoCell> states = repository.getStates();
    ASSERT_EQ(states.size(), 2u);
    GeoCell california;
    california.id = 6;
    california.name = QStringLiteral("California");
    california.boundary = QByteArray("\x01\x02\x03\x04", 4);
    california.layer = LayerType::state;
    california.centerLat = 37.1;
    california.centerLon = -119.5;
    california.dbName = QStringLiteral("CA.db");
    california.voteSummary = QStringLiteral("[]");
    // A state row carries the national columns as well: its database file name and its vote
    // summary text.
    EXPECT_EQ(states[0], california);
    GeoCell texas;
    texas.id = 48;
    texas.name = QStringLiteral("Texas");
    texas.layer = LayerType::state;
    EXPECT_EQ(states[1], texas);
}

// Each region reader takes an id list; an empty list means no filter, which is how the first check
// gets all five counties.
TEST_F(ElectionRepositoryTest, RegionsAreFilteredByTheStateRegionIds) {
    openFixture();
    // No county listed: every county.
    EXPECT_TRUE(repository.getStateRegions(QStringLiteral("CA.db")).empty());
    EXPECT_EQ(idsOf(repository.getCountiesForState(QStringLiteral("CA.db"), {})),
              (std::vector<qint64>{1, 2, 3, 4, 5}));

    // These rows go into the CA.db that is already open, and the next query sees them; the city
    // entry and the district entry still count as regions.
    writeDb(dbPath(QStringLiteral("2020/CA.db")),
            "INSERT INTO state_regions (region_id, region_type) VALUES (5, 'county'), (1, 'county'),"
            " (3, 'county'), (602, 'congressional_district'), (9, 'city');");
    const std::vector<StateRegionRecord> regions = repository.getStateRegions(QStringLiteral("CA.db"));
    // All five rows come back in insertion order, whatever their type.
    ASSERT_EQ(regions.size(), 5u);
    EXPECT_EQ(regions[0], (StateRegionRecord{5, QStringLiteral("county")}));
    EXPECT_EQ(regions[3], (StateRegionRecord{602, QStringLiteral("congressional_district")}));

    // With the filter {1, 3, 5} only those counties return; Calaveras (5) has a null centre, so
    // counties[2].centerLat is nullopt.
    const std::vector<GeoCell> counties = repository.getCountiesForState(QStringLiteral("CA.db"), {1, 3, 5});
    EXPECT_EQ(idsOf(counties), (std::vector<qint64>{1, 3, 5}));
    EXPECT_EQ(counties[0].layer, LayerType::county);
    EXPECT_EQ(counties[0].boundary, QByteArray("\x01\x02", 2));
    EXPECT_EQ(counties[1].centerLat, 38.4);
    EXPECT_EQ(counties[2].centerLat, std::nullopt);
    // County rows have no database file column, so dbName stays empty.
    EXPECT_EQ(counties[0].dbName, std::nullopt);

    const std::vector<GeoCell> districts = repository.getCongressionalDistrictsForState(QStringLiteral("CA.db"), {602});
    ASSERT_EQ(districts.size(), 1u);
    EXPECT_EQ(districts[0].name, QStringLiteral("District 2"));
    EXPECT_EQ(districts[0].layer, LayerType::congressionalDistrict);
}

// Precinct cells must be identical whether read by file name through the repository or by
// connection through loadPrecinctGeometry.
TEST_F(ElectionRepositoryTest, PrecinctCellsAndMembershipMaps) {
    openFixture();
    const std::vector<GeoCell> precincts = repository.getPrecinctsForState(QStringLiteral("CA.db"));
    EXPECT_EQ(idsOf(precincts), (std::vector<qint64>{10, 11, 12}));
    EXPECT_EQ(precincts[0].layer, LayerType::precinct);
    EXPECT_TRUE(precincts[1].isNoResidence());
    EXPECT_EQ(ElectionRepository::loadPrecinctGeometry(ca()), precincts);

    // Membership rows are (2,12), (1,10), (1,11), (2,10); the map lists county 2 first because it
    // appears first, and keeps each county's precincts in row order.
    const RegionPrecinctMap counties = repository.getCountyPrecinctMapForState(QStringLiteral("CA.db"));
    ASSERT_EQ(counties.size(), 2u);
    EXPECT_EQ(counties.entries()[0], std::make_pair(qint64(2), std::vector<qint64>{12, 10}));
    EXPECT_EQ(counties.entries()[1], std::make_pair(qint64(1), std::vector<qint64>{10, 11}));

    const RegionPrecinctMap districts = repository.getCdPrecinctMapForState(QStringLiteral("CA.db"));
    ASSERT_EQ(districts.size(), 2u);
    EXPECT_EQ(*districts.find(601), (std::vector<qint64>{10, 12}));
    EXPECT_EQ(*districts.find(602), (std::vector<qint64>{11}));
}

// Contests are inserted as 2, 1, 3 but return by id; special = 1 becomes true while NULL and 0
// become false, and contest 3's NULL office becomes an empty QString.
TEST_F(ElectionRepositoryTest, ContestsAreOrderedByIdWithTheirFallbacks) {
    openFixture();
    EXPECT_TRUE(ElectionRepository::hasElectionsTable(ca()));
    const std::vector<ElectionContest> contests = ElectionRepository::loadElections(ca());
    const std::vector<ElectionContest> expected{{1, QStringLiteral("President"), false},
                                                {2, QStringLiteral("US House"), true},
                                                {3, QString(), false}};
    EXPECT_EQ(contests, expected);
    // label() appends " (Special)" only when the special flag is set.
    EXPECT_EQ(contests[1].label(), QStringLiteral("US House (Special)"));

    // TX.db has no elections table, which must give an empty list, not an exception.
    writeDb(dbPath(QStringLiteral("2020/TX.db")), "CREATE TABLE precinct_results (precinct_id, candidate_id, votes);");
    DbConnection &tx = *helper.getStateDb(QStringLiteral("TX.db"));
    EXPECT_FALSE(ElectionRepository::hasElectionsTable(tx));
    EXPECT_TRUE(ElectionRepository::loadElections(tx).empty());
}

// Sort is by votes descending, then name: 'c' has 900, and Ann sorts before Bea at 500; the NULL
// name becomes an empty QString.
TEST_F(ElectionRepositoryTest, CandidatesByVotesThenNameWithTextIds) {
    openFixture();
    const std::vector<Candidate> candidates =
        ElectionRepository::loadCandidates(ca(), 1, QStringLiteral("President"));
    const std::vector<Candidate> expected{
        {QStringLiteral("c"), QString(), std::nullopt, QStringLiteral("President"), std::nullopt},
        {QStringLiteral("17"), QStringLiteral("Ann"), QStringLiteral("DEM"), QStringLiteral("President"),
         QStringLiteral("3")},
        {QStringLiteral("b"), QStringLiteral("Bea"), QStringLiteral("REP"), QStringLiteral("President"), std::nullopt},
    };
    EXPECT_EQ(candidates, expected);
    const std::vector<Candidate> house = ElectionRepository::loadCandidates(ca(), 2);
    ASSERT_EQ(house.size(), 1u);
    EXPECT_EQ(house[0].office, std::nullopt);
    // An unknown contest id gives an empty list.
    EXPECT_TRUE(ElectionRepository::loadCandidates(ca(), 99).empty());
}

// Only contest 1's parties appear, ordered by code (DEM, GRN, REP); integer id 5 reads as "5", a
// NULL colour takes 0xFF9E9E9E, and the real colour 4278255360.75 drops its fraction to
// 4278255360, which is 0xFF00FF00.
TEST_F(ElectionRepositoryTest, PartiesByCodeWithColourRules) {
    openFixture();
    const std::vector<Party> parties = ElectionRepository::loadParties(ca(), 1);
    const std::vector<Party> expected{
        {QStringLiteral("5"), QStringLiteral("DEM"), std::nullopt, 0xFF9E9E9E},
        {QStringLiteral("GRN"), QStringLiteral("GRN"), QStringLiteral("Green"), 0xFF00FF00},
        {QStringLiteral("REP"), QStringLiteral("REP"), QStringLiteral("Republican"), 0xFFFF0000},
    };
    EXPECT_EQ(parties, expected);
}

// Precinct 10 has b = 30, then 17 = 40, then b = 35: the later b value replaces the earlier one
// but keeps b's first position, and precinct 12 is missing because its only result is in contest
// 2.
TEST_F(ElectionRepositoryTest, VoteMapsKeepTheLaterRowAndFirstAppearanceOrder) {
    openFixture();
    const PrecinctVoteMap strict = repository.getPrecinctVoteMapForState(QStringLiteral("CA.db"), 1);
    ASSERT_EQ(strict.size(), 2u);
    const CandidateVotes &p10 = strict.entries()[0].second;
    EXPECT_EQ(strict.entries()[0].first, 10);
    ASSERT_EQ(p10.size(), 2u);
    EXPECT_EQ(p10.entries()[0], std::make_pair(QStringLiteral("b"), qint64(35)));
    EXPECT_EQ(p10.entries()[1], std::make_pair(QStringLiteral("17"), qint64(40)));
    EXPECT_EQ(strict.find(11)->value(QStringLiteral("b")), 5);
    EXPECT_EQ(strict.find(12), nullptr);

    // On clean data the static, lenient reader must give the same map as the strict one.
    EXPECT_EQ(ElectionRepository::loadPrecinctVoteMap(ca(), 1), strict);

    // Without a contest id every row counts.
    const PrecinctVoteMap all = repository.getPrecinctVoteMapForState(QStringLiteral("CA.db"), std::nullopt);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.find(12)->value(QStringLiteral("h")), 8);
    // The raw results reader merges nothing, so all five rows stay, including both (10, 'b') rows.
    EXPECT_EQ(repository.getPrecinctResultsForState(QStringLiteral("CA.db"), std::nullopt).size(), 5u);
    EXPECT_EQ(repository.getPrecinctResultsForState(QStringLiteral("CA.db"), 2),
              (std::vector<PrecinctResult>{{12, QStringLiteral("h"), 8}}));
}

TEST_F(ElectionRepositoryTest, TheLenientVoteMapSkipsUnusableRows) {
    // Added rows: a text precinct id, a null candidate, null votes and a real precinct id 14.5,
    // each in contest 1.
    openFixture("INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES"
                " ('P-13', 'b', 1, 1), (13, NULL, 2, 1), (13, 'b', NULL, 1), (14.5, 'b', 3, 1);");
    const PrecinctVoteMap lenient = ElectionRepository::loadPrecinctVoteMap(ca(), 1);
    // Three precincts remain (10, 11 and 13): the text and real ids add none, the null-candidate
    // row adds no candidate, and the null vote count is taken as 0 for b.
    ASSERT_EQ(lenient.size(), 3u);
    EXPECT_EQ(lenient.find(13)->value(QStringLiteral("b"), -1), 0);
    EXPECT_EQ(lenient.find(13)->size(), 1u);
    // The strict reader refuses the same rows.
    EXPECT_THROW(repository.getPrecinctVoteMapForState(QStringLiteral("CA.db"), 1), ElectionDataError);
}

// openFixture makes 2020 the open election, so NV.db is found in its folder; its tables lack most
// of the usual columns.
TEST_F(ElectionRepositoryTest, MissingColumnsReadAsNull) {
    openFixture();
    writeDb(dbPath(QStringLiteral("2020/NV.db")),
            "CREATE TABLE counties (id INTEGER, name TEXT); INSERT INTO counties VALUES (1, 'Clark');"
            "CREATE TABLE precinct_results (precinct_id, candidate_id, votes);"
            "INSERT INTO precinct_results VALUES (1, 'a', 3);"
            "CREATE TABLE candidates (id, name); INSERT INTO candidates VALUES ('a', 'Ann');");
    const std::vector<GeoCell> counties = repository.getCountiesForState(QStringLiteral("NV.db"), {});
    ASSERT_EQ(counties.size(), 1u);
    EXPECT_EQ(counties[0].boundary, std::nullopt);
    EXPECT_EQ(counties[0].centerLat, std::nullopt);
    // Without an election_id column no row belongs to a contest.
    EXPECT_TRUE(repository.getPrecinctResultsForState(QStringLiteral("NV.db"), 1).empty());
    EXPECT_EQ(repository.getPrecinctResultsForState(QStringLiteral("NV.db"), std::nullopt).size(), 1u);
    // Candidates without an election_id column also match no contest.
    EXPECT_TRUE(ElectionRepository::loadCandidates(*helper.getStateDb(QStringLiteral("NV.db")), 1).empty());
}

// One bad value in a row fails the whole read, except where a fallback is defined.
TEST_F(ElectionRepositoryTest, WrongTypesFailTheOperationOrGiveItsFallback) {
    // Throws expects ElectionDataError; Empty expects the read to return no rows without throwing.
    enum class Outcome { Throws, Empty };
    struct Case {
        const char *what;
        const char *sql;
        // Some readers are static and use the connection, others go through the repository by file
        // name; each lambda ignores the argument it does not need.
        std::function<size_t(ElectionRepository &, DbConnection &)> read;
        Outcome outcome;
    };
    const QString file = QStringLiteral("BAD.db");
    // Each entry is one bad value inserted into otherwise empty, untyped tables, so exactly one
    // cell decides the outcome.
    const std::vector<Case> cases = {
        {"candidate party_id stored as an integer", "INSERT INTO candidates VALUES ('x', 'X', 7, NULL, 1, 1);",
         [](ElectionRepository &, DbConnection &c) { return ElectionRepository::loadCandidates(c, 1).size(); },
         Outcome::Throws},
        {"candidate with a null id", "INSERT INTO candidates VALUES (NULL, 'X', 'DEM', NULL, 1, 1);",
         [](ElectionRepository &, DbConnection &c) { return ElectionRepository::loadCandidates(c, 1).size(); },
         Outcome::Throws},
        {"candidate district as a blob", "INSERT INTO candidates VALUES ('x', 'X', 'DEM', x'00', 1, 1);",
         [](ElectionRepository &, DbConnection &c) { return ElectionRepository::loadCandidates(c, 1).size(); },
         Outcome::Throws},
        {"party colour as text", "INSERT INTO parties VALUES ('DEM', 'DEM', NULL, '#0000ff', 1);",
         [](ElectionRepository &, DbConnection &c) { return ElectionRepository::loadParties(c, 1).size(); },
         Outcome::Throws},
        {"party colour out of range", "INSERT INTO parties VALUES ('DEM', 'DEM', NULL, 1e300, 1);",
         [](ElectionRepository &, DbConnection &c) { return ElectionRepository::loadParties(c, 1).size(); },
         Outcome::Throws},
        {"county id as text", "INSERT INTO counties VALUES ('one', 'A', NULL, NULL, NULL);",
         [&](ElectionRepository &r, DbConnection &) { return r.getCountiesForState(file, {}).size(); },
         Outcome::Throws},
        {"county name null", "INSERT INTO counties VALUES (1, NULL, NULL, NULL, NULL);",
         [&](ElectionRepository &r, DbConnection &) { return r.getCountiesForState(file, {}).size(); },
         Outcome::Throws},
        {"county centre as an integer", "INSERT INTO counties VALUES (1, 'A', NULL, 37, NULL);",
         [&](ElectionRepository &r, DbConnection &) { return r.getCountiesForState(file, {}).size(); },
         Outcome::Throws},
        {"precinct boundary as text", "INSERT INTO precincts VALUES (1, 'A', 'POLYGON', NULL, NULL);",
         [&](ElectionRepository &r, DbConnection &) { return r.getPrecinctsForState(file).size(); },
         Outcome::Throws},
        {"precinct geometry with a bad boundary", "INSERT INTO precincts VALUES (1, 'A', 'POLYGON', NULL, NULL);",
         [](ElectionRepository &, DbConnection &c) { return ElectionRepository::loadPrecinctGeometry(c).size(); },
         Outcome::Empty},
        {"result votes as text",
         "INSERT INTO precinct_results (precinct_id, candidate_id, votes) VALUES (1, 'a', '12');",
         [&](ElectionRepository &r, DbConnection &) {
             // The strict results reader rejects the text vote count '12' instead of converting
             // it.
             return r.getPrecinctResultsForState(file, std::nullopt).size();
         },
         Outcome::Throws},
        {"lenient map with votes as text",
         "INSERT INTO precinct_results (precinct_id, candidate_id, votes) VALUES (1, 'a', '12');",
         [](ElectionRepository &, DbConnection &c) {
             // The same row in the lenient map is skipped, leaving it empty.
             return ElectionRepository::loadPrecinctVoteMap(c, std::nullopt).size();
         },
         Outcome::Empty},
        {"membership id as real", "INSERT INTO county_precincts VALUES (1.5, 2);",
         [&](ElectionRepository &r, DbConnection &) { return r.getCountyPrecinctMapForState(file).size(); },
         Outcome::Throws},
        {"contest office as an integer", "INSERT INTO elections VALUES (1, 5, 0);",
         [](ElectionRepository &, DbConnection &c) {
             // A contest whose office is an integer leaves the contest list empty rather than
             // failing the read.
             return ElectionRepository::loadElections(c).size();
         },
         Outcome::Empty},
        {"state region id as text", "INSERT INTO state_regions VALUES ('five', 'county');",
         [&](ElectionRepository &r, DbConnection &) { return r.getStateRegions(file).size(); }, Outcome::Empty},
    };
    // The election must be open so getStateDb can resolve BAD.db inside 2020.
    openFixture();
    for (const Case &c : cases) {
        // The previous case's connection is released before the file is removed, so each case
        // reopens a fresh file.
        helper.releaseDb(QStringLiteral("2020"), file);
        QFile::remove(dbPath(QStringLiteral("2020/") + file));
        // kUntypedSchema is used so SQLite stores each value with the type it was written in,
        // rather than converting it to a declared column type.
        writeDb(dbPath(QStringLiteral("2020/") + file), std::string(kUntypedSchema) + c.sql);
        DbConnection &connection = *helper.getStateDb(file);
        if (c.outcome == Outcome::Throws) {
            EXPECT_THROW(c.read(repository, connection), ElectionDataError) << c.what;
        } else {
            // Starts at 99 so that, if the read throws, the count check below fails too.
            size_t count = 99;
            EXPECT_NO_THROW(count = c.read(repository, connection)) << c.what;
            EXPECT_EQ(count, 0u) << c.what;
        }
    }
}

// Two connections read a state's precincts in two halves by id (or more in more parts); the
// halves or parts in turn must be every row, in the order of one full read, whatever the ids are.
TEST_F(ElectionRepositoryTest, PrecinctHalvesAddUpToOneFullReadInItsOrder) {
    openFixture();
    struct Case {
        const char *what;
        std::string sql;
        // Only the cases whose second half gets rows set this to true.
        bool split; // whether the second half gets rows
    };
    // With id as INTEGER PRIMARY KEY, id is the rowid.
    const std::string table = "CREATE TABLE precincts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, "
                              "center_lat REAL, center_lon REAL);";
    // The cases cover a contiguous range, both 64-bit limits with gaps, one row, no rows, and a
    // plain INTEGER id whose insert order (3, 1, 2) differs from id order.
    const Case cases[] = {
        {"ids 1 to 9", table + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
                               "INSERT INTO precincts SELECT i, 'P' || i, CAST('B' || i AS BLOB), NULL, NULL FROM n;",
         true},
        {"ids with gaps, negative and extreme",
         table + "INSERT INTO precincts VALUES (-9223372036854775808, 'a', NULL, NULL, NULL), (-5, 'b', NULL, NULL, NULL), "
                 "(7, 'c', NULL, NULL, NULL), (9223372036854775807, 'd', NULL, NULL, NULL);",
         true},
        {"one row", table + "INSERT INTO precincts VALUES (42, 'only', NULL, NULL, NULL);", false},
        {"no rows", table, false},
        {"ids that are not the row order",
         "CREATE TABLE precincts (id INTEGER, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL);"
         "INSERT INTO precincts VALUES (3, 'c', NULL, NULL, NULL), (1, 'a', NULL, NULL, NULL), (2, 'b', NULL, NULL, NULL);",
         false},
    };
    // Each case gets its own file name, and so its own connection.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = QStringLiteral("HALF%1.db").arg(n++);
        writeDb(dbPath(QStringLiteral("2020/") + file), c.sql);
        DbConnection &connection = *helper.getStateDb(file);
        // The full read sets the order the halves must reproduce.
        const std::vector<GeoCell> whole = ElectionRepository::getPrecinctsForState(connection);
        std::vector<GeoCell> halves = ElectionRepository::getPrecinctHalf(connection, 0);
        const std::vector<GeoCell> second = ElectionRepository::getPrecinctHalf(connection, 1);
        // For the unordered-id case the second half is expected to be empty, so the first half
        // alone must equal the full read.
        EXPECT_EQ(!second.empty(), c.split);
        halves.insert(halves.end(), second.begin(), second.end());
        EXPECT_EQ(idsOf(halves), idsOf(whole));
        // Beyond ids, every field must match, boundaries included.
        EXPECT_EQ(halves, whole);

        // Visiting the halves gives the same rows, boundaries as views of the same bytes.
        std::vector<GeoCell> visited;
        // visitPrecinctHalf hands the boundary apart from the cell, whose own boundary must be
        // empty; the callback copies the viewed bytes into the cell before storing it, so the
        // result can be compared with the full read.
        for (const int half : {0, 1}) {
            ElectionRepository::visitPrecinctHalf(connection, half, [&visited](GeoCell &&cell, std::optional<QByteArrayView> boundary) {
                EXPECT_FALSE(cell.boundary.has_value());
                if (boundary) {
                    cell.boundary = boundary->toByteArray();
                }
                visited.push_back(std::move(cell));
            });
        }
        EXPECT_EQ(visited, whole);

        // So do the parts of any count, in turn; with ids 1 to 9, eight parts all get rows.
        for (const int parts : {1, 3, 8}) {
            std::vector<GeoCell> inParts;
            int partsWithRows = 0;
            for (int part = 0; part < parts; ++part) {
                const std::size_t before = inParts.size();
                ElectionRepository::visitPrecinctPart(connection, part, parts,
                                                      [&inParts](GeoCell &&cell, std::optional<QByteArrayView> boundary) {
                                                          if (boundary) {
                                                              cell.boundary = boundary->toByteArray();
                                                          }
                                                          inParts.push_back(std::move(cell));
                                                      });
                // A part counts as having rows when its callback grew the list.
                partsWithRows += inParts.size() > before ? 1 : 0;
            }
            EXPECT_EQ(inParts, whole) << parts << " parts";
            // With nine ids 1 to 9, every one of 1, 3 and 8 parts is expected to receive at least
            // one row.
            if (std::string(c.what) == "ids 1 to 9") {
                EXPECT_EQ(partsWithRows, parts);
            }
        }
    }
}

// EMPTY.db has none of the expected tables: the fallback readers return empty or false, and the
// others let SQLite::Exception out.
TEST_F(ElectionRepositoryTest, MissingTablesFailOrFallBack) {
    openFixture();
    writeDb(dbPath(QStringLiteral("2020/EMPTY.db")), "CREATE TABLE unrelated (x);");
    const QString file = QStringLiteral("EMPTY.db");
    DbConnection &empty = *helper.getStateDb(file);
    EXPECT_TRUE(repository.getStateRegions(file).empty());
    EXPECT_TRUE(ElectionRepository::loadPrecinctGeometry(empty).empty());
    EXPECT_TRUE(ElectionRepository::loadElections(empty).empty());
    EXPECT_FALSE(ElectionRepository::hasElectionsTable(empty));
    EXPECT_TRUE(ElectionRepository::loadPrecinctVoteMap(empty, 1).empty());
    EXPECT_THROW(repository.getCountiesForState(file, {}), SQLite::Exception);
    EXPECT_THROW(repository.getPrecinctsForState(file), SQLite::Exception);
    EXPECT_THROW(repository.getCountyPrecinctMapForState(file), SQLite::Exception);
    EXPECT_THROW(repository.getPrecinctResultsForState(file, std::nullopt), SQLite::Exception);
    EXPECT_THROW(ElectionRepository::loadCandidates(empty, 1), SQLite::Exception);
    EXPECT_THROW(ElectionRepository::loadParties(empty, 1), SQLite::Exception);
}

// The held pointer keeps the connection object alive after the election closes.
TEST_F(ElectionRepositoryTest, AClosedConnectionFailsInsteadOfCrashing) {
    openFixture();
    const DbConnectionPtr held = helper.getStateDb(QStringLiteral("CA.db"));
    helper.closeCurrentElection();
    // Reading through the closed connection gives DatabaseError instead of touching a freed
    // handle.
    EXPECT_THROW(ElectionRepository::loadParties(*held, 1), DatabaseError);
    EXPECT_THROW(ElectionRepository::getPrecinctsForState(*held), DatabaseError);
    // The fallback readers still return empty, and getStates is empty because no National.db is
    // open.
    EXPECT_TRUE(ElectionRepository::loadElections(*held).empty());
    EXPECT_TRUE(ElectionRepository::loadPrecinctVoteMap(*held, 1).empty());
    EXPECT_TRUE(repository.getStates().empty());
}

// Runs every reader over a file; the readers with a fallback must not throw, the others may
// throw but must not crash.
// Returns whether SQLite opened the file at all.
bool readEverything(ElectionRepository &repository, DatabaseHelper &helper, const QString &file) {
    // Only a failure to open the file returns false; every read after that runs, so a crash ends
    // the whole test binary.
    DbConnectionPtr connection;
    try {
        connection = helper.getStateDb(file);
    } catch (const std::exception &) {
        return false;
    }
    DbConnection &c = *connection;
    // These readers have fallbacks, so any exception here fails the test.
    EXPECT_NO_THROW(repository.getStateRegions(file));
    EXPECT_NO_THROW(ElectionRepository::loadPrecinctGeometry(c));
    EXPECT_NO_THROW(ElectionRepository::hasElectionsTable(c));
    EXPECT_NO_THROW(ElectionRepository::loadElections(c));
    EXPECT_NO_THROW(ElectionRepository::loadPrecinctVoteMap(c, 1));
    EXPECT_NO_THROW(ElectionRepository::loadPrecinctVoteMap(c, std::nullopt));
    EXPECT_NO_THROW(repository.getStates());
    // These readers may throw on bad data; only a crash would fail the test.
    const std::function<void()> throwing[] = {
        [&] { repository.getCountiesForState(file, {1, 3}); },
        [&] { repository.getCongressionalDistrictsForState(file, {}); },
        [&] { repository.getPrecinctsForState(file); },
        [&] { repository.getCountyPrecinctMapForState(file); },
        [&] { repository.getCdPrecinctMapForState(file); },
        [&] { ElectionRepository::loadCandidates(c, 1); },
        [&] { ElectionRepository::loadParties(c, 1); },
        [&] { repository.getPrecinctVoteMapForState(file, 1); },
    };
    // Any std::exception is swallowed; what matters is that control comes back.
    for (const auto &read : throwing) {
        try {
            read();
        } catch (const std::exception &) {
        }
    }
    return true;
}

TEST_F(ElectionRepositoryTest, HostileFilesGiveErrorsOrFallbacksNeverACrash) {
    openFixture();
    // A database big enough to span several pages, with overflow pages for the boundaries.
    std::string rows;
    // 300 precincts with random boundaries of 50 + (i % 7) * 700 bytes, so sizes run from 50 up to
    // 4250 (i = 106); the larger ones exceed a 4096-byte page.
    for (int i = 100; i < 400; ++i) {
        rows += "INSERT INTO precincts VALUES (" + std::to_string(i) + ", 'P', randomblob(" +
                std::to_string(50 + (i % 7) * 700) + "), 1.5, 2.5);";
        // Each precinct also gets a contest-1 result, so the vote readers have pages to walk.
        rows += "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (" +
                std::to_string(i) + ", 'b', " + std::to_string(i) + ", 1);";
    }
    const QString sourcePath = dbPath(QStringLiteral("2020/SOURCE.db"));
    writeDb(sourcePath, std::string(kStateSchema) + kStateRows + rows);
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    // More than eight 4096-byte pages ensures the truncations and byte changes below can land in
    // different pages.
    ASSERT_GT(original.size(), 8 * 4096);

    // run gives each damaged copy its own file name; opened counts copies SQLite opened.
    int run = 0;
    int opened = 0;
    // Writes the raw bytes, runs every reader, then releases the file so connections to old copies
    // do not pile up.
    const auto check = [&](const QByteArray &bytes) {
        const QString file = QStringLiteral("H%1.db").arg(run++);
        writeFile(dbPath(QStringLiteral("2020/") + file), bytes);
        opened += readEverything(repository, helper, file) ? 1 : 0;
        helper.releaseDb(QStringLiteral("2020"), file);
    };

    // An empty file, a header string alone and 5000 filler bytes check opening with no usable
    // database content.
    check(QByteArray());
    check(QByteArray("SQLite format 3"));
    check(QByteArray(5000, '\xAB'));
    // Truncations at 100 bytes, one page, half, and one byte short of the whole file.
    for (const qsizetype cut : {qsizetype(100), qsizetype(4096), original.size() / 2, original.size() - 1}) {
        check(original.left(cut));
    }
    // A fixed seed makes the damaged copies the same on every run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<qsizetype> position(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    // 150 copies, each with 12 randomly placed single-byte overwrites; positions may repeat within
    // a copy.
    for (int i = 0; i < 150; ++i) {
        QByteArray flipped = original;
        for (int k = 0; k < 12; ++k) {
            flipped[position(random)] = static_cast<char>(byte(random));
        }
        check(flipped);
    }
    // The damaged copies were opened and read, not refused up front.
    EXPECT_GT(opened, 100);
}

} // namespace
} // namespace ballotra
