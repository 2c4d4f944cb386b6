// Following the selection: loads, the drain of pending selections, contest switches, clears.

#include "map_data_fixture.h"

#include <QPointer>
#include <QtMath>

#include <tuple>
#include <QTimer>

namespace ballotra {
namespace {

using test::LogCapture;
using test::MapDataFixture;
using namespace Qt::StringLiterals;

// Collects the cell ids in list order, so comparing with a vector also checks the order the store
// published, e.g. counties 1, 2, 3.
std::vector<qint64> idsOf(const RenderableCellList &cells) {
    std::vector<qint64> ids;
    for (const RenderableCell &cell : cells) {
        ids.push_back(cell.cell.id);
    }
    return ids;
}

// Collects each contest's label() in order; the tests expect a special contest to read as its
// office plus " (Special)".
QStringList labelsOf(const QList<ElectionContest> &contests) {
    QStringList labels;
    for (const ElectionContest &contest : contests) {
        labels << contest.label();
    }
    return labels;
}

// Adds a record of finished loads to the fixture, for tests that need to see which queued
// selections actually loaded.
class MapDataStoreTest : public MapDataFixture {
protected:
    // The item whose load ended, recorded at every increase of dataVersion.
    QStringList loadsEnded;
    // Kept alive for the whole test once recordLoads() runs; it captures this and reads the store,
    // so it must go before the store does.
    std::unique_ptr<reactive::Reaction> recorder;

    // Only dataVersion is read through get(), so the Reaction reruns each time the version
    // changes. loadedSubItem is read as a plain value, so changing it alone does not rerun the
    // Reaction. Each rerun appends the loaded item's name, or "-" when nothing is loaded. The list
    // is cleared after the Reaction is made, so only later version changes remain.
    void recordLoads() {
        recorder = std::make_unique<reactive::Reaction>([this] {
            store->dataVersion().get();
            const std::optional<ElectionSubItem> &item = store->loadedSubItem();
            loadsEnded << (item ? item->name : QStringLiteral("-"));
        });
        loadsEnded.clear();
    }
    // The recorder is reset before the base TearDown destroys the store. Otherwise a version
    // change during teardown could run the Reaction against a freed store.
    void TearDown() override {
        recorder.reset();
        MapDataFixture::TearDown();
    }
};

// A version of 1 with nothing selected means the store cleared once while being built. An empty
// projection means no cells have been seen yet.
TEST_F(MapDataStoreTest, NothingSelectedAtConstructionClearsOnce) {
    EXPECT_EQ(store->dataVersion().peek(), 1);
    EXPECT_FALSE(store->isBusy());
    EXPECT_FALSE(store->isLoading().peek());
    EXPECT_TRUE(store->projection().isEmpty());
}

// The region and comparison picks are set before selecting, so the test can check that select()
// clears them at once, before any waiting. Each load that completes raises dataVersion by exactly
// one.
TEST_F(MapDataStoreTest, StateViewPublishesCellsMapsAndTheRememberedOffice) {
    writeNational();
    writeDelaware();
    scan();
    mapState->setSelectedRegionId(5);
    mapState->setComparisonElection(QStringLiteral("2016"));
    const qint64 before = store->dataVersion().peek();

    // select() only starts the load: the store is busy and loading straight away, and the data
    // arrives after waitIdle().
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    EXPECT_TRUE(store->isBusy());
    EXPECT_TRUE(store->isLoading().peek());
    EXPECT_EQ(mapState->selectedRegionId().peek(), std::nullopt) << "a load resets the picks at once";
    EXPECT_EQ(mapState->comparisonElection().peek(), std::nullopt);
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(store->dataVersion().peek(), before + 1);
    EXPECT_FALSE(store->isLoading().peek());
    EXPECT_EQ(store->lastError(), std::nullopt);
    // County 3 "Empty" is listed in state_regions but has no precincts, and it still loads. The
    // school_district row 99 belongs to no layer, so it adds no cell.
    EXPECT_EQ(idsOf(store->countyCells().peek()), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(idsOf(store->districtCells().peek()), (std::vector<qint64>{10, 11}));
    EXPECT_EQ(idsOf(store->precinctCells().peek()), (std::vector<qint64>{100, 101, 102, 103, 104}))
        << "a boundary without area still becomes a cell";
    // A state view publishes no state cells; those appear only in the National view.
    EXPECT_TRUE(store->stateCells().peek().empty());
    EXPECT_EQ(store->loadedStateDb(), QStringLiteral("DE.db"));
    EXPECT_TRUE(store->hasElectionsTable());
    EXPECT_FALSE(store->projection().isEmpty());

    // Bounds: the union of every cell with an area; precinct 104 (a single point) is left out.
    std::optional<QRectF> expected;
    // Rebuilds the expected bounds by uniting the bounds of every county, district and precinct
    // cell except 104, whose boundary is a single point.
    for (const auto *list : {&store->countyCells().peek(), &store->districtCells().peek(), &store->precinctCells().peek()}) {
        for (const RenderableCell &cell : *list) {
            if (cell.cell.id != 104) {
                expected = expected ? expected->united(cell.bounds) : cell.bounds;
            }
        }
    }
    ASSERT_TRUE(store->bounds().peek());
    EXPECT_EQ(*store->bounds().peek(), *expected);
    // Index 4 is precinct 104, because precincts keep their id order 100 to 104.
    EXPECT_FALSE(store->precinctCells().peek()[4].hasArea());

    // Contests keep the order of the elections table. With no office remembered, the regular
    // President contest (id 1) is selected.
    EXPECT_EQ(labelsOf(store->contests().peek()),
              (QStringList{u"President"_s, u"US House"_s, u"President (Special)"_s}));
    EXPECT_EQ(store->selectedContest().peek(), (ElectionContest{1, u"President"_s, false}));
    EXPECT_EQ(store->countyPrecinctIds().peek().value(1), (std::vector<qint64>{100, 101}));
    EXPECT_EQ(store->districtPrecinctIds().peek().value(11), (std::vector<qint64>{102}));
    // Only precincts 100, 101 and 102 have President rows. Rows for contests 2 and 3 are ignored,
    // and precincts 103 and 104 have no results, so three summaries remain.
    EXPECT_EQ(store->voteSummaries().peek().size(), 3u) << "only President rows count";

    // cellAt searches only the given layer. Id 102 is a precinct, not a county. The state layer is
    // empty in a state view, and no custom cell exists.
    ASSERT_TRUE(store->cellAt(LayerType::precinct, 102));
    EXPECT_EQ(store->cellAt(LayerType::precinct, 102)->cell.name, u"P-102"_s);
    EXPECT_EQ(store->cellAt(LayerType::county, 102), std::nullopt);
    EXPECT_EQ(store->cellAt(LayerType::state, 10), std::nullopt);
    EXPECT_EQ(store->cellAt(LayerType::custom, 1), std::nullopt);

    // A state view shows counties and districts, with counties both interactive and filled.
    EXPECT_EQ(mapState->visibleLayers().peek(), (QList<LayerType>{LayerType::county, LayerType::congressionalDistrict}));
    EXPECT_EQ(mapState->interactiveLayer().peek(), LayerType::county);
    EXPECT_EQ(mapState->filledLayer().peek(), LayerType::county);
}

// With state_regions emptied, every row of counties and congressional_districts loads, including
// county 4, which no listing names.
TEST_F(MapDataStoreTest, StateRegionsWithoutListedRegionsLoadEveryCountyAndDistrict) {
    writeNational();
    writeDelaware(QStringLiteral("2020"), "DELETE FROM state_regions; INSERT INTO counties VALUES " +
                                              test::regionRow(4, "Unlisted", 5) + ";");
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    EXPECT_EQ(idsOf(store->countyCells().peek()), (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(idsOf(store->districtCells().peek()), (std::vector<qint64>{10, 11}));
}

// Coverage of counties and districts on a state of several decoding chunks, with precincts of
// seven sizes: it must equal what the published paths give (the same areas of the same
// precincts) and, within the bend of the projection, the plain sums in degrees.
TEST_F(MapDataStoreTest, CoverageOfCountiesAndDistrictsFollowsThePrecinctsAreas) {
    // 300 precincts sit on a grid of 20 columns 0.1° apart and 15 rows 0.06° apart. Each is a
    // square of side 0.005 × (1 + i % 7), at most 0.035°, so no two overlap.
    constexpr int kPrecincts = 300;
    // Example: i = 6 gives a side of 0.035 and an area of 0.001225 square degrees; i = 7 starts
    // again at 0.005.
    const auto side = [](int i) { return 0.005 * (1 + i % 7); };
    std::string sql = std::string(test::kStateSchema) + "INSERT INTO counties VALUES " +
                      test::rectRow(1, "West", -80, 40, -79, 41) + ", " + test::rectRow(2, "East", -79, 40, -78, 41) +
                      ", " + test::rectRow(3, "Bare", -78, 40, -77, 41) +
                      ";INSERT INTO congressional_districts VALUES " + test::rectRow(10, "Whole", -80, 40, -77, 41) +
                      ";INSERT INTO precincts VALUES ";
    std::string countyRows;
    std::string districtRows;
    // Coverage is the covered share of a region, so the expected values divide by region area.
    // Each county is 1 × 1 degree and the district is 3 × 1, which is why the district case below
    // divides by 3.
    double planar[3] = {0, 0, 0}; // summed areas in square degrees: West, East, Whole
    // Membership follows the lists, not the geometry. A precinct drawn inside East can still
    // belong to West, and coverage must follow the lists.
    for (int i = 0; i < kPrecincts; ++i) {
        const double lon = -80 + 0.1 * (i % 20);
        const double lat = 40 + 0.06 * (i / 20);
        sql += (i == 0 ? "" : ", ") + test::rectRow(1000 + i, "P", lon, lat, lon + side(i), lat + side(i));
        const double area = side(i) * side(i);
        // i % 3 == 0 joins West (county 1), i % 3 == 1 joins East (county 2), and i % 3 == 2 joins
        // no county. County 3 "Bare" gets no precinct, so its coverage must be 0.
        if (i % 3 != 2) {
            const int county = i % 3 + 1;
            countyRows.append(countyRows.empty() ? "(" : ", (").append(std::to_string(county)).append(", ");
            countyRows.append(std::to_string(1000 + i)).append(")");
            planar[county - 1] += area;
        }
        // The first 150 precincts, rows 0 to 7, all belong to district 10 "Whole".
        if (i < kPrecincts / 2) {
            districtRows.append(districtRows.empty() ? "(10, " : ", (10, ").append(std::to_string(1000 + i)).append(")");
            planar[2] += area;
        }
    }
    sql += ";INSERT INTO county_precincts VALUES " + countyRows + ";INSERT INTO congressional_district_precincts VALUES " +
           districtRows + ";";
    writeNational();
    // GR.db is written straight into the election folder; the scan below lists it as an item of
    // 2020.
    test::writeDb(dbPath(QStringLiteral("2020/GR.db")), sql);
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("GR.db"));
    ASSERT_EQ(store->lastError(), std::nullopt);
    // Every precinct becomes a cell; without this, a coverage mismatch could come from missing
    // cells rather than from wrong areas.
    ASSERT_EQ(store->precinctCells().peek().size(), std::size_t{kPrecincts});

    // The static coverageOf works from the published cells and membership lists. Below, the
    // store's own per-region coverage must equal it exactly.
    const QHash<qint64, double> counties = MapDataStore::coverageOf(
        store->countyCells().peek(), store->precinctCells().peek(), store->countyPrecinctIds().peek());
    const QHash<qint64, double> districts = MapDataStore::coverageOf(
        store->districtCells().peek(), store->precinctCells().peek(), store->districtPrecinctIds().peek());
    // Each case pairs a region with the hash that region should appear in and its planar share. A
    // 3% tolerance allows for the bend of the projection.
    const struct {
        LayerType layer;
        qint64 id;
        const QHash<qint64, double> &fromPaths;
        double planar; // covered share in square degrees
    } cases[] = {
        {LayerType::county, 1, counties, planar[0]},
        {LayerType::county, 2, counties, planar[1]},
        {LayerType::county, 3, counties, 0},
        {LayerType::congressionalDistrict, 10, districts, planar[2] / 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<double> coverage = store->coverageOf(c.layer, c.id);
        ASSERT_TRUE(coverage.has_value());
        ASSERT_TRUE(c.fromPaths.contains(c.id));
        EXPECT_DOUBLE_EQ(*coverage, c.fromPaths.value(c.id));
        EXPECT_NEAR(*coverage, c.planar, c.planar * 0.03);
    }
    // Roughly 100 precincts with a mean area of 0.0005 give about 0.05, comfortably above 0.01, so
    // the 3% tolerance is not trivially met.
    EXPECT_GT(planar[0], 0.01) << "the fixture covers a visible share";
    // Ensures county 1 and county 2 really differ, so matching values would not come from one
    // constant.
    EXPECT_NE(*store->coverageOf(LayerType::county, 1), *store->coverageOf(LayerType::county, 2));
}

// The office is remembered before the load, so the load selects US House (id 2) instead of the
// default President.
TEST_F(MapDataStoreTest, CandidatesCarryTheirDistrictAndPartyMapsFollowTheContest) {
    writeNational();
    writeDelaware();
    scan();
    elections->setSelectedOffice(QStringLiteral("US House"));
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));

    ASSERT_EQ(store->selectedContest().peek(), (ElectionContest{2, u"US House"_s, false}));
    QStringList names;
    for (const Candidate &candidate : store->candidates().peek()) {
        names << candidate.name;
    }
    // Results give h3 99, h2 31, h1 25 and h4 0. Each name gains its district from the candidates
    // table.
    EXPECT_EQ(names, (QStringList{u"Hope (District 2)"_s, u"Hal (District 1)"_s, u"Hank (District 1)"_s, u"Hugo (District 2)"_s}))
        << "most votes first, as read";
    // Hugo keeps his raw party id "LIB", yet since no LIB party exists, partyCandidateIds, which
    // is keyed by the party's short name ("D", "R"), has no entry for him.
    EXPECT_EQ(store->candidatePartyIds().peek().value(QStringLiteral("h4")), u"LIB"_s);
    EXPECT_EQ(store->partyCandidateIds().peek().value(QStringLiteral("D")), (QStringList{u"h3"_s, u"h1"_s}));
    EXPECT_EQ(store->partyCandidateIds().peek().value(QStringLiteral("R")), (QStringList{u"h2"_s}));
    EXPECT_FALSE(store->partyCandidateIds().peek().contains(QStringLiteral("LIB"))) << "no such party";
}

// A summary that is not JSON is logged and dropped for Delaware alone. Iowa's NULL summary simply
// gives no entry, and the view still loads without error.
TEST_F(MapDataStoreTest, NationalViewShowsStatesWithTheirOwnSummaries) {
    writeNational(QStringLiteral("2020"), "not json");
    writeDelaware();
    scan();
    LogCapture log;
    selectAndWait(QStringLiteral("2020"), QStringLiteral("National"));

    EXPECT_EQ(idsOf(store->stateCells().peek()), (std::vector<qint64>{10, 19}));
    EXPECT_TRUE(store->precinctCells().peek().empty());
    EXPECT_TRUE(store->bounds().peek());
    EXPECT_EQ(mapState->visibleLayers().peek(), QList<LayerType>{LayerType::state});
    EXPECT_EQ(mapState->interactiveLayer().peek(), LayerType::state);
    EXPECT_TRUE(store->voteSummaries().peek().empty());
    EXPECT_TRUE(log.has(QStringLiteral("Error parsing state vote_summary for Delaware: "))) << log.dump();
    EXPECT_EQ(store->lastError(), std::nullopt) << "a bad summary loses only that summary";
    EXPECT_TRUE(store->cellAt(LayerType::state, 19));
}

// Going to National after DE.db keeps the three DE contests and the loaded state database name,
// but empties the county cells.
TEST_F(MapDataStoreTest, NationalViewKeepsTheContestsOfThePreviousState) {
    writeNational();
    writeDelaware();
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    selectAndWait(QStringLiteral("2020"), QStringLiteral("National"));

    EXPECT_EQ(store->contests().peek().size(), 3);
    EXPECT_EQ(store->loadedStateDb(), QStringLiteral("DE.db"));
    EXPECT_TRUE(store->countyCells().peek().empty());
    const VoteSummaryMap &summaries = store->voteSummaries().peek();
    // Delaware's default summary from writeNational is a 300 + b 200, giving a total of 500 with
    // "a" in the lead.
    ASSERT_TRUE(summaries.find(10));
    EXPECT_EQ(summaries.find(10)->total, 500);
    EXPECT_EQ(summaries.find(10)->leaderId, u"a"_s);
    EXPECT_EQ(store->aggregateVotesForRegion(LayerType::state, 10), *summaries.find(10));
    // Iowa has a NULL summary, so it has no aggregate.
    EXPECT_EQ(store->aggregateVotesForRegion(LayerType::state, 19), std::nullopt);
    EXPECT_EQ(store->stateVoteSummary()->total, 500);
}

// The first select starts A's load, and each later select replaces the single pending selection. B
// is never loaded: only A's Delaware and C's National finish.
TEST_F(MapDataStoreTest, ABurstOfSelectionsDuringALoadLoadsOnlyTheNewest) {
    for (const QString &election : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        writeNational(election);
        writeDelaware(election);
    }
    scan();
    recordLoads();

    select(QStringLiteral("A"), QStringLiteral("DE.db"));
    select(QStringLiteral("B"), QStringLiteral("DE.db"));
    select(QStringLiteral("B"), QStringLiteral("National"));
    select(QStringLiteral("C"), QStringLiteral("National"));
    EXPECT_EQ(store->pendingSelection()->election, u"C"_s);
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(loadsEnded, (QStringList{u"Delaware"_s, u"National"_s}));
    EXPECT_EQ(store->loadedElection(), QStringLiteral("C"));
    // The helper's current election follows the last completed load.
    EXPECT_EQ(helper.currentElection(), QStringLiteral("C"));
    EXPECT_EQ(idsOf(store->stateCells().peek()), (std::vector<qint64>{10, 19}));
}

// Selecting what is already loading again drops the queued B, so only A's load finishes.
TEST_F(MapDataStoreTest, ReturningToTheLoadingSelectionDropsTheQueuedOne) {
    for (const QString &election : {QStringLiteral("A"), QStringLiteral("B")}) {
        writeNational(election);
        writeDelaware(election);
    }
    scan();
    recordLoads();

    select(QStringLiteral("A"), QStringLiteral("DE.db"));
    select(QStringLiteral("B"), QStringLiteral("DE.db"));
    select(QStringLiteral("A"), QStringLiteral("DE.db"));
    EXPECT_EQ(store->pendingSelection(), std::nullopt);
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(loadsEnded, QStringList{u"Delaware"_s});
    EXPECT_EQ(store->loadedElection(), QStringLiteral("A"));
}

// A newly built item for the same election and DE.db counts as the loaded one. Nothing starts, and
// the version and cells stay as they were.
TEST_F(MapDataStoreTest, SelectingTheLoadedItemAgainDoesNothing) {
    writeNational();
    writeDelaware();
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const qint64 version = store->dataVersion().peek();
    const RenderableCellList precincts = store->precinctCells().peek();

    elections->selectSubItem(QStringLiteral("2020"), ElectionSubItem{u"Delaware"_s, false, QStringLiteral("DE.db"), 99});
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->dataVersion().peek(), version);
    EXPECT_EQ(store->precinctCells().peek(), precincts);
}

// An empty election with the National item clears synchronously, so no waitIdle() is needed. The
// clear raises the version by one.
TEST_F(MapDataStoreTest, ClearingTheSelectionEmptiesEverything) {
    writeNational();
    writeDelaware();
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const qint64 version = store->dataVersion().peek();

    elections->selectSubItem(QStringLiteral(""), ElectionSubItem::national());

    EXPECT_EQ(store->dataVersion().peek(), version + 1);
    EXPECT_TRUE(store->countyCells().peek().empty());
    EXPECT_TRUE(store->districtCells().peek().empty());
    EXPECT_TRUE(store->precinctCells().peek().empty());
    EXPECT_TRUE(store->cellsByLayer().peek().isEmpty());
    EXPECT_EQ(store->bounds().peek(), std::nullopt);
    EXPECT_TRUE(store->projection().isEmpty());
    EXPECT_TRUE(store->voteSummaries().peek().empty());
    EXPECT_TRUE(store->contests().peek().isEmpty());
    EXPECT_EQ(store->selectedContest().peek(), std::nullopt);
    EXPECT_TRUE(store->countyPrecinctIds().peek().empty());
    EXPECT_FALSE(store->hasElectionsTable());
    EXPECT_EQ(store->loadedStateDb(), std::nullopt);
    EXPECT_EQ(store->loadedElection(), std::nullopt);
    EXPECT_EQ(helper.currentElection(), std::nullopt) << "the connections are closed";

    // Selecting the same database again loads it again.
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    EXPECT_EQ(store->precinctCells().peek().size(), 5u);
}

// Clearing while DE.db loads keeps the map empty. The stopped load still finishes and raises the
// version, but it publishes no data and logs no error.
TEST_F(MapDataStoreTest, AClearDuringALoadKeepsTheMapEmpty) {
    writeNational();
    writeDelaware();
    scan();
    LogCapture log;
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    ASSERT_TRUE(store->isBusy());
    elections->selectSubItem(QString(), ElectionSubItem::national());
    const qint64 afterClear = store->dataVersion().peek();
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(store->dataVersion().peek(), afterClear + 1) << "the stopped load still ends";
    EXPECT_FALSE(store->isLoading().peek());
    EXPECT_TRUE(store->countyCells().peek().empty());
    EXPECT_TRUE(store->precinctCells().peek().empty());
    EXPECT_TRUE(store->contests().peek().isEmpty());
    EXPECT_TRUE(store->voteSummaries().peek().empty());
    EXPECT_EQ(store->bounds().peek(), std::nullopt);
    EXPECT_FALSE(log.has(QStringLiteral("Error loading selection"))) << log.dump();
}

// XX.db holds plain bytes, so opening it fails. The failure still counts as one finished load
// (version + 1), logs an error, and sets lastError, while the earlier DE cells remain published.
TEST_F(MapDataStoreTest, AFailingLoadEndsIdleWithTheVersionIncreased) {
    writeNational();
    writeDelaware();
    test::writeFile(dbPath(QStringLiteral("2020/XX.db")), QByteArray("this is not a database, only some bytes"));
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const qint64 version = store->dataVersion().peek();
    const RenderableCellList counties = store->countyCells().peek();

    LogCapture log;
    selectAndWait(QStringLiteral("2020"), QStringLiteral("XX.db"));

    EXPECT_FALSE(store->isBusy());
    EXPECT_FALSE(store->isLoading().peek());
    EXPECT_EQ(store->dataVersion().peek(), version + 1);
    EXPECT_TRUE(log.has(QStringLiteral("Error loading selection (2020 - XX): "))) << log.dump();
    EXPECT_TRUE(store->lastError());
    EXPECT_EQ(store->countyCells().peek(), counties) << "what was published before stays";

    // The store still follows the selection afterwards.
    selectAndWait(QStringLiteral("2020"), QStringLiteral("National"));
    EXPECT_EQ(store->stateCells().peek().size(), 2u);
    // A later successful load clears lastError again.
    EXPECT_EQ(store->lastError(), std::nullopt);
}

// meta.json lists no databases, and National.db is missing. The state still loads; the missing
// national file is only logged.
TEST_F(MapDataStoreTest, AMissingNationalDatabaseStillLoadsTheState) {
    writeDelaware();
    writeMeta(QStringLiteral("2020"), R"({"name": "2020", "dbs": []})");
    scan();
    LogCapture log;
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    EXPECT_EQ(store->precinctCells().peek().size(), 5u);
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("National.db not downloaded for 2020"))) << log.dump();
}

// The legacy DE.db has no elections table. Its results carry contest ids 7, 8 and NULL, while
// candidates and parties come from meta.json.
TEST_F(MapDataStoreTest, ALegacyDatabaseReadsItsCandidatesAndPartiesFromMetaJson) {
    writeNational(QStringLiteral("2016"));
    test::writeDb(dbPath(QStringLiteral("2016/DE.db")), std::string(test::kStateSchema) + test::deRegions() + R"(
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (100, 'c1', 40, 7), (100, 'c2', 60, 8), (101, 'c1', 1, NULL);
)");
    writeMeta(QStringLiteral("2016"), R"({"name": "2016", "dbs": [],
        "candidates": [{"id": "c1", "name": "Clinton", "party_id": "p1", "office": "President"},
                       {"id": "c2", "name": "Trump", "party_id": "p2", "office": "President"}],
        "parties": [{"id": "p1", "name": "D", "color": 4278190335}, {"id": "p2", "name": "R", "color": 4294901760}]})");
    scan();
    selectAndWait(QStringLiteral("2016"), QStringLiteral("DE.db"));

    EXPECT_FALSE(store->hasElectionsTable());
    // Without an elections table, a single contest with id 0 is built from the candidates' office.
    EXPECT_EQ(store->contests().peek(), (QList<ElectionContest>{{0, u"President"_s, false}}));
    EXPECT_EQ(store->selectedContest().peek(), (ElectionContest{0, u"President"_s, false}));
    ASSERT_EQ(store->candidates().peek().size(), 2);
    EXPECT_EQ(store->candidates().peek()[0].name, u"Clinton"_s);
    EXPECT_EQ(store->parties().peek().value(QStringLiteral("p2")).name, u"R"_s);
    EXPECT_EQ(store->candidatePartyIds().peek().value(QStringLiteral("c2")), u"p2"_s);
    // partyCandidateIds is keyed by the party name from meta.json ("D"), not by its id ("p1").
    EXPECT_EQ(store->partyCandidateIds().peek().value(QStringLiteral("D")), QStringList{u"c1"_s});
    const PrecinctVoteSummary *p100 = store->voteSummaries().peek().find(100);
    ASSERT_TRUE(p100);
    // Precinct 100 gives c1 40 + c2 60 = 100, so c2 leads.
    EXPECT_EQ(p100->total, 100) << "every result row counts, whatever its contest id";
    EXPECT_EQ(p100->leaderId, u"c2"_s);
    EXPECT_EQ(store->partyColorForCandidate(QStringLiteral("c1")), QColor::fromRgba(4278190335u));

    // Without an elections table the contest menu cannot switch.
    const qint64 version = store->dataVersion().peek();
    // Without an elections table, setContest only remembers the office: no switch starts and the
    // version stays the same.
    store->setContest(ElectionContest{5, u"US House"_s, false});
    EXPECT_EQ(elections->selectedOffice().peek(), u"US House"_s);
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->dataVersion().peek(), version);
}

// --- Contests --------------------------------------------------------------------------------

struct PickCase {
    // Used both as the printed value and as the generated test name.
    std::string name;
    // (id, office, special) of each contest, in order.
    std::vector<std::tuple<qint64, const char *, bool>> contests;
    // The office passed to pickContest.
    const char *office;
    // The id pickContest should return, or nullopt when there are no contests at all.
    std::optional<qint64> expectedId;
};

// Makes gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const PickCase &c, std::ostream *out) { *out << c.name; }

class PickContestTest : public ::testing::TestWithParam<PickCase> {};

// Builds ElectionContests from the tuples and compares only the picked id, so nullopt and a wrong
// id both fail.
TEST_P(PickContestTest, PicksByOfficeRegularFirst) {
    const PickCase &c = GetParam();
    QList<ElectionContest> contests;
    for (const auto &[id, office, special] : c.contests) {
        contests.append(ElectionContest{id, QString::fromLatin1(office), special});
    }
    const std::optional<ElectionContest> picked = MapDataStore::pickContest(contests, QString::fromLatin1(c.office));
    EXPECT_EQ(picked ? std::optional(picked->id) : std::nullopt, c.expectedId);
}

// Expected picks per case: a regular contest of the office wins over a special one (3, not 1). A
// special contest is taken when it is the only one of that office (2). An unknown office falls
// back to the first contest in the list (4). The last case expects 1 while "president" differs
// from the office only in case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickContestTest,
    ::testing::Values(PickCase{"NoContests", {}, "President", std::nullopt},
                      PickCase{"OfficeAmongOthers", {{1, "US House", false}, {2, "President", false}}, "President", 2},
                      PickCase{"RegularBeforeSpecial",
                               {{1, "President", true}, {2, "US House", false}, {3, "President", false}},
                               "President",
                               3},
                      PickCase{"OnlySpecialOfThatOffice", {{1, "US House", false}, {2, "President", true}}, "President", 2},
                      PickCase{"UnknownOfficeTakesTheFirst", {{4, "Senate", true}, {5, "US House", false}}, "Governor", 4},
                      PickCase{"OfficeMatchesExactly", {{1, "president", false}, {2, "US House", false}}, "President", 1}),
    [](const ::testing::TestParamInfo<PickCase> &param) { return param.param.name; });

// Candidate and party picks refer to the old contest's candidates, so a switch clears them. The
// comparison election does not depend on the contest and stays.
TEST_F(MapDataStoreTest, SwitchingTheContestReloadsItsResultsAndClearsCandidatePicks) {
    writeNational();
    writeDelaware();
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const qint64 version = store->dataVersion().peek();
    mapState->setSelectedCandidateId(QStringLiteral("a"));
    mapState->setComparisonPartyA(QStringLiteral("DEM"));
    mapState->setComparisonPartyB(QStringLiteral("REP"));
    mapState->setComparisonElection(QStringLiteral("2016"));

    // Switching contest reloads only the results, and the store is busy until it ends.
    store->setContest(contest(QStringLiteral("US House")));
    EXPECT_TRUE(store->isBusy());
    EXPECT_TRUE(store->isLoading().peek());
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(store->dataVersion().peek(), version + 1);
    EXPECT_EQ(store->selectedContest().peek(), (ElectionContest{2, u"US House"_s, false}));
    EXPECT_EQ(elections->selectedOffice().peek(), u"US House"_s);
    // Precinct 100 in US House gives h1 20 + h2 30 + the stray h3 99 = 149, since every row of the
    // contest counts.
    EXPECT_EQ(store->voteSummaries().peek().find(100)->total, 149);
    EXPECT_EQ(store->candidates().peek().size(), 4);
    EXPECT_EQ(mapState->selectedCandidateId().peek(), std::nullopt);
    EXPECT_EQ(mapState->comparisonPartyA().peek(), std::nullopt);
    EXPECT_EQ(mapState->comparisonPartyB().peek(), std::nullopt);
    EXPECT_EQ(mapState->comparisonElection().peek(), u"2016"_s) << "only the candidate and party picks are cleared";

    // The contest already shown: only its office is remembered.
    elections->setSelectedOffice(QStringLiteral("President"));
    // US House is already shown. The office is stored again, but no reload starts.
    store->setContest(contest(QStringLiteral("US House")));
    EXPECT_FALSE(store->isBusy());
    EXPECT_EQ(store->dataVersion().peek(), version + 1);
    EXPECT_EQ(elections->selectedOffice().peek(), u"US House"_s);
}

// A setContest during a load does not switch. The office is still stored, and the running load
// uses it when it picks its contest.
TEST_F(MapDataStoreTest, AContestSwitchDuringALoadIsIgnoredButItsOfficeIsRemembered) {
    writeNational();
    writeDelaware();
    writeNational(QStringLiteral("2022"));
    writeDelaware(QStringLiteral("2022"));
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const ElectionContest house2020 = contest(QStringLiteral("US House"));
    const qint64 version = store->dataVersion().peek();

    select(QStringLiteral("2022"), QStringLiteral("DE.db"));
    ASSERT_TRUE(store->isBusy());
    store->setContest(house2020);
    EXPECT_EQ(elections->selectedOffice().peek(), u"US House"_s);
    ASSERT_TRUE(waitIdle());

    // One load finished and no switch ran, so the version rose by exactly one.
    EXPECT_EQ(store->dataVersion().peek(), version + 1) << "one load, no switch";
    EXPECT_EQ(store->loadedElection(), QStringLiteral("2022"));
    EXPECT_EQ(store->selectedContest().peek(), (ElectionContest{2, u"US House"_s, false}))
        << "the load picks its contest after its first wait, with the remembered office";

    // The next state loaded picks the remembered office too.
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    EXPECT_EQ(store->selectedContest().peek(), (ElectionContest{2, u"US House"_s, false}));
}

// A selection made during a contest switch becomes pending and loads once the switch ends.
TEST_F(MapDataStoreTest, ASelectionDuringASwitchLoadsAfterIt) {
    writeNational();
    writeDelaware();
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    recordLoads();

    store->setContest(contest(QStringLiteral("US House")));
    ASSERT_TRUE(store->isBusy());
    select(QStringLiteral("2020"), QStringLiteral("National"));
    EXPECT_TRUE(store->pendingSelection());
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(loadsEnded, (QStringList{u"Delaware"_s, u"National"_s})) << "the switch ends, then the pending load";
    EXPECT_EQ(store->stateCells().peek().size(), 2u);
}

// The altered h1 row makes the US House switch fail, as the logged message shows. The version
// still rises by one, and the President contest stays selected.
TEST_F(MapDataStoreTest, AFailingSwitchEndsIdleAndLogs) {
    writeNational();
    writeDelaware(QStringLiteral("2020"), "UPDATE candidates SET party_id = 5 WHERE id = 'h1';");
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    const qint64 version = store->dataVersion().peek();
    LogCapture log;

    store->setContest(contest(QStringLiteral("US House")));
    ASSERT_TRUE(waitIdle());

    EXPECT_TRUE(log.has(QStringLiteral("Error switching DE.db to US House: "))) << log.dump();
    EXPECT_EQ(store->dataVersion().peek(), version + 1);
    EXPECT_FALSE(store->isLoading().peek());
    EXPECT_EQ(store->selectedContest().peek(), (ElectionContest{1, u"President"_s, false}));
}

// --- Threads ---------------------------------------------------------------------------------

TEST_F(MapDataStoreTest, TheEventLoopKeepsTurningWhileAStateLoads) {
    writeNational();
    // Many precincts with long rings, so decoding is real work.
    std::string rows = "INSERT INTO precincts VALUES ";
    // 1500 ring precincts of 201 points each, in 40 columns 0.01° apart, with a radius of 0.004°
    // so they do not overlap. Added to DE's five precincts, this gives 1505 cells.
    for (int i = 0; i < 1500; ++i) {
        std::vector<std::pair<double, double>> ring;
        for (int k = 0; k <= 200; ++k) {
            const double angle = 2 * M_PI * k / 200;
            ring.emplace_back(-75.5 + 0.01 * (i % 40) + 0.004 * std::cos(angle),
                              39.0 + 0.01 * (i / 40) + 0.004 * std::sin(angle));
        }
        rows += (i ? ", (" : "(") + std::to_string(1000 + i) + ", 'P', " + test::sqlBlob(test::wkbPolygon(ring)) +
                ", 39.0, -75.5)";
    }
    writeDelaware(QStringLiteral("2020"), rows + ";");
    scan();

    // A zero-interval timer fires once per turn of the event loop. A count above zero while the
    // store is busy shows the UI thread kept running during the load.
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (store->isBusy()) {
            ++turns;
        }
    });
    ticker.start();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));

    EXPECT_EQ(store->precinctCells().peek().size(), 1505u);
    EXPECT_GT(turns, 0) << "the load must wait on workers, not block the UI thread";
}

// The store is destroyed while its load is still running.
TEST_F(MapDataStoreTest, DestroyingTheStoreDuringALoadIsSafe) {
    writeNational();
    writeDelaware();
    scan();
    select(QStringLiteral("2020"), QStringLiteral("DE.db"));
    ASSERT_TRUE(store->isBusy());
    const QList<LayerType> layersBefore = mapState->visibleLayers().peek();
    // QPointer clears itself when the store is deleted, so the check below confirms the object is
    // really gone.
    QPointer<MapDataStore> watched(store.get());
    store.reset();
    EXPECT_FALSE(watched);
    // Let the suspended load resume into nothing: it must not publish to the stores it used.
    QTest::qWait(300);
    EXPECT_EQ(mapState->visibleLayers().peek(), layersBefore);
}

TEST_F(MapDataStoreTest, ToRenderableKeepsOnlyCellsWithAnArea) {
    writeNational();
    writeDelaware();
    scan();
    selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));

    // square has an area. point decodes to a single point. none has no boundary at all.
    GeoCell square{1, u"square"_s, test::wkbSquare(-75.4, 39.1), LayerType::precinct, 39.15, -75.35, {}, {}};
    GeoCell point{2, u"point"_s, test::wkbPolygon({{-75.4, 39.1}}), LayerType::precinct, {}, {}, {}, {}};
    GeoCell none{3, u"none"_s, std::nullopt, LayerType::precinct, 39.0, -75.0, {}, {}};
    std::optional<RenderableCellList> result;
    // The lambda outlives the coroutine, whose captures live in it.
    const std::vector<GeoCell> input{square, point, none};
    const auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<RenderableCellList> decoding = store->toRenderable(input);
        result = co_await decoding;
    };
    // The returned task is not kept. Completion is seen only through result, while qWaitFor spins
    // the event loop.
    run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));

    // Only the square keeps an area, so it is the only cell returned.
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].cell.id, 1);
    // The left bound equals the projected x of the square's south-west corner, so the cell was
    // projected with the store's current projection from the DE load.
    const QPointF corner = store->projection().project(-75.4, 39.1);
    EXPECT_NEAR((*result)[0].bounds.left(), corner.x(), 1e-9) << "decoded with the store's projection";
    // boundsOf of one cell is that cell's bounds; an empty list has no bounds.
    EXPECT_EQ(MapDataStore::boundsOf(*result), (*result)[0].bounds);
    EXPECT_EQ(MapDataStore::boundsOf({}), std::nullopt);
}

// Only cells with both a latitude and a longitude shape the projection.
TEST(MapDataHelpersTest, ProjectionSkipsCellsWithoutACentre) {
    const std::vector<GeoCell> cells = {
        GeoCell{1, u"a"_s, std::nullopt, LayerType::county, 40.0, -100.0, {}, {}},
        GeoCell{2, u"b"_s, std::nullopt, LayerType::county, 44.0, -96.0, {}, {}},
        GeoCell{3, u"c"_s, std::nullopt, LayerType::county, 10.0, std::nullopt, {}, {}},
        GeoCell{4, u"d"_s, std::nullopt, LayerType::county, std::nullopt, 170.0, {}, {}},
    };
    // Cells 1 and 2 give latitudes 40 to 44 and longitudes -100 to -96. Cell 3 lacks a longitude
    // and cell 4 a latitude, so neither widens the extent.
    EXPECT_EQ(MapDataStore::projectionFor(cells), geometry::MapProjection::forExtent(40.0, 44.0, -100.0, -96.0));
    // Cells 3 and 4 alone have no complete centre, so the projection stays empty.
    EXPECT_TRUE(MapDataStore::projectionFor(std::span(cells).subspan(2)).isEmpty());
}

} // namespace
} // namespace ballotra
