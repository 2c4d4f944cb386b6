// The CSV export read straight from the store writes the same bytes as the table-based writer
// (regionDataTable, then writeRegionData of the table) on every layer, with and without a
// comparison, under the district focus, and on awkward data: names with commas, quotes, line
// breaks, formula-like starts and non-ASCII letters, a precinct listed by two counties, a
// repeated candidate name, ties, zero totals and counts beyond a double's exact range.

#include "providers/map_data_fixture.h"
#include "providers/region_data_export.h"

#include <QFile>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>

namespace ballotra {
namespace {

using namespace Qt::StringLiterals;

// Above 2^53: a count that went through a double would come out changed.
constexpr qint64 kHugeVotes = 9007199254740993;

// Writes a count as exact decimal digits, for splicing into SQL and expected CSV text without
// going through a double.
std::string votes(qint64 value) { return std::to_string(value); }

// Awkward names and counts over the fixture's Delaware.
const std::string kAwkward = std::string(R"(
UPDATE precincts SET name = 'P, "100"' || char(10) || 'north' WHERE id = 100;
UPDATE precincts SET name = 'Señora Ñandú' WHERE id = 101;
UPDATE precincts SET name = '-x' WHERE id = 102;
UPDATE counties SET name = 'Kent, Upper' WHERE id = 1;
UPDATE counties SET name = '@Sussex' WHERE id = 2;
INSERT INTO county_precincts VALUES (2, 101);
UPDATE candidates SET name = '=Bob, "B"' WHERE id = 'b';
UPDATE candidates SET name = 'Hank' WHERE id = 'h2';
UPDATE precinct_results SET votes = )") + votes(kHugeVotes) + R"( WHERE precinct_id = 101 AND candidate_id = 'b'
    AND election_id = 1;
)";

// Sets up a current 2020 Delaware with the awkward edits and a 2016 Delaware to compare against,
// then opens 2020 DE.db. Tests then change contest, focus and fill mode on these shared stores.
class CsvFromStoreTest : public test::MapDataFixture {
protected:
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational(u"2020"_s);
        // kAwkward is appended after the extra current precinct's SQL, so both run on the same new
        // database.
        writeDelaware(u"2020"_s, test::kExtraCurrentPrecinct + kAwkward);
        writeNational(u"2016"_s);
        test::writeDb(dbPath(u"2016/DE.db"_s), test::comparedDelaware());
        scan();
        selectAndWait(u"2020"_s, u"DE.db"_s);
    }

    // The bytes of both paths for the current state of the stores.
    std::pair<std::string, std::string> bothWays(LayerType layer) {
        // A comparison spec is resolved only under a comparison fill mode; otherwise both writers
        // get no spec.
        const FillMode mode = mapState->fillMode().peek();
        const std::optional<ComparisonSpec> spec =
            isComparisonFillMode(mode) ? store->resolveComparison().spec : std::optional<ComparisonSpec>();
        const QString path = temp.file(u"table.csv"_s);
        // Path one builds the table and writes it to a file; a returned message means the write
        // failed. The same table.csv is overwritten on every call.
        const std::optional<QString> failed =
            writeRegionData(regionDataTable(*store, layer, spec, mode), RegionDataFormat::csv, path);
        EXPECT_FALSE(failed) << failed.value_or(QString()).toStdString();
        QFile file(path);
        // EXPECT rather than ASSERT, because the helper returns a value. If opening fails, readAll
        // gives empty bytes, and the byte comparison in the caller fails.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const RegionDataExport prepared = prepareRegionDataExport(*store, layer, spec, mode, RegionDataFormat::csv);
        // The direct export must also count the same number of rows as the table.
        EXPECT_EQ(prepared.rows, regionDataTable(*store, layer, spec, mode).rows.size());
        return {file.readAll().toStdString(), prepared.csv};
    }
    // Sets the fill mode, 2016 as the comparison election, and DEM against REP, then waits up to
    // 10 s for the comparison to load and the store to go idle.
    void compareWith(FillMode mode) {
        mapState->setFillMode(mode);
        mapState->setComparisonElection(u"2016"_s);
        mapState->setComparisonPartyA(u"DEM"_s);
        mapState->setComparisonPartyB(u"REP"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->comparisonLoading().peek() && !store->isBusy(); }, 10000));
        ASSERT_TRUE(store->resolveComparison().spec) << "the comparison is ready";
    }
    void showHouse() {
        store->setContest(contest(u"US House"_s));
        ASSERT_TRUE(waitIdle());
    }
};

TEST_F(CsvFromStoreTest, SameBytesAsTheTableWriter) {
    struct Case {
        const char *name;
        std::function<void()> setUp;
        std::vector<LayerType> layers;
    };
    const std::vector<LayerType> all = {LayerType::precinct, LayerType::county, LayerType::congressionalDistrict};
    // The cases run in order on the same stores, and each builds on the one before. The focus case
    // relies on the House contest shown by the previous case. The single-party case clears the
    // focus and returns to President. The two-party case reuses the 2016 DEM/REP settings.
    const std::vector<Case> cases = {
        {"President", [] {}, all},
        {"US House: zero totals, a repeated name", [&] { showHouse(); }, all},
        {"US House, one district focused", [&] {
             mapState->setFocusDistrictId(10);
             // An ASSERT inside the lambda returns only from the lambda, so the loop still
             // compares the layers.
             ASSERT_TRUE(store->focusPrecincts().get());
         },
         all},
        {"single-party comparison", [&] {
             mapState->setFocusDistrictId(std::nullopt);
             store->setContest(contest(u"President"_s));
             ASSERT_TRUE(waitIdle());
             compareWith(FillMode::singlePartyComparison);
         },
         all},
        {"two-party comparison", [&] { compareWith(FillMode::twoPartyComparison); }, all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        for (const LayerType layer : c.layers) {
            SCOPED_TRACE(layerTypeName(layer).toStdString());
            const auto [table, direct] = bothWays(layer);
            // More than two line breaks means the header plus at least two data rows.
            EXPECT_GT(std::count(table.begin(), table.end(), '\n'), 2) << "rows beside the header";
            EXPECT_EQ(direct, table);
        }
    }
}

// The cells of the awkward values, checked against the file as they must read, not only
// against the other writer.
TEST_F(CsvFromStoreTest, AwkwardCellsAreWrittenAsSpreadsheetsReadThem) {
    const auto [table, direct] = bothWays(LayerType::precinct);
    ASSERT_EQ(direct, table);
    // Candidate columns are neutralised with a leading ' when they start like a formula, then
    // quoted for the comma and quotes. A line break inside a quoted cell stays a bare \n while
    // records end in \r\n. Two counties are sorted and joined by "; ": "@Sussex" sorts before
    // "Kent, Upper" because '@' comes before 'K'. The whole cell takes the ' for its leading @.
    // The huge count is printed exactly, and so is its sum with 3.
    const std::vector<std::pair<const char *, std::string>> expected = {
        {"header: candidates by name, the quoted one first", "id,name,county,district,\"'=Bob, \"\"B\"\"\",Alice,total,leader,margin\r\n"},
        {"quotes, comma and line break", "100,\"P, \"\"100\"\"\nnorth\",\"Kent, Upper\",District 1,5,10,15,Alice,"},
        {"non-ASCII, two counties sorted, huge count",
         std::string("101,Señora Ñandú,\"'@Sussex; Kent, Upper\",District 1,") + votes(kHugeVotes) + ",3," +
             votes(kHugeVotes + 3) +
             ",\"'=Bob, \"\"B\"\"\","},
        {"a tie: the first candidate leads, margin 0", "102,'-x,'@Sussex,District 2,7,7,14,Alice,0\r\n"},
        {"no results, a No-Residence precinct: empty summary", "103,No-Residence-Sussex,'@Sussex,,0,0,0,,\r\n"},
    };
    for (const auto &[what, text] : expected) {
        EXPECT_NE(direct.find(text), std::string::npos) << what << "\n" << direct;
    }
}

TEST_F(CsvFromStoreTest, CustomGroupsWithAndWithoutComparison) {
    // The custom layers must be loaded before a layer can be created on them.
    QCoro::waitFor(customLayers->whenLoaded());
    const CustomLayer layer = *QCoro::waitFor(customLayers->createLayer());
    const auto addGroup = [&](const QString &title, std::initializer_list<qint64> precincts) {
        const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, title));
        ASSERT_TRUE(group);
        customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet::of(precincts));
    };
    // North {100, 101} has a name needing quotes, South includes 105, and Empty has no precincts
    // but still counts as a cell, giving three.
    addGroup(u"North, \"old\""_s, {100, 101});
    addGroup(u"South"_s, {102, 105});
    addGroup(u"Empty"_s, {});
    // The version is read before activation so the wait below only ends once the store has rebuilt
    // its cells for this layer.
    const qint64 before = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->customVersion().peek() > before; }, 10000));
    ASSERT_EQ(store->customCells().peek().size(), 3u);
    {
        const auto [table, direct] = bothWays(LayerType::custom);
        EXPECT_EQ(direct, table);
        // 100 + 101: Bob 5 + the huge count, Alice 10 + 3 (the columns go by the candidates' names).
        const std::string north =
            std::string(",\"North, \"\"old\"\"\",,,") + votes(kHugeVotes + 5) + ",13," + votes(kHugeVotes + 18) + ",";
        // The county and district cells of a group are empty. Bob is huge + 5 and Alice 10 + 3 =
        // 13, so the total is huge + 18.
        EXPECT_NE(direct.find(north), std::string::npos) << direct;
    }
    compareWith(FillMode::twoPartyComparison);
    // Under the comparison, the custom layer needs its own compared votes before the export
    // includes them; a "compared total" column then appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->comparisonVotesByLayer().peek().value(LayerType::custom).empty(); },
                                10000));
    const auto [table, direct] = bothWays(LayerType::custom);
    EXPECT_EQ(direct, table);
    EXPECT_NE(direct.find(",compared total,"), std::string::npos) << direct;
}

} // namespace
} // namespace ballotra
