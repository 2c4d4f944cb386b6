// Round trips: a generated state written into each public format with GDAL, imported, then read
// through the program's repository; every total must equal the source's.

#include "import_fixture.h"

#include "models/remote_election_item.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

using namespace ballotra;
using namespace ballotra::importer;
using namespace ballotra::importer::test;

namespace {

namespace fs = std::filesystem;

// The first key at which two vote tables differ, "" when they are equal (the tables are too big
// to print whole).
std::string firstDifference(const PartyVotes &actual, const PartyVotes &expected) {
    // Checks contests in a fixed order: for each expected contest, first a missing contest, then
    // each expected region (missing, then differing votes), then any extra region; a contest
    // present only in the actual table is reported last. For example, if region 10001 of
    // "President" is absent, it returns "President: region 10001 is missing" before any extra
    // contest is looked at.
    for (const auto &[label, regions] : expected) {
        auto a = actual.find(label);
        if (a == actual.end()) return "contest " + label + " is missing";
        for (const auto &[region, parties] : regions) {
            auto r = a->second.find(region);
            if (r == a->second.end()) return label + ": region " + std::to_string(region) + " is missing";
            if (r->second != parties) return label + ": region " + std::to_string(region) + " has other votes";
        }
        // Extra regions are checked only once every expected region of the contest matches, so the
        // message names the first real mismatch.
        for (const auto &[region, parties] : a->second) {
            if (regions.count(region) == 0) return label + ": region " + std::to_string(region) + " is extra";
        }
    }
    // Contests found only in the import come last, so a missing or differing result always takes
    // precedence over an extra one.
    for (const auto &[label, regions] : actual) {
        if (expected.count(label) == 0) return "contest " + label + " is extra";
    }
    return "";
}

// The case list fills these fields by position, so their order is part of how the cases read: the
// Iowa case reaches state "IA" only by spelling out every flag before it.
struct RoundTripCase {
    std::string name;
    InputFormat format;
    // Writes the input files into the folder and fills the options.
    std::function<void(const fixture::SourceState &, const fs::path &, ImportOptions &)> prepare;
    // Handed to expectedTotals, so the expected tables are built with the same folding the format
    // applies.
    std::map<std::string, std::string> partyMap; // how the format folds the source's parties
    bool countiesFromField = true;               // else from the Census outlines by centre
    bool districts = true;
    bool names = true;   // precinct names come through
    // This flag and presidentOnly also go only to expectedTotals, shaping what the import should
    // reproduce.
    bool skipSpecial = false;
    bool presidentOnly = false;
    // Picks the fixture state, the "<state>.db" file name, and the state database name checked in
    // meta.json.
    std::string state = "DE";
};

// The true flag is passed in every case where the vector file is the only input; the cases that
// join a separate results CSV pass false.
void shapefileInput(const fixture::SourceState &s, const fs::path &dir, ImportOptions &o, int epsg) {
    fixture::VectorOptions v;
    v.epsg = epsg;
    fixture::writeVectorFile(s, (dir / "precincts.shp").string(), v, true);
    o.inputs = {(dir / "precincts.shp").string()};
    o.idField = "PRECINCTID";
    o.nameField = "NAME";
    o.countyField = "COUNTYFP";
    o.districtField = "CD";
}

// The static list is built once, on the first call, and the suite instantiation below reads it.
const std::vector<RoundTripCase> &cases() {
    static const std::vector<RoundTripCase> list = {
        {"VestShapefileInUtm", InputFormat::Vest,
         [](const fixture::SourceState &s, const fs::path &dir, ImportOptions &o) { shapefileInput(s, dir, o, 26918); },
         {}},
        {"VestIowaFourDistrictsInUtm15", InputFormat::Vest,
         [](const fixture::SourceState &s, const fs::path &dir, ImportOptions &o) { shapefileInput(s, dir, o, 26915); },
         {}, true, true, true, false, false, "IA"},
        {"VestZipWithoutCrsCountiesByCentre", InputFormat::Vest,
         [](const fixture::SourceState &s, const fs::path &dir, ImportOptions &o) {
             fixture::VectorOptions v;
             v.withoutCrs = true;
             fixture::writeVectorFile(s, (dir / "precincts.shp").string(), v, true);
             // Running zip from inside the folder keeps bare file names in the archive; this needs
             // a zip command on the path.
             const std::string command = "cd '" + dir.string() + "' && zip -q precincts.zip precincts.shp precincts.shx precincts.dbf";
             ASSERT_EQ(std::system(command.c_str()), 0);
             o.inputs = {(dir / "precincts.zip").string()};
             o.idField = "PRECINCTID";
             o.nameField = "NAME";
             o.districtField = "CD";
             // The shapefile is written without a CRS, so the import is told the source CRS; no
             // county field is set, which is why this case reads counties by centre.
             o.sourceCrs = "EPSG:4326";
         },
         {}, false},
        {"NytGeoJson", InputFormat::Nyt,
         [](const fixture::SourceState &s, const fs::path &dir, ImportOptions &o) {
             // Only the input path is set; the case then turns off county fields, districts and
             // names, and keeps only the president.
             fixture::writeNytGeoJson(s, (dir / "precincts.geojson").string());
             o.inputs = {(dir / "precincts.geojson").string()};
         },
         {{"LIB", "OTH"}, {"GRN", "OTH"}}, false, false, false, false, true},
        {"OpenElectionsWithGeoPackage", InputFormat::OpenElections,
         [](const fixture::SourceState &s, const fs::path &dir, ImportOptions &o) {
             fixture::VectorOptions v;
             v.driver = "GPKG";
             fixture::writeVectorFile(s, (dir / "precincts.gpkg").string(), v, false);
             fixture::writeOpenElectionsCsv(s, (dir / "results.csv").string());
             o.boundaries = {(dir / "precincts.gpkg").string()};
             o.results = {(dir / "results.csv").string()};
             // The CSV rows are joined to boundaries by county and by precinct name, while the
             // ids, counties and districts come from the GeoPackage fields.
             o.joinCounty = "COUNTY";
             o.joinPrecinct = "NAME";
             o.idField = "PRECINCTID";
             o.countyField = "COUNTYFP";
             o.districtField = "CD";
         },
         {}, true, true, true, true},
        {"MedslWithCountyNames", InputFormat::Medsl,
         [](const fixture::SourceState &s, const fs::path &dir, ImportOptions &o) {
             fixture::VectorOptions v;
             v.epsg = 26918;
             fixture::writeVectorFile(s, (dir / "precincts.shp").string(), v, false);
             fixture::writeMedslCsv(s, (dir / "returns.csv").string());
             o.boundaries = {(dir / "precincts.shp").string()};
             o.results = {(dir / "returns.csv").string()};
             o.joinCounty = "COUNTY";
             o.joinPrecinct = "NAME";
             o.idField = "PRECINCTID";
             o.countyField = "COUNTY"; // county names, matched to the Census FIPS codes
             o.districtField = "CD";
         },
         {{"GRN", "OTH"}}},
    };
    return list;
}

class ImportRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ImportRoundTrip, TotalsPerPrecinctCountyDistrictAndStateEqualTheSource) {
    const RoundTripCase &c = GetParam();
    const fixture::SourceState &source = sourceState(c.state);
    // County codes carry the state code in their thousands, so integer division by 1000 yields it:
    // a county code of 10003 gives 10.
    const std::int64_t fips = source.precincts.front().county / 1000;
    const std::string stateFile = c.state + ".db";
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path dir = temp.path().toStdString();
    // The import writes under dir/data, and the test later reads the same election name back from
    // there.
    ImportOptions options = baseOptions(c.format, dir / "data", "Imported 2020", c.state);
    c.prepare(source, dir, options);
    ImportReport report;
    const ImportResult result = runImport(options, report);
    EXPECT_EQ(result.stateFile, dir / "data" / "Ballotra" / "Databases" / "Imported 2020" / stateFile);
    // Each report note is searched as text, so these checks depend on the import's wording.
    for (const std::string &note : report.notes()) {
        // The generated precincts are valid and every row joins: nothing is repaired or left out.
        EXPECT_EQ(note.find("repaired"), std::string::npos) << note;
        EXPECT_EQ(note.find("match no boundary"), std::string::npos) << note;
    }

    const ReadBack back = readBack(dir / "data", "Imported 2020", stateFile, fips);
    const Expected expected = expectedTotals(source, c.partyMap, c.skipSpecial, c.presidentOnly);

    // An assert, not an expect: the per-precinct lookups below use at(), which would throw if
    // precincts were lost.
    ASSERT_EQ(back.precinctNames.size(), source.precincts.size());
    EXPECT_TRUE(back.precinctsHaveBoundaries);
    if (c.names) {
        for (const fixture::SourcePrecinct &p : source.precincts) EXPECT_EQ(back.precinctNames.at(p.id), p.name);
    }
    EXPECT_EQ(firstDifference(back.byPrecinct, expected.byPrecinct), "");
    EXPECT_EQ(back.byState, expected.byState);
    // The summary must equal the statewide presidential table, so President has to be the first
    // contest.
    EXPECT_EQ(back.contestLabels.front(), "President");
    EXPECT_EQ(back.summaryByParty, expected.byState.at("President"));
    if (c.countiesFromField) {
        EXPECT_EQ(firstDifference(back.byCounty, expected.byCounty), "");
        EXPECT_EQ(back.countyNames, source.countyNames);
    } else {
        // By centre: each precinct lies in one of the counties that list it in the source.
        for (const fixture::SourcePrecinct &p : source.precincts) {
            // at() throws for a precinct with no county assigned, which fails the test.
            const std::int64_t county = back.countyOf.at(p.id);
            EXPECT_NE(std::find(p.counties.begin(), p.counties.end(), county), p.counties.end()) << p.name;
        }
        EXPECT_EQ(back.countyNames, source.countyNames);
    }
    if (c.districts) {
        EXPECT_EQ(firstDifference(back.byDistrict, expected.byDistrict), "");
        std::map<std::int64_t, std::string> districtNames;
        // District ids are the state code times 100 plus the district number: state 19, district 3
        // gives 1903, named "District 3".
        for (const fixture::SourcePrecinct &p : source.precincts) districtNames[fips * 100 + p.district] = "District " + std::to_string(p.district);
        EXPECT_EQ(back.districtNames, districtNames);
    }
    // The national database maps the one state code to its state file and nothing else.
    EXPECT_EQ(back.nationalDbNames, (std::map<std::int64_t, std::string>{{fips, stateFile}}));
    EXPECT_TRUE(back.stateHasBoundary);

    // meta.json reads with the program's own reader and lists the files and the parties.
    std::ifstream in(dir / "data" / "Ballotra" / "Databases" / "Imported 2020" / "meta.json");
    // The whole file is read into a string through stream iterators before parsing.
    const json::Json meta = json::Json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    const RemoteElectionItem item = RemoteElectionItem::fromJson(meta, CatalogAddresses{});
    EXPECT_EQ(item.name, QStringLiteral("Imported 2020"));
    // Exactly two databases are listed, the national one first and the state one second.
    ASSERT_EQ(item.dbs.size(), 2);
    EXPECT_EQ(item.dbs[0].name, QStringLiteral("National"));
    // Only the two states used in the cases are named here.
    EXPECT_EQ(item.dbs[1].name, c.state == "DE" ? QStringLiteral("Delaware") : QStringLiteral("Iowa"));
    EXPECT_TRUE(item.dbs[1].sha256.has_value());
    EXPECT_FALSE(item.candidates.empty());
    std::set<std::string> parties;
    for (const Party &p : item.parties) parties.insert(p.id.toStdString());
    // Every party with statewide presidential votes in the expected table must appear in
    // meta.json.
    for (const auto &[party, votes] : expected.byState.at("President")) EXPECT_EQ(parties.count(party), 1u) << party;
}

// The name lambda uses each case's name as the test suffix, so names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ImportRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase> &caseInfo) { return caseInfo.param.name; });

} // namespace
