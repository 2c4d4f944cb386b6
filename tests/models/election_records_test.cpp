/*
 * Pins down the behaviour of the election record types through fixed cases: labels, equality and
 * hashing, name rules, party colours, JSON reading and writing, state codes from file names, vote
 * summary parsing, and the insertion-ordered map. Most tests run a table of inputs through one
 * function and compare each result with the expected value, printing the failing input. The
 * readers have two failure styles: Candidate and Party readers throw CatalogError, while
 * parseStatewideVoteSummary returns nullopt and fills an error string.
 */
#include "models/candidate.h"
#include "models/catalog_error.h"
#include "models/election_contest.h"
#include "models/election_sub_item.h"
#include "models/geo_cell.h"
#include "models/insertion_ordered_map.h"
#include "models/party.h"
#include "models/statewide_vote_summary.h"

#include <QSet>

#include <gtest/gtest.h>

#include <unordered_set>

namespace ballotra {
namespace {

using json::Json;

TEST(ElectionContestTest, LabelMarksSpecialElections) {
    // A true third field appends " (Special)" to the office name. A false one leaves the name as
    // it is, and an empty office stays empty.
    EXPECT_EQ((ElectionContest{4, QStringLiteral("US House"), true}.label()), QStringLiteral("US House (Special)"));
    EXPECT_EQ((ElectionContest{1, QStringLiteral("President"), false}.label()), QStringLiteral("President"));
    EXPECT_EQ((ElectionContest{2, QString(), false}.label()), QString());
}

// The two sets are built from the same five values, one a repeat. Both must hold 4, so qHash and
// std::hash must agree with operator== on every field.
TEST(ElectionContestTest, EqualityAndHashUseAllThreeFields) {
    const ElectionContest regular{3, QStringLiteral("US House"), false};
    const ElectionContest special{3, QStringLiteral("US House"), true};
    const ElectionContest otherId{4, QStringLiteral("US House"), false};
    const ElectionContest otherOffice{3, QStringLiteral("US Senate"), false};
    EXPECT_NE(regular, special);
    EXPECT_NE(regular, otherId);
    EXPECT_NE(regular, otherOffice);
    EXPECT_EQ(regular, (ElectionContest{3, QStringLiteral("US House"), false}));

    const QSet<ElectionContest> qset{regular, special, otherId, otherOffice, regular};
    EXPECT_EQ(qset.size(), 4);
    const std::unordered_set<ElectionContest> stdset{regular, special, otherId, otherOffice, regular};
    EXPECT_EQ(stdset.size(), 4u);
    // The special contest is found only because its flag takes part in both the hash and the
    // comparison.
    EXPECT_TRUE(qset.contains(ElectionContest{3, QStringLiteral("US House"), true}));
}

// The cases show the rule. The cell must be a precinct, and its name must begin, case-sensitively,
// with "No-Residence-" including the final dash. A name with only that prefix still counts, but
// the prefix later in the name or in lower case does not.
TEST(GeoCellTest, OnlyPrecinctsCanBeNoResidenceCells) {
    struct Case {
        LayerType layer;
        const char *name;
        bool noResidence;
    } const cases[] = {
        {LayerType::precinct, "No-Residence-Alameda", true},
        {LayerType::precinct, "No-Residence-", true},
        {LayerType::precinct, "No-Residence", false},
        {LayerType::precinct, "no-residence-Alameda", false},
        {LayerType::precinct, "Precinct 12 No-Residence-", false},
        {LayerType::county, "No-Residence-Alameda", false},
        {LayerType::state, "No-Residence-X", false},
    };
    for (const Case &c : cases) {
        GeoCell cell;
        cell.layer = c.layer;
        cell.name = QString::fromLatin1(c.name);
        // The layer name is streamed so that a failure tells which row broke.
        EXPECT_EQ(cell.isNoResidence(), c.noResidence) << c.name << " in " << layerTypeName(c.layer).toStdString();
    }
}

TEST(LayerTypeTest, NamesAreTheDeclaredValueNames) {
    QStringList names;
    for (LayerType layer : kAllLayerTypes) {
        names << layerTypeName(layer);
    }
    // The expected text fixes both the order of kAllLayerTypes and the spelling that layerTypeName
    // gives each value.
    EXPECT_EQ(names.join(u','), QStringLiteral("state,county,congressionalDistrict,precinct,custom"));
}

TEST(PartyTest, ColorIsArgbFromTheHighestByteDown) {
    Party party;
    // In 0x80FF4020 the bytes from high to low are alpha 0x80, red 0xFF, green 0x40 and blue 0x20.
    party.colorValue = 0x80FF4020;
    const QColor color = party.color();
    EXPECT_EQ(color.alpha(), 0x80);
    EXPECT_EQ(color.red(), 0xFF);
    EXPECT_EQ(color.green(), 0x40);
    EXPECT_EQ(color.blue(), 0x20);
    // A default Party carries opaque grey, and this same value appears wherever JSON gives no
    // colour.
    EXPECT_EQ(Party{}.colorValue, 0xFF9E9E9Eu);
}

// The cases cover these rules. A null or missing name reads as empty text, and a missing full_name
// stays unset. A null or missing colour gives the default grey. A fractional colour is cut toward
// zero, so 4294901760.9 becomes 4294901760, which is 0xFFFF0000.
TEST(PartyJsonTest, ReadsNullsAndNumbersByTheRules) {
    struct Case {
        const char *json;
        Party expected;
    } const cases[] = {
        {R"({"id":"DEM","name":"DEM","full_name":"Democratic","color":4278190335})",
         Party{QStringLiteral("DEM"), QStringLiteral("DEM"), QStringLiteral("Democratic"), 0xFF0000FF}},
        {R"({"id":"REP","name":null,"color":null})", Party{QStringLiteral("REP"), QString(), std::nullopt, 0xFF9E9E9E}},
        {R"({"id":"GRN"})", Party{QStringLiteral("GRN"), QString(), std::nullopt, 0xFF9E9E9E}},
        {R"({"id":"LIB","name":"LIB","color":4294901760.9})",
         Party{QStringLiteral("LIB"), QStringLiteral("LIB"), std::nullopt, 0xFFFF0000}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Party::fromJson(Json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(CandidateJsonTest, ReadsNullNameAsEmptyText) {
    // A null name becomes an empty QString rather than an error. The district is kept as text.
    const Candidate candidate = Candidate::fromJson(
        Json::parse(R"({"id":"c1","office":"President","name":null,"party_id":"DEM","district":"3"})"));
    EXPECT_EQ(candidate, (Candidate{QStringLiteral("c1"), QString(), QStringLiteral("DEM"),
                                    QStringLiteral("President"), QStringLiteral("3")}));
}

// Candidate keys are written as id, office, name, party_id, district. office and party_id appear
// as null when unset, but district is left out entirely.
TEST(RecordJsonTest, WrittenFormsKeepKeyOrderAndOmitUnsetOptionalKeys) {
    const Candidate withDistrict{QStringLiteral("7"), QStringLiteral("Ann"), QStringLiteral("DEM"), std::nullopt,
                                 QStringLiteral("12")};
    EXPECT_EQ(withDistrict.toJson().dump(),
              R"({"id":"7","office":null,"name":"Ann","party_id":"DEM","district":"12"})");
    const Candidate bare{QStringLiteral("8"), QStringLiteral("Bo"), std::nullopt, QStringLiteral("US House"),
                         std::nullopt};
    // With no district, the written object ends at party_id.
    EXPECT_EQ(bare.toJson().dump(), R"({"id":"8","office":"US House","name":"Bo","party_id":null})");

    const Party full{QStringLiteral("DEM"), QStringLiteral("DEM"), QStringLiteral("Democratic"), 0xFF1565C0};
    // 0xFF1565C0 is 4279592384, so the colour is written as a plain unsigned integer.
    EXPECT_EQ(full.toJson().dump(), R"({"id":"DEM","name":"DEM","full_name":"Democratic","color":4279592384})");
    const Party shortOnly{QStringLiteral("IND"), QStringLiteral("IND"), std::nullopt, 0xFF9E9E9E};
    // With no full_name, that key is absent and color follows name directly.
    EXPECT_EQ(shortOnly.toJson().dump(), R"({"id":"IND","name":"IND","color":4288585374})");

    // Reading back what toJson wrote must give an equal record, including unset optional fields.
    for (const Candidate &candidate : {withDistrict, bare}) {
        EXPECT_EQ(Candidate::fromJson(candidate.toJson()), candidate);
    }
    for (const Party &party : {full, shortOnly}) {
        EXPECT_EQ(Party::fromJson(party.toJson()), party);
    }
}

TEST(RecordJsonTest, WrongTypesAndMissingIdsAreTypeErrors) {
    // Each text must throw CatalogError. The cases cover a missing, null or numeric id, a present
    // field of the wrong type, and a top level that is not an object.
    const char *const candidates[] = {
        R"({"name":"no id"})",
        R"({"id":null})",
        R"({"id":17})",
        R"({"id":"c","name":5})",
        R"({"id":"c","party_id":["DEM"]})",
        R"({"id":"c","district":3})",
        R"(["c"])",
        R"("c")",
    };
    for (const char *text : candidates) {
        EXPECT_THROW(Candidate::fromJson(Json::parse(text)), CatalogError) << text;
    }
    // For parties, a colour must be a number that fits: a hex string and 1e300 are both refused,
    // unlike the fractional value accepted above.
    const char *const parties[] = {
        R"({"name":"DEM"})",
        R"({"id":1})",
        R"({"id":"DEM","color":"#ff0000"})",
        R"({"id":"DEM","color":1e300})",
        R"({"id":"DEM","full_name":true})",
        R"(42)",
    };
    for (const char *text : parties) {
        EXPECT_THROW(Party::fromJson(Json::parse(text)), CatalogError) << text;
    }
}

// Equality and qHash compare only the first three fields, so a and sameButId match. sameFieldsAs
// also compares the fourth and tells them apart.
TEST(ElectionSubItemTest, EqualityAndHashIgnoreTheStateId) {
    const ElectionSubItem a{QStringLiteral("California"), false, QStringLiteral("CA.db"), 6};
    const ElectionSubItem sameButId{QStringLiteral("California"), false, QStringLiteral("CA.db"), std::nullopt};
    const ElectionSubItem otherFile{QStringLiteral("California"), false, QStringLiteral("CA-2.db"), 6};
    const ElectionSubItem otherName{QStringLiteral("Calif."), false, QStringLiteral("CA.db"), 6};
    EXPECT_EQ(a, sameButId);
    EXPECT_EQ(qHash(a), qHash(sameButId));
    EXPECT_FALSE(a.sameFieldsAs(sameButId));
    EXPECT_NE(a, otherFile);
    EXPECT_NE(a, otherName);
    // national() differs from a plain "National" item only in the second field, which is set to
    // true.
    EXPECT_NE(ElectionSubItem::national(), (ElectionSubItem{QStringLiteral("National"), false, std::nullopt, {}}));
    EXPECT_EQ(ElectionSubItem::national(), (ElectionSubItem{QStringLiteral("National"), true, std::nullopt, {}}));
    // Four items give three entries in the set because a and sameButId collapse into one.
    EXPECT_EQ((QSet<ElectionSubItem>{a, sameButId, otherFile, otherName}.size()), 3);
}

TEST(ElectionSubItemTest, StateCodeOfFileNames) {
    // The cases show the rule. Text before the first dash is kept, and a trailing lowercase ".db"
    // is removed once. The result is upper-cased. An empty result gives nothing, as does the exact
    // name "National" with a capital N. So "ny.db.db" yields "NY.DB", "CA.DB" keeps its suffix,
    // and "national.db" yields "NATIONAL".
    struct Case {
        std::optional<QString> file;
        std::optional<QString> code;
    } const cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("National.db"), std::nullopt},
        {QStringLiteral("National-2020.db"), std::nullopt},
        {QStringLiteral("CA.db"), QStringLiteral("CA")},
        {QStringLiteral("ca-2020.db"), QStringLiteral("CA")},
        {QStringLiteral("Ca-general-2024.db"), QStringLiteral("CA")},
        {QStringLiteral("-2020.db"), std::nullopt},
        {QStringLiteral(".db"), std::nullopt},
        {QStringLiteral("tx"), QStringLiteral("TX")},
        {QStringLiteral("ny.db.db"), QStringLiteral("NY.DB")},
        {QStringLiteral("CA.DB"), QStringLiteral("CA.DB")},
        {QStringLiteral("national.db"), QStringLiteral("NATIONAL")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ElectionSubItem::stateCodeOf(c.file), c.code) << c.file.value_or(QStringLiteral("<none>")).toStdString();
    }
    // national() has no file, so it has no state code.
    EXPECT_EQ(ElectionSubItem::national().stateCode(), std::nullopt);
}

TEST(StatewideVoteSummaryTest, ReadsIdsInTextFormWithTheMisspelledFallback) {
    // Ids are read from candidate_id, or from candiate_id when the first key is missing or null. A
    // numeric id is turned into text, as with 17. When both keys are present, candidate_id wins.
    // Entries that are not objects (12, "text", null, [1]) are skipped without error, and the
    // fractional 50.9 is cut to 50.
    const auto votes = parseStatewideVoteSummary(QStringLiteral(
        R"([{"candidate_id":"c1","votes":100},
            {"candiate_id":17,"votes":50.9},
            {"candidate_id":null,"candiate_id":"c3","votes":7},
            12, "text", null, [1],
            {"candidate_id":"c4","candiate_id":"ignored","votes":0}])"));
    ASSERT_TRUE(votes.has_value());
    const std::vector<StatewideVote> expected{{QStringLiteral("c1"), 100},
                                              {QStringLiteral("17"), 50},
                                              {QStringLiteral("c3"), 7},
                                              {QStringLiteral("c4"), 0}};
    EXPECT_EQ(*votes, expected);
    // An empty array is a valid summary with no votes. It is not a failure.
    EXPECT_EQ(parseStatewideVoteSummary(QStringLiteral("[]")), std::vector<StatewideVote>{});
}

TEST(StatewideVoteSummaryTest, MalformedSummariesGiveNoneWithAReason) {
    // Each case must give nullopt and a non-empty reason. The cases are: empty or non-JSON text, a
    // top level that is not an array, a missing id or votes, votes given as text or too large, and
    // an unclosed array.
    const char *const cases[] = {
        "",
        "not json",
        R"({"candidate_id":"c1","votes":1})",
        R"([{"votes":3}])",
        R"([{"candidate_id":"c1"}])",
        R"([{"candidate_id":"c1","votes":"12"}])",
        R"([{"candidate_id":"c1","votes":1e40}])",
        "[{\"candidate_id\":\"c1\",\"votes\":1}",
    };
    for (const char *text : cases) {
        QString error;
        EXPECT_EQ(parseStatewideVoteSummary(QString::fromUtf8(text), &error), std::nullopt) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

// set on an existing key replaces the value in its first-inserted slot. operator[] on a new key
// appends a default value, here 0 + 4.
TEST(InsertionOrderedMapTest, ReplacingAValueKeepsItsPlace) {
    InsertionOrderedMap<QString, int> map;
    map.set(QStringLiteral("b"), 1);
    map.set(QStringLiteral("a"), 2);
    map.set(QStringLiteral("b"), 3);
    map[QStringLiteral("c")] += 4;
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.entries()[0], std::make_pair(QStringLiteral("b"), 3));
    EXPECT_EQ(map.entries()[1], std::make_pair(QStringLiteral("a"), 2));
    EXPECT_EQ(map.entries()[2], std::make_pair(QStringLiteral("c"), 4));
    // find returns nullptr for a missing key rather than inserting it.
    EXPECT_EQ(map.find(QStringLiteral("z")), nullptr);
    EXPECT_EQ(map.value(QStringLiteral("a")), 2);
}

// Small maps are searched in place and large ones through a hash index built when they grow
// past the limit: lookups must agree on both sides of it.
TEST(InsertionOrderedMapTest, LookupsHoldAsTheMapGrowsPastItsIndexLimit) {
    // Keys 100 down to 81 give 20 entries. After each insert, every key added so far must be found
    // and no key below must exist. This checks lookups on both sides of the point where the index
    // is built.
    InsertionOrderedMap<qint64, qint64> map;
    for (qint64 key = 100; key > 80; --key) {
        map[key] += key;
        for (qint64 seen = 100; seen >= key; --seen) {
            ASSERT_NE(map.find(seen), nullptr) << "size " << map.size() << ", key " << seen;
            ASSERT_EQ(*map.find(seen), seen);
        }
        ASSERT_FALSE(map.contains(key - 1));
    }
    // Replacing 95 keeps it at index 5, after 100, 99, 98, 97 and 96. 99 becomes 99 + 1 = 100.
    map.set(95, 1);
    map[99] += 1;
    EXPECT_EQ(map.size(), 20u);
    EXPECT_EQ(map.entries()[5], std::make_pair(qint64(95), qint64(1)));
    EXPECT_EQ(map.value(99), 100);
    // The copy must compare equal and still find keys, so whatever index the map holds must work
    // in the copy as well.
    const InsertionOrderedMap<qint64, qint64> copy = map;
    EXPECT_EQ(copy, map);
    EXPECT_EQ(copy.value(81), 81);
}

} // namespace
} // namespace ballotra
