#pragma once
// A small state for the map view tests, written as SQLite files in a temporary folder, and
// the stores wired over it.
//
// Election "2020", state database "DE.db". Every region is a rectangle of 0.1-degree cells on
// a 5 × 2 grid whose south-west corner is (-75.5, 39.0); precinct n sits in column (n−1) % 5
// and row (n−1) / 5 (row 0 south).
//   counties    1 Kent   = columns 0–1 (precincts 1, 2, 6, 7)
//               2 Sussex = columns 2–4 (precincts 3, 4, 5, 8, 9, 10)
//   districts  10 "District 1" = row 0 (precincts 1–5)
//              11 "District 2" = row 1 (precincts 6–10)
//   parties    DEM blue 0xFF0000FF, REP red 0xFFFF0000 (party "GRN" has no row)
//   contest 1 President: a Alice (DEM), b Bob (REP), c Cleo (GRN)
//     1: a 40, b 60        2: a 625, b 375     3: a 90, b 10       4: a 75, b 25
//     5: no results        6: a 0, b 0         7: c 10, a 5        8: a 100
//     9: a 20000, b 100   10: "No-Residence-Sussex", no results
//   contest 2 US House: h1 Hank (DEM, district 1), h2 Hal (REP, 1), h3 Hope (DEM, 2),
//     h4 Hugo (REP, 2): 1 → h1 30, h2 10, h3 99 (a stray row); 2 → h1 5, h2 20;
//     6 → h3 50, h4 10; 9 → h3 1, h4 1000

#include "core/database/database_helper.h"
#include "core/database/sqlite_fixture.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "support/temp_dir.h"
#include "support/wkb_polygon.h"

#include <SQLiteCpp/Database.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ballotra::test {

inline constexpr double kGridLon = -75.5;
inline constexpr double kGridLat = 39.0;
inline constexpr double kGridStep = 0.1;

// A little-endian WKB polygon with one closed rectangular ring.
inline QByteArray wkbRect(double lon0, double lat0, double lon1, double lat1) {
    const std::vector<std::pair<double, double>> points = {{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1},
                                                           {lon0, lat0}};
    return wkbPolygon(points);
}

// "(id, 'name', <rectangle of grid columns c0..c1 and rows r0..r1>, centre lat, centre lon)".
inline std::string gridRow(qint64 id, const std::string &name, int c0, int c1, int r0, int r1) {
    const double lon0 = kGridLon + kGridStep * c0;
    const double lon1 = kGridLon + kGridStep * (c1 + 1);
    const double lat0 = kGridLat + kGridStep * r0;
    const double lat1 = kGridLat + kGridStep * (r1 + 1);
    return "(" + std::to_string(id) + ", '" + name + "', x'" + wkbRect(lon0, lat0, lon1, lat1).toHex().toStdString() +
           "', " + std::to_string((lat0 + lat1) / 2) + ", " + std::to_string((lon0 + lon1) / 2) + ")";
}

inline std::string precinctRow(int n, const std::string &name) {
    const int col = (n - 1) % 5;
    const int row = (n - 1) / 5;
    return gridRow(n, name, col, col, row, row);
}

inline std::string stateSql() {
    std::string sql = std::string(kStateSchema) + kElectionsTable + R"(
INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county'), (2, 'county'),
    (10, 'congressional_district'), (11, 'congressional_district');
INSERT INTO county_precincts VALUES (1, 1), (1, 2), (1, 6), (1, 7), (2, 3), (2, 4), (2, 5), (2, 8), (2, 9), (2, 10);
INSERT INTO congressional_district_precincts VALUES (10, 1), (10, 2), (10, 3), (10, 4), (10, 5),
    (11, 6), (11, 7), (11, 8), (11, 9), (11, 10);
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 0), (2, 'US House', 0, 'House', 0);
INSERT INTO candidates VALUES ('a', 'Alice', 'DEM', NULL, 1, 0), ('b', 'Bob', 'REP', NULL, 1, 0),
    ('c', 'Cleo', 'GRN', NULL, 1, 0),
    ('h1', 'Hank', 'DEM', '1', 2, 0), ('h2', 'Hal', 'REP', '1', 2, 0), ('h3', 'Hope', 'DEM', '2', 2, 0),
    ('h4', 'Hugo', 'REP', '2', 2, 0);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1), ('REP', 'R', 'Republican', 4294901760, 1),
    ('DEM', 'D', 'Democratic', 4278190335, 2), ('REP', 'R', 'Republican', 4294901760, 2);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (1, 'a', 40, 1), (1, 'b', 60, 1), (2, 'a', 625, 1), (2, 'b', 375, 1), (3, 'a', 90, 1), (3, 'b', 10, 1),
    (4, 'a', 75, 1), (4, 'b', 25, 1), (6, 'a', 0, 1), (6, 'b', 0, 1), (7, 'c', 10, 1), (7, 'a', 5, 1),
    (8, 'a', 100, 1), (9, 'a', 20000, 1), (9, 'b', 100, 1),
    (1, 'h1', 30, 2), (1, 'h2', 10, 2), (1, 'h3', 99, 2), (2, 'h1', 5, 2), (2, 'h2', 20, 2),
    (6, 'h3', 50, 2), (6, 'h4', 10, 2), (9, 'h3', 1, 2), (9, 'h4', 1000, 2);
)";
    sql += "INSERT INTO counties VALUES " + gridRow(1, "Kent", 0, 1, 0, 1) + ", " + gridRow(2, "Sussex", 2, 4, 0, 1) +
           ";\n";
    sql += "INSERT INTO congressional_districts VALUES " + gridRow(10, "District 1", 0, 4, 0, 0) + ", " +
           gridRow(11, "District 2", 0, 4, 1, 1) + ";\n";
    sql += "INSERT INTO precincts VALUES ";
    for (int n = 1; n <= 10; ++n) {
        sql += precinctRow(n, n == 10 ? "No-Residence-Sussex" : "P-" + std::to_string(n));
        sql += n == 10 ? ";\n" : ", ";
    }
    return sql;
}

// National.db: Delaware (DE.db, the grid's rectangle, with statewide results) and Maryland
// (MD.db, the rectangle north of it, without).
inline std::string nationalSql() {
    return "CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
           " center_lon REAL, db_name TEXT, vote_summary TEXT);"
           "INSERT INTO states VALUES " +
           gridRow(10, "Delaware", 0, 4, 0, 1).insert(gridRow(10, "Delaware", 0, 4, 0, 1).size() - 1,
                                                      ", 'DE.db', '[{\"candidate_id\":\"a\",\"votes\":300},"
                                                      "{\"candidate_id\":\"b\",\"votes\":200}]'") +
           ", " + gridRow(24, "Maryland", 0, 4, 2, 3).insert(gridRow(24, "Maryland", 0, 4, 2, 3).size() - 1,
                                                              ", 'MD.db', NULL") +
           ";";
}

// Writes the election "2020" with National.db and DE.db (and, when asked, a second state
// "MD.db" holding the same regions) into the databases folder `dbDir`.
inline void writeElection(const QString &dbDir, bool withSecondState = false) {
    writeDb(QDir(dbDir).filePath(QStringLiteral("2020/National.db")), nationalSql());
    writeDb(QDir(dbDir).filePath(QStringLiteral("2020/DE.db")), stateSql());
    if (withSecondState) {
        writeDb(QDir(dbDir).filePath(QStringLiteral("2020/MD.db")), stateSql());
    }
}

// The stores over a temporary databases folder; nothing is selected until a test selects.
class MapStoresFixture : public ::testing::Test {
protected:
    TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")),
                                                  temp.file(QStringLiteral("no-resources"))}};
    std::unique_ptr<ElectionStore> elections;
    std::unique_ptr<MapStateStore> mapState;
    std::unique_ptr<CustomLayerStore> customLayers;
    std::unique_ptr<MapDataStore> data;

    void SetUp() override {
        writeElection(helper.dbDir(), true);
        elections = std::make_unique<ElectionStore>(helper);
        // The remote list keeps the library scan from selecting an election by itself.
        elections->setRemoteMode(true);
        mapState = std::make_unique<MapStateStore>();
        customLayers = std::make_unique<CustomLayerStore>(*elections, *mapState);
        data = std::make_unique<MapDataStore>(*elections, *mapState, *customLayers);
        elections->loadLocalDatabases();
    }
    void TearDown() override {
        data.reset();
        customLayers.reset();
        mapState.reset();
        elections.reset();
    }

    ElectionSubItem item(const QString &file) const {
        for (const ElectionSubItem &candidate : elections->subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (candidate.dbName == file) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no item " << file.toStdString();
        return {};
    }
    bool waitIdle(int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !data->isBusy() && !data->pendingSelection(); }, timeoutMs);
    }
    void selectState(const QString &file = QStringLiteral("DE.db")) {
        elections->selectSubItem(QStringLiteral("2020"), item(file));
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(data->bounds().peek().has_value());
    }
    void switchContest(const QString &office) {
        for (const ElectionContest &contest : data->contests().peek()) {
            if (contest.office == office) {
                data->setContest(contest);
                ASSERT_TRUE(waitIdle());
                return;
            }
        }
        FAIL() << "no contest " << office.toStdString();
    }
    const RenderableCell &cell(LayerType layer, qint64 id) const {
        const RenderableCell *found = data->cellsByLayer().peek().value(layer).find(id);
        EXPECT_NE(found, nullptr) << "no cell " << id;
        static const RenderableCell none;
        return found ? *found : none;
    }
};

} // namespace ballotra::test
