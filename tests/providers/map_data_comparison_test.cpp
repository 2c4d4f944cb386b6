// Comparing with another election: what the picks resolve to, which contest is compared,
// how earlier precincts are matched onto the current map and summed into its regions, and
// the keys that keep a late load from overwriting a newer one.

#include "map_data_fixture.h"

#include "providers/comparison_selection.h"

#include "core/geometry/geometry_parser.h"
#include "core/geometry/spatial_index.h"
#include "repositories/election_repository.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace ballotra {
namespace {

using test::comparedDelaware;
using test::kExtraCurrentPrecinct;
using test::LogCapture;
using test::MapDataFixture;
using test::regionRow;
using test::sqlBlob;
using test::wkbPolygon;
using namespace Qt::StringLiterals;

// Builds a two-party record whose total is the sum of the D and R votes; no candidate breakdown is
// set, so only totals and party counts are compared through it.
RegionPartyVotes votes(qint64 d, qint64 r) {
    RegionPartyVotes record;
    record.total = d + r;
    record.votesByParty.set(u"D"_s, d);
    record.votesByParty.set(u"R"_s, r);
    return record;
}

// Fixture whose helpers write a current and a compared Delaware, switch the map into a comparison
// mode and wait for the comparison load to settle before anything is read from the store.
class ComparisonTest : public MapDataFixture {
protected:
    // 2020 (current, three contests) and 2016 (compared) hold DE.db.
    void writeElections() {
        // The 2020 DE.db gets the extra current precinct, so the current map has precincts that
        // the compared map cannot cover one to one; 2016 holds the compared data.
        writeNational(u"2020"_s);
        writeDelaware(u"2020"_s, kExtraCurrentPrecinct);
        writeNational(u"2016"_s);
        test::writeDb(dbPath(u"2016/DE.db"_s), comparedDelaware());
        // The scan must follow the writes so that the written elections become visible to the
        // selection.
        scan();
    }
    // Waits until the comparison load is over and the store has no other work pending, for at most
    // 10 seconds; it returns false on timeout, which is why every caller wraps it in ASSERT_TRUE.
    bool waitComparison() {
        return QTest::qWaitFor([&] { return !store->comparisonLoading().peek() && !store->isBusy(); }, 10000);
    }
    void compareWith(const QString &election, FillMode mode = FillMode::singlePartyComparison) {
        // The mode is set before the election; the default mode is single-party comparison.
        mapState->setFillMode(mode);
        mapState->setComparisonElection(election);
    }
    ComparisonSelection resolved() const { return store->resolveComparison(); }
    // Reduces a compared record to its total, or nullopt when the store has none for that layer
    // and id, so expectations can be plain numbers.
    std::optional<qint64> totalOf(LayerType layer, qint64 id) const {
        const std::optional<RegionPartyVotes> record = store->comparisonVotesFor(layer, id);
        return record ? std::optional<qint64>(record->total) : std::nullopt;
    }
};

// --- Loading and matching through the store -----------------------------------------------------

TEST_F(ComparisonTest, AnotherElectionIsMatchedByPositionAndSummedIntoCountiesAndDistricts) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    // Captures log lines from here on, so the unmatched-precinct message at the end can be
    // checked.
    LogCapture log;
    compareWith(u"2016"_s);
    // The load is already under way the moment the election is picked, before any turn of the
    // event loop.
    EXPECT_TRUE(store->comparisonLoading().peek());
    ASSERT_TRUE(waitComparison());

    EXPECT_EQ(store->comparisonDbPath(), u"2016/DE.db"_s);
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{2, u"President"_s, false}))
        << "no label asked for: the regular contest of the current office";
    EXPECT_EQ(mapState->comparisonContestLabel().peek(), u"President"_s) << "the chosen label is written back";
    EXPECT_EQ(store->comparisonContests().peek().size(), 3);
    EXPECT_EQ(store->comparisonParties().peek(), (QSet<QString>{u"D"_s, u"R"_s}));
    // The key joins the compared database path and the chosen contest label; the late-load test
    // below relies on a changed pick changing this key.
    EXPECT_EQ(store->comparisonKey(), u"2016/DE.db/President/"_s);

    struct Case {
        const char *what;
        LayerType layer;
        qint64 id;
        std::optional<RegionPartyVotes> expected;
    };
    // Worked values: precinct 100 takes 200 with 8 D and 2 R; 102 and 105 both take the one
    // earlier precinct under their centres, so the same 4 + 6 appears twice; 103 and 104 have no
    // counterpart; Kent's 176 is 115 + 61.
    const std::vector<Case> cases = {
        {"same precinct", LayerType::precinct, 100, votes(8, 2)},
        {"split: the half holding the centre", LayerType::precinct, 101, votes(1, 3)},
        {"merged: first of two", LayerType::precinct, 102, votes(4, 6)},
        {"merged: second of two", LayerType::precinct, 105, votes(4, 6)},
        {"centre in a gap", LayerType::precinct, 103, std::nullopt},
        {"no area, nothing under its centre", LayerType::precinct, 104, std::nullopt},
        // A compared precinct counts where the current precinct holding its centre is listed
        // (200, 201 and 202 in 100 and 101: Kent and District 1; 203 in 102: Sussex and
        // District 2); 210 and 212 lie in no current precinct and count in the county holding
        // them, Kent, and 211 in the district holding it, District 2.
        {"county through its precincts and by position", LayerType::county, 1, votes(115, 61)},
        {"county through its precincts", LayerType::county, 2, votes(4, 6)},
        {"district through its precincts and by position", LayerType::congressionalDistrict, 11, votes(11, 9)},
        {"district through its precincts", LayerType::congressionalDistrict, 10, votes(14, 10)},
        {"listed county without precincts", LayerType::county, 3, std::nullopt},
        {"state layer never compared", LayerType::state, 10, std::nullopt},
    };
    // The presence check is an ASSERT, so the field checks below never dereference an empty
    // optional.
    for (const Case &c : cases) {
        const std::optional<RegionPartyVotes> got = store->comparisonVotesFor(c.layer, c.id);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->total, c.expected->total) << c.what;
            EXPECT_EQ(got->votesByParty.value(u"D"_s), c.expected->votesByParty.value(u"D"_s)) << c.what;
            EXPECT_EQ(got->votesByParty.value(u"R"_s), c.expected->votesByParty.value(u"R"_s)) << c.what;
        }
    }
    // 8 of 10 compared votes are D, a share of 0.8; the gap precinct and the state layer give no
    // share rather than zero.
    EXPECT_EQ(store->comparisonShareFor(LayerType::precinct, 100, u"D"_s), 0.8);
    EXPECT_EQ(store->comparisonShareFor(LayerType::precinct, 103, u"D"_s), std::nullopt);
    EXPECT_EQ(store->comparisonShareFor(LayerType::state, 10, u"D"_s), std::nullopt);
    const std::optional<RegionPartyVotes> p100 = store->comparisonVotesFor(LayerType::precinct, 100);
    ASSERT_TRUE(p100);
    // Candidate votes carry through the match: Clara's 8 for D in precinct 100.
    EXPECT_EQ(p100->candidateVotesByParty.value(u"D"_s).value(u"Clara"_s), 8);

    // State totals in view carry no seats for a compared election; party full names come from the
    // compared database's parties.
    const std::optional<ComparisonStateTotals> totals = store->comparisonTotalsInView();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->votes.total, 196);
    EXPECT_EQ(totals->votes.votesByParty.value(u"D"_s), 126);
    EXPECT_EQ(totals->seats, std::nullopt);
    EXPECT_EQ(totals->partiesByName.value(u"R"_s).fullName, u"Republican"_s);
    // One baseline point per compared precinct with results: 200, 201, 202, 203, 210, 211 and 212.
    EXPECT_EQ(store->baselinePoints().size(), 7u);

    // The current map has six precincts, 100 to 105; 103 and 104 are the two left without a
    // counterpart.
    EXPECT_TRUE(log.has(u"Comparison: 2 of 6 precincts have no counterpart in the comparison election"_s)) << log.dump();
}

// A state whose precinct 102 straddles the border of its two counties and is listed in both
// (as a county_precincts table lists such a precinct); its centre lies in East. A fourth
// precinct, 103, has results but no boundary.
std::string straddlingState(bool withUnboundedPrecinct) {
    using test::rectRow;
    // The three precinct rectangles tile x -75.5..-75.3 from west to east as 100, 102, 101 at the
    // district's full height; membership comes from the county_precincts lines, which list 102
    // under both counties.
    std::string sql = std::string(test::kStateSchema) + "INSERT INTO counties VALUES " + regionRow(1, "West", 0) +
                      ", " + regionRow(2, "East", 1) + ";" + "INSERT INTO congressional_districts VALUES " +
                      rectRow(10, "District 1", -75.5, 39.0, -75.3, 39.1) + ";" + "INSERT INTO precincts VALUES " +
                      rectRow(100, "P-100", -75.5, 39.0, -75.43, 39.1) + ", " +
                      rectRow(102, "P-102", -75.43, 39.0, -75.35, 39.1) + ", " +
                      rectRow(101, "P-101", -75.35, 39.0, -75.3, 39.1) + ";" + test::deContests() + R"(
INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county'), (2, 'county'), (10, 'congressional_district');
INSERT INTO county_precincts VALUES (1, 100), (1, 102), (2, 102), (2, 101);
INSERT INTO congressional_district_precincts VALUES (10, 100), (10, 101), (10, 102);
)";
    // 103's 1413 votes (1000 + 413) exist in the results but have no boundary to place them by.
    if (withUnboundedPrecinct) {
        sql += R"(INSERT INTO precincts VALUES (103, 'P-103', NULL, NULL, NULL);
INSERT INTO county_precincts VALUES (1, 103);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (103, 'a', 1000, 1), (103, 'b', 413, 1);
)";
    }
    return sql;
}

TEST_F(ComparisonTest, AnElectionComparedWithACopyOfItselfShowsNoSwingAnywhere) {
    writeNational(u"2020"_s);
    // The 2020 and copy folders hold the same bytes, so every compared number must equal the
    // current one, region by region.
    test::writeDb(dbPath(u"2020/DE.db"_s), straddlingState(false));
    writeNational(u"copy"_s);
    ASSERT_TRUE(QFile::copy(dbPath(u"2020/DE.db"_s), dbPath(u"copy/DE.db"_s)));
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    // A group holding the straddling precinct, so the custom layer is checked as well.
    QCoro::waitFor(customLayers->whenLoaded());
    const CustomLayer layer = *QCoro::waitFor(customLayers->createLayer());
    const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, u"G"_s));
    ASSERT_TRUE(group);
    // The group holds 102, the precinct listed in both counties, so the custom layer is checked on
    // a straddling precinct too.
    customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet::of({102, 101}));
    const qint64 before = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    // Waits for the custom version to move, so the group's cells are published before the
    // comparison starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->customVersion().peek() > before; }, 10000));

    compareWith(u"copy"_s);
    ASSERT_TRUE(waitComparison());
    ASSERT_TRUE(store->comparisonContest().peek());
    // Against another election the regular contest of the current office, President, is chosen.
    EXPECT_EQ(store->comparisonContest().peek()->label(), u"President"_s);

    struct Region {
        LayerType layer;
        qint64 id;
    };
    const std::vector<Region> regions = {{LayerType::county, 1},     {LayerType::county, 2},
                                         {LayerType::congressionalDistrict, 10},
                                         {LayerType::precinct, 100}, {LayerType::precinct, 101},
                                         {LayerType::precinct, 102}, {LayerType::custom, group->id}};
    // For each region, both counties listing 102 and the custom group included, the compared total
    // and each party's share must equal the current aggregate; a difference means matching or
    // summing departs from how current votes are aggregated.
    for (const Region &region : regions) {
        const std::string what = layerTypeName(region.layer).toStdString() + " " + std::to_string(region.id);
        const std::optional<PrecinctVoteSummary> current = store->aggregateVotesForRegion(region.layer, region.id);
        const std::optional<RegionPartyVotes> compared = store->comparisonVotesFor(region.layer, region.id);
        ASSERT_TRUE(current) << what;
        ASSERT_TRUE(compared) << what;
        EXPECT_EQ(compared->total, current->total) << what;
        for (const QString &party : {u"D"_s, u"R"_s}) {
            EXPECT_EQ(compared->shareOf(party), store->partyShareIn(*current, party)) << what << " " << party.toStdString();
        }
    }
    // Every copied precinct has a boundary, so no compared votes are left unplaced.
    EXPECT_EQ(store->comparisonUnplacedVotes().peek(), 0);
}

TEST_F(ComparisonTest, ComparedVotesWithoutABoundaryAreCountedAsNotPlaced) {
    writeNational(u"2020"_s);
    test::writeDb(dbPath(u"2020/DE.db"_s), straddlingState(false));
    writeNational(u"2016"_s);
    // Only the compared election has 103, the precinct without a boundary.
    test::writeDb(dbPath(u"2016/DE.db"_s), straddlingState(true));
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2016"_s);
    ASSERT_TRUE(waitComparison());
    // 103's 1000 + 413 votes cannot be placed on the map and are reported as unplaced.
    EXPECT_EQ(store->comparisonUnplacedVotes().peek(), 1413);
    ASSERT_TRUE(store->comparisonStateTotals().peek());
    // Statewide the unplaced votes still count: the three placed precincts plus 1413.
    EXPECT_EQ(store->comparisonStateTotals().peek()->votes.total, 15 + 12 + 14 + 1413) << "counted statewide";
    // County 1 lists 100, 102 and 103, but 103 is not placed, so the county gets only the 15 + 14
    // of the placed precincts it lists.
    EXPECT_EQ(store->comparisonVotesFor(LayerType::county, 1)->total, 15 + 14) << "in no county";

    // Leaving the comparison modes drops the comparison, and the unplaced count with it.
    mapState->setFillMode(FillMode::winnerOpaque);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->comparisonUnplacedVotes().peek() == 0; }, 10000))
        << "gone with the comparison";
}


// A reader that looks the moment new custom cells are published (as `regions --layer custom`
// does once the custom version moves) must find each group's compared votes already there,
// summed over the group's new precincts: never missing, never those of the groups before.
TEST_F(ComparisonTest, CustomCellsArePublishedWithTheirGroupsComparedVotes) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2016"_s);
    ASSERT_TRUE(waitComparison());

    QCoro::waitFor(customLayers->whenLoaded());
    // Both groups are created and filled before the layer is made active below.
    const CustomLayer layer = *QCoro::waitFor(customLayers->createLayer());
    const std::optional<GroupCell> west = QCoro::waitFor(customLayers->addGroup(layer.id, u"West"_s));
    const std::optional<GroupCell> east = QCoro::waitFor(customLayers->addGroup(layer.id, u"East"_s));
    ASSERT_TRUE(west && east);
    customLayers->assignPrecincts(layer.id, west->id, PrecinctIdSet::of({100, 101}));
    customLayers->assignPrecincts(layer.id, east->id, PrecinctIdSet::of({102}));

    // Group id -> compared total (-1 for none), as seen in the same flush as each publish.
    std::vector<std::map<qint64, qint64>> seen;
    // Remembers the version seen so far; a run of the reader that finds the version unchanged
    // records nothing.
    qint64 lastVersion = store->customVersion().peek();
    reactive::Reaction reader([&] {
        // The version is read with get(), while the cells and votes are read inside untracked
        // below, so the reader is meant to re-run on a version change only.
        const qint64 version = store->customVersion().get();
        if (version == lastVersion) {
            return;
        }
        lastVersion = version;
        reactive::untracked([&] {
            std::map<qint64, qint64> totals;
            for (const RenderableCell &cell : store->customCells().peek()) {
                // A group with no compared record is stored as -1, so "no votes" and a real 0 stay
                // apart in the maps compared below.
                totals[cell.cell.id] = totalOf(LayerType::custom, cell.cell.id).value_or(-1);
            }
            seen.push_back(std::move(totals));
        });
    });
    // Waits until at least count publishes are recorded; each step below expects exactly one more
    // than before.
    const auto waitForPublish = [&](std::size_t count) {
        return QTest::qWaitFor([&] { return seen.size() >= count; }, 10000);
    };

    // Compared precinct 200 lies in current 100 (8 + 2), 201 and 202 in 101 (1 + 3, 5 + 5), 203
    // in 102 (4 + 6): the totals of District 1 and of Sussex.
    customLayers->setActiveLayer(layer.id);
    // West {100, 101}: 10 + 4 + 10 = 24; east {102}: 10.
    ASSERT_TRUE(waitForPublish(1));
    EXPECT_EQ(seen.back(), (std::map<qint64, qint64>{{west->id, 24}, {east->id, 10}})) << "first publish";
    // The group sums agree with the fixed regions that list the same precincts.
    EXPECT_EQ(totalOf(LayerType::congressionalDistrict, 10), 24);
    EXPECT_EQ(totalOf(LayerType::county, 2), 10);

    // 101 moves east: the next publish carries the moved sums, not the old ones.
    customLayers->assignPrecincts(layer.id, east->id, PrecinctIdSet::of({101}));
    // After the move west is {100} = 10 and east is {102, 101} = 10 + 14 = 24.
    ASSERT_TRUE(waitForPublish(2));
    EXPECT_EQ(seen.back(), (std::map<qint64, qint64>{{west->id, 10}, {east->id, 24}})) << "after a move";

    // Emptied, a group has no compared votes at all.
    customLayers->removePrecincts(layer.id, west->id, PrecinctIdSet::of({100}));
    ASSERT_TRUE(waitForPublish(3));
    // West now lists no precincts, so it has no compared record at all and reads as -1.
    EXPECT_EQ(seen.back(), (std::map<qint64, qint64>{{west->id, -1}, {east->id, 24}})) << "after emptying";
}
TEST_F(ComparisonTest, ASpecComesWithThePartiesAndTheComparisonVersion) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    // Two-party mode, which needs both party A and party B.
    compareWith(u"2016"_s, FillMode::twoPartyComparison);
    ASSERT_TRUE(waitComparison());
    // The picks are party ids; the spec below resolves them to the party names D and R.
    mapState->setComparisonPartyA(u"DEM"_s);
    mapState->setComparisonPartyB(u"REP"_s);
    const ComparisonSelection selection = resolved();
    ASSERT_TRUE(selection.spec);
    EXPECT_EQ(selection.spec->partyA, u"D"_s);
    EXPECT_EQ(selection.spec->colorA, 4278190335u);
    EXPECT_EQ(selection.spec->partyB, u"R"_s);
    EXPECT_EQ(selection.spec->colorB, 4294901760u);
    // The spec carries the comparison version current at resolve time.
    EXPECT_EQ(selection.spec->version, store->comparisonVersion().peek());
    EXPECT_EQ(selection.message, std::nullopt);
    EXPECT_FALSE(selection.loading);
}

TEST_F(ComparisonTest, ALateLoadForAnOldKeyChangesNothing) {
    writeElections();
    writeNational(u"2012"_s);
    // The 2012 data is the compared Delaware with each count ten times larger, so the numbers show
    // which load was kept.
    test::writeDb(dbPath(u"2012/DE.db"_s), comparedDelaware(10));
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2016"_s);
    ASSERT_TRUE(store->comparisonLoading().peek());
    // Before the 2016 load reads anything, the user picks 2012.
    mapState->setComparisonElection(u"2012"_s);
    ASSERT_TRUE(waitComparison());
    // Let any stray step of the old load run.
    QTest::qWait(200);

    EXPECT_EQ(store->comparisonDbPath(), u"2012/DE.db"_s);
    // 100 = 10 × 10 and 1760 = 10 × 176.
    EXPECT_EQ(totalOf(LayerType::precinct, 100), 100) << "2012's numbers (ten times 2016's)";
    EXPECT_EQ(totalOf(LayerType::county, 1), 1760) << "Kent: ten times 2016's 176";
    EXPECT_FALSE(store->comparisonLoading().peek());
}

TEST_F(ComparisonTest, ANewMapIsMatchedAgainAndLeavingTheModeClearsEverything) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2016"_s);
    ASSERT_TRUE(waitComparison());
    ASSERT_TRUE(totalOf(LayerType::precinct, 100));

    // A contest switch keeps the compared election and loads it again for the new contest.
    const qint64 version = store->comparisonVersion().peek();
    // The current contest changes to US House while the compared election stays 2016.
    store->setContest(contest(u"US House"_s));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{2, u"President"_s, false}))
        << "the label asked for stays President";
    EXPECT_GT(store->comparisonVersion().peek(), version);
    EXPECT_TRUE(totalOf(LayerType::precinct, 100));

    // A non-comparison mode clears the key, loading flag, contest, per-region votes, state totals
    // and baseline points together.
    mapState->setFillMode(FillMode::winnerOpaque);
    EXPECT_EQ(store->comparisonKey(), std::nullopt);
    EXPECT_FALSE(store->comparisonLoading().peek());
    EXPECT_EQ(store->comparisonContest().peek(), std::nullopt);
    EXPECT_EQ(totalOf(LayerType::precinct, 100), std::nullopt);
    EXPECT_EQ(store->comparisonStateTotals().peek(), std::nullopt);
    EXPECT_TRUE(store->baselinePoints().empty());
}

TEST_F(ComparisonTest, TheSameElectionComparesAnotherContestNeverTheCurrentOne) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    // 2020 appears in its own list because its DE.db holds three contests, leaving others besides
    // the one shown.
    EXPECT_EQ(ComparisonSelection::comparableElections(*elections, *store, elections->selectedSubItem().peek()),
              (QStringList{u"2016"_s, u"2020"_s}));
    compareWith(u"2020"_s);
    ASSERT_TRUE(waitComparison());
    // Comparing an election with itself excludes the contest on screen (id 2, the regular
    // President), leaving the special President, id 3, as the only one of that office.
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{3, u"President"_s, true}))
        << "President is shown, so the special President contest is the one of that office left";
    EXPECT_EQ(mapState->comparisonContestLabel().peek(), u"President (Special)"_s);
    // Precinct 100 totals 1 under the special contest.
    EXPECT_EQ(totalOf(LayerType::precinct, 100), 1);

    // Asking for the current contest's label falls back to the choice by office.
    mapState->setComparisonContestLabel(u"President"_s);
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{3, u"President"_s, true}));
}

TEST_F(ComparisonTest, ALegacyDatabaseComparesItsResultsAsPresidentWithPartiesFromMetaJson) {
    writeElections();
    writeNational(u"2012"_s);
    // Legacy rows: precinct results whose election_id is NULL.
    test::writeDb(dbPath(u"2012/DE.db"_s), std::string(test::kStateSchema) + "INSERT INTO precincts VALUES " +
                                                 regionRow(300, "L-300", 0, 2) + R"(;
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (300, 'o', 30, NULL), (300, 'm', 10, NULL);
)");
    // meta.json puts both candidates under the President office and maps their party ids p1 and p2
    // to the names D and R.
    writeMeta(u"2012"_s, R"({"name": "2012", "dbs": [],
        "candidates": [{"id": "o", "name": "Obama", "party_id": "p1", "office": "President"},
                       {"id": "m", "name": "Romney", "party_id": "p2", "office": "President"}],
        "parties": [{"id": "p1", "name": "D", "color": 1}, {"id": "p2", "name": "R", "color": 2}]})");
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2012"_s);
    ASSERT_TRUE(waitComparison());
    // Such a database compares as contest 0, labelled President.
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{0, u"President"_s, false}));
    EXPECT_EQ(store->comparisonParties().peek(), (QSet<QString>{u"D"_s, u"R"_s}));
    // 30 of 30 + 10 votes are D: 0.75.
    EXPECT_EQ(store->comparisonShareFor(LayerType::precinct, 100, u"D"_s), 0.75);
}

TEST_F(ComparisonTest, FailuresClearTheComparisonAndSayWhy) {
    writeElections();
    // 2014 holds DE.db with one contest only, the current election's other contests aside.
    writeNational(u"2014"_s);
    test::writeDb(dbPath(u"2014/DE.db"_s), std::string(test::kStateSchema) + test::kElectionsTable);
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    LogCapture log;
    compareWith(u"2014"_s);
    ASSERT_TRUE(waitComparison());
    // The log names both the database and the election; the contest is cleared and resolve turns
    // this into the user-facing message below, with nothing still loading.
    EXPECT_TRUE(log.has(u"Comparison DB DE.db in 2014 holds no other contest"_s)) << log.dump();
    EXPECT_EQ(store->comparisonContest().peek(), std::nullopt);
    EXPECT_EQ(resolved().message, u"2014 holds no other election for this state. Select another election."_s);
    EXPECT_FALSE(resolved().loading);
}

// --- The load against plain hit tests over decoded cells --------------------------------------

// WKB of one polygon with several rings, or of several polygons.
QByteArray wkbRings(const std::vector<std::vector<QPointF>> &rings) {
    // WKB layout: a byte-order byte, a 32-bit geometry type, the ring count, then for each ring
    // its point count and x, y doubles.
    QByteArray bytes;
    const auto u32 = [&bytes](quint32 value) {
        char buffer[4];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 4);
    };
    const auto f64 = [&bytes](double value) {
        char buffer[8];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 8);
    };
    // Byte order 1 is little-endian in WKB, matching the qToLittleEndian writes.
    bytes.append(char(1));
    // WKB geometry type 3 is Polygon.
    u32(3);
    // The first ring is the outer boundary; later rings are holes.
    u32(static_cast<quint32>(rings.size()));
    for (const std::vector<QPointF> &ring : rings) {
        u32(static_cast<quint32>(ring.size()));
        for (const QPointF &p : ring) {
            f64(p.x());
            f64(p.y());
        }
    }
    return bytes;
}

QByteArray wkbPolygons(const std::vector<QByteArray> &polygons) {
    // Type 6 is MultiPolygon: header, polygon count, then each polygon as a complete WKB Polygon
    // with its own header, as wkbRings produces.
    QByteArray bytes(1, char(1));
    char buffer[4];
    qToLittleEndian(quint32(6), buffer);
    bytes.append(buffer, 4);
    qToLittleEndian(static_cast<quint32>(polygons.size()), buffer);
    bytes.append(buffer, 4);
    for (const QByteArray &polygon : polygons) {
        bytes.append(polygon);
    }
    return bytes;
}

// 17 significant digits let a double come back unchanged through SQL text, which the exact
// vertex-equality count in the hit-test comparison relies on.
std::string exact(double value) { return QString::number(value, 'g', 17).toStdString(); }

std::string row(qint64 id, const QByteArray &boundary, std::optional<QPointF> centre) {
    // Row of (id, name "R<id>", boundary blob, lat, lon): latitude is written before longitude;
    // without a centre both are NULL.
    return "(" + std::to_string(id) + ", 'R" + std::to_string(id) + "', " + sqlBlob(boundary) + ", " +
           (centre ? exact(centre->y()) + ", " + exact(centre->x()) : std::string("NULL, NULL")) + ")";
}

std::vector<QPointF> rectRing(double lon0, double lat0, double lon1, double lat1) {
    // A closed ring: the first corner is repeated at the end.
    return {{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}, {lon0, lat0}};
}

// A state of 10 x 10 current precincts and an earlier map of 9 x 9 jittered quadrilaterals over
// the same area, some split in two polygons, some with a hole, some without results, two
// overlapping others, and current centres placed exactly on earlier vertices.
class ComparisonAgainstHitTests : public ComparisonTest {
protected:
    // A 0.4-degree square from (-75.5, 39.0): current cells are 0.04 wide, earlier cells 0.4 / 9 ≈
    // 0.0444.
    static constexpr double kLon0 = -75.5, kLat0 = 39.0, kSize = 0.4;
    static constexpr int kCurrent = 10, kEarlier = 9;

    static QPointF earlierVertex(int i, int j) {
        const double step = kSize / kEarlier;
        QPointF p(kLon0 + i * step, kLat0 + j * step);
        // Vertices on the square's edge never move, so the earlier map keeps the same outline;
        // inside, those with (7i + 3j) % 4 == 0 stay on the grid and the rest shift by up to 0.3
        // step per axis. Example: (1, 1) gives 10 % 4 = 2 and moves; (2, 2) gives 20 % 4 = 0 and
        // stays.
        if (i > 0 && j > 0 && i < kEarlier && j < kEarlier && (i * 7 + j * 3) % 4 != 0) {
            p += QPointF(step * 0.3 * std::sin(i * 12.9898 + j * 78.233), step * 0.3 * std::cos(i * 39.346 + j * 11.135));
        }
        // Neighbouring earlier cells take the same point for the same (i, j), so the jittered
        // quadrilaterals still share their edges.
        return p;
    }

    void writeStates() {
        writeNational(u"2020"_s);
        writeNational(u"2016"_s);
        std::string current = std::string(test::kStateSchema) + test::kElectionsTable;
        // County 1: the west half as a ring of 400 points (long enough for a band index);
        // county 2: the east half. District 10: the south half; 11: the north half with a hole.
        std::vector<QPointF> west;
        // Four edges of 100 points each: south, east at lon -75.3, north, then west.
        for (int k = 0; k < 100; ++k) west.emplace_back(kLon0 + 0.2 * k / 100, kLat0);
        for (int k = 0; k < 100; ++k) west.emplace_back(kLon0 + 0.2, kLat0 + kSize * k / 100);
        for (int k = 0; k < 100; ++k) west.emplace_back(kLon0 + 0.2 - 0.2 * k / 100, kLat0 + kSize);
        for (int k = 0; k < 100; ++k) west.emplace_back(kLon0, kLat0 + kSize - kSize * k / 100);
        // Closing the ring repeats its first point, 401 points in all.
        west.push_back(west.front());
        // The west county's centre is (-75.4, 39.2); the east county covers lon -75.3..-75.1.
        current += "INSERT INTO counties VALUES " + row(1, wkbRings({west}), QPointF(-75.4, 39.2)) + ", " +
                   row(2, wkbRings({rectRing(-75.3, 39.0, -75.1, 39.4)}), QPointF(-75.2, 39.2)) + ";";
        // Districts have no centre; 11 has a hole at lon -75.35..-75.25, lat 39.25..39.35.
        current += "INSERT INTO congressional_districts VALUES " +
                   row(10, wkbRings({rectRing(-75.5, 39.0, -75.1, 39.2)}), std::nullopt) + ", " +
                   row(11, wkbRings({rectRing(-75.5, 39.2, -75.1, 39.4), rectRing(-75.35, 39.25, -75.25, 39.35)}),
                       std::nullopt) +
                   ";";
        current += "INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county'), (2, 'county'), "
                   "(10, 'congressional_district'), (11, 'congressional_district');";
        std::string precincts = "INSERT INTO precincts VALUES ";
        std::string results = "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES ";
        std::string countyMembers = "INSERT INTO county_precincts VALUES ";
        std::string districtMembers = "INSERT INTO congressional_district_precincts VALUES ";
        const double cell = kSize / kCurrent;
        for (int i = 0; i < kCurrent; ++i) {
            for (int j = 0; j < kCurrent; ++j) {
                // Ids 1000..1099: i is the column (longitude), j the row (latitude).
                const qint64 id = 1000 + i * kCurrent + j;
                std::optional<QPointF> centre = QPointF(kLon0 + (i + 0.5) * cell, kLat0 + (j + 0.5) * cell);
                // Example: (i, j) = (1, 2) gives 3 % 7 == 3, so no centre is stored.
                if ((i + j) % 7 == 3) {
                    centre.reset(); // the centre of its bounds stands in
                } else if ((i * 3 + j) % 5 == 0) {
                    // Exactly on the nearest earlier vertex.
                    centre = earlierVertex(int(std::lround((centre->x() - kLon0) / (kSize / kEarlier))),
                                           int(std::lround((centre->y() - kLat0) / (kSize / kEarlier))));
                }
                precincts += (id == 1000 ? "" : ", ") +
                             row(id, wkbRings({rectRing(kLon0 + i * cell, kLat0 + j * cell, kLon0 + (i + 1) * cell,
                                                        kLat0 + (j + 1) * cell)}),
                                 centre);
                // One vote for candidate a in election 1 per precinct, so every current precinct
                // has results.
                results += std::string(id == 1000 ? "" : ", ") + "(" + std::to_string(id) + ", 'a', 1, 1)";
                // Memberships by halves; column 4 is listed in both counties, as a precinct
                // on a county border can be.
                const std::string sep = id == 1000 ? "" : ", ";
                // i < 5 is the west half, so column 4 lies inside county 1 yet is also listed in
                // county 2.
                countyMembers += sep + "(" + std::string(i < 5 ? "1" : "2") + ", " + std::to_string(id) + ")";
                if (i == 4) {
                    countyMembers += ", (2, " + std::to_string(id) + ")";
                }
                // Rows below 5 are listed in District 10, the rest in District 11.
                districtMembers += sep + "(" + std::string(j < 5 ? "10" : "11") + ", " + std::to_string(id) + ")";
            }
        }
        current += countyMembers + ";" + districtMembers + ";";
        // The current contest is election 1, President, with candidate a of party DEM.
        current += precincts + ";" + results + R"(;
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 100);
INSERT INTO candidates VALUES ('a', 'Alice', 'DEM', NULL, 1, 20);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1);
)";
        test::writeDb(dbPath(u"2020/DE.db"_s), current);

        // Two precincts that overlap the grid (as faulty data can): 4999, the first row, over
        // columns of both halves of the table, and 5100, the last row, over columns 2 and 3.
        // Where regions overlap, the first in row order holds the point.
        const double step = kSize / kEarlier;
        // 4999 spans earlier steps 4.2..6.8 east and 2.2..5.8 north; 5100 spans 2.1..3.9 east over
        // nearly the full height, 0.1..8.9.
        std::string earlier = std::string(test::kStateSchema) + test::kElectionsTable + "INSERT INTO precincts VALUES " +
                              row(4999, wkbRings({rectRing(kLon0 + 4.2 * step, kLat0 + 2.2 * step, kLon0 + 6.8 * step,
                                                           kLat0 + 5.8 * step)}),
                                  std::nullopt) +
                              ", " +
                              row(5100, wkbRings({rectRing(kLon0 + 2.1 * step, kLat0 + 0.1 * step, kLon0 + 3.9 * step,
                                                           kLat0 + 8.9 * step)}),
                                  std::nullopt) +
                              ", ";
        std::string earlierResults = "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES "
                                     "(4999, 'c1', 1000, 1), (5100, 'c2', 2000, 1), ";
        // totals_ mirrors every earlier row that has results; the expectations below read it.
        totals_[4999] = 1000;
        totals_[5100] = 2000;
        bool firstResult = true;
        for (int i = 0; i < kEarlier; ++i) {
            for (int j = 0; j < kEarlier; ++j) {
                // Grid ids 5000..5080, written after 4999 and 5100 in row order.
                const qint64 id = 5000 + i * kEarlier + j;
                const QPointF a = earlierVertex(i, j), b = earlierVertex(i + 1, j), c = earlierVertex(i + 1, j + 1),
                              d = earlierVertex(i, j + 1);
                QByteArray boundary;
                // id % 5 == 0: two triangles a-b-c and a-c-d as a MultiPolygon covering the same
                // quadrilateral.
                if (id % 5 == 0) {
                    boundary = wkbPolygons({wkbRings({{a, b, c, a}}), wkbRings({{a, c, d, a}})});
                } else if (id % 11 == 0) {
                    const QPointF m = (a + b + c + d) / 4;
                    const double r = kSize / kEarlier / 6;
                    boundary = wkbRings({{a, b, c, d, a},
                                         {m + QPointF(-r, -r), m + QPointF(r, -r), m + QPointF(r, r), m + QPointF(-r, r),
                                          m + QPointF(-r, -r)}});
                } else {
                    boundary = wkbRings({{a, b, c, d, a}});
                }
                const std::optional<QPointF> centre =
                    id % 6 == 0 ? std::nullopt : std::optional<QPointF>((a + b + c + d) / 4);
                earlier += (id == 5000 ? "" : ", ") + row(id, boundary, centre);
                // id % 13 == 0 gets no results; the others get c1 = id - 4990 and c2 twice that,
                // e.g. 5001: 11 + 22 = 33.
                if (id % 13 != 0) {
                    totals_[id] = 3 * (id - 4990);
                    earlierResults += std::string(firstResult ? "" : ", ") + "(" + std::to_string(id) + ", 'c1', " +
                                      std::to_string(id - 4990) + ", 1), (" + std::to_string(id) + ", 'c2', " +
                                      std::to_string(2 * (id - 4990)) + ", 1)";
                    firstResult = false;
                }
            }
        }
        // Candidates c1 and c2 belong to DEM and REP.
        earlier += ";" + earlierResults + R"(;
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 0);
INSERT INTO candidates VALUES ('c1', 'Clara', 'DEM', NULL, 1, 0), ('c2', 'Dan', 'REP', NULL, 1, 0);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1), ('REP', 'R', 'Republican', 4294901760, 1);
)";
        test::writeDb(dbPath(u"2016/DE.db"_s), earlier);
        scan();
    }

    // The earlier precincts decoded onto the current map, with area, in row order.
    RenderableCellList earlierCells() const {
        // Reads the compared database directly, apart from the store, so the expectations are
        // computed independently.
        const DbConnectionPtr connection = DbConnection::open(dbPath(u"2016/DE.db"_s));
        std::vector<RenderableCell> cells;
        for (const GeoCell &cell : ElectionRepository::loadPrecinctGeometry(*connection)) {
            // Projected with the store's own projection, so these hit tests work in the store's
            // map units.
            geometry::GeoPathData paths = geometry::GeometryParser::parseWkbToPaths(*cell.boundary, store->projection());
            RenderableCell renderable{cell, paths.fillPath, paths.outlinePath, paths.bounds, std::nullopt};
            // Cells without area are dropped; all 83 earlier rows here keep theirs.
            if (renderable.hasArea()) {
                cells.push_back(renderable);
            }
        }
        return RenderableCellList(std::move(cells));
    }
    QPointF pointOf(const RenderableCell &cell) const {
        // Both latitude and longitude are needed; otherwise the centre of the projected bounds
        // stands in.
        return cell.cell.centerLat && cell.cell.centerLon ? store->projection().project(*cell.cell.centerLon, *cell.cell.centerLat)
                                                          : cell.bounds.center();
    }
    static int hit(const RenderableCellList &cells, const QPointF &point) {
        // An empty list has no bounds and yields -1 for no hit; otherwise the index of the cell
        // holding the point, in list order.
        const std::optional<QRectF> bounds = MapDataStore::boundsOf(cells);
        return bounds ? geometry::SpatialIndex::build(cells, *bounds).hitTest(point, cells) : -1;
    }

    std::map<qint64, qint64> totals_; // earlier precinct id → total votes
};

TEST_F(ComparisonAgainstHitTests, MatchesAndSumsAsHitTestsOverTheDecodedCellsDo) {
    writeStates();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2016"_s);
    ASSERT_TRUE(waitComparison());
    const RenderableCellList earlier = earlierCells();
    // 81 grid cells plus the two overlapping ones.
    ASSERT_EQ(earlier.size(), 83);

    // Precincts: the earlier precinct holding each current precinct's point, when it has results.
    int matched = 0;
    int onAVertex = 0;
    for (const RenderableCell &precinct : store->precinctCells().peek()) {
        const QPointF point = pointOf(precinct);
        const int i = hit(earlier, point);
        std::optional<qint64> expected;
        // A hit on an earlier precinct without results (id % 13 == 0) counts as no match, like a
        // gap.
        if (i >= 0 && totals_.count(earlier[static_cast<std::size_t>(i)].cell.id)) {
            expected = totals_[earlier[static_cast<std::size_t>(i)].cell.id];
        }
        const std::optional<RegionPartyVotes> got = store->comparisonVotesFor(LayerType::precinct, precinct.cell.id);
        EXPECT_EQ(got ? std::optional<qint64>(got->total) : std::nullopt, expected) << "precinct " << precinct.cell.id;
        matched += got ? 1 : 0;
        // Counts every earlier path element equal to the point, so one shared vertex is counted
        // once per cell holding it.
        for (const RenderableCell &cell : earlier) {
            for (int e = 0; e < cell.fillPath.elementCount(); ++e) {
                onAVertex += QPointF(cell.fillPath.elementAt(e)) == point ? 1 : 0;
            }
        }
    }
    // More than 80 of the 100 current precincts must find an earlier one with results.
    EXPECT_GT(matched, 80);
    EXPECT_GT(onAVertex, 10) << "some current points lie exactly on earlier vertices";
    // Only 4999 totals exactly 1000: grid totals are multiples of 3 from 33 up and 5100 totals
    // 2000.
    EXPECT_GT(std::count_if(store->precinctCells().peek().begin(), store->precinctCells().peek().end(),
                            [&](const RenderableCell &precinct) {
                                const std::optional<RegionPartyVotes> got =
                                    store->comparisonVotesFor(LayerType::precinct, precinct.cell.id);
                                return got && got->total == 1000;
                            }),
              3)
        << "the overlapping first row holds points over both halves of the table";

    // Counties and districts: every earlier point with results counts in the current precinct
    // holding it and so in every county and district listing that precinct; a point in no
    // current precinct counts in the county and district holding it.
    std::vector<QPointF> expectedPoints;
    // Keyed by (0 for counties or 1 for districts, region id).
    std::map<std::pair<int, qint64>, qint64> sums;
    const RenderableCellList &currentPrecincts = store->precinctCells().peek();
    int throughPrecincts = 0;
    for (const RenderableCell &cell : earlier) {
        if (!totals_.count(cell.cell.id)) {
            continue;
        }
        expectedPoints.push_back(pointOf(cell));
        // The current precinct holding the earlier point, or -1.
        const int holder = hit(currentPrecincts, expectedPoints.back());
        for (const auto &[layer, cells] : {std::pair{0, store->countyCells().peek()}, std::pair{1, store->districtCells().peek()}}) {
            if (holder >= 0) {
                const qint64 precinct = currentPrecincts[static_cast<std::size_t>(holder)].cell.id;
                // A precinct listed in several regions adds its earlier votes to each of them:
                // column 4 to both counties.
                const RegionPrecinctMap &lists = layer == 0 ? store->countyPrecinctIds().peek() : store->districtPrecinctIds().peek();
                for (const auto &[regionId, list] : lists) {
                    if (std::find(list.begin(), list.end(), precinct) != list.end()) {
                        sums[{layer, regionId}] += totals_[cell.cell.id];
                    }
                }
            } else if (const int i = hit(cells, expectedPoints.back()); i >= 0) {
                sums[{layer, cells[static_cast<std::size_t>(i)].cell.id}] += totals_[cell.cell.id];
            }
        }
        throughPrecincts += holder >= 0 ? 1 : 0;
    }
    // More than ten points must take the path through a current precinct.
    EXPECT_GT(throughPrecincts, 10);
    for (const auto &[layer, type] : {std::pair{0, LayerType::county}, std::pair{1, LayerType::congressionalDistrict}}) {
        const RenderableCellList &cells = layer == 0 ? store->countyCells().peek() : store->districtCells().peek();
        for (const RenderableCell &region : cells) {
            const std::optional<RegionPartyVotes> got = store->comparisonVotesFor(type, region.cell.id);
            const auto expected = sums.find({layer, region.cell.id});
            // Presence must agree both ways: no region may show compared votes the expectation
            // lacks, nor lack ones it has.
            ASSERT_EQ(got.has_value(), expected != sums.end()) << "region " << region.cell.id;
            if (got) {
                EXPECT_EQ(got->total, expected->second) << "region " << region.cell.id;
            }
        }
    }
    std::vector<QPointF> points;
    for (const BaselinePoint &point : store->baselinePoints()) {
        points.push_back(point.position);
    }
    // Compared in order: one point per earlier row with results, in the earlier database's row
    // order.
    EXPECT_EQ(points, expectedPoints) << "the points follow the earlier rows";
}

// --- What the picks resolve to ------------------------------------------------------------------

TEST_F(ComparisonTest, EveryMessageOfResolve) {
    writeElections();
    writeNational(u"2012"_s);
    test::writeDb(dbPath(u"2012/DE.db"_s), comparedDelaware());
    // 2008 lists a President contest without parties.
    writeNational(u"2008"_s);
    // 2008's President contest has no candidates or parties.
    test::writeDb(dbPath(u"2008/DE.db"_s), std::string(test::kStateSchema) + test::kElectionsTable +
                                               "INSERT INTO elections VALUES (1, 'President', 0, 'P', 0);");
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);

    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::optional<QString> message;
        bool spec;
    };
    // Each arrange step sets the mode and election, waits for the load, then sets both party
    // picks; the ASSERT inside returns from that lambda only.
    const auto picks = [&](FillMode mode, std::optional<QString> election, std::optional<QString> a,
                           std::optional<QString> b) {
        // Captures by value, so each closure keeps its own picks after picks() returns.
        return [=, this] {
            mapState->setFillMode(mode);
            mapState->setComparisonElection(election);
            ASSERT_TRUE(waitComparison());
            mapState->setComparisonPartyA(a);
            mapState->setComparisonPartyB(b);
        };
    };
    const FillMode one = FillMode::singlePartyComparison;
    const FillMode two = FillMode::twoPartyComparison;
    const std::vector<Case> cases = {
        {"not a comparison mode", picks(FillMode::winnerOpaque, u"2016"_s, u"DEM"_s, {}), std::nullopt, false},
        {"no election chosen", picks(one, std::nullopt, u"DEM"_s, {}), u"Select the election to compare against."_s,
         false},
        {"an election without DE.db", picks(one, u"1999"_s, u"DEM"_s, {}),
         u"Select the election to compare against."_s, false},
        {"no party", picks(one, u"2016"_s, std::nullopt, {}), u"Select a party to compare."_s, false},
        {"a party id of no party", picks(one, u"2016"_s, u"XYZ"_s, {}), u"Select a party to compare."_s, false},
        {"single-party comparison", picks(one, u"2016"_s, u"DEM"_s, {}), std::nullopt, true},
        {"two-party without B", picks(two, u"2016"_s, u"DEM"_s, std::nullopt), u"Select a second party."_s, false},
        {"two-party with A twice", picks(two, u"2016"_s, u"DEM"_s, u"DEM"_s), u"Select two different parties."_s,
         false},
        {"two-party comparison", picks(two, u"2016"_s, u"DEM"_s, u"REP"_s), std::nullopt, true},
        {"a contest without parties", picks(one, u"2008"_s, u"DEM"_s, {}),
         u"2008 President lists no parties. Select another election."_s, false},
    };
    // Cases run in order on the same store, each setting all four picks again.
    for (const Case &c : cases) {
        c.arrange();
        const ComparisonSelection selection = resolved();
        EXPECT_EQ(selection.message, c.message) << c.what;
        EXPECT_EQ(selection.spec.has_value(), c.spec) << c.what;
        EXPECT_FALSE(selection.loading) << c.what;
    }

    // A party that did not run there: the US House contest of 2016 lists no parties, so pick
    // a contest whose parties lack REP: Governor lists D only.
    mapState->setFillMode(two);
    mapState->setComparisonElection(u"2016"_s);
    mapState->setComparisonContestLabel(u"Governor"_s);
    ASSERT_TRUE(waitComparison());
    mapState->setComparisonPartyA(u"DEM"_s);
    mapState->setComparisonPartyB(u"REP"_s);
    // A is DEM and B is REP: R is the party named.
    EXPECT_EQ(resolved().message, u"R did not run in 2016 Governor. Select another party or another election."_s);
    mapState->setComparisonPartyA(u"REP"_s);
    // With R as A the message is the same: a pick missing from the contest's parties is reported
    // whichever slot holds it.
    EXPECT_EQ(resolved().message, u"R did not run in 2016 Governor. Select another party or another election."_s);

    // While loading: the ComparisonSpec (when complete) with a "Reading" message.
    mapState->setComparisonPartyA(u"DEM"_s);
    mapState->setFillMode(one);
    mapState->setComparisonElection(u"2012"_s);
    mapState->setComparisonContestLabel(u"President"_s);
    // Right after the pick the contest is not yet known, so the message names only the election.
    ComparisonSelection reading = resolved();
    EXPECT_TRUE(reading.loading);
    EXPECT_EQ(reading.message, u"Reading 2012\u2026"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->comparisonContest().peek().has_value(); }, 10000));
    reading = resolved();
    // The load may finish between the two reads; only while it still runs are the spec and the
    // contest-specific message expected.
    if (store->comparisonLoading().peek()) {
        EXPECT_TRUE(reading.spec);
        EXPECT_EQ(reading.message, u"Reading 2012 President\u2026"_s);
    }
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(resolved().message, std::nullopt);
}

TEST_F(ComparisonTest, MessagesWithoutAStateOrWithoutAnotherElection) {
    writeNational(u"2020"_s);
    writeDelaware(u"2020"_s);
    scan();
    mapState->setFillMode(FillMode::singlePartyComparison);
    // No state is selected yet.
    EXPECT_EQ(resolved().message, u"Select a state in the sidebar to compare elections."_s);
    selectAndWait(u"2020"_s, u"National"_s);
    mapState->setFillMode(FillMode::singlePartyComparison);
    // The national map compares once it shows its states' counties or precincts.
    EXPECT_EQ(resolved().message, u"Show counties or precincts to compare the whole country."_s);

    // DE.db of 2020 lists three contests, so 2020 itself is comparable; a one-contest
    // database is not.
    writeNational(u"2021"_s);
    // 2021 keeps only contest 1, so comparing it with itself leaves no other contest.
    writeDelaware(u"2021"_s, "DELETE FROM elections WHERE id <> 1;");
    scan();
    selectAndWait(u"2021"_s, u"DE.db"_s);
    mapState->setFillMode(FillMode::singlePartyComparison);
    // 2021's own single contest would be excluded, so only 2020 is comparable.
    EXPECT_EQ(ComparisonSelection::comparableElections(*elections, *store, elections->selectedSubItem().peek()),
              QStringList{u"2020"_s});
    // Removing the only other DE.db leaves nothing to compare with.
    QFile::remove(dbPath(u"2020/DE.db"_s));
    scan();
    EXPECT_EQ(resolved().message,
              u"No other election of DE.db is downloaded. Download the same state from another election to compare."_s);
}

// --- Contest choice, matching and summing as plain functions ----------------------------------

TEST(ResolveComparisonContest, ChoosesByLabelThenByOffice) {
    const ElectionContest president{1, u"President"_s, false};
    const ElectionContest special{2, u"President"_s, true};
    const ElectionContest house{3, u"US House"_s, false};
    const ElectionContest governor{4, u"Governor"_s, false};
    struct Case {
        const char *what;
        QList<ElectionContest> contests;
        std::optional<ElectionContest> excluded;
        std::optional<QString> office;
        std::optional<QString> label;
        std::optional<ElectionContest> expected;
    };
    // Order of choice: an exact label wins (Governor although the office is President), then the
    // office, regular before special; without an office, President; without any contest of the
    // office, the first listed; the excluded contest is never chosen.
    const std::vector<Case> cases = {
        {"label asked for", {president, house, governor}, {}, u"President"_s, u"Governor"_s, governor},
        {"special by its label", {president, special}, {}, u"President"_s, u"President (Special)"_s, special},
        {"unknown label: by office", {governor, house}, {}, u"US House"_s, u"Senate"_s, house},
        {"no label: regular of the office", {special, president}, {}, u"President"_s, {}, president},
        {"no label: special when alone", {governor, special}, {}, u"President"_s, {}, special},
        {"no office: President", {house, president}, {}, {}, {}, president},
        {"no contest of the office: the first", {house, governor}, {}, u"President"_s, {}, house},
        {"excluded is never chosen", {president, special}, president, u"President"_s, u"President"_s, special},
        {"only the excluded one", {president}, president, u"President"_s, {}, std::nullopt},
        {"nothing at all", {}, {}, u"President"_s, {}, std::nullopt},
    };
    // Argument order: contests, excluded contest, current office, label asked for.
    for (const Case &c : cases) {
        EXPECT_EQ(MapDataStore::resolveComparisonContest(c.contests, c.excluded, c.office, c.label), c.expected)
            << c.what;
    }
}

// A square cell in map units with its lower-left corner at (x, y).
RenderableCell square(qint64 id, double x, double y, double w = 1, double h = 1) {
    QPainterPath path;
    path.addRect(QRectF(x, y, w, h));
    path.setFillRule(Qt::OddEvenFill);
    // Only the id is set; the cell carries no centre coordinates.
    GeoCell cell;
    cell.id = id;
    return RenderableCell{cell, path, path, QRectF(x, y, w, h), std::nullopt};
}

TEST(MatchPrecinctsToComparison, EachCurrentPrecinctTakesTheEarlierOneUnderItsCentre) {
    // Earlier: 1 covers x 0..2 (two current precincts merged), 2 and 3 split x 2..3, nothing
    // at x 3..4; 4 has no results.
    const RenderableCellList earlier(
        {square(1, 0, 0, 2, 1), square(2, 2, 0, 0.6, 1), square(3, 2.6, 0, 0.4, 1), square(4, 4, 0, 1, 1)});
    // Earlier precinct 4 gets no entry in the results.
    InsertionOrderedMap<qint64, RegionPartyVotes> results;
    results.set(1, votes(10, 0));
    results.set(2, votes(0, 5));
    results.set(3, votes(1, 1));
    const RenderableCellList current(
        {square(11, 0, 0), square(12, 1, 0), square(13, 2, 0), square(14, 3, 0), square(15, 4, 0)});
    // Starts at -1, so the check below shows the call wrote the count.
    int unmatched = -1;
    const QHash<qint64, RegionPartyVotes> matched =
        MapDataStore::matchPrecinctsToComparison(current, geometry::MapProjection(), earlier, results, &unmatched);
    // The centres of 11 (x 0.5) and 12 (x 1.5) both lie in earlier 1.
    EXPECT_EQ(matched.value(11).total, 10);
    EXPECT_EQ(matched.value(12).total, 10) << "two current precincts share one earlier result";
    EXPECT_EQ(matched.value(13).total, 5) << "the split half holding the centre (x 2.5)";
    EXPECT_FALSE(matched.contains(14)) << "centre in a gap";
    EXPECT_FALSE(matched.contains(15)) << "the earlier precinct there has no results";
    // 14 and 15 are the two unmatched.
    EXPECT_EQ(unmatched, 2);

    // No current precincts, or no earlier cells, gives an empty map; the count pointer is optional
    // and left out in the last call.
    EXPECT_TRUE(MapDataStore::matchPrecinctsToComparison(RenderableCellList(), geometry::MapProjection(), earlier,
                                                         results, &unmatched)
                    .isEmpty());
    EXPECT_TRUE(
        MapDataStore::matchPrecinctsToComparison(current, geometry::MapProjection(), RenderableCellList(), results)
            .isEmpty());
}

TEST(AggregateBaselineInto, EachPointCountsOnceInTheRegionHoldingIt) {
    // 2 × 2 regions: 1 covers x 0..2, 2 covers x 2..4.
    const RenderableCellList regions({square(1, 0, 0, 2, 2), square(2, 2, 0, 2, 2)});
    RegionPartyVotes withCandidates = votes(3, 1);
    withCandidates.candidateVotesByParty[u"D"_s].set(u"Ann"_s, 3);
    const std::vector<BaselinePoint> points = {
        {QPointF(0.5, 0.5), withCandidates}, {QPointF(1.5, 1.5), votes(1, 1)}, {QPointF(3, 1), votes(0, 4)},
        {QPointF(9, 9), votes(100, 100)}, // outside every region
        {QPointF(2.5, 0.5), RegionPartyVotes{}}, // no votes: no entry for a region with total 0
    };
    // Region 1 takes (0.5, 0.5) and (1.5, 1.5): 4 + 2 = 6, D 3 + 1 = 4; region 2 takes (3, 1): 4,
    // and the empty record at (2.5, 0.5) adds nothing.
    const QHash<qint64, RegionPartyVotes> sums = MapDataStore::aggregateBaselineInto(regions, points);
    ASSERT_EQ(sums.size(), 2);
    EXPECT_EQ(sums.value(1).total, 6);
    EXPECT_EQ(sums.value(1).votesByParty.value(u"D"_s), 4);
    EXPECT_EQ(sums.value(1).candidateVotesByParty.value(u"D"_s).value(u"Ann"_s), 3);
    EXPECT_EQ(sums.value(2).total, 4);

    const RenderableCellList emptyRegion({square(3, 5, 5)});
    // Square 3 covers x and y 5..6; the point lies outside it.
    EXPECT_TRUE(MapDataStore::aggregateBaselineInto(emptyRegion, {{QPointF(0.5, 0.5), RegionPartyVotes{}}}).isEmpty())
        << "a region whose earlier total is 0 has no entry";
    // No points, or no regions, gives an empty result.
    EXPECT_TRUE(MapDataStore::aggregateBaselineInto(regions, {}).isEmpty());
    EXPECT_TRUE(MapDataStore::aggregateBaselineInto(RenderableCellList(), points).isEmpty());
}

} // namespace
} // namespace ballotra
