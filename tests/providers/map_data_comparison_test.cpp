// Comparing with another election: what the picks resolve to, which contest is compared,
// how earlier precincts are matched onto the current map and summed into its regions, and
// the keys that keep a late load from overwriting a newer one.

#include "map_data_fixture.h"

#include "providers/comparison_selection.h"

#include <QPainterPath>

#include <functional>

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

RegionPartyVotes votes(qint64 d, qint64 r) {
    RegionPartyVotes record;
    record.total = d + r;
    record.votesByParty.set(u"D"_s, d);
    record.votesByParty.set(u"R"_s, r);
    return record;
}

class ComparisonTest : public MapDataFixture {
protected:
    // 2020 (current, three contests) and 2016 (compared) hold DE.db.
    void writeElections() {
        writeNational(u"2020"_s);
        writeDelaware(u"2020"_s, kExtraCurrentPrecinct);
        writeNational(u"2016"_s);
        test::writeDb(dbPath(u"2016/DE.db"_s), comparedDelaware());
        scan();
    }
    bool waitComparison() {
        return QTest::qWaitFor([&] { return !store->comparisonLoading().peek() && !store->isBusy(); }, 10000);
    }
    void compareWith(const QString &election, FillMode mode = FillMode::singlePartyComparison) {
        mapState->setFillMode(mode);
        mapState->setComparisonElection(election);
    }
    ComparisonSelection resolved() const { return store->resolveComparison(); }
    std::optional<qint64> totalOf(LayerType layer, qint64 id) const {
        const std::optional<RegionPartyVotes> record = store->comparisonVotesFor(layer, id);
        return record ? std::optional<qint64>(record->total) : std::nullopt;
    }
};

// --- Loading and matching through the store -----------------------------------------------------

TEST_F(ComparisonTest, AnotherElectionIsMatchedByPositionAndSummedIntoCountiesAndDistricts) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    LogCapture log;
    compareWith(u"2016"_s);
    EXPECT_TRUE(store->comparisonLoading().peek());
    ASSERT_TRUE(waitComparison());

    EXPECT_EQ(store->comparisonDbPath(), u"2016/DE.db"_s);
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{2, u"President"_s, false}))
        << "no label asked for: the regular contest of the current office";
    EXPECT_EQ(mapState->comparisonContestLabel().peek(), u"President"_s) << "the chosen label is written back";
    EXPECT_EQ(store->comparisonContests().peek().size(), 3);
    EXPECT_EQ(store->comparisonParties().peek(), (QSet<QString>{u"D"_s, u"R"_s}));
    EXPECT_EQ(store->comparisonKey(), u"2016/DE.db/President/"_s);

    struct Case {
        const char *what;
        LayerType layer;
        qint64 id;
        std::optional<RegionPartyVotes> expected;
    };
    const std::vector<Case> cases = {
        {"same precinct", LayerType::precinct, 100, votes(8, 2)},
        {"split: the half holding the centre", LayerType::precinct, 101, votes(1, 3)},
        {"merged: first of two", LayerType::precinct, 102, votes(4, 6)},
        {"merged: second of two", LayerType::precinct, 105, votes(4, 6)},
        {"centre in a gap", LayerType::precinct, 103, std::nullopt},
        {"no area, nothing under its centre", LayerType::precinct, 104, std::nullopt},
        {"county with two earlier precincts", LayerType::county, 1, votes(101, 51)},
        {"county with none", LayerType::county, 2, std::nullopt},
        {"district with one", LayerType::congressionalDistrict, 11, votes(7, 3)},
        {"district with none", LayerType::congressionalDistrict, 10, std::nullopt},
        {"state layer never compared", LayerType::state, 10, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<RegionPartyVotes> got = store->comparisonVotesFor(c.layer, c.id);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->total, c.expected->total) << c.what;
            EXPECT_EQ(got->votesByParty.value(u"D"_s), c.expected->votesByParty.value(u"D"_s)) << c.what;
            EXPECT_EQ(got->votesByParty.value(u"R"_s), c.expected->votesByParty.value(u"R"_s)) << c.what;
        }
    }
    EXPECT_EQ(store->comparisonShareFor(LayerType::precinct, 100, u"D"_s), 0.8);
    EXPECT_EQ(store->comparisonShareFor(LayerType::precinct, 103, u"D"_s), std::nullopt);
    EXPECT_EQ(store->comparisonShareFor(LayerType::state, 10, u"D"_s), std::nullopt);
    const std::optional<RegionPartyVotes> p100 = store->comparisonVotesFor(LayerType::precinct, 100);
    ASSERT_TRUE(p100);
    EXPECT_EQ(p100->candidateVotesByParty.value(u"D"_s).value(u"Clara"_s), 8);

    const std::optional<ComparisonStateTotals> totals = store->comparisonTotalsInView();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->votes.total, 196);
    EXPECT_EQ(totals->votes.votesByParty.value(u"D"_s), 126);
    EXPECT_EQ(totals->seats, std::nullopt);
    EXPECT_EQ(totals->partiesByName.value(u"R"_s).fullName, u"Republican"_s);
    EXPECT_EQ(store->baselinePoints().size(), 7u);

    EXPECT_TRUE(log.has(u"Comparison: 2 of 6 precincts have no counterpart in the comparison election"_s)) << log.dump();
}

TEST_F(ComparisonTest, ASpecComesWithThePartiesAndTheComparisonVersion) {
    writeElections();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2016"_s, FillMode::twoPartyComparison);
    ASSERT_TRUE(waitComparison());
    mapState->setComparisonPartyA(u"DEM"_s);
    mapState->setComparisonPartyB(u"REP"_s);
    const ComparisonSelection selection = resolved();
    ASSERT_TRUE(selection.spec);
    EXPECT_EQ(selection.spec->partyA, u"D"_s);
    EXPECT_EQ(selection.spec->colorA, 4278190335u);
    EXPECT_EQ(selection.spec->partyB, u"R"_s);
    EXPECT_EQ(selection.spec->colorB, 4294901760u);
    EXPECT_EQ(selection.spec->version, store->comparisonVersion().peek());
    EXPECT_EQ(selection.message, std::nullopt);
    EXPECT_FALSE(selection.loading);
}

TEST_F(ComparisonTest, ALateLoadForAnOldKeyChangesNothing) {
    writeElections();
    writeNational(u"2012"_s);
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
    EXPECT_EQ(totalOf(LayerType::precinct, 100), 100) << "2012's numbers (ten times 2016's)";
    EXPECT_EQ(totalOf(LayerType::county, 1), 1520);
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
    store->setContest(contest(u"US House"_s));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{2, u"President"_s, false}))
        << "the label asked for stays President";
    EXPECT_GT(store->comparisonVersion().peek(), version);
    EXPECT_TRUE(totalOf(LayerType::precinct, 100));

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
    EXPECT_EQ(ComparisonSelection::comparableElections(*elections, *store, elections->selectedSubItem().peek()),
              (QStringList{u"2016"_s, u"2020"_s}));
    compareWith(u"2020"_s);
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{3, u"President"_s, true}))
        << "President is shown, so the special President contest is the one of that office left";
    EXPECT_EQ(mapState->comparisonContestLabel().peek(), u"President (Special)"_s);
    EXPECT_EQ(totalOf(LayerType::precinct, 100), 1);

    // Asking for the current contest's label falls back to the choice by office.
    mapState->setComparisonContestLabel(u"President"_s);
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{3, u"President"_s, true}));
}

TEST_F(ComparisonTest, ALegacyDatabaseComparesItsResultsAsPresidentWithPartiesFromMetaJson) {
    writeElections();
    writeNational(u"2012"_s);
    test::writeDb(dbPath(u"2012/DE.db"_s), std::string(test::kStateSchema) + "INSERT INTO precincts VALUES " +
                                                 regionRow(300, "L-300", 0, 2) + R"(;
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (300, 'o', 30, NULL), (300, 'm', 10, NULL);
)");
    writeMeta(u"2012"_s, R"({"name": "2012", "dbs": [],
        "candidates": [{"id": "o", "name": "Obama", "party_id": "p1", "office": "President"},
                       {"id": "m", "name": "Romney", "party_id": "p2", "office": "President"}],
        "parties": [{"id": "p1", "name": "D", "color": 1}, {"id": "p2", "name": "R", "color": 2}]})");
    scan();
    selectAndWait(u"2020"_s, u"DE.db"_s);
    compareWith(u"2012"_s);
    ASSERT_TRUE(waitComparison());
    EXPECT_EQ(store->comparisonContest().peek(), (ElectionContest{0, u"President"_s, false}));
    EXPECT_EQ(store->comparisonParties().peek(), (QSet<QString>{u"D"_s, u"R"_s}));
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
    EXPECT_TRUE(log.has(u"Comparison DB DE.db in 2014 holds no other contest"_s)) << log.dump();
    EXPECT_EQ(store->comparisonContest().peek(), std::nullopt);
    EXPECT_EQ(resolved().message, u"2014 holds no other election for this state. Select another election."_s);
    EXPECT_FALSE(resolved().loading);
}

// --- What the picks resolve to ------------------------------------------------------------------

TEST_F(ComparisonTest, EveryMessageOfResolve) {
    writeElections();
    writeNational(u"2012"_s);
    test::writeDb(dbPath(u"2012/DE.db"_s), comparedDelaware());
    // 2008 lists a President contest without parties.
    writeNational(u"2008"_s);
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
    const auto picks = [&](FillMode mode, std::optional<QString> election, std::optional<QString> a,
                           std::optional<QString> b) {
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
    EXPECT_EQ(resolved().message, u"R did not run in 2016 Governor. Select another party or another election."_s);
    mapState->setComparisonPartyA(u"REP"_s);
    EXPECT_EQ(resolved().message, u"R did not run in 2016 Governor. Select another party or another election."_s);

    // While loading: the ComparisonSpec (when complete) with a "Reading" message.
    mapState->setComparisonPartyA(u"DEM"_s);
    mapState->setFillMode(one);
    mapState->setComparisonElection(u"2012"_s);
    mapState->setComparisonContestLabel(u"President"_s);
    ComparisonSelection reading = resolved();
    EXPECT_TRUE(reading.loading);
    EXPECT_EQ(reading.message, u"Reading 2012\u2026"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->comparisonContest().peek().has_value(); }, 10000));
    reading = resolved();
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
    EXPECT_EQ(resolved().message, u"Select a state in the sidebar to compare elections."_s);
    selectAndWait(u"2020"_s, u"National"_s);
    mapState->setFillMode(FillMode::singlePartyComparison);
    EXPECT_EQ(resolved().message, u"Select a state in the sidebar to compare elections."_s);

    // DE.db of 2020 lists three contests, so 2020 itself is comparable; a one-contest
    // database is not.
    writeNational(u"2021"_s);
    writeDelaware(u"2021"_s, "DELETE FROM elections WHERE id <> 1;");
    scan();
    selectAndWait(u"2021"_s, u"DE.db"_s);
    mapState->setFillMode(FillMode::singlePartyComparison);
    EXPECT_EQ(ComparisonSelection::comparableElections(*elections, *store, elections->selectedSubItem().peek()),
              QStringList{u"2020"_s});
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
    GeoCell cell;
    cell.id = id;
    return RenderableCell{cell, path, path, QRectF(x, y, w, h), std::nullopt};
}

TEST(MatchPrecinctsToComparison, EachCurrentPrecinctTakesTheEarlierOneUnderItsCentre) {
    // Earlier: 1 covers x 0..2 (two current precincts merged), 2 and 3 split x 2..3, nothing
    // at x 3..4; 4 has no results.
    const RenderableCellList earlier(
        {square(1, 0, 0, 2, 1), square(2, 2, 0, 0.6, 1), square(3, 2.6, 0, 0.4, 1), square(4, 4, 0, 1, 1)});
    InsertionOrderedMap<qint64, RegionPartyVotes> results;
    results.set(1, votes(10, 0));
    results.set(2, votes(0, 5));
    results.set(3, votes(1, 1));
    const RenderableCellList current(
        {square(11, 0, 0), square(12, 1, 0), square(13, 2, 0), square(14, 3, 0), square(15, 4, 0)});
    int unmatched = -1;
    const QHash<qint64, RegionPartyVotes> matched =
        MapDataStore::matchPrecinctsToComparison(current, geometry::MapProjection(), earlier, results, &unmatched);
    EXPECT_EQ(matched.value(11).total, 10);
    EXPECT_EQ(matched.value(12).total, 10) << "two current precincts share one earlier result";
    EXPECT_EQ(matched.value(13).total, 5) << "the split half holding the centre (x 2.5)";
    EXPECT_FALSE(matched.contains(14)) << "centre in a gap";
    EXPECT_FALSE(matched.contains(15)) << "the earlier precinct there has no results";
    EXPECT_EQ(unmatched, 2);

    EXPECT_TRUE(MapDataStore::matchPrecinctsToComparison(RenderableCellList(), geometry::MapProjection(), earlier,
                                                         results, &unmatched)
                    .isEmpty());
    EXPECT_TRUE(
        MapDataStore::matchPrecinctsToComparison(current, geometry::MapProjection(), RenderableCellList(), results)
            .isEmpty());
}

TEST(AggregateBaselineInto, EachPointCountsOnceInTheRegionHoldingIt) {
    const RenderableCellList regions({square(1, 0, 0, 2, 2), square(2, 2, 0, 2, 2)});
    RegionPartyVotes withCandidates = votes(3, 1);
    withCandidates.candidateVotesByParty[u"D"_s].set(u"Ann"_s, 3);
    const std::vector<BaselinePoint> points = {
        {QPointF(0.5, 0.5), withCandidates}, {QPointF(1.5, 1.5), votes(1, 1)}, {QPointF(3, 1), votes(0, 4)},
        {QPointF(9, 9), votes(100, 100)}, // outside every region
        {QPointF(2.5, 0.5), RegionPartyVotes{}}, // no votes: no entry for a region with total 0
    };
    const QHash<qint64, RegionPartyVotes> sums = MapDataStore::aggregateBaselineInto(regions, points);
    ASSERT_EQ(sums.size(), 2);
    EXPECT_EQ(sums.value(1).total, 6);
    EXPECT_EQ(sums.value(1).votesByParty.value(u"D"_s), 4);
    EXPECT_EQ(sums.value(1).candidateVotesByParty.value(u"D"_s).value(u"Ann"_s), 3);
    EXPECT_EQ(sums.value(2).total, 4);

    const RenderableCellList emptyRegion({square(3, 5, 5)});
    EXPECT_TRUE(MapDataStore::aggregateBaselineInto(emptyRegion, {{QPointF(0.5, 0.5), RegionPartyVotes{}}}).isEmpty())
        << "a region whose earlier total is 0 has no entry";
    EXPECT_TRUE(MapDataStore::aggregateBaselineInto(regions, {}).isEmpty());
    EXPECT_TRUE(MapDataStore::aggregateBaselineInto(RenderableCellList(), points).isEmpty());
}

} // namespace
} // namespace ballotra
