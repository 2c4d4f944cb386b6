// Data as it is published: refusals of wrong inputs (each leaving the data folder as it was),
// several files of one layout, layers, map files, vote and county values, coordinate systems,
// results tables in zips, joins by precinct, VEST office codes and parties, and the command
// line's machine-readable modes and cancel.

#include "import_fixture.h"

#include "formats.h"
#include "geometry_ops.h"

#include <QProcess>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <signal.h>
#include <functional>
#include <cstring>
#include <regex>

using namespace ballotra::importer;
using namespace ballotra::importer::test;

namespace {

namespace fs = std::filesystem;

// Joins the report's notes one per line, so a test can search them with find and print them whole
// when an expectation fails.
std::string notesOf(const ImportReport &report) {
    std::string text;
    for (const std::string &n : report.notes()) text += n + "\n";
    return text;
}

// Each test gets its own temporary folder. data is the folder passed as dataDir and databases is
// where baseOptions sends the import, so snapshot(data) covers every file an import could write.
class Published : public ::testing::Test {
public:
    QTemporaryDir temp;
    // dir is initialized from temp, and data and databases from the members above them; members
    // are built in declaration order, so that order must be kept.
    fs::path dir{temp.path().toStdString()};
    fs::path data{dir / "data"};
    fs::path databases{data / "Ballotra" / "Databases"};

    // An election that already holds Iowa (so that "unchanged" covers existing files).
    void writeExistingElection(const std::string &election) {
        // Seeds real bytes (a copied database and a hand-written meta.json) that a refused or dry
        // import must leave untouched.
        const fs::path folder = databases / election;
        fs::create_directories(folder);
        // copy_file fails if IA.db already exists, so this can run only once per election folder
        // in a test.
        fs::copy_file(sourceDatabase("DE"), folder / "IA.db");
        writeText(folder / "meta.json", "{\"name\": \"" + election + "\", \"description\": \"Hand-made\", \"candidates\": [], \"parties\": [], \"dbs\": []}\n");
    }

    // Writes the features to dir/file and points a DE import of election "Mixed" at that file.
    ImportOptions geojson(const std::string &file, const std::vector<std::string> &features, InputFormat format = InputFormat::Vest) {
        writeText(dir / file, featureCollection(features));
        ImportOptions o = baseOptions(format, data, "Mixed", "DE");
        o.inputs = {(dir / file).string()};
        // NYT input is given no id field; every other format reads the ID property.
        o.idField = format == InputFormat::Nyt ? "" : "ID";
        return o;
    }

    // Two Kent precincts "A 1", "A 2" joined to an OpenElections table.
    ImportOptions joined(const std::string &csv, const std::string &county = "Kent") {
        // The two squares sit 0.01 apart in longitude, so each is its own precinct, and both carry
        // the given county name in CTY.
        writeText(dir / "b.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"CTY\":\"" + county + "\",\"PCT\":\"A 1\""),
                                                         squareFeature(-75.49, 39.1, "\"CTY\":\"" + county + "\",\"PCT\":\"A 2\"")}));
        writeText(dir / "r.csv", csv);
        // Boundaries and results are separate inputs here, joined on the county field CTY and the
        // precinct field PCT.
        ImportOptions o = baseOptions(InputFormat::OpenElections, data, "Mixed", "DE");
        o.boundaries = {(dir / "b.geojson").string()};
        o.results = {(dir / "r.csv").string()};
        o.joinCounty = "CTY";
        o.joinPrecinct = "PCT";
        return o;
    }

    // The sample Delaware written as a shapefile with VEST columns.
    ImportOptions delawareShapefile(const std::string &name, const fixture::VectorOptions &v = {}) {
        const fs::path shp = dir / name;
        // The final true writes the results columns; zipOfTwoShapefiles passes false for the file
        // that lacks them.
        fixture::writeVectorFile(sourceState("DE"), shp.string(), v, true);
        ImportOptions o = baseOptions(InputFormat::Vest, data, "Mixed", "DE");
        o.inputs = {shp.string()};
        // These are the column names the vector writer uses for the id, name, county and district.
        o.idField = "PRECINCTID";
        o.nameField = "NAME";
        o.countyField = "COUNTYFP";
        o.districtField = "CD";
        return o;
    }

    // A zip of two shapefiles of Delaware, as county offices publish them: "boundaries" (no
    // results; first in the zip) and "precincts" (with the VEST columns).
    fs::path zipOfTwoShapefiles() {
        const fs::path folder = dir / "unzipped";
        fs::create_directories(folder);
        fixture::writeVectorFile(sourceState("DE"), (folder / "boundaries.shp").string(), {}, false);
        fixture::writeVectorFile(sourceState("DE"), (folder / "precincts.shp").string(), {}, true);
        // Lists the boundaries files first so that the zip's first layer is the one without
        // results. std::system needs a zip program on the PATH.
        const std::string command = "cd '" + folder.string() + "' && zip -q ../two.zip boundaries.shp boundaries.shx boundaries.dbf " +
                                    "boundaries.prj precincts.shp precincts.shx precincts.dbf precincts.prj";
        // Throwing here stops the test at the missing zip tool instead of letting it fail later on
        // a different error.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed");
        return dir / "two.zip";
    }
};

// One refusal: a test name, a function that writes the inputs and returns the options, and
// substrings that must all appear in the error message.
struct RefusalCase {
    std::string name;
    std::function<ImportOptions(Published &)> prepare;
    std::vector<std::string> messageParts;
};

// Header of an OpenElections results table; each case appends its own rows.
const std::string kOeHeader = "county,precinct,office,district,party,candidate,votes\n";

// Built once in a function-local static and shared by INSTANTIATE_TEST_SUITE_P and every test
// case.
const std::vector<RefusalCase> &refusals() {
    static const std::vector<RefusalCase> list = {
        {"PrecinctsOfAnotherState",
         [](Published &t) {
             ImportOptions o = t.geojson("de.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5"),
                                                        squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":5"),
                                                        squareFeature(-75.48, 39.1, "\"ID\":\"p3\",\"G20PREDBID\":5")});
             // All three squares lie in Delaware, so asking for MD makes every one of them a
             // precinct of another state.
             o.state = "MD";
             return o;
         },
         {"3 of 3 precincts lie in Delaware, not Maryland"}},
        {"JoinThatLeavesOutMoreThanOnePercentOfTheVotes",
         [](Published &t) {
             // 910 votes in all: the 10 votes of "A 9" match no boundary, and 10 / 910 ≈ 1.1%,
             // which is above one percent.
             return t.joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,400\nKent,A 2,President,,REP,John Roe,500\n"
                                         "Kent,A 9,President,,REP,John Roe,10\n");
         },
         {"r.csv", "1 of 3 rows (1.1% of the votes, 10 of 910) match no boundary", "\"Kent / A 9\"", "--allow-unmatched"}},
        {"MissingVoteInAFeature",
         [](Published &t) {
             // The second feature's vote column holds a JSON null.
             return t.geojson("null.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5"),
                                               squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":null")});
         },
         {"null.geojson: feature 2", "\"p2\"", "G20PREDBID has no votes", "--missing-votes zero"}},
        {"MissingVoteInARow",
         [](Published &t) { return t.joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,4\nKent,A 2,President,,DEM,Jane Doe,\n"); },
         {"r.csv: line 3", "votes has no votes"}},
        {"HouseDistrictThatIsNotOneOfTheState",
         [](Published &t) {
             // US House district 105 appears on two rows; the expected message names --offices as
             // a way out.
             return t.joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,4\nKent,A 1,U.S. House,105,DEM,Jane Doe,4\n"
                                         "Kent,A 2,U.S. House,105,REP,John Roe,3\n");
         },
         {"US House: district 105", "not a congressional district of Delaware", "--offices"}},
        {"PrecinctNameOfFiveThousandCharacters",
         [](Published &t) {
             // 5,000 characters in NAME, which is read because nameField is set; the message
             // states the count with a thousands comma.
             ImportOptions o = t.geojson("long.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"NAME\":\"" + std::string(5000, 'x') + "\",\"G20PREDBID\":5")});
             o.nameField = "NAME";
             return o;
         },
         {"long.geojson: feature 1", "NAME holds 5,000 characters"}},
        {"VoteBeyondTheSixtyFourBitRange",
         [](Published &t) {
             // Twenty digits, more than an int64 can hold.
             return t.geojson("big.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":99999999999999999999")});
         },
         {"big.geojson: feature 1", "\"99999999999999999999\" is beyond the 64-bit range"}},
        {"ElectionNameTooLongForTheFileSystem",
         [](Published &t) {
             ImportOptions o = t.geojson("ok.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
             // A name of 300 bytes; the message must name --election and give that length.
             o.election = std::string(300, 'e');
             return o;
         },
         {"--election", "300 bytes"}},
        {"NotAZipFile",
         [](Published &t) {
             // Plain text behind a .zip name, so the refusal comes from opening the container.
             writeText(t.dir / "p.zip", "this is text, not a zip");
             ImportOptions o = baseOptions(InputFormat::Vest, t.data, "Mixed", "DE");
             o.inputs = {(t.dir / "p.zip").string()};
             return o;
         },
         {"p.zip", "not a zip file"}},
        {"TruncatedGeoJson",
         [](Published &t) {
             const std::string whole = featureCollection({squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5"),
                                                          squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":7")});
             // Drops the last 40 bytes, so the feature collection never closes.
             writeText(t.dir / "cut.geojson", whole.substr(0, whole.size() - 40));
             ImportOptions o = baseOptions(InputFormat::Vest, t.data, "Mixed", "DE");
             o.inputs = {(t.dir / "cut.geojson").string()};
             return o;
         },
         {"cut.geojson", "truncated GeoJSON at byte"}},
        {"SamePrecinctIdInTwoFiles",
         [](Published &t) {
             // p1 is the first feature of a.geojson and the second of b.geojson; the message must
             // name both places.
             ImportOptions o = t.geojson("a.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
             writeText(t.dir / "b.geojson", featureCollection({squareFeature(-75.4, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":5"),
                                                                squareFeature(-75.45, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")}));
             o.inputs.push_back((t.dir / "b.geojson").string());
             return o;
         },
         {"a.geojson: feature 1 and ", "b.geojson: feature 2 have the same precinct id \"p1\""}},
        {"FilesOfDifferentLayouts",
         [](Published &t) {
             // c.geojson has a different vote column from a.geojson, so the two files do not share
             // one layout.
             ImportOptions o = t.geojson("a.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
             writeText(t.dir / "c.geojson", featureCollection({squareFeature(-75.4, 39.1, "\"ID\":\"p2\",\"G20PRERTRU\":5")}));
             o.inputs.push_back((t.dir / "c.geojson").string());
             return o;
         },
         {"c.geojson: no field \"G20PREDBID\"", "one layout"}},
        {"SeveralLayersAndNoLayerOption",
         [](Published &t) {
             // Two layers in one GeoPackage: precincts with results written first, then outlines
             // without results appended.
             fixture::VectorOptions v;
             v.driver = "GPKG";
             fixture::writeVectorFile(sourceState("DE"), (t.dir / "two.gpkg").string(), v, true);
             v.append = true;
             v.layerName = "outlines";
             fixture::writeVectorFile(sourceState("DE"), (t.dir / "two.gpkg").string(), v, false);
             ImportOptions o = baseOptions(InputFormat::Vest, t.data, "Mixed", "DE");
             o.inputs = {(t.dir / "two.gpkg").string()};
             return o;
         },
         {"two.gpkg: holds 2 layers", "--layer", "precincts", "outlines"}},
        {"VotesOfOneCandidateAddingUpBeyondThe64BitRange",
         [](Published &t) {
             // Two rows of 9·10^18 for one candidate in one precinct: each row fits in 64 bits,
             // but their sum of 1.8·10^19 does not.
             return t.joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,9000000000000000000\n"
                                         "Kent,A 1,President,,DEM,Jane Doe,9000000000000000000\n");
         },
         {"r.csv: line 3", "Jane Doe", "add up beyond the 64-bit range"}},
        {"VotesOfAContestAddingUpBeyondThe64BitRange",
         [](Published &t) {
             // The same two values in two precincts of one contest, so the overflow appears only
             // when votes are added across precincts.
             return t.geojson("big.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":9000000000000000000"),
                                              squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":9000000000000000000")});
         },
         {"big.geojson", "add up beyond the 64-bit range"}},
        {"SeveralShapefilesInAZipAndNoLayerOption",
         [](Published &t) {
             // A zip holding two shapefiles, with no layer named.
             ImportOptions o = baseOptions(InputFormat::Vest, t.data, "Mixed", "DE");
             o.inputs = {t.zipOfTwoShapefiles().string()};
             return o;
         },
         {"two.zip: holds 2 layers", "--layer", "boundaries", "precincts"}},
        {"UnknownLayer",
         [](Published &t) {
             ImportOptions o = t.geojson("ok.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
             // A layer name the file does not hold.
             o.layer = "nope";
             return o;
         },
         {"ok.geojson: no layer \"nope\""}},
        {"MapNamesAColumnTheFileLacks",
         [](Published &t) {
             // Columns format with a map file: VOTES_A is a field of the input, NOPE is not.
             ImportOptions o = t.geojson("m.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"VOTES_A\":5")}, InputFormat::Columns);
             writeText(t.dir / "map.json", R"({"contests": [{"office": "President", "candidates": [{"column": "VOTES_A", "party": "DEM"}, {"column": "NOPE", "party": "REP"}]}]})");
             o.mapFile = (t.dir / "map.json").string();
             return o;
         },
         {"map.json", "\"NOPE\" is not a field of"}},
        {"OfficesNamesAnOfficeTheInputLacks",
         [](Published &t) {
             ImportOptions o = t.geojson("o.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5,\"G20USSRJON\":4")});
             // The input holds President and US Senate; Governor is requested and missing, and the
             // message must mention President as well.
             o.offices = {"President", "Governor"};
             return o;
         },
         {"--offices", "Governor", "President"}},
        {"ResultsZipWithTwoTables",
         [](Published &t) {
             // Two CSV tables in one results zip leave it unclear which one to read.
             ImportOptions o = t.joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,4\n");
             fs::copy_file(t.dir / "r.csv", t.dir / "r2.csv");
             const std::string command = "cd '" + t.dir.string() + "' && zip -q r.zip r.csv r2.csv";
             if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed");
             o.results = {(t.dir / "r.zip").string()};
             return o;
         },
         {"r.zip", "several CSV files"}},
    };
    return list;
}

// Runs each RefusalCase with Published's folders and helpers.
class PublishedRefusal : public Published, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PublishedRefusal, IsRefusedWithTheReasonAndLeavesTheDataFolderAsItWas) {
    writeExistingElection("Mixed");
    ImportOptions options = GetParam().prepare(*this);
    // Taken after prepare; the cases write their inputs under dir, outside data, and only data is
    // compared.
    const auto before = snapshot(data);
    ImportReport report;
    try {
        runImport(options, report);
        // Reached only if runImport returned; FAIL ends the test here, so the snapshot check is
        // skipped.
        FAIL() << "the import succeeded";
    } catch (const ImportError &e) {
        const std::string message = e.what();
        // Each expected part must appear; a failure prints the whole message and the missing part.
        for (const std::string &part : GetParam().messageParts) EXPECT_NE(message.find(part), std::string::npos) << message << "\nlacks: " << part;
        // Messages must not fall back to generic text or show the largest int64 value.
        for (const char *vague : {"no reason given", "filesystem error", "9223372036854775807"}) {
            EXPECT_EQ(message.find(vague), std::string::npos) << message;
        }
    }
    // Compares the paths and bytes of everything under data, including the seeded election.
    EXPECT_EQ(snapshot(data), before);
}

// Each case is named after its name field, so a failure reads, e.g.,
// AsPublished/PublishedRefusal.NotAZipFile.
INSTANTIATE_TEST_SUITE_P(AsPublished, PublishedRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<RefusalCase> &caseInfo) { return caseInfo.param.name; });

// MEDSL cuts nothing: STATE HOUSE districts ADD-1 and BEN-1 are two districts, and one
// person's votes in both stay apart.
TEST_F(Published, DistrictValuesAreKeptAsWrittenForEveryOffice) {
    writeText(dir / "b.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 1\""),
                                                     squareFeature(-75.49, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 2\"")}));
    // MEDSL rows in the TOTAL mode; the only US House row has the district 001.
    writeText(dir / "r.csv", "state_po,county_name,precinct,office,district,party_simplified,candidate,special,mode,votes\n"
                             "DE,KENT,A 1,STATE HOUSE,ADD-1,DEMOCRAT,JANE DOE,FALSE,TOTAL,10\n"
                             "DE,KENT,A 2,STATE HOUSE,BEN-1,DEMOCRAT,JANE DOE,FALSE,TOTAL,7\n"
                             "DE,KENT,A 2,STATE HOUSE,CHI-4-1,REPUBLICAN,JOHN ROE,FALSE,TOTAL,3\n"
                             "DE,KENT,A 1,US HOUSE,001,DEMOCRAT,ANN LEE,FALSE,TOTAL,5\n");
    ImportOptions o = baseOptions(InputFormat::Medsl, data, "Districts", "DE");
    o.boundaries = {(dir / "b.geojson").string()};
    o.results = {(dir / "r.csv").string()};
    o.joinCounty = "CTY";
    o.joinPrecinct = "PCT";
    ImportReport report;
    runImport(o, report);
    // Reads the written state database directly, past the repository, to see office and district
    // exactly as stored.
    SQLite::Database db((databases / "Districts" / "DE.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT e.office, c.district, c.name, c.votes FROM candidates c JOIN elections e ON e.id = c.election_id "
                            "ORDER BY e.office, c.district");
    std::vector<std::string> rows;
    while (q.executeStep()) {
        rows.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" + q.getColumn(2).getString() + "|" +
                       std::to_string(q.getColumn(3).getInt64()));
    }
    // State House districts are stored as written, while the US HOUSE office becomes "US House"
    // and district 001 becomes 1; rows are sorted by office, then district.
    EXPECT_EQ(rows, (std::vector<std::string>{"STATE HOUSE|ADD-1|JANE DOE|10", "STATE HOUSE|BEN-1|JANE DOE|7",
                                              "STATE HOUSE|CHI-4-1|JOHN ROE|3", "US House|1|ANN LEE|5"}));
}

TEST_F(Published, MissingVotesZeroCountsThemAndSaysHowMany) {
    // Three features hold 5 votes, a null and an empty string; the last two count as missing.
    ImportOptions o = geojson("null.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5"),
                                               squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":null"),
                                               squareFeature(-75.48, 39.1, "\"ID\":\"p3\",\"G20PREDBID\":\"\"")});
    // With this option both missing values count as 0, so the contest totals 5 and a note reports
    // 2.
    o.missingVotesZero = true;
    ImportReport report;
    const ImportResult result = runImport(o, report);
    EXPECT_EQ(result.firstContestVotes, 5);
    EXPECT_NE(notesOf(report).find("2 missing vote value(s) counted as 0 (--missing-votes zero), the first at "), std::string::npos)
        << notesOf(report);
}

TEST_F(Published, OfficesLeavesOutAContestOfForeignDistrictsInEveryFormat) {
    // District 105 would be refused, but --offices keeps only President, so the US House and US
    // Senate rows are dropped and the import goes through.
    ImportOptions oe = joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,4\nKent,A 1,U.S. House,105,DEM,Jane Doe,4\n"
                                          "Kent,A 2,US Senate,,REP,John Roe,3\n");
    oe.election = "Offices";
    oe.offices = {"President"};
    ImportReport report;
    const ImportResult result = runImport(oe, report);
    // One contest, President, with the 4 votes of its single row.
    EXPECT_EQ(result.contests, 1);
    EXPECT_EQ(result.firstContestVotes, 4);

    // The same option on VEST input: of the President and US Senate columns, only US Senate is
    // kept.
    ImportOptions vest = geojson("v.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5,\"G20USSRJON\":4")});
    vest.election = "Offices";
    vest.offices = {"US Senate"};
    ImportReport vestReport;
    const ImportResult vestResult = runImport(vest, vestReport);
    ASSERT_EQ(vestResult.contestTotals.size(), 1u);
    EXPECT_EQ(vestResult.contestTotals[0].office, "US Senate");
}

TEST_F(Published, ReimportingAStateSaysWhatItReplaces) {
    ImportOptions o = delawareShapefile("de.shp");
    o.election = "Again";
    ImportReport first;
    const ImportResult one = runImport(o, first);
    // The first import into a new election replaces nothing.
    EXPECT_FALSE(one.replaced);
    ImportReport second;
    // A second run with the same options as a dry run: it must report what it would replace while
    // writing nothing.
    o.dryRun = true;
    const auto before = snapshot(data);
    const ImportResult two = runImport(o, second);
    EXPECT_EQ(snapshot(data), before); // a dry run writes nothing
    ASSERT_TRUE(two.replaced);
    // The replaced state's precinct count equals the one written by the first import.
    EXPECT_EQ(two.replaced->precincts, one.precincts);
    const std::string summary = summaryLine(o, two);
    // summaryLine formats the count with withCommas, so the expected text uses the same function.
    EXPECT_NE(summary.find("replaces Delaware: " + withCommas(one.precincts) + " precincts"), std::string::npos) << summary;
}

// A state split by county, one NYT GeoJSON per county, read as one.
TEST_F(Published, SeveralFilesOfOneLayoutAreReadAsOne) {
    const fixture::SourceState &source = sourceState("DE");
    ImportOptions o = baseOptions(InputFormat::Nyt, data, "Split", "DE");
    std::map<std::int64_t, fixture::SourceState> byCounty;
    // Groups the precincts by county id; each part then copies every contest of the source.
    for (const fixture::SourcePrecinct &p : source.precincts) {
        fixture::SourceState &part = byCounty[p.county];
        part.code = source.code;
        part.precincts.push_back(p);
    }
    for (auto &[county, part] : byCounty) {
        part.contests = source.contests;
        const fs::path file = dir / ("county-" + std::to_string(county) + ".geojson");
        fixture::writeNytGeoJson(part, file.string());
        o.inputs.push_back(file.string());
    }
    // One file per county; the sample Delaware yields three.
    ASSERT_EQ(o.inputs.size(), 3u);
    ImportReport report;
    const ImportResult result = runImport(o, report);
    EXPECT_EQ(result.precincts, static_cast<int>(source.precincts.size()));
    const ReadBack back = readBack(data, "Split", "DE.db", 10);
    // Expected totals fold LIB and GRN into OTH and keep only President, then per-precinct
    // President votes are compared.
    const Expected expected = expectedTotals(source, {{"LIB", "OTH"}, {"GRN", "OTH"}}, false, true);
    EXPECT_EQ(back.byPrecinct.at("President"), expected.byPrecinct.at("President"));
}

TEST_F(Published, LayerPicksOneLayerOfAGeoPackage) {
    fixture::VectorOptions v;
    // Outlines without results are written first here, the reverse of the refusal case, so the
    // layer is chosen by name and not by position.
    v.driver = "GPKG";
    v.layerName = "outlines";
    fixture::writeVectorFile(sourceState("DE"), (dir / "two.gpkg").string(), v, false);
    v.append = true;
    v.layerName = "precincts";
    fixture::writeVectorFile(sourceState("DE"), (dir / "two.gpkg").string(), v, true);
    ImportOptions o = baseOptions(InputFormat::Vest, data, "Layers", "DE");
    o.inputs = {(dir / "two.gpkg").string()};
    o.layer = "precincts";
    o.idField = "PRECINCTID";
    o.countyField = "COUNTYFP";
    o.districtField = "CD";
    ImportReport report;
    runImport(o, report);
    const ReadBack back = readBack(data, "Layers", "DE.db", 10);
    const Expected expected = expectedTotals(sourceState("DE"), {}, false, false);
    // Statewide totals per contest and party must equal the source's.
    EXPECT_EQ(back.byState, expected.byState);
}

TEST_F(Published, LayerPicksOneShapefileOfAZip) {
    ImportOptions o = baseOptions(InputFormat::Vest, data, "Layers", "DE");
    o.inputs = {zipOfTwoShapefiles().string()};
    o.layer = "precincts";
    o.idField = "PRECINCTID";
    o.countyField = "COUNTYFP";
    o.districtField = "CD";
    ImportReport report;
    const ImportResult result = runImport(o, report);
    // Only the precincts layer is imported, so the count matches the source.
    EXPECT_EQ(result.precincts, static_cast<int>(sourceState("DE").precincts.size()));
    const ReadBack back = readBack(data, "Layers", "DE.db", 10);
    EXPECT_EQ(back.byState, expectedTotals(sourceState("DE"), {}, false, false).byState);

    // The other shapefile of the zip holds no results: picked by name, it is refused as such.
    o.layer = "BOUNDARIES";
    o.election = "Outlines";
    ImportReport other;
    try {
        runImport(o, other);
        FAIL() << "a layer without results was imported";
    } catch (const ImportError &e) {
        EXPECT_NE(std::string(e.what()).find("no results columns"), std::string::npos) << e.what();
    }
    // The refused import leaves no election folder behind.
    EXPECT_FALSE(fs::exists(databases / "Outlines"));
}

// Minnesota's layout: the Secretary of State's own column names, votes stored as Real, NAD83 /
// UTM, county FIPS as a Real 3-digit code; a map file says which column is whose.
TEST_F(Published, AMapFileReadsRealTypedColumnsOfAProjectedShapefile) {
    const fixture::SourceState &source = sourceState("DE");
    fixture::VectorOptions v;
    // Written in a projected system with Real votes and Real county codes, so the import must
    // reproject and turn Real values such as 1.0 back into whole codes.
    v.epsg = 26918;
    v.realVotes = true;
    v.countyAsReal = true;
    // The map names the id, name, county and district fields; one entry per contest is added
    // below.
    nlohmann::json map = {{"id", "PRECINCTID"}, {"name", "NAME"}, {"county", "COUNTYFP"}, {"district", "CD"}, {"contests", nlohmann::json::array()}};
    std::map<std::string, std::string> names; // written column → candidate name
    int n = 0;
    for (const fixture::SourceContest &contest : source.contests) {
        nlohmann::json c = {{"office", contest.office}, {"special", contest.special}, {"candidates", nlohmann::json::array()}};
        std::set<std::string> seen;
        for (const fixture::SourceCandidate &candidate : contest.candidates) {
            const std::string vest = fixture::vestColumn(contest, candidate);
            // One VEST column can hold several candidates of a contest; seen keeps the first, so
            // each column is renamed and mapped only once.
            if (!seen.insert(vest).second) continue;
            // Renamed to COL1, COL2, … in order, so nothing of the VEST name is left for the
            // importer to parse.
            const std::string column = "COL" + std::to_string(++n);
            v.renameColumns[vest] = column;
            nlohmann::json entry = {{"column", column}, {"party", candidate.party}};
            // US House entries carry no name, so those candidates are named after their party.
            if (contest.office != "US House") entry["name"] = candidate.name;
            c["candidates"].push_back(entry);
        }
        map["contests"].push_back(c);
    }
    // renameColumns is applied as the shapefile is written.
    fixture::writeVectorFile(source, (dir / "mn.shp").string(), v, true);
    writeText(dir / "map.json", map.dump(2));
    ImportOptions o = baseOptions(InputFormat::Columns, data, "Mapped", "DE");
    o.inputs = {(dir / "mn.shp").string()};
    o.mapFile = (dir / "map.json").string();
    ImportReport report;
    runImport(o, report);
    const ReadBack back = readBack(data, "Mapped", "DE.db", 10);
    const Expected expected = expectedTotals(source, {}, false, false);
    EXPECT_EQ(back.byState, expected.byState);
    EXPECT_EQ(back.byCounty, expected.byCounty);
    EXPECT_EQ(back.byDistrict, expected.byDistrict);
    // Three counties, and none of their names may keep the decimals of the Real value.
    EXPECT_EQ(back.countyNames.size(), 3u);
    for (const auto &[id, name] : back.countyNames) EXPECT_EQ(name.find('.'), std::string::npos) << name; // no "1.000000"
    // Named candidates keep their names; US House candidates are named after their party.
    SQLite::Database db((databases / "Mapped" / "DE.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT c.name FROM candidates c JOIN elections e ON e.id = c.election_id WHERE e.office = 'President' AND c.party_id = 'DEM'");
    ASSERT_TRUE(q.executeStep());
    std::string presidentName;
    // Takes the DEM name from the first source contest, which is compared here as the President
    // contest.
    for (const fixture::SourceCandidate &c : source.contests.front().candidates) {
        if (c.party == "DEM") presidentName = c.name;
    }
    EXPECT_EQ(q.getColumn(0).getString(), presidentName);
    // DISTINCT, because every district's DEM candidate gets the same party name.
    SQLite::Statement house(db, "SELECT DISTINCT c.name FROM candidates c JOIN elections e ON e.id = c.election_id WHERE e.office = 'US House' AND c.party_id = 'DEM'");
    ASSERT_TRUE(house.executeStep());
    EXPECT_EQ(house.getColumn(0).getString(), "Democratic Party");
}

TEST_F(Published, CountyValuesAsFipsInAnyFormOrNames) {
    // Each precinct lies in Kent by its centre; the county field says otherwise, in every form.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"5", 10005}, {"005", 10005}, {"5.0", 10005}, {"10005", 10005}, {"10005.000", 10005}, {"sussex", 10005},
        {"SUSSEX COUNTY", 10005}, {"New Castle", 10003}, {"Atlantis", 10001}, {"24005", 10001}};
    std::vector<std::string> features;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Squares step 0.01 east from -75.6, and precinct ids run from 1 to 10, one more than the
        // case index.
        features.push_back(squareFeature(-75.6 + 0.01 * static_cast<double>(i), 39.1,
                                         "\"ID\":\"" + std::to_string(i + 1) + "\",\"CO\":\"" + cases[i].first + "\",\"G20PREDBID\":1"));
    }
    ImportOptions o = geojson("counties.geojson", features);
    o.election = "Counties";
    o.countyField = "CO";
    ImportReport report;
    runImport(o, report);
    const ReadBack back = readBack(data, "Counties", "DE.db", 10);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Precinct i+1 must land in the county of case i: padded, decimal and five-digit codes,
        // and names in any case, with or without COUNTY.
        EXPECT_EQ(back.countyOf.at(static_cast<std::int64_t>(i + 1)), cases[i].second) << cases[i].first;
    }
    const std::string notes = notesOf(report);
    // Atlantis and 24005 name no county of Delaware, so both fall back to the county of their
    // centre, 10001, and the note counts 2.
    EXPECT_NE(notes.find("2 precinct(s) have a county value that names no county of Delaware (\"Atlantis\""), std::string::npos) << notes;
    EXPECT_NE(notes.find("placed by its centre"), std::string::npos) << notes;
}

TEST_F(Published, SourceCrsWinsOverAGeoJsonsDefault) {
    fixture::VectorOptions v;
    v.driver = "GeoJSON";
    // Written in metres of a projected system.
    v.epsg = 26918;
    fixture::writeVectorFile(sourceState("DE"), (dir / "metres.geojson").string(), v, true);
    // As many tools write it: metres and no "crs" member, which GeoJSON then reads as degrees.
    const std::string text = std::regex_replace(readText(dir / "metres.geojson"), std::regex("\"crs\": \\{[^}]*\\} \\},"), "");
    ASSERT_EQ(text.find("\"crs\""), std::string::npos);
    writeText(dir / "metres.geojson", text);
    ImportOptions o = baseOptions(InputFormat::Vest, data, "Metres", "DE");
    o.inputs = {(dir / "metres.geojson").string()};
    o.idField = "PRECINCTID";
    o.countyField = "COUNTYFP";
    o.districtField = "CD";
    ImportReport refused;
    // Without --source-crs the metres are read as degrees and the import is refused.
    EXPECT_THROW(runImport(o, refused), ImportError);
    // Naming the source system lets the same file import; the notes must say the flag overrides
    // the system the file names.
    o.sourceCrs = "EPSG:26918";
    ImportReport report;
    runImport(o, report);
    EXPECT_NE(notesOf(report).find("metres.geojson: the file names its coordinate reference system WGS 84"), std::string::npos) << notesOf(report);
    EXPECT_NE(notesOf(report).find("--source-crs EPSG:26918 wins"), std::string::npos);
    const ReadBack back = readBack(data, "Metres", "DE.db", 10);
    // County totals confirm that the precincts landed in the right counties after reprojection.
    EXPECT_EQ(back.byCounty, expectedTotals(sourceState("DE"), {}, false, false).byCounty);
}

// MEDSL as published: the returns in a zip, joined by the precinct alone; the results' county
// name places each precinct.
TEST_F(Published, MedslZipJoinedByPrecinctAlonePlacesPrecinctsByTheResultsCounty) {
    // Both squares lie in Kent by their centre; the results put the second in Sussex.
    writeText(dir / "b.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"PCT\":\"01-01\""), squareFeature(-75.49, 39.1, "\"PCT\":\"01-02\"")}));
    // The two 01-01 rows in different modes add up to 15; 01-02 is listed under SUSSEX.
    writeText(dir / "returns.csv", "state_po,county_name,precinct,office,district,party_simplified,candidate,special,mode,votes\n"
                                   "DE,KENT,01-01,US PRESIDENT,,DEMOCRAT,JANE DOE,FALSE,ELECTION DAY,10\n"
                                   "DE,KENT,01-01,US PRESIDENT,,DEMOCRAT,JANE DOE,FALSE,ABSENTEE,5\n"
                                   "DE,SUSSEX,01-02,US PRESIDENT,,REPUBLICAN,JOHN ROE,FALSE,TOTAL,7\n");
    // Returns are zipped as MEDSL publishes them; the zip tool must be on the PATH.
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q returns.zip returns.csv").c_str()), 0);
    ImportOptions o = baseOptions(InputFormat::Medsl, data, "Zip", "DE");
    o.boundaries = {(dir / "b.geojson").string()};
    o.results = {(dir / "returns.zip").string()};
    // No joinCounty is given, so rows are joined by precinct alone.
    o.joinPrecinct = "PCT";
    ImportReport report;
    runImport(o, report);
    const ReadBack back = readBack(data, "Zip", "DE.db", 10);
    // 10 + 5 DEM votes across the two modes, and 7 REP.
    EXPECT_EQ(back.byState.at("President"), (std::map<std::string, std::int64_t>{{"DEM", 15}, {"REP", 7}}));
    std::map<std::string, std::int64_t> countyByName;
    for (const auto &[precinct, name] : back.precinctNames) countyByName[name] = back.countyOf.at(precinct);
    // 01-01 stays in Kent, where its centre lies; 01-02 goes to Sussex, as the results say, even
    // though its centre is in Kent.
    EXPECT_EQ(countyByName, (std::map<std::string, std::int64_t>{{"01-01", 10001}, {"01-02", 10005}}));
}

// Hawaii: the returns say HONOLULU where the boundaries say OAHU.
TEST_F(Published, ACountyLabelTheBoundariesDoNotKnowFallsBackToThePrecinct) {
    // The boundaries say OAHU and the rows say HONOLULU, which no boundary carries.
    ImportOptions o = joined(kOeHeader + "HONOLULU,A 1,President,,DEM,Jane Doe,40\nHONOLULU,A 2,President,,REP,John Roe,50\n", "OAHU");
    o.election = "Fallback";
    ImportReport report;
    const ImportResult result = runImport(o, report);
    // 40 + 50 = 90 votes, all joined by precinct name alone, with none unmatched.
    EXPECT_EQ(result.firstContestVotes, 90);
    EXPECT_EQ(result.unmatchedRows, 0);
    EXPECT_NE(notesOf(report).find("2 row(s) whose county label matches no boundary were joined by their precinct alone"), std::string::npos)
        << notesOf(report);

    // A county the boundaries know keeps its rows to itself: Sussex's "A 1" is not Kent's.
    ImportOptions known = joined(kOeHeader + "Kent,A 1,President,,DEM,Jane Doe,40\nKent,A 2,President,,REP,John Roe,50\n"
                                             "Kent,A 1,President,,REP,John Roe,1\n"
                                             "Sussex,A 1,President,,DEM,Jane Doe,3000\n");
    // A third square, B 1 in Sussex, makes Sussex a county the boundaries know, so its "A 1" row
    // cannot fall back to Kent's A 1.
    writeText(dir / "b.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 1\""),
                                                     squareFeature(-75.49, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 2\""),
                                                     squareFeature(-75.4, 38.7, "\"CTY\":\"Sussex\",\"PCT\":\"B 1\"")}));
    known.election = "Fallback2";
    ImportReport knownReport;
    EXPECT_THROW(runImport(known, knownReport), ImportError); // 3000 of 3091 votes unmatched
}

TEST_F(Published, VestOfficeCodesAndPartyLettersAsVermontPublishesThem) {
    // Each column is G20, an office code, one party letter and three letters that become the name,
    // e.g. G20HALRPAY gives office HAL, party R and name PAY.
    ImportOptions o = geojson("vt.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20HALDWEL\":50,\"G20HALRPAY\":20,\"G20HALPDIA\":9,"
                                                                         "\"G20ATGDDON\":30,\"G20LTGPZUC\":40,\"G20LTGRMIL\":35,\"G20SOSUSMI\":2")});
    o.election = "Vermont";
    // The map file names one column only; the other columns keep the letters taken from their
    // names.
    writeText(dir / "names.json", R"({"contests": [{"office": "US House", "candidates": [{"column": "G20HALDWEL", "party": "DEM", "name": "Peter Welch"}]}]})");
    o.mapFile = (dir / "names.json").string();
    ImportReport report;
    const ImportResult result = runImport(o, report);
    std::map<std::string, std::vector<std::string>> byOffice;
    for (const auto &c : result.contestTotals) {
        for (const auto &k : c.candidates) byOffice[c.office].push_back(k.partyId + ":" + k.name + "@" + k.district);
    }
    // US House candidates carry district 0, while candidates of statewide offices carry an empty
    // district.
    EXPECT_EQ(byOffice["US House"], (std::vector<std::string>{"DEM:Peter Welch@0", "REP:PAY@0", "P:DIA@0"}));
    EXPECT_EQ(byOffice["Attorney General"], (std::vector<std::string>{"DEM:DON@"}));
    EXPECT_EQ(byOffice["Lieutenant Governor"], (std::vector<std::string>{"P:ZUC@", "REP:MIL@"}));
    EXPECT_EQ(byOffice["Secretary of State"], (std::vector<std::string>{"U:SMI@"}));
    // One district: one seat in the seat count (candidates of a district carry its value).
    const nlohmann::json meta = nlohmann::json::parse(readText(databases / "Vermont" / "meta.json"));
    std::set<std::string> parties;
    // Collects the party ids written to the election's meta.json.
    for (const auto &p : meta["parties"]) parties.insert(p["id"].get<std::string>());
    EXPECT_EQ(parties, (std::set<std::string>{"DEM", "REP", "P", "U"}));
}

TEST(PublishedUnits, VestOfficeNamesAndOwnParties) {
    const std::vector<std::pair<std::string, std::string>> offices = {
        {"PRE", "President"}, {"HAL", "US House"}, {"ATG", "Attorney General"}, {"AUD", "Auditor"}, {"LTG", "Lieutenant Governor"},
        {"SOS", "Secretary of State"}, {"TRE", "Treasurer"}, {"INS", "Insurance Commissioner"}, {"PSC", "Public Service Commission"},
        {"XYZ", "XYZ"}};
    // An unknown code such as XYZ is kept as the office name.
    for (const auto &[code, name] : offices) EXPECT_EQ(vestOfficeName(code), name) << code;
    const std::vector<std::pair<char, std::string>> letters = {{'D', "DEM"}, {'R', "REP"}, {'L', "LIB"}, {'G', "GRN"}, {'I', "IND"},
                                                               {'O', "OTH"}, {'P', "P"},   {'T', "T"},   {'U', "U"}};
    for (const auto &[letter, id] : letters) EXPECT_EQ(vestPartyId(letter), id) << letter;
    // A party name without a known id is upper-cased into one; DFL maps to DEM.
    EXPECT_EQ(ownPartyId("Progressive"), "PROGRESSIVE");
    EXPECT_EQ(ownPartyId("DFL"), "DEM");
    // P gets its own colour rather than the OTH colour.
    EXPECT_NE(partyStyle("P").color, partyStyle("OTH").color);
}

// The command line: global options before the format, a dry run as JSON, progress as JSON
// lines, and a terminate request that leaves the data folder as it was.
class PublishedCommandLine : public Published {
public:
    // Path of the built importer, fixed at compile time.
    const QString program = QStringLiteral(BALLOTRA_IMPORT_PROGRAM);
    QStringList delawareArguments(const std::string &election) {
        // Writes cli.shp, with results columns, on each call.
        fixture::writeVectorFile(sourceState("DE"), (dir / "cli.shp").string(), {}, true);
        // --data-dir comes before the format word vest; the rest are options of that format.
        return {QStringLiteral("--data-dir"), QString::fromStdString(data.string()), QStringLiteral("vest"), QStringLiteral("--election"),
                QString::fromStdString(election), QStringLiteral("--state"), QStringLiteral("DE"), QStringLiteral("--county-field"),
                QStringLiteral("COUNTYFP"), QStringLiteral("--district-field"), QStringLiteral("CD"), QStringLiteral("--id-field"),
                QStringLiteral("PRECINCTID"), QString::fromStdString((dir / "cli.shp").string())};
    }
};

TEST_F(PublishedCommandLine, DryRunJsonPreviewsWithoutWriting) {
    writeExistingElection("Cli");
    const auto before = snapshot(data);
    QProcess p;
    // Dry run with JSON output, so stdout must be a single JSON document.
    p.start(program, delawareArguments("Cli") << QStringLiteral("--dry-run") << QStringLiteral("--json"));
    // Allows up to 120,000 ms, two minutes, for the run to end.
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const nlohmann::json preview = nlohmann::json::parse(p.readAllStandardOutput().toStdString());
    EXPECT_EQ(snapshot(data), before);
    EXPECT_TRUE(preview["ok"].get<bool>());
    EXPECT_TRUE(preview["dryRun"].get<bool>());
    EXPECT_EQ(preview["precincts"].get<std::size_t>(), sourceState("DE").precincts.size());
    EXPECT_EQ(preview["stateName"], "Delaware");
    const Expected expected = expectedTotals(sourceState("DE"), {}, false, false);
    std::map<std::string, std::int64_t> president;
    // Sums the preview's presidential votes by party, to compare with the source totals.
    for (const auto &contest : preview["contests"]) {
        if (contest["office"] != "President") continue;
        for (const auto &c : contest["candidates"]) president[c["party"].get<std::string>()] += c["votes"].get<std::int64_t>();
    }
    EXPECT_EQ(president, expected.byState.at("President"));
}

TEST_F(PublishedCommandLine, ARefusalAsJsonNamesTheReason) {
    writeText(dir / "p.zip", "not a zip");
    QProcess p;
    // --json also comes before the format, as a global option.
    p.start(program, {QStringLiteral("--data-dir"), QString::fromStdString(data.string()), QStringLiteral("--json"), QStringLiteral("vest"),
                      QStringLiteral("--election"), QStringLiteral("X"), QStringLiteral("--state"), QStringLiteral("DE"),
                      QString::fromStdString((dir / "p.zip").string())});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    // In JSON mode the error comes on stdout as one object with ok set to false.
    const nlohmann::json error = nlohmann::json::parse(p.readAllStandardOutput().toStdString());
    EXPECT_FALSE(error["ok"].get<bool>());
    EXPECT_NE(error["error"].get<std::string>().find("not a zip file"), std::string::npos) << error.dump();
    // A refused run leaves no folder for the election.
    EXPECT_FALSE(fs::exists(data / "Ballotra" / "Databases" / "X"));
}

TEST_F(PublishedCommandLine, ATerminateRequestCancelsAndChangesNothing) {
    writeExistingElection("Cli");
    const auto before = snapshot(data);
    QProcess p;
    // --progress json prints one JSON line per step on stdout, which gives the test a point at
    // which to pause.
    p.start(program, delawareArguments("Cli") << QStringLiteral("--progress") << QStringLiteral("json"));
    ASSERT_TRUE(p.waitForStarted());
    // Stop the importer at its first progress line, ask it to terminate, let it go on: it must
    // end at its next check, before anything is replaced.
    ASSERT_TRUE(p.waitForReadyRead(60000));
    // SIGSTOP comes first so that the SIGTERM arrives while the process cannot run; after SIGCONT
    // the process handles the request.
    const qint64 pid = p.processId();
    ::kill(static_cast<pid_t>(pid), SIGSTOP);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    ASSERT_TRUE(p.waitForFinished(60000));
    // Exit code 1 and "cancelled" on stderr mark the cancel.
    EXPECT_EQ(p.exitCode(), 1);
    const std::string error = p.readAllStandardError().toStdString();
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    EXPECT_EQ(snapshot(data), before);
    // stdout is read only after the process ends; the text up to the first newline is the first
    // progress line.
    const std::string first = p.readAllStandardOutput().toStdString();
    // Each progress line is a JSON object with the step and the share done.
    const nlohmann::json line = nlohmann::json::parse(first.substr(0, first.find('\n')));
    EXPECT_TRUE(line.contains("step"));
    EXPECT_TRUE(line["progress"].is_number());
}

TEST_F(PublishedCommandLine, InspectSaysWhatTheFilesAreAndWhereTheyLie) {
    fixture::writeVectorFile(sourceState("DE"), (dir / "v.shp").string(), {}, true);
    fixture::writeNytGeoJson(sourceState("DE"), (dir / "n.geojson").string());
    fixture::writeMedslCsv(sourceState("DE"), (dir / "m.csv").string());
    fixture::writeOpenElectionsCsv(sourceState("DE"), (dir / "o.csv").string());
    fixture::writeVectorFile(sourceState("DE"), (dir / "plain.shp").string(), {}, false);
    // Each file paired with the format inspect must report; plain.shp has no results columns and
    // is reported as columns.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"v.shp", "vest"}, {"n.geojson", "nyt"}, {"m.csv", "medsl"}, {"o.csv", "openelections"}, {"plain.shp", "columns"}};
    for (const auto &[file, format] : cases) {
        QProcess p;
        p.start(program, {QStringLiteral("inspect"), QStringLiteral("--json"), QString::fromStdString((dir / file).string())});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const nlohmann::json report = nlohmann::json::parse(p.readAllStandardOutput().toStdString());
        EXPECT_EQ(report["files"][0]["format"], format) << file;
        // Only the non-CSV files carry geometry; for them inspect must name DE and report a
        // stateShare above 0.95.
        if (file.find(".csv") == std::string::npos) {
            EXPECT_EQ(report["state"], "DE") << file;
            EXPECT_GT(report["stateShare"].get<double>(), 0.95) << file;
        }
    }
}

} // namespace

namespace {

namespace sample = ballotra::sample;

// Outlines from shared edges, against what a union of the same squares gives.
sample::MultiPolygon squareAt(double x, double y, double size = 1) {
    // A unit square by default, counter-clockwise from (x, y), with no holes.
    return {{{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}}, {}}};
}

struct OutlineCase {
    std::string name;
    std::vector<sample::MultiPolygon> parts;
    std::optional<std::size_t> shells; // none: not a coverage, the caller falls back
    std::size_t holes = 0;
    // The expected total area in square units.
    double area = 0;
};

TEST(SharedEdgeOutline, CancelsSharedEdgesAndStitchesTheRest) {
    std::vector<sample::MultiPolygon> ring;
    // A 3×3 block with the centre cell left out: eight squares around a one-square hole.
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) {
            if (x != 1 || y != 1) ring.push_back(squareAt(x, y));
        }
    }
    const std::vector<OutlineCase> cases = {
        {"TwoNeighbours", {squareAt(0, 0), squareAt(1, 0)}, 1, 0, 2},
        {"RingOfEightAroundAHole", ring, 1, 1, 8},
        {"CornersTouchingStayTwoSimpleShells", {squareAt(0, 0), squareAt(1, 1)}, 2, 0, 2},
        // Pieces that touch only at corners around an empty cell: three simple shells, no hole.
        {"PiecesTouchingAtCornersAroundAnEmptyCell", {squareAt(0, 0), squareAt(1, 0), squareAt(2, 1), squareAt(1, 2), squareAt(0, 1)}, 3, 0, 5},
        {"OverlappingIsNotACoverage", {squareAt(0, 0), squareAt(0, 0)}, std::nullopt},
    };
    for (const OutlineCase &c : cases) {
        // All cases run in one test; SCOPED_TRACE names the case that fails.
        SCOPED_TRACE(c.name);
        std::vector<const sample::MultiPolygon *> parts;
        for (const sample::MultiPolygon &p : c.parts) parts.push_back(&p);
        // Takes pointers to the parts; an empty optional means the parts do not form a coverage.
        const auto outline = sharedEdgeOutline(parts);
        ASSERT_EQ(outline.has_value(), c.shells.has_value());
        if (!outline) continue;
        EXPECT_EQ(outline->size(), *c.shells);
        std::size_t holes = 0;
        for (const sample::Polygon &p : *outline) {
            holes += p.holes.size();
            // Shells must wind counter-clockwise (positive area) and holes clockwise (negative).
            EXPECT_GT(sample::signedArea(p.shell), 0);
            for (const sample::Ring &h : p.holes) EXPECT_LT(sample::signedArea(h), 0);
        }
        EXPECT_EQ(holes, c.holes);
        // The area is the sum of the squares, e.g. 8 for the ring, with the hole not counted.
        EXPECT_DOUBLE_EQ(sample::area(*outline), c.area);
    }
}

// A big square beside two small ones that do not share its edge's middle vertex: no edge cancels
// along that side, the outline is not valid, and the importer must take the general union.
TEST(SharedEdgeOutline, AnOutlineWithUnsharedVerticesFallsBackToTheUnionInTheState) {
    QTemporaryDir temp;
    const fs::path dir = temp.path().toStdString();
    // big spans 0.02 from -75.6 to -75.58; s1 and s2 stack on its right side and meet at 39.01, a
    // point that is no vertex of big's edge.
    writeText(dir / "t.geojson",
              featureCollection({squareFeature(-75.6, 39.0, "\"ID\":\"big\",\"CO\":\"1\",\"G20PREDBID\":1", 0.02),
                                 squareFeature(-75.58, 39.0, "\"ID\":\"s1\",\"CO\":\"1\",\"G20PREDBID\":1", 0.01),
                                 squareFeature(-75.58, 39.01, "\"ID\":\"s2\",\"CO\":\"1\",\"G20PREDBID\":1", 0.01)}));
    // Uses a local temporary folder, since this test runs outside the Published fixture.
    ImportOptions o = baseOptions(InputFormat::Vest, dir / "data", "T", "DE");
    o.inputs = {(dir / "t.geojson").string()};
    o.idField = "ID";
    o.countyField = "CO";
    ImportReport report;
    runImport(o, report);
    SQLite::Database db((dir / "data" / "Ballotra" / "Databases" / "T" / "DE.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT boundary FROM counties");
    ASSERT_TRUE(q.executeStep());
    // One polygon (the union), not three polygons touching along lines.
    const std::string wkb = q.getColumn(0).getString();
    // Needs at least the byte-order byte, the 4-byte type and a 4-byte count.
    ASSERT_GE(wkb.size(), 9u);
    std::uint32_t type = 0, count = 0;
    // Reads the WKB geometry type after the byte-order byte, in host byte order; in WKB, 3 is
    // Polygon and 6 is MultiPolygon, whose polygon count follows at byte 5.
    std::memcpy(&type, wkb.data() + 1, 4);
    if (type == 6) std::memcpy(&count, wkb.data() + 5, 4);
    EXPECT_TRUE(type == 3 || (type == 6 && count == 1)) << "type " << type << ", " << count << " polygons";
}

} // namespace
