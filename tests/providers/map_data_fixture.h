#pragma once
// Small election folders for the map data tests, and the stores wired over them.
//
// The election "2020" has a National.db with two states and a state database "DE.db":
//   counties   1 Kent (precincts 100, 101), 2 Sussex (102, 103), 3 Empty (listed, no precincts)
//   districts 10 "District 1" (100, 101), 11 "District 2" (102)
//   precincts 100 P-100, 101 P-101, 102 P-102, 103 No-Residence-Sussex (no results),
//             104 P-104 (no results, in no region)
//   contests   1 President, 2 US House, 3 President (Special)
//   President: a Alice (DEM) and b Bob (REP): 100 → a 10, b 5; 101 → a 3, b 9; 102 → a 7, b 7
//   US House:  h1 Hank (DEM, district 1), h2 Hal (REP, 1), h3 Hope (DEM, 2), h4 Hugo (party
//              id "LIB", no such party, 2): 100 → h1 20, h2 30, h3 99 (a stray row);
//              101 → h1 5, h2 1; 102 → h3 0, h4 0
//   Special President: s Sam (DEM): 100 → s 1
// Every region is a square of 0.1 degrees near (-75.5, 39); precinct 104's boundary decodes
// to a single point (no area).

#include "core/database/database_helper.h"
#include "core/database/sqlite_fixture.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "support/temp_dir.h"
#include "support/wkb_polygon.h"

#include <QByteArray>
#include <QDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ballotra::test {


// A closed square ring with its south-west corner at (lon, lat).
inline QByteArray wkbSquare(double lon, double lat, double size = 0.1) {
    return wkbPolygon({{lon, lat}, {lon + size, lat}, {lon + size, lat + size}, {lon, lat + size}, {lon, lat}});
}

// An SQL blob literal.
inline std::string sqlBlob(const QByteArray &bytes) { return "x'" + bytes.toHex().toStdString() + "'"; }

// "(id, 'name', <square>, lat, lon)" for a region row whose square starts at column `col`.
inline std::string regionRow(qint64 id, const std::string &name, int col, int row = 0) {
    const double lon = -75.5 + 0.1 * col;
    const double lat = 39.0 + 0.1 * row;
    return "(" + std::to_string(id) + ", '" + name + "', " + sqlBlob(wkbSquare(lon, lat)) + ", " +
           std::to_string(lat + 0.05) + ", " + std::to_string(lon + 0.05) + ")";
}



// The regions of DE.db (shared by the full and the legacy database).
inline std::string deRegions() {
    return "INSERT INTO counties VALUES " + regionRow(1, "Kent", 0) + ", " + regionRow(2, "Sussex", 1) + ", " +
           regionRow(3, "Empty", 2) + ";" +
           "INSERT INTO congressional_districts VALUES " + regionRow(10, "District 1", 0, 1) + ", " +
           regionRow(11, "District 2", 1, 1) + ";" +
           "INSERT INTO precincts VALUES " + regionRow(100, "P-100", 0, 2) + ", " + regionRow(101, "P-101", 1, 2) +
           ", " + regionRow(102, "P-102", 2, 2) + ", " + regionRow(103, "No-Residence-Sussex", 3, 2) +
           ", (104, 'P-104', " + sqlBlob(wkbPolygon({{-75.0, 39.0}})) + ", NULL, NULL);" +
           R"(
INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county'), (2, 'county'), (3, 'county'),
    (10, 'congressional_district'), (11, 'congressional_district'), (99, 'school_district');
INSERT INTO county_precincts VALUES (1, 100), (1, 101), (2, 102), (2, 103);
INSERT INTO congressional_district_precincts VALUES (10, 100), (10, 101), (11, 102);
)";
}

inline std::string deContests() {
    return std::string(kElectionsTable) + R"(
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 100), (2, 'US House', NULL, 'House', 100),
                             (3, 'President', 1, 'Special', 1);
INSERT INTO candidates VALUES ('a', 'Alice', 'DEM', NULL, 1, 20), ('b', 'Bob', 'REP', NULL, 1, 21),
    ('h1', 'Hank', 'DEM', '1', 2, 25), ('h2', 'Hal', 'REP', '1', 2, 31), ('h3', 'Hope', 'DEM', '2', 2, 99),
    ('h4', 'Hugo', 'LIB', '2', 2, 0), ('s', 'Sam', 'DEM', NULL, 3, 1);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1), ('REP', 'R', 'Republican', 4294901760, 1),
    ('DEM', 'D', 'Democratic', 4278190335, 2), ('REP', 'R', 'Republican', 4294901760, 2),
    ('DEM', 'D', 'Democratic', 4278190335, 3);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (100, 'a', 10, 1), (100, 'b', 5, 1), (101, 'a', 3, 1), (101, 'b', 9, 1), (102, 'a', 7, 1), (102, 'b', 7, 1),
    (100, 'h1', 20, 2), (100, 'h2', 30, 2), (100, 'h3', 99, 2), (101, 'h1', 5, 2), (101, 'h2', 1, 2),
    (102, 'h3', 0, 2), (102, 'h4', 0, 2),
    (100, 's', 1, 3);
)";
}

// --- A second election of Delaware with another precinct map (comparison tests) ---

// "(id, 'name', <rectangle>, centre lat, centre lon)": a precinct whose boundary is the
// rectangle [lon0, lon1] × [lat0, lat1] and whose stored centre is its middle.
inline std::string rectRow(qint64 id, const std::string &name, double lon0, double lat0, double lon1, double lat1) {
    return "(" + std::to_string(id) + ", '" + name + "', " +
           sqlBlob(wkbPolygon({{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}, {lon0, lat0}})) + ", " +
           std::to_string((lat0 + lat1) / 2) + ", " + std::to_string((lon0 + lon1) / 2) + ")";
}

// A current precinct above P-102 (column 2, row 3), with results in the President contest.
inline const std::string kExtraCurrentPrecinct = "INSERT INTO precincts VALUES " + regionRow(105, "P-105", 2, 3) + R"(;
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (105, 'a', 1, 1), (105, 'b', 1, 1);
)";

// The compared DE.db. Its precincts differ from the current ones:
//   200 = current 100; 201 | 202 split current 101 (its centre lies in 201); 203 spans current
//   102 and 105; nothing lies under current 103 or 104. 210 and 212 lie in county Kent, 211 in
//   District 2 (their centres are there; the current map has no precinct there).
// Contests: 1 US House, 2 President, 3 Governor. President: c1 Clara (DEM "D"), c2 Dan (REP "R").
inline std::string comparedDelaware(int scale = 1) {
    const auto v = [scale](int votes) { return std::to_string(votes * scale); };
    return std::string(test::kStateSchema) + "INSERT INTO precincts VALUES " +
           regionRow(200, "Q-200", 0, 2) + ", " + rectRow(201, "Q-201", -75.4, 39.2, -75.34, 39.3) + ", " +
           rectRow(202, "Q-202", -75.34, 39.2, -75.3, 39.3) + ", " + rectRow(203, "Q-203", -75.3, 39.2, -75.2, 39.4) +
           ", " + regionRow(210, "Q-210", 0, 0) + ", " + regionRow(211, "Q-211", 1, 1) + ", " +
           rectRow(212, "Q-212", -75.48, 39.02, -75.46, 39.04) + ";" + test::kElectionsTable + R"(
INSERT INTO elections VALUES (1, 'US House', 0, 'House', 0), (2, 'President', 0, 'Pres', 0), (3, 'Governor', 0, 'Gov', 0);
INSERT INTO candidates VALUES ('c1', 'Clara', 'DEM', NULL, 2, 0), ('c2', 'Dan', 'REP', NULL, 2, 0),
    ('g1', 'Gil', 'DEM', NULL, 3, 0);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 2), ('REP', 'R', 'Republican', 4294901760, 2),
    ('DEM', 'D', 'Democratic', 4278190335, 3);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (200, 'c1', )" + v(8) + ", 2), (200, 'c2', " + v(2) + ", 2), (201, 'c1', " + v(1) + ", 2), (201, 'c2', " + v(3) +
           ", 2), (202, 'c1', " + v(5) + ", 2), (202, 'c2', " + v(5) + ", 2), (203, 'c1', " + v(4) +
           ", 2), (203, 'c2', " + v(6) + ", 2), (210, 'c1', " + v(100) + ", 2), (210, 'c2', " + v(50) +
           ", 2), (211, 'c1', " + v(7) + ", 2), (211, 'c2', " + v(3) + ", 2), (212, 'c1', " + v(1) +
           ", 2), (212, 'c2', " + v(1) + ", 2), (210, 'g1', 9, 3);";
}

// Stores over a temporary databases folder. Nothing is selected until a test selects.
class MapDataFixture : public ::testing::Test {
protected:
    TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")),
                                                  temp.file(QStringLiteral("no-resources"))}};
    std::unique_ptr<ElectionStore> elections;
    std::unique_ptr<MapStateStore> mapState;
    std::unique_ptr<CustomLayerStore> customLayers;
    std::unique_ptr<MapDataStore> store;

    void SetUp() override {
        elections = std::make_unique<ElectionStore>(helper);
        // The remote list keeps the library scan from selecting an election by itself.
        elections->setRemoteMode(true);
        mapState = std::make_unique<MapStateStore>();
        customLayers = std::make_unique<CustomLayerStore>(*elections, *mapState);
        store = std::make_unique<MapDataStore>(*elections, *mapState, *customLayers);
    }
    void TearDown() override {
        store.reset();
        customLayers.reset();
        mapState.reset();
        elections.reset();
    }

    QString dbPath(const QString &relative) const { return QDir(helper.dbDir()).filePath(relative); }

    // National.db of `election`: Delaware (DE.db) with a vote summary, and Iowa.
    void writeNational(const QString &election = QStringLiteral("2020"),
                       const std::string &deSummary = R"([{"candidate_id":"a","votes":300},{"candidate_id":"b","votes":200}])") {
        writeDb(dbPath(election + QStringLiteral("/National.db")),
                std::string(kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                    sqlBlob(wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', '" + deSummary + "')," +
                    "(19, 'Iowa', " + sqlBlob(wkbSquare(-96.6, 40.4, 6.0)) + ", 42.0, -93.5, 'IA.db', NULL);");
    }
    // DE.db of `election` with the three contests; `extraSql` runs after it.
    void writeDelaware(const QString &election = QStringLiteral("2020"), const std::string &extraSql = {}) {
        writeDb(dbPath(election + QStringLiteral("/DE.db")), std::string(kStateSchema) + deRegions() + deContests() + extraSql);
    }
    void writeMeta(const QString &election, const QByteArray &json) {
        writeFile(dbPath(election + QStringLiteral("/meta.json")), json);
    }

    // Rescans the library (without selecting anything).
    void scan() { elections->loadLocalDatabases(); }

    ElectionSubItem item(const QString &election, const QString &fileOrNational) const {
        for (const ElectionSubItem &candidate : elections->subItemsByElection().peek().value(election)) {
            if (fileOrNational == QLatin1String("National") ? candidate.isNational : candidate.dbName == fileOrNational) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no item " << fileOrNational.toStdString() << " in " << election.toStdString();
        return {};
    }
    void select(const QString &election, const QString &fileOrNational) {
        elections->selectSubItem(election, item(election, fileOrNational));
    }
    // Waits until no load or switch runs and none is pending.
    bool waitIdle(int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !store->isBusy() && !store->pendingSelection(); }, timeoutMs);
    }
    void selectAndWait(const QString &election, const QString &fileOrNational) {
        select(election, fileOrNational);
        ASSERT_TRUE(waitIdle());
    }
    ElectionContest contest(const QString &office, bool special = false) const {
        for (const ElectionContest &candidate : store->contests().peek()) {
            if (candidate.office == office && candidate.special == special) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no contest " << office.toStdString();
        return {};
    }
};

} // namespace ballotra::test
