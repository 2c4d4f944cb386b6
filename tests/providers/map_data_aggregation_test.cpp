// Vote sums, the US House focus, region lookups, seats and the party-level records.

#include "map_data_fixture.h"

#include <QTemporaryDir>

namespace ballotra {

// Google Test finds this printer by argument-dependent lookup in namespace ballotra and uses it in
// failure messages; a missing leader prints as "-", and candidates print in the order the
// summary's votes are iterated.
void PrintTo(const PrecinctVoteSummary &s, std::ostream *out) {
    *out << "{total " << s.total << ", leader " << s.leaderId.value_or(QStringLiteral("-")).toStdString() << " "
         << s.leaderVotes << ", votes";
    for (const auto &[candidate, votes] : s.votes) {
        *out << " " << candidate.toStdString() << "=" << votes;
    }
    *out << "}";
}

namespace {

using test::MapDataFixture;
using namespace Qt::StringLiterals;

using Votes = std::vector<std::pair<const char *, qint64>>;

// Sets each Latin-1 id to its count in list order, so the resulting CandidateVotes follows the
// order of the literal.
CandidateVotes votesOf(Votes entries) {
    CandidateVotes votes;
    for (const auto &[candidate, count] : entries) {
        votes.set(QString::fromLatin1(candidate), count);
    }
    return votes;
}

// A summary written out: total, leader (nullptr for none), leader votes, votes.
PrecinctVoteSummary summary(qint64 total, const char *leader, qint64 leaderVotes, Votes votes) {
    // A null leader pointer becomes std::nullopt, so summary(0, nullptr, 0, ...) describes a vote
    // list with no leader.
    return PrecinctVoteSummary{total, leader ? std::optional(QString::fromLatin1(leader)) : std::nullopt, leaderVotes,
                               votesOf(votes)};
}

// --- Records ---------------------------------------------------------------------------------

struct LeaderCase {
    std::string name;
    Votes votes;
    PrecinctVoteSummary expected;
};

void PrintTo(const LeaderCase &c, std::ostream *out) { *out << c.name; }

class SummaryLeaderTest : public ::testing::TestWithParam<LeaderCase> {};

// The cases pin the leader rule: a later candidate takes the lead only with strictly more votes,
// so x=10, y=10, z=5 gives total 25 with x leading on 10; all-zero votes give no leader; an empty
// list equals a default-constructed summary.
TEST_P(SummaryLeaderTest, LeaderHasStrictlyMostVotesFirstOfEqualsWins) {
    const LeaderCase &c = GetParam();
    EXPECT_EQ(PrecinctVoteSummary::fromVotes(votesOf(c.votes)), c.expected);
}

// The suffix of each generated test name is the case's name field, so those names must stay
// letters, digits and underscores, as Google Test requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryLeaderTest,
    ::testing::Values(
        LeaderCase{"TieGoesToTheFirst", {{"x", 10}, {"y", 10}, {"z", 5}}, summary(25, "x", 10, {{"x", 10}, {"y", 10}, {"z", 5}})},
        LeaderCase{"LaterCandidateWithMoreLeads", {{"x", 5}, {"y", 10}}, summary(15, "y", 10, {{"x", 5}, {"y", 10}})},
        LeaderCase{"AllZeroHasNoLeader", {{"x", 0}, {"y", 0}}, summary(0, nullptr, 0, {{"x", 0}, {"y", 0}})},
        LeaderCase{"NoCandidates", {}, PrecinctVoteSummary{}}),
    [](const ::testing::TestParamInfo<LeaderCase> &param) { return param.param.name; });

struct SeatCase {
    std::string name;
    QList<Candidate> candidates;
    CandidateVotes votes;
    int totalSeats;
    // Expected seat counts, keyed by party short name rather than party id.
    std::vector<std::pair<const char *, int>> seats;
};

// The id is passed as the first two fields, and the office is fixed to "US House"; a null district
// gives std::nullopt, while "" gives an empty string, and the two are separate cases below.
Candidate houseCandidate(const char *id, const char *partyId, const char *district) {
    return Candidate{QString::fromLatin1(id), QString::fromLatin1(id), QString::fromLatin1(partyId), u"US House"_s,
                     district ? std::optional(QString::fromLatin1(district)) : std::nullopt};
}

void PrintTo(const SeatCase &c, std::ostream *out) { *out << c.name; }

class HouseSeatTest : public ::testing::TestWithParam<SeatCase> {};

// The candidate-to-party map is built from the candidates themselves, which is only valid because
// houseCandidate always sets partyId. Two parties are registered (pd as D, pr as R), so any other
// party id has no short name.
TEST_P(HouseSeatTest, CountsDistrictWinnersByParty) {
    const SeatCase &c = GetParam();
    QHash<QString, QString> partyIds;
    for (const Candidate &candidate : c.candidates) {
        partyIds.insert(candidate.id, *candidate.partyId);
    }
    PartiesById parties;
    parties.set(u"pd"_s, Party{u"pd"_s, u"D"_s, std::nullopt, 0xFF0000FF});
    parties.set(u"pr"_s, Party{u"pr"_s, u"R"_s, std::nullopt, 0xFFFF0000});
    // Four inputs are passed: the party map, the votes, the candidate list and the registered
    // parties.
    const HouseSeatSummary seats = HouseSeatSummary::compute(partyIds, c.votes, c.candidates, parties);
    EXPECT_EQ(seats.totalSeats, c.totalSeats);
    InsertionOrderedMap<QString, int> expected;
    for (const auto &[party, count] : c.seats) {
        expected.set(QString::fromLatin1(party), count);
    }
    EXPECT_EQ(seats.seatsByParty, expected);
}

// Traces: in "ZeroVoteDistrictGivesNoSeat", district 1 goes to d1 (100 over 80), but district 2's
// only voter has 0, so it still counts toward the 2 seats and yields no winner. In
// "EqualVotesGoToTheFirstCandidate", r wins the 7–7 tie because it comes first in the candidate
// list, although d comes first in the votes. Candidates with a null or empty district make no
// district at all, so totalSeats is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HouseSeatTest,
    ::testing::Values(
        SeatCase{"ZeroVoteDistrictGivesNoSeat",
                 {houseCandidate("d1", "pd", "1"), houseCandidate("r1", "pr", "1"), houseCandidate("d2", "pd", "2"),
                  houseCandidate("r2", "pr", "2")},
                 votesOf({{"d1", 100}, {"r1", 80}, {"d2", 0}}),
                 2,
                 {{"D", 1}}},
        SeatCase{"UnknownPartyCountsAsQuestionMark",
                 {houseCandidate("x", "nobody", "5"), houseCandidate("r", "pr", "5")},
                 votesOf({{"x", 9}, {"r", 4}}),
                 1,
                 {{"?", 1}}},
        SeatCase{"EqualVotesGoToTheFirstCandidate",
                 {houseCandidate("r", "pr", "1"), houseCandidate("d", "pd", "1")},
                 votesOf({{"d", 7}, {"r", 7}}),
                 1,
                 {{"R", 1}}},
        SeatCase{"CandidatesWithoutDistrictAreNoSeat",
                 {houseCandidate("p", "pd", nullptr), houseCandidate("q", "pd", "")},
                 votesOf({{"p", 50}, {"q", 50}}),
                 0,
                 {}}),
    [](const ::testing::TestParamInfo<SeatCase> &param) { return param.param.name; });

// Precinct 1 totals 6+3+1+0 = 10: i has no party but still counts. Precinct 2 has only zeros and
// is dropped. Precinct 3 gives R 4+2 = 6, but only r has a display name, so one candidate row.
TEST(RegionPartyVotesTest, VotesByPrecinctSumsPartiesAndNamesCandidatesWithVotes) {
    PrecinctVoteMap precinctVotes;
    precinctVotes[1] = votesOf({{"d", 6}, {"r", 3}, {"i", 1}, {"g", 0}});
    precinctVotes[2] = votesOf({{"d", 0}, {"r", 0}});
    precinctVotes[3] = votesOf({{"r", 4}, {"r2", 2}});
    const QHash<QString, QString> party{{u"d"_s, u"D"_s}, {u"r"_s, u"R"_s}, {u"r2"_s, u"R"_s}, {u"g"_s, u"G"_s}};
    const QHash<QString, QString> names{{u"d"_s, u"Dee"_s}, {u"r"_s, u"Arr"_s}, {u"g"_s, u"Gee"_s}};

    const auto result = MapDataStore::votesByPrecinctId(precinctVotes, party, names);

    ASSERT_EQ(result.size(), 2u) << "a precinct without votes is left out";
    const RegionPartyVotes &first = *result.find(1);
    EXPECT_EQ(first.total, 10) << "candidates without a party still count in the total";
    EXPECT_EQ(first.votesByParty.value(u"D"_s), 6);
    EXPECT_EQ(first.votesByParty.value(u"G"_s), 0);
    EXPECT_TRUE(first.votesByParty.contains(u"G"_s));
    EXPECT_EQ(first.candidateVotesByParty.value(u"D"_s).value(u"Dee"_s), 6);
    EXPECT_FALSE(first.candidateVotesByParty.contains(u"G"_s)) << "no candidate row for 0 votes";
    const RegionPartyVotes &third = *result.find(3);
    EXPECT_EQ(third.votesByParty.value(u"R"_s), 6);
    EXPECT_EQ(third.candidateVotesByParty.value(u"R"_s).size(), 1u) << "r2 has no display name";

    const std::vector<RegionPartyVotes> records{first, third};
    // Summing precincts 1 and 3 gives total 16, R 3+6 = 9 and Arr 3+4 = 7. shareOf returns 0 for
    // an absent party and for an empty record, so a zero total does not divide.
    const RegionPartyVotes sum = MapDataStore::sumRegionVotes(records);
    EXPECT_EQ(sum.total, 16);
    EXPECT_EQ(sum.votesByParty.value(u"R"_s), 9);
    EXPECT_EQ(sum.candidateVotesByParty.value(u"R"_s).value(u"Arr"_s), 7);
    EXPECT_DOUBLE_EQ(sum.shareOf(u"D"_s), 6.0 / 16.0);
    EXPECT_DOUBLE_EQ(sum.shareOf(u"L"_s), 0.0);
    EXPECT_DOUBLE_EQ(RegionPartyVotes{}.shareOf(u"D"_s), 0.0);

    // Unlike votesByPrecinctId, candidateTotals also walks the all-zero precinct 2 and ignores
    // parties: r = 3+0+4 = 7. Ids keep their first-seen order d, r, i, g, r2.
    const CandidateVotes totals = MapDataStore::candidateTotals(precinctVotes);
    EXPECT_EQ(totals, votesOf({{"d", 6}, {"r", 7}, {"i", 1}, {"g", 0}, {"r2", 2}}));
}

// Reading the party records in one pass gives what the vote map and the records made from it
// give, whatever the order and shape of the rows.
TEST(RegionPartyVotesTest, OnePassReadGivesTheRecordsOfTheVoteMap) {
    // Builds one INSERT of 120 rows, three per i. The candidate is c((i*(precinct+2)) % 40) and
    // the votes are i+precinct; for example, i=1 in precinct 2 gives ('c4', 3). Only the very
    // first row lacks the leading comma.
    std::string manyCandidates = "INSERT INTO precinct_results VALUES ";
    for (int i = 0; i < 40; ++i) {
        // Forty text ids, each precinct listing them in another order.
        for (int precinct = 1; precinct <= 3; ++precinct) {
            manyCandidates += (i == 0 && precinct == 1 ? "" : ", ") + std::string("(") + std::to_string(precinct) +
                              ", 'c" + std::to_string((i * (precinct + 2)) % 40) + "', " + std::to_string(i + precinct) +
                              ", 1)";
        }
    }
    manyCandidates += ";";
    // Row columns are precinct, candidate, votes and election. Each case's contest selects the
    // election column, and std::nullopt is the case that reads every contest. The cases vary row
    // order, repeated keys, integer versus text ids, NULL and non-integer fields, zero and
    // negative votes, and size.
    const struct {
        const char *name;
        std::string rows;
        std::optional<qint64> contest;
    } cases[] = {
        {"precinct after precinct", "INSERT INTO precinct_results VALUES (1, 'a', 5, 1), (1, 'b', 3, 1), (2, 'b', 4, 1);", 1},
        {"a precinct's rows apart",
         "INSERT INTO precinct_results VALUES (1, 'a', 5, 1), (2, 'a', 1, 1), (1, 'b', 3, 1), (2, 'c', 2, 1),"
         " (1, 'c', 9, 1), (3, 'a', 0, 1), (2, 'a', 6, 1);",
         1},
        {"a later row replaces", "INSERT INTO precinct_results VALUES (1, 'a', 5, 1), (1, 'b', 3, 1), (1, 'a', 7, 1);", 1},
        {"integer and text ids",
         "INSERT INTO precinct_results VALUES (1, 17, 5, 1), (1, '17', 2, 1), (2, 17, 3, 1), (2, 'a', 1, 1),"
         " (3, 18, 4, 1);",
         1},
        {"unusable rows",
         "INSERT INTO precinct_results VALUES (NULL, 'a', 5, 1), ('P-1', 'a', 5, 1), (1, NULL, 5, 1),"
         " (1, 'a', NULL, 1), (1, 'b', 4, 1), (2.5, 'b', 1, 1);",
         1},
        {"precincts without votes", "INSERT INTO precinct_results VALUES (1, 'a', 0, 1), (1, 'b', 0, 1), (2, 'x', 4, 1);", 1},
        {"negative votes and two candidates of a party",
         "INSERT INTO precinct_results VALUES (1, 'a', -2, 1), (1, 'b', 5, 1), (1, 'c7', 3, 1), (2, 'b', 2, 1),"
         " (2, 'a', 4, 1), (3, 'a', -9, 1), (3, 'b', 1, 1), (4, 'c3', 6, 1), (4, 'b', 0, 1), (5, 'a', 2, 1),"
         " (5, 'c7', 1, 1), (5, 'c3', 2, 1), (5, 'b', 3, 1);",
         1},
        {"other contests and all contests",
         "INSERT INTO precinct_results VALUES (1, 'a', 5, 1), (1, 'a', 8, 2), (2, 'b', 1, 2);", std::nullopt},
        {"many candidates", manyCandidates, 1},
        {"no rows", "", 1},
    };
    // Ids such as 'c', 'x', 'c3' and 'c7' are deliberately mapped only partly: some have a party
    // but no name, and others have neither. This exercises both readers' handling of missing
    // lookups.
    const QHash<QString, QString> party{{u"a"_s, u"D"_s}, {u"b"_s, u"R"_s}, {u"17"_s, u"D"_s},
                                        {u"c"_s, u"G"_s}, {u"c3"_s, u"R"_s}, {u"c7"_s, u"D"_s}};
    const QHash<QString, QString> names{{u"a"_s, u"Ann"_s}, {u"b"_s, u"Bo"_s}, {u"17"_s, u"Seventeen"_s},
                                        {u"c3"_s, u"Cee Three"_s}, {u"c7"_s, u"Cee Seven"_s}};
    // The temporary directory is removed when it goes out of scope, and each case writes its own
    // numbered file into it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int index = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("results%1.db").arg(++index));
        // The table declares no column types, so SQLite stores each value with the type it was
        // inserted as; integer 17 and text '17' stay distinct values.
        test::writeDb(path, "CREATE TABLE precinct_results (precinct_id, candidate_id, votes, election_id);" + c.rows);
        const std::shared_ptr<DbConnection> connection = DbConnection::open(path);
        // The one-pass reader must match the two-step path of loading the vote map and building
        // records from it. This holds for the per-precinct records, for their sum in map order,
        // and for the candidate totals.
        const PrecinctVoteMap map = ElectionRepository::loadPrecinctVoteMap(*connection, c.contest);
        const MapDataStore::PartyVotes read = MapDataStore::readPartyVotes(*connection, c.contest, party, names);
        const auto records = MapDataStore::votesByPrecinctId(map, party, names);
        EXPECT_EQ(read.byPrecinct, records) << c.name;
        std::vector<RegionPartyVotes> kept;
        for (const auto &[id, record] : records) {
            kept.push_back(record);
        }
        EXPECT_EQ(read.total, MapDataStore::sumRegionVotes(kept)) << c.name;
        EXPECT_EQ(read.candidateTotals, MapDataStore::candidateTotals(map)) << c.name;
        // Every case except "no rows" is required to leave at least one precinct with a record.
        EXPECT_EQ(read.byPrecinct.empty(), std::string(c.name) == "no rows") << c.name;
    }

    // A file without the table reads as no results, as the vote map does.
    const QString bare = dir.filePath(QStringLiteral("bare.db"));
    // Only an unrelated table exists, so both readers must treat a missing precinct_results table
    // as no results rather than fail.
    test::writeDb(bare, "CREATE TABLE other (x);");
    const MapDataStore::PartyVotes none = MapDataStore::readPartyVotes(*DbConnection::open(bare), 1, party, names);
    EXPECT_TRUE(none.byPrecinct.empty());
    EXPECT_TRUE(none.candidateTotals.empty());
}

// Adding keeps the order in which parties and candidates first appear and sums by name,
// whether the records list their keys in the same order, in another order, or share none.
TEST(RegionPartyVotesTest, AddSumsByNameInTheOrderOfFirstAppearance) {
    // Builds a record by hand: each row adds its votes to the total, to its party and to the
    // party's candidate entry, in row order.
    const auto record = [](std::initializer_list<std::tuple<const char *, const char *, qint64>> rows) {
        RegionPartyVotes r;
        for (const auto &[party, name, votes] : rows) {
            r.total += votes;
            r.votesByParty[QString::fromLatin1(party)] += votes;
            r.candidateVotesByParty[QString::fromLatin1(party)][QString::fromLatin1(name)] += votes;
        }
        return r;
    };
    using Entries = std::vector<std::pair<QString, qint64>>;
    // Copies the map in iteration order, so the comparisons below check order as well as sums.
    const auto entries = [](const InsertionOrderedMap<QString, qint64> &map) {
        return Entries(map.begin(), map.end());
    };
    RegionPartyVotes sum;
    sum.add(record({{"D", "Dee", 5}, {"R", "Arr", 3}}));
    sum.add(record({{"D", "Dee", 1}, {"R", "Arr", 1}}));          // the same order
    sum.add(record({{"R", "Ray", 2}, {"D", "Dee", 4}}));          // another order, a new candidate
    sum.add(record({{"G", "Gee", 7}}));                           // a new party
    sum.add(record({{"R", "Arr", 1}, {"D", "Dot", 1}, {"L", "El", 2}}));
    // Trace: total 8+2+6+7+4 = 27. D = 5+1+4+1 = 11, R = 3+1+2+1 = 7, G 7, L 2, in first-seen
    // order D, R, G, L. Within R, Arr = 3+1+1 = 5 precedes Ray; within D, Dee = 10 precedes Dot.
    EXPECT_EQ(sum.total, 27);
    EXPECT_EQ(entries(sum.votesByParty), (Entries{{u"D"_s, 11}, {u"R"_s, 7}, {u"G"_s, 7}, {u"L"_s, 2}}));
    EXPECT_EQ(entries(*sum.candidateVotesByParty.find(u"R"_s)), (Entries{{u"Arr"_s, 5}, {u"Ray"_s, 2}}));
    EXPECT_EQ(entries(*sum.candidateVotesByParty.find(u"D"_s)), (Entries{{u"Dee"_s, 10}, {u"Dot"_s, 1}}));
    // A copy that is added to leaves the record it came from as it was.
    const RegionPartyVotes before = sum;
    // Adding to the copy must not reach the original; the copy's D becomes 11 + 100 = 111.
    RegionPartyVotes copy = sum;
    copy.add(record({{"D", "Dee", 100}}));
    EXPECT_EQ(sum, before);
    EXPECT_EQ(copy.votesByParty.value(u"D"_s), 111);
}

// --- Sums over the loaded state ---------------------------------------------------------------

class MapDataAggregationTest : public MapDataFixture {
protected:
    // Writes both data files and scans them. The office is set before the 2020 DE.db selection,
    // and the call waits for that selection. extraSql is passed to the Delaware file, letting a
    // test alter its rows.
    void load(const QString &office = QStringLiteral("President"), const std::string &extraSql = {}) {
        writeNational();
        writeDelaware(QStringLiteral("2020"), extraSql);
        scan();
        elections->setSelectedOffice(office);
        selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
    }
    // Shorthand for the store's region aggregation; std::nullopt means no data for that region.
    std::optional<PrecinctVoteSummary> of(LayerType layer, qint64 id) const {
        return store->aggregateVotesForRegion(layer, id);
    }
};

TEST_F(MapDataAggregationTest, RegionsSumTheirPrecincts) {
    load();
    // County 2 ties a and b at 7, so a leads as the first of equals. Congressional district 11
    // must equal county 2.
    EXPECT_EQ(of(LayerType::county, 1), summary(27, "b", 14, {{"a", 13}, {"b", 14}}));
    EXPECT_EQ(of(LayerType::county, 2), summary(14, "a", 7, {{"a", 7}, {"b", 7}}))
        << "precinct 103 has no results; the first of equals leads";
    EXPECT_EQ(of(LayerType::congressionalDistrict, 11), of(LayerType::county, 2));
    // Unknown ids, a county without a precinct list, and the custom layer give no data rather than
    // an empty summary.
    EXPECT_EQ(of(LayerType::county, 3), std::nullopt) << "a county without a precinct list";
    EXPECT_EQ(of(LayerType::county, 99), std::nullopt);
    EXPECT_EQ(of(LayerType::custom, 1), std::nullopt);
    // The state summary is county 1's 27 plus county 2's 14 = 41, with b leading on 21.
    EXPECT_EQ(of(LayerType::state, 12345), summary(41, "b", 21, {{"a", 20}, {"b", 21}}));
    EXPECT_EQ(store->stateVoteSummary(), of(LayerType::state, 0));
}

TEST_F(MapDataAggregationTest, PrecinctsWithoutResults) {
    load();
    EXPECT_EQ(of(LayerType::precinct, 100), summary(15, "a", 10, {{"a", 10}, {"b", 5}}));
    // Precinct 103 without results still yields an empty summary, while 104 and unknown ids yield
    // std::nullopt.
    EXPECT_EQ(of(LayerType::precinct, 103), PrecinctVoteSummary{}) << "No-Residence-: counts, with no votes";
    EXPECT_EQ(of(LayerType::precinct, 104), std::nullopt) << "any other precinct without results: no data";
    EXPECT_EQ(of(LayerType::precinct, 999), std::nullopt);
}

TEST_F(MapDataAggregationTest, AZeroVoteSumIsNoDataWithoutFocus) {
    load(QStringLiteral("US House"));
    // All-zero votes still give a summary for a precinct, but a district whose sum is zero reads
    // as no data while nothing is focused.
    EXPECT_EQ(of(LayerType::precinct, 102), summary(0, nullptr, 0, {{"h3", 0}, {"h4", 0}}));
    EXPECT_EQ(of(LayerType::congressionalDistrict, 11), std::nullopt);
}

TEST_F(MapDataAggregationTest, UsHouseFocusCountsOnlyTheDistrict) {
    load(QStringLiteral("US House"));
    mapState->setFocusDistrictId(10);

    // Focusing district 10 narrows both the precinct set and the candidate set. Regions outside
    // that district become empty summaries, not std::nullopt.
    EXPECT_EQ(store->focusPrecincts().get(), (QSet<qint64>{100, 101}));
    EXPECT_EQ(store->focusCandidateIds().get(), (QSet<QString>{u"h1"_s, u"h2"_s}));
    EXPECT_EQ(of(LayerType::precinct, 102), PrecinctVoteSummary{}) << "outside the district";
    EXPECT_EQ(of(LayerType::county, 2), PrecinctVoteSummary{}) << "a county wholly outside";
    // Precinct 100 keeps only h1 and h2 (20 + 30 = 50). County 1 sums to 56, and with the focus
    // on, the state summary equals that county.
    EXPECT_EQ(of(LayerType::precinct, 100), summary(50, "h2", 30, {{"h1", 20}, {"h2", 30}}))
        << "the stray vote for District 2's candidate is not counted";
    EXPECT_EQ(of(LayerType::county, 1), summary(56, "h2", 31, {{"h1", 25}, {"h2", 31}}));
    EXPECT_EQ(store->stateVoteSummary(), of(LayerType::county, 1));

    // A district whose candidates have no votes: empty rather than no data while focused.
    mapState->setFocusDistrictId(11);
    EXPECT_EQ(store->focusCandidateIds().get(), (QSet<QString>{u"h3"_s, u"h4"_s}));
    EXPECT_EQ(of(LayerType::precinct, 102), PrecinctVoteSummary{});
    EXPECT_EQ(of(LayerType::congressionalDistrict, 11), PrecinctVoteSummary{});

    // A district without precincts or cell: everything counts as empty.
    mapState->setFocusDistrictId(77);
    // An unknown district gives an empty precinct set but no candidate filter (std::nullopt), so
    // every region reads empty.
    EXPECT_EQ(store->focusPrecincts().get(), QSet<qint64>{});
    EXPECT_EQ(store->focusCandidateIds().get(), std::nullopt);
    EXPECT_EQ(of(LayerType::precinct, 100), PrecinctVoteSummary{});
    EXPECT_EQ(store->stateVoteSummary(), PrecinctVoteSummary{});
}

TEST_F(MapDataAggregationTest, FocusWithoutMatchingCandidatesKeepsEveryCandidate) {
    // Renaming district 10 leaves no candidate whose district matches it. The precinct focus still
    // applies, but every candidate in precinct 100 counts (total 149).
    load(QStringLiteral("US House"), "UPDATE congressional_districts SET name = 'CD-01' WHERE id = 10;");
    mapState->setFocusDistrictId(10);
    EXPECT_TRUE(store->focusPrecincts().get());
    EXPECT_EQ(store->focusCandidateIds().get(), std::nullopt);
    EXPECT_EQ(of(LayerType::precinct, 100)->total, 149);
    EXPECT_EQ(of(LayerType::precinct, 102), PrecinctVoteSummary{});
}

TEST_F(MapDataAggregationTest, FocusOnlyAppliesToUsHouse) {
    load();
    mapState->setFocusDistrictId(10);
    // Under the President contest the focus is ignored entirely: no focus precinct set, and
    // precinct 102 keeps its full 14 votes.
    EXPECT_EQ(store->focusPrecincts().get(), std::nullopt);
    EXPECT_EQ(of(LayerType::precinct, 102), summary(14, "a", 7, {{"a", 7}, {"b", 7}}));
    EXPECT_EQ(of(LayerType::county, 1)->total, 27);
}

TEST_F(MapDataAggregationTest, ViewsFollowTheFocusAndTheContest) {
    load(QStringLiteral("US House"));
    QList<std::optional<qint64>> totals;
    // The reaction records precinct 100's total on creation (149) and after each change. The focus
    // on district 11 empties it (0); switching to President ignores the focus (15), and that value
    // arrives only after waitIdle.
    reactive::Reaction view([&] {
        const std::optional<PrecinctVoteSummary> s = store->aggregateVotesForRegion(LayerType::precinct, 100);
        totals << (s ? std::optional(s->total) : std::nullopt);
    });
    mapState->setFocusDistrictId(11);
    store->setContest(contest(QStringLiteral("President")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(totals, (QList<std::optional<qint64>>{149, 0, 15}));
}

TEST_F(MapDataAggregationTest, SeatsOfTheLoadedHouseContest) {
    load(QStringLiteral("US House"));
    // Seats come from the state summary of the loaded House contest: one district each for R and
    // D.
    const HouseSeatSummary seats = store->houseSeatsIn(*store->stateVoteSummary());
    EXPECT_EQ(seats.totalSeats, 2);
    EXPECT_EQ(seats.seatsByParty.value(u"R"_s), 1) << "Hal 31 beats Hank 25 in District 1";
    EXPECT_EQ(seats.seatsByParty.value(u"D"_s), 1) << "Hope 99 beats Hugo 0 in District 2";
}

TEST_F(MapDataAggregationTest, PartyColourOfACandidate) {
    load(QStringLiteral("US House"));
    EXPECT_EQ(store->partyColorForCandidate(QStringLiteral("h1")), QColor::fromRgba(4278190335u));
    // A candidate whose party is not listed, an unknown id, and no id all give no colour.
    EXPECT_EQ(store->partyColorForCandidate(QStringLiteral("h4")), std::nullopt) << "party LIB is not listed";
    EXPECT_EQ(store->partyColorForCandidate(QStringLiteral("zz")), std::nullopt);
    EXPECT_EQ(store->partyColorForCandidate(std::nullopt), std::nullopt);
}

TEST_F(MapDataAggregationTest, RegionsOfAPrecinctAreNamedAndSorted) {
    // The extra rows put precinct 100 in counties 3, 42 and 5 as well as 1. County 5 gets a name
    // and a region entry but no boundary.
    load(QStringLiteral("President"),
         "INSERT INTO county_precincts VALUES (3, 100), (42, 100);"
         "INSERT INTO counties VALUES (5, 'adams', NULL, NULL, NULL);"
         "INSERT INTO state_regions (region_id, region_type) VALUES (5, 'county');"
         "INSERT INTO county_precincts VALUES (5, 100);");
    // The precinct's county ids keep row order (1, 3, 42, 5) rather than numeric order.
    EXPECT_EQ(store->precinctCounties().get().value(100), (QList<qint64>{1, 3, 42, 5}));
    const PrecinctRegions regions = store->regionsOfPrecinct(100);
    // Only counties with a cell are named, and the names come back sorted; precinct 104 has no
    // regions at all.
    EXPECT_EQ(regions.counties, (QStringList{u"Empty"_s, u"Kent"_s}))
        << "42 has no row and 5 has no boundary, so neither has a cell";
    EXPECT_EQ(regions.districts, QStringList{u"District 1"_s});
    EXPECT_EQ(store->regionsOfPrecinct(104), PrecinctRegions{});
}

TEST_F(MapDataAggregationTest, RegionNamesSortByCodeUnits) {
    load(QStringLiteral("President"),
         "UPDATE counties SET name = 'apple' WHERE id = 1; UPDATE counties SET name = 'Zed' WHERE id = 2;"
         "INSERT INTO county_precincts VALUES (2, 100);");
    // Sorting compares UTF-16 code units without locale rules, so uppercase "Zed" comes before
    // lowercase "apple".
    EXPECT_EQ(store->regionsOfPrecinct(100).counties, (QStringList{u"Zed"_s, u"apple"_s}));
}

} // namespace
} // namespace ballotra
