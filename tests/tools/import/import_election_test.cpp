// Imports into elections that already exist, bad input, and the command line.

#include "import_fixture.h"

#include "csv_table.h"
#include "election_writer.h"
#include "regions.h"

#include <QProcess>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

using namespace ballotra::importer;
using namespace ballotra::importer::test;

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary directory: dir is its path, data is the data folder handed to
// the importer, and databases is where the tests look for election folders. Members are
// initialised in declaration order, so temp must stay first because the three paths are derived
// from it.
class ImportIntoFolder : public ::testing::Test {
protected:
    QTemporaryDir temp;
    fs::path dir{temp.path().toStdString()};
    fs::path data{dir / "data"};
    fs::path databases{data / "Ballotra" / "Databases"};

    // Returns options for a VEST import of DE into the given election from one shapefile. The four
    // field settings tell the importer which attribute columns hold the precinct id, name, county
    // and district.
    ImportOptions vestOptions(const std::string &election) {
        ImportOptions o = baseOptions(InputFormat::Vest, data, election, "DE");
        const fs::path shp = dir / "precincts.shp";
        // The shapefile is written only when absent, so a second call in the same test reuses the
        // file written by the first.
        if (!fs::exists(shp)) fixture::writeVectorFile(sourceState("DE"), shp.string(), {}, true);
        o.inputs = {shp.string()};
        o.idField = "PRECINCTID";
        o.nameField = "NAME";
        o.countyField = "COUNTYFP";
        o.districtField = "CD";
        return o;
    }

    // An election that already holds Iowa: National.db with Iowa's row and a state row without
    // a database, IA.db, meta.json with its own description, candidate, party and files.
    void writeExistingElection(const std::string &election) {
        // IA.db is a byte copy of DE's source database, so a later test can compare its bytes to
        // prove the import left it untouched.
        const fs::path folder = databases / election;
        fs::create_directories(folder);
        fs::copy_file(sourceDatabase("DE"), folder / "IA.db");
        // Row 19 already points at IA.db and carries a vote summary. Row 10, Delaware, has no
        // db_name and no centre; it is the row a DE import is expected to fill in.
        SQLite::Database national((folder / "National.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        national.exec("CREATE TABLE states (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL, db_name TEXT, vote_summary TEXT);"
                      "INSERT INTO states VALUES (19, 'Iowa', NULL, 42.0, -93.5, 'IA.db', '[{\"candidate_id\":\"1\",\"votes\":5}]');"
                      "INSERT INTO states VALUES (10, 'Delaware', NULL, NULL, NULL, NULL, '[]');");
        // The election name is spliced between two raw string literals. The single dbs entry gives
        // the test a foreign file entry whose position in the list it can check after the import.
        writeText(folder / "meta.json", R"({
  "name": ")" + election + R"(",
  "description": "Hand-made",
  "candidates": [{"id": "1", "office": "President", "name": "Old Candidate", "party_id": "DEM"}],
  "parties": [{"id": "DEM", "name": "D", "color": 4278190335}],
  "dbs": [{"name": "Iowa", "url": "https://example.invalid/e/IA.db", "size": 1}]
}
)");
    }
};

// Imports DE into an election that already holds Iowa. It then imports DE a second time and checks
// that the counts stay the same.
TEST_F(ImportIntoFolder, AnElectionWithOtherStatesKeepsThemAndReplacesOnlyItsOwnRow) {
    writeExistingElection("Mixed");
    const std::string iowaBefore = readText(databases / "Mixed" / "IA.db");
    ImportReport report;
    runImport(vestOptions("Mixed"), report);

    // The last argument is the state id 10, which matches the Delaware row seeded in National.db.
    const ReadBack back = readBack(data, "Mixed", "DE.db", 10);
    EXPECT_EQ(back.nationalDbNames, (std::map<std::int64_t, std::string>{{10, "DE.db"}, {19, "IA.db"}}));
    EXPECT_EQ(readText(databases / "Mixed" / "IA.db"), iowaBefore);
    EXPECT_EQ(back.precinctNames.size(), sourceState("DE").precincts.size());

    const nlohmann::ordered_json meta = nlohmann::ordered_json::parse(readText(databases / "Mixed" / "meta.json"));
    EXPECT_EQ(meta["description"], "Hand-made");
    EXPECT_EQ(meta["candidates"][0]["name"], "Old Candidate");
    // More than one candidate, with Old Candidate still first, means the importer appended its own
    // candidates after the existing one.
    EXPECT_GT(meta["candidates"].size(), 1u);
    // A party of the same id is replaced in its place; the importer's own spelling wins.
    EXPECT_EQ(meta["parties"][0]["id"], "DEM");
    EXPECT_EQ(meta["parties"][0]["name"], "DEM");
    std::vector<std::string> files;
    for (const auto &db : meta["dbs"]) files.push_back(db["url"].get<std::string>());
    // The existing Iowa URL keeps first place, and National.db and DE.db are appended after it in
    // that order.
    EXPECT_EQ(files, (std::vector<std::string>{"https://example.invalid/e/IA.db", "National.db", "DE.db"}));

    // A second import of the same state replaces its row and entries instead of adding more.
    ImportReport again;
    runImport(vestOptions("Mixed"), again);
    const ReadBack second = readBack(data, "Mixed", "DE.db", 10);
    // Still only rows 10 and 19: the second import rewrote row 10 rather than adding a third row.
    EXPECT_EQ(second.nationalDbNames.size(), 2u);
    const nlohmann::ordered_json meta2 = nlohmann::ordered_json::parse(readText(databases / "Mixed" / "meta.json"));
    // Three entries, as after the first import (the Iowa URL, National.db and DE.db), so nothing
    // was appended twice.
    EXPECT_EQ(meta2["dbs"].size(), 3u);
    // Compared with the first meta.json, not with a fixed number, so the check holds for whatever
    // count the first import produced.
    EXPECT_EQ(meta2["candidates"].size(), meta["candidates"].size());
    // No staging file is left behind.
    for (const auto &entry : fs::directory_iterator(databases / "Mixed")) {
        // Staged files carry ".importing" in their name, as the replaceAllOrNone test below shows;
        // any such entry left in the folder fails here.
        EXPECT_EQ(entry.path().string().find(".importing"), std::string::npos) << entry.path();
    }
}

// One refusal scenario. Its name becomes the gtest test-name suffix through the instantiation's
// name generator, so it must be unique and contain only letters, digits and underscores.
struct BadInputCase {
    std::string name;
    // Writes the input, returns the options; the import must fail.
    std::function<ImportOptions(ImportIntoFolder &)> prepare;
    std::vector<std::string> messageParts; // each must appear in the error
};

// Exists so the free helper functions, which take an ImportIntoFolder&, can reach the protected
// paths through these accessors. Their static_cast down to BadInput is valid only because every
// caller passes a BadInput object.
class BadInput : public ImportIntoFolder, public ::testing::WithParamInterface<BadInputCase> {
public:
    fs::path dirPath() const { return dir; }
    fs::path dataPath() const { return data; }
};

// Writes the given features into a GeoJSON file in the temporary directory and returns VEST
// options for DE in the election "Mixed", keyed on the property "ID".
ImportOptions geojsonVest(ImportIntoFolder &t, const std::string &file, const std::vector<std::string> &features) {
    auto &self = static_cast<BadInput &>(t);
    const fs::path path = self.dirPath() / file;
    writeText(path, featureCollection(features));
    ImportOptions o = baseOptions(InputFormat::Vest, self.dataPath(), "Mixed", "DE");
    o.inputs = {path.string()};
    o.idField = "ID";
    return o;
}

// Builds a boundaries-plus-results import. It writes two Kent squares with PCT "A 1" and "A 2",
// writes the given CSV as r.csv, and joins the two files on CTY and PCT.
ImportOptions joined(ImportIntoFolder &t, InputFormat format, const std::string &csv) {
    auto &self = static_cast<BadInput &>(t);
    writeText(self.dirPath() / "b.geojson",
              featureCollection({squareFeature(-75.5, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 1\""),
                                 squareFeature(-75.49, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 2\"")}));
    writeText(self.dirPath() / "r.csv", csv);
    ImportOptions o = baseOptions(format, self.dataPath(), "Mixed", "DE");
    o.boundaries = {(self.dirPath() / "b.geojson").string()};
    o.results = {(self.dirPath() / "r.csv").string()};
    o.joinCounty = "CTY";
    o.joinPrecinct = "PCT";
    return o;
}

// The list is built on the first call and lives for the rest of the program. Each prepare lambda
// writes its own input file, and messageParts lists the substrings the error text must contain.
const std::vector<BadInputCase> &badInputs() {
    static const std::vector<BadInputCase> list = {
        {"VestNegativeVote",
         [](ImportIntoFolder &t) {
             // Feature 2, counted from 1, has -5 votes. The error must name the file, the feature
             // number, the quoted id, the column and the value.
             return geojsonVest(t, "neg.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5"),
                                                   squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":-5")});
         },
         {"neg.geojson", "feature 2", "\"p2\"", "G20PREDBID", "-5"}},
        {"VestTextVote",
         [](ImportIntoFolder &t) {
             // A text value such as "12 votes" is refused, and the error must quote it.
             return geojsonVest(t, "text.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":\"12 votes\"")});
         },
         {"text.geojson", "feature 1", "12 votes"}},
        {"VestWithoutResultsColumns",
         [](ImportIntoFolder &t) { return geojsonVest(t, "none.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"VOTES\":3")}); },
         {"none.geojson", "no results columns"}},
        {"VestHouseWithoutDistricts",
         [](ImportIntoFolder &t) { return geojsonVest(t, "house.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20CONDSMI\":3")}); },
         {"house.geojson", "--district-field"}},
        {"MissingIdField",
         [](ImportIntoFolder &t) {
             // The features have NAME but no ID property, while the options key on "ID".
             ImportOptions o = geojsonVest(t, "id.geojson", {squareFeature(-75.5, 39.1, "\"NAME\":\"p1\",\"G20PREDBID\":3")});
             return o;
         },
         {"id.geojson", "no field \"ID\""}},
        {"NytMissingTotal",
         [](ImportIntoFolder &t) {
             // NYT input that has party columns but no votes_total. The "ID" field set by
             // geojsonVest is cleared for this format.
             ImportOptions o = geojsonVest(t, "nyt.geojson", {squareFeature(-75.5, 39.1, "\"GEOID\":\"1\",\"votes_dem\":1,\"votes_rep\":2")});
             o.format = InputFormat::Nyt;
             o.idField.clear();
             return o;
         },
         {"nyt.geojson", "votes_total"}},
        {"NytTotalBelowParties",
         [](ImportIntoFolder &t) {
             // In feature 1 the parties sum to 1+2=3, which equals its total. In feature 2 they
             // sum to 4+2=6, which exceeds its votes_total of 5, so only feature 2 is named.
             ImportOptions o = geojsonVest(t, "nyt2.geojson",
                                           {squareFeature(-75.5, 39.1, "\"GEOID\":\"1\",\"votes_dem\":1,\"votes_rep\":2,\"votes_total\":3"),
                                            squareFeature(-75.49, 39.1, "\"GEOID\":\"2\",\"votes_dem\":4,\"votes_rep\":2,\"votes_total\":5")});
             o.format = InputFormat::Nyt;
             o.idField.clear();
             return o;
         },
         {"nyt2.geojson", "feature 2", "\"2\"", "votes_total 5"}},
        {"UnknownSourceCrs",
         [](ImportIntoFolder &t) {
             // The shapefile has no stored CRS, and the supplied code cannot be resolved. The
             // error must echo the code back.
             auto &self = static_cast<BadInput &>(t);
             fixture::VectorOptions v;
             v.withoutCrs = true;
             fixture::writeVectorFile(sourceState("DE"), (self.dirPath() / "nocrs.shp").string(), v, true);
             ImportOptions o = baseOptions(InputFormat::Vest, self.dataPath(), "Mixed", "DE");
             o.inputs = {(self.dirPath() / "nocrs.shp").string()};
             o.sourceCrs = "EPSG:999999";
             return o;
         },
         {"nocrs.shp", "unknown coordinate reference system", "EPSG:999999"}},
        {"NoCrsAtAll",
         [](ImportIntoFolder &t) {
             // Neither the file nor the options give a CRS, so the error must point the user at
             // --source-crs.
             auto &self = static_cast<BadInput &>(t);
             fixture::VectorOptions v;
             v.withoutCrs = true;
             fixture::writeVectorFile(sourceState("DE"), (self.dirPath() / "nocrs2.shp").string(), v, true);
             ImportOptions o = baseOptions(InputFormat::Vest, self.dataPath(), "Mixed", "DE");
             o.inputs = {(self.dirPath() / "nocrs2.shp").string()};
             return o;
         },
         {"nocrs2.shp", "--source-crs"}},
        {"WrongCrsPutsPointsOffTheGlobe",
         [](ImportIntoFolder &t) {
             // Coordinates are projected with v.epsg and stored without a CRS. Declared as
             // EPSG:4326, the first feature already falls outside the longitude/latitude range.
             auto &self = static_cast<BadInput &>(t);
             fixture::VectorOptions v;
             v.epsg = 26918;
             v.withoutCrs = true;
             fixture::writeVectorFile(sourceState("DE"), (self.dirPath() / "utm.shp").string(), v, true);
             ImportOptions o = baseOptions(InputFormat::Vest, self.dataPath(), "Mixed", "DE");
             o.inputs = {(self.dirPath() / "utm.shp").string()};
             o.sourceCrs = "EPSG:4326"; // metres read as degrees
             return o;
         },
         {"utm.shp", "feature 1", "outside longitude/latitude"}},
        {"OpenElectionsMissingColumn",
         [](ImportIntoFolder &t) { return joined(t, InputFormat::OpenElections, "county,precinct,office,district,party,votes\nKent,A 1,President,,DEM,4\n"); },
         {"r.csv", "line 1", "candidate"}},
        {"OpenElectionsBadVote",
         [](ImportIntoFolder &t) {
             return joined(t, InputFormat::OpenElections,
                           "county,precinct,office,district,party,candidate,votes\r\nKent,A 1,President,,DEM,\"Doe, Jane\",4\r\n"
                           "Kent,A 2,President,,DEM,\"Doe, Jane\",1.5\r\n");
         },
         {"r.csv", "line 3", "1.5"}},
        {"NothingJoins",
         [](ImportIntoFolder &t) {
             // The only row is Sussex / B 9, which matches neither boundary, so not a single row
             // joins.
             return joined(t, InputFormat::OpenElections, "county,precinct,office,district,party,candidate,votes\nSussex,B 9,President,,DEM,Jane Doe,4\n");
         },
         {"r.csv", "no result row matches a boundary"}},
        {"MedslNegativeVoteAfterAQuotedNewline",
         [](ImportIntoFolder &t) {
             return joined(t, InputFormat::Medsl,
                           "state_po,county_name,precinct,office,district,party_simplified,candidate,special,mode,votes\n"
                           "DE,KENT,\"A\n1\",US PRESIDENT,STATEWIDE,DEMOCRAT,JANE DOE,FALSE,TOTAL,3\n"
                           "DE,KENT,A 2,US PRESIDENT,STATEWIDE,DEMOCRAT,JANE DOE,FALSE,TOTAL,-1\n");
         },
         {"r.csv", "line 4", "-1"}},
        {"UnsafeElectionName",
         [](ImportIntoFolder &t) {
             // An election name containing a parent-directory step must be refused. The test body
             // also checks that no "outside" folder appears in dir.
             ImportOptions o = geojsonVest(t, "ok.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
             o.election = "../outside";
             return o;
         },
         {"--election", "../outside"}},
        {"UnknownState",
         [](ImportIntoFolder &t) {
             // XX is not a state code the importer knows.
             ImportOptions o = geojsonVest(t, "ok2.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
             o.state = "XX";
             return o;
         },
         {"--state", "XX"}},
        {"MalformedExistingMetaJson",
         [](ImportIntoFolder &t) {
             // Overwrites the meta.json from writeExistingElection with valid JSON whose dbs is a
             // number. The test's snapshot is taken after prepare, so this altered file becomes
             // the baseline that must survive unchanged.
             auto &self = static_cast<BadInput &>(t);
             writeText(self.dataPath() / "Ballotra" / "Databases" / "Mixed" / "meta.json", "{\"name\": \"Mixed\", \"dbs\": 7}");
             return geojsonVest(t, "ok3.geojson", {squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5")});
         },
         {"meta.json", "\"dbs\" is not an array"}},
    };
    return list;
}

// The snapshot is taken after prepare, so only changes the importer makes count. FAIL() returns
// from the test on an unexpected success, which skips the folder checks. An exception of any type
// other than ImportError escapes and fails the test.
TEST_P(BadInput, IsRefusedNamingTheFileAndRowAndLeavesTheDataFolderAsItWas) {
    writeExistingElection("Mixed");
    ImportOptions options = GetParam().prepare(*this);
    const auto before = snapshot(data);
    ImportReport report;
    try {
        runImport(options, report);
        FAIL() << "the import succeeded";
    } catch (const ImportError &e) {
        const std::string message = e.what();
        for (const std::string &part : GetParam().messageParts) EXPECT_NE(message.find(part), std::string::npos) << message << "\nlacks: " << part;
    }
    EXPECT_EQ(snapshot(data), before);
    EXPECT_FALSE(fs::exists(dir / "outside"));
}

// Each case runs as Refusals/BadInput.IsRefused…/<case name>, for example …/VestNegativeVote.
INSTANTIATE_TEST_SUITE_P(Refusals, BadInput, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInputCase> &caseInfo) { return caseInfo.param.name; });

// The data folder did not exist before this import and must still not exist after it: the failed
// import may leave neither the Ballotra tree nor the election folder behind.
TEST_F(ImportIntoFolder, AFailedImportIntoANewElectionLeavesNoFolderBehind) {
    writeText(dir / "bad.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":\"x\"")}));
    ImportOptions o = baseOptions(InputFormat::Vest, data, "Fresh", "DE");
    o.inputs = {(dir / "bad.geojson").string()};
    o.idField = "ID";
    ImportReport report;
    EXPECT_THROW(runImport(o, report), ImportError);
    EXPECT_FALSE(fs::exists(data));
}

// " kent " and "a  1" must still join Kent / A 1, so the join ignores case, surrounding blanks and
// repeated inner blanks. Both A 3 rows match no boundary.
TEST_F(ImportIntoFolder, UnmatchedRowsAreCountedAndReportedAndWithAllowUnmatchedTheRestIsImported) {
    writeText(dir / "b.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 1\""),
                                                     squareFeature(-75.49, 39.1, "\"CTY\":\"Kent\",\"PCT\":\"A 2\"")}));
    writeText(dir / "r.csv", "county,precinct,office,district,party,candidate,votes\n"
                             " kent ,a  1,President,,DEM,Jane Doe,4\n"
                             "Kent,A 2,President,,REP,John Roe,6\n"
                             "Kent,A 3,President,,REP,John Roe,9\n"
                             "Kent,A 3,President,,DEM,Jane Doe,1\n");
    ImportOptions o = baseOptions(InputFormat::OpenElections, data, "Joined", "DE");
    o.boundaries = {(dir / "b.geojson").string()};
    o.results = {(dir / "r.csv").string()};
    o.joinCounty = "CTY";
    o.joinPrecinct = "PCT";
    o.allowUnmatched = true; // the unmatched rows hold half the votes: refused without it
    ImportReport report;
    const ImportResult result = runImport(o, report);
    EXPECT_EQ(result.precincts, 2);
    // Only the matched rows count: 4 for DEM plus 6 for REP.
    EXPECT_EQ(result.firstContestVotes, 10);
    const std::string summary = summaryLine(o, result);
    // The unmatched A 3 rows hold 9+1=10 of the 20 votes in the file, which gives 50.0%.
    EXPECT_NE(summary.find("2 result row(s) with 50.0% of the votes left out (--allow-unmatched)"), std::string::npos) << summary;
    std::string notes;
    for (const std::string &n : report.notes()) notes += n + "\n";
    EXPECT_NE(notes.find("r.csv: line 4: \"Kent / A 3\" matches no boundary"), std::string::npos) << notes;
    // Both A 3 rows belong to one precinct, which is counted once.
    EXPECT_NE(notes.find("2 row(s) in 1 precinct(s) match no boundary"), std::string::npos) << notes;
    const ReadBack back = readBack(data, "Joined", "DE.db", 10);
    EXPECT_EQ(back.byState.at("President"), (std::map<std::string, std::int64_t>{{"DEM", 4}, {"REP", 6}}));
    EXPECT_EQ(back.countyNames, (std::map<std::int64_t, std::string>{{10001, "Kent"}})); // by centre
}

// Bow tie (feature 1) has 7 votes and square "ok" has 1. The flat ring (feature 3) is dropped with
// its 2 votes, which leaves 2 precincts and 7+1=8 votes.
TEST_F(ImportIntoFolder, InvalidGeometryIsRepairedAndAnEmptyOneDropped) {
    // A bow tie (self-intersecting) is repaired into two triangles; a ring with no area is left out.
    const std::string bowTie = "{\"type\":\"Feature\",\"properties\":{\"ID\":\"bow\",\"G20PREDBID\":7},\"geometry\":{\"type\":\"Polygon\","
                               "\"coordinates\":[[[-75.5,39.1],[-75.48,39.12],[-75.48,39.1],[-75.5,39.12],[-75.5,39.1]]]}}";
    // All four points lie at latitude 39.1, so the ring encloses no area.
    const std::string flat = "{\"type\":\"Feature\",\"properties\":{\"ID\":\"flat\",\"G20PREDBID\":2},\"geometry\":{\"type\":\"Polygon\","
                             "\"coordinates\":[[[-75.4,39.1],[-75.39,39.1],[-75.38,39.1],[-75.4,39.1]]]}}";
    writeText(dir / "geom.geojson", featureCollection({bowTie, squareFeature(-75.45, 39.1, "\"ID\":\"ok\",\"G20PREDBID\":1"), flat}));
    ImportOptions o = baseOptions(InputFormat::Vest, data, "Geometry", "DE");
    o.inputs = {(dir / "geom.geojson").string()};
    o.idField = "ID";
    ImportReport report;
    const ImportResult result = runImport(o, report);
    EXPECT_EQ(result.precincts, 2);
    EXPECT_EQ(result.firstContestVotes, 8);
    std::string notes;
    for (const std::string &n : report.notes()) notes += n + "\n";
    // Features are numbered from 1 in file order.
    EXPECT_NE(notes.find("geom.geojson: feature 1: invalid geometry"), std::string::npos) << notes;
    EXPECT_NE(notes.find("repaired"), std::string::npos) << notes;
    EXPECT_NE(notes.find("geom.geojson: feature 3:"), std::string::npos) << notes;
    const ReadBack back = readBack(data, "Geometry", "DE.db", 10);
    EXPECT_TRUE(back.precinctsHaveBoundaries);
}

// Precinct w falls in district 01 and e in 02. "far" is added to the nearer district, and the
// expected sums show that is 02: DEM 5+2=7 and REP 1+0=1.
TEST_F(ImportIntoFolder, DistrictsFromAFileGoByPrecinctCentreAndSplitTheHouseColumns) {
    // Two districts side by side; the third precinct lies north of both and joins the nearer one.
    writeText(dir / "cd.geojson",
              featureCollection({squareFeature(-75.6, 39.0, "\"DISTRICT\":\"01\"", 0.1), squareFeature(-75.5, 39.0, "\"DISTRICT\":\"02\"", 0.1)}));
    writeText(dir / "p.geojson", featureCollection({squareFeature(-75.55, 39.05, "\"ID\":\"w\",\"G20CONDSMI\":3,\"G20CONRJON\":4"),
                                                    squareFeature(-75.45, 39.05, "\"ID\":\"e\",\"G20CONDSMI\":5,\"G20CONRJON\":1"),
                                                    squareFeature(-75.47, 39.12, "\"ID\":\"far\",\"G20CONDSMI\":2,\"G20CONRJON\":0")}));
    ImportOptions o = baseOptions(InputFormat::Vest, data, "Districts", "DE");
    o.inputs = {(dir / "p.geojson").string()};
    o.idField = "ID";
    o.districtsFile = (dir / "cd.geojson").string();
    ImportReport report;
    const ImportResult result = runImport(o, report);
    EXPECT_EQ(result.districts, 2);
    std::string notes;
    for (const std::string &n : report.notes()) notes += n + "\n";
    // Only "far" lies outside both district squares.
    EXPECT_NE(notes.find("cd.geojson: 1 precinct(s) have their centre outside every district"), std::string::npos) << notes;
    const ReadBack back = readBack(data, "Districts", "DE.db", 10);
    // A district id is the state id times 100 plus the district number, as the unit test below
    // shows with 42 and "03" giving 4203; here 10 and "01" give 1001.
    EXPECT_EQ(back.districtNames, (std::map<std::int64_t, std::string>{{1001, "District 1"}, {1002, "District 2"}}));
    EXPECT_EQ(back.byDistrict.at("US House"), (std::map<std::int64_t, std::map<std::string, std::int64_t>>{
                                                  {1001, {{"DEM", 3}, {"REP", 4}}}, {1002, {{"DEM", 7}, {"REP", 1}}}}));
    // Each district has its own candidates, named by the district.
    SQLite::Database db((databases / "Districts" / "DE.db").string(), SQLite::OPEN_READONLY);
    // Candidate ids end in the state code plus the district number. The district column holds the
    // plain number.
    SQLite::Statement q(db, "SELECT id, district FROM candidates WHERE election_id = 1 ORDER BY id");
    std::vector<std::string> candidates;
    while (q.executeStep()) candidates.push_back(q.getColumn(0).getString() + "@" + q.getColumn(1).getString());
    // Sorted by id string, so both DEM candidates come before both REP ones.
    EXPECT_EQ(candidates, (std::vector<std::string>{"G20-CON-DEM-SMI-DE1@1", "G20-CON-DEM-SMI-DE2@2", "G20-CON-REP-JON-DE1@1",
                                                    "G20-CON-REP-JON-DE2@2"}));
}

// Surrounding blanks, a leading "+" and a zero fraction ("3.000") are accepted. Empty text,
// negatives, real fractions, exponents, trailing letters, thousands separators and values too
// large for int64 all give nullopt.
TEST(ImportUnits, VotesMustBeNonNegativeWholeNumbers) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"12", 12}, {" 7 ", 7}, {"", std::nullopt}, {"3.000", 3}, {"+4", 4}, {"-1", std::nullopt}, {"1.5", std::nullopt},
        {"1e3", std::nullopt}, {"12a", std::nullopt}, {"99999999999999999999", std::nullopt}, {"1,234", std::nullopt}};
    for (const auto &[text, expected] : cases) EXPECT_EQ(parseVotes(text), expected) << "\"" << text << "\"";
}

TEST(ImportUnits, CsvHandlesQuotesLineBreaksAndByteOrderMark) {
    const CsvTable t = parseCsv("\xEF\xBB\xBF" "a,b\r\n\"x, y\",\"say \"\"hi\"\"\"\r\n\r\n\"two\nlines\",3\n", "t.csv");
    EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(t.rows.size(), 2u);
    const auto valuesOf = [&](const CsvTable::Row &row) {
        std::vector<std::string> values;
        // row.count is the number of fields in the record. value takes the field index as an int.
        for (std::size_t k = 0; k < row.count; ++k) values.push_back(t.value(row, static_cast<int>(k)));
        return values;
    };
    EXPECT_EQ(valuesOf(t.rows[0]), (std::vector<std::string>{"x, y", "say \"hi\""}));
    EXPECT_EQ(t.rows[0].line, 2);
    EXPECT_EQ(valuesOf(t.rows[1]), (std::vector<std::string>{"two\nlines", "3"}));
    EXPECT_EQ(t.rows[1].line, 4);
    // A quote still open at the end of the input is refused rather than read as a field.
    EXPECT_THROW(parseCsv("a\n\"open\n", "bad.csv"), ImportError);
}

// A "PA-3" style value loses its prefix in the name, and "AL" becomes At-Large. A non-numeric
// value such as "North" takes its id from the third argument: with 2 it gives 4252.
TEST(ImportUnits, DistrictValuesAndPartySpellings) {
    EXPECT_EQ(districtIdentity(42, "03", 0).id, 4203);
    EXPECT_EQ(districtIdentity(42, "PA-3", 0).name, "District 3");
    EXPECT_EQ(districtIdentity(10, "AL", 0).name, "At-Large");
    EXPECT_EQ(districtIdentity(42, "North", 2).id, 4252);
    // Spellings are matched regardless of case. An unrecognised party becomes OTH, while empty
    // text stays empty.
    const std::vector<std::pair<std::string, std::string>> parties = {
        {"D", "DEM"}, {"Democratic", "DEM"}, {"DEMOCRAT", "DEM"}, {"rep", "REP"}, {"Libertarian", "LIB"},
        {"GREEN", "GRN"}, {"Independent", "IND"}, {"Constitution", "OTH"}, {"", ""}};
    for (const auto &[text, id] : parties) EXPECT_EQ(partyIdOf(text), id) << text;
}

// Runs the built program. First run: a lowercase state and both the "--opt=value" and "--opt
// value" forms are accepted, and it exits 0. Second run: a bad CSV makes it exit 1, name the line
// and leave data unchanged. Third run: the unknown subcommand "shapefile" makes it exit 2.
TEST_F(ImportIntoFolder, CommandLineImportsAndRefuses) {
    const QString program = QStringLiteral(BALLOTRA_IMPORT_PROGRAM);
    fixture::writeVectorFile(sourceState("DE"), (dir / "cli.shp").string(), {}, true);
    QProcess ok;
    ok.start(program, {QStringLiteral("vest"), QStringLiteral("--election"), QStringLiteral("Cli"), QStringLiteral("--state"), QStringLiteral("de"),
                       QStringLiteral("--data-dir"), QString::fromStdString(data.string()), QStringLiteral("--county-field=COUNTYFP"),
                       QStringLiteral("--district-field"), QStringLiteral("CD"), QString::fromStdString((dir / "cli.shp").string())});
    // waitForFinished returns false if the program is still running after 120 seconds. The ASSERT
    // then stops the test instead of reading a running process.
    ASSERT_TRUE(ok.waitForFinished(120000));
    EXPECT_EQ(ok.exitCode(), 0) << ok.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::exists(databases / "Cli" / "DE.db"));
    EXPECT_TRUE(fs::exists(databases / "Cli" / "National.db"));

    const auto before = snapshot(data);
    writeText(dir / "bad.csv", "county,precinct,office,district,party,candidate,votes\nKent,X,President,,DEM,A,many\n");
    QProcess bad;
    bad.start(program, {QStringLiteral("openelections"), QStringLiteral("--election"), QStringLiteral("Cli"), QStringLiteral("--state"),
                        QStringLiteral("DE"), QStringLiteral("--data-dir"), QString::fromStdString(data.string()), QStringLiteral("--results"),
                        QString::fromStdString((dir / "bad.csv").string()), QStringLiteral("--boundaries"),
                        QString::fromStdString((dir / "cli.shp").string()), QStringLiteral("--join"), QStringLiteral("county=COUNTY,precinct=NAME")});
    ASSERT_TRUE(bad.waitForFinished(120000));
    EXPECT_EQ(bad.exitCode(), 1);
    const std::string error = bad.readAllStandardError().toStdString();
    EXPECT_NE(error.find("bad.csv: line 2"), std::string::npos) << error;
    EXPECT_NE(error.find("Nothing was changed."), std::string::npos) << error;
    EXPECT_EQ(snapshot(data), before);

    QProcess usage;
    usage.start(program, {QStringLiteral("shapefile")});
    ASSERT_TRUE(usage.waitForFinished(60000));
    EXPECT_EQ(usage.exitCode(), 2);
}

} // namespace

namespace {

// The last step of an import replaces the state database, National.db and meta.json. When one
// of those replacements fails, the files already replaced are put back: a failed import leaves
// the folder as it was, whichever step failed.
int renamesLeft = 0;
// Passed to replaceAllOrNone as its rename step. renamesLeft moves succeed, and the next move
// reports io_error without moving anything. The post-decrement then leaves renamesLeft at -1, so
// every later call, including the moves that put files back, goes through.
void failingRename(const fs::path &from, const fs::path &to, std::error_code &error) {
    if (renamesLeft-- == 0) {
        error = std::make_error_code(std::errc::io_error);
        return;
    }
    fs::rename(from, to, error);
}

// failAt runs from 0 to 5. Values 0–4 make one of the five moves fail; 5 lets every move succeed.
TEST(ReplaceAllOrNoneTest, AFailedStepPutsEveryFileBack) {
    const auto write = [](const fs::path &path, const std::string &text) { std::ofstream(path) << text; };
    const auto read = [](const fs::path &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Two targets exist, the third is new: 5 moves in all (2 set aside, 3 placed).
    for (int failAt = 0; failAt <= 5; ++failAt) {
        // Labels any failure with the failAt value that produced it.
        SCOPED_TRACE("failing move " + std::to_string(failAt));
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const std::vector<fs::path> targets = {root / "PA.db", root / "National.db", root / "meta.json"};
        std::vector<fs::path> staged;
        for (const fs::path &target : targets) {
            // Each staged file is its target's name plus ".importing" and holds "new <name>".
            staged.push_back(fs::path(target.string() + ".importing"));
            write(staged.back(), "new " + target.filename().string());
        }
        write(targets[0], "old PA.db");
        write(targets[1], "old National.db");

        renamesLeft = failAt;
        // After any failed move, both old contents must be back and meta.json, which had no
        // previous version, must not exist.
        if (failAt < 5) {
            EXPECT_THROW(replaceAllOrNone(staged, targets, &failingRename), ImportError);
            EXPECT_EQ(read(targets[0]), "old PA.db");
            EXPECT_EQ(read(targets[1]), "old National.db");
            EXPECT_FALSE(fs::exists(targets[2]));
        } else {
            replaceAllOrNone(staged, targets, &failingRename);
            for (const fs::path &target : targets) {
                EXPECT_EQ(read(target), "new " + target.filename().string());
            }
        }
        // Whether the run succeeded or was rolled back, no file with "previous" in its name may
        // remain in the folder.
        for (const fs::directory_entry &entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find("previous"), std::string::npos) << name << " was left behind";
        }
    }
}

} // namespace
