// `ballotra regions`: the JSON it prints and its refusals, over the election of the map data
// fixture written into the program's own data folder.

#include "core/platform/app_paths.h"
#include "map_data_fixture.h"
#include "modules/cli/command_line.h"

#include <nlohmann/json.hpp>

namespace ballotra {
namespace {

using Json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

// Fixture for the `regions` command: each test gets a fresh temporary support folder holding one
// election, "2020", with a national database and a Delaware state database, and every test calls
// the registered command in-process rather than starting the program.
class RegionsCommandTest : public ::testing::Test {
protected:
    test::TempDir temp;

    // The override is set before dbDir() is read, so both databases are written under this test's
    // temporary folder.
    void SetUp() override {
        AppPaths::setSupportDirOverride(temp.path());
        const QString dbDir = DatabaseHelper::instance().dbDir();
        // The national row gives Delaware id 10, a square outline, a label point, the file name
        // 'DE.db' and a statewide result of 3 votes for candidate "a"; the national tests expect
        // that 3 as their totals.
        test::writeDb(dbDir + u"/2020/National.db"_s,
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) +
                          ", 39.1, -75.5, 'DE.db', '[{\"candidate_id\":\"a\",\"votes\":3}]');");
        // The state database is built from the shared fixture's schema, regions and contests; the
        // tests below rely on it holding three counties, five precincts and the contests
        // President, US House and President (Special).
        test::writeDb(dbDir + u"/2020/DE.db"_s,
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
    }
    void TearDown() override {
        // The helper is shared by the whole process: leave no connection to this folder.
        DatabaseHelper::instance().closeCurrentElection();
        // Cleared only after the election is closed, the reverse of the order SetUp used.
        AppPaths::setSupportDirOverride(QString());
    }

    // Outcome of one command call; `code` stays -1 when no "regions" command is registered.
    struct Run {
        int code = -1;
        QString out;
        QString err;
    };
    // EXPECT_NE rather than ASSERT_NE because gtest's fatal assertions cannot be used in a
    // function that returns a value. The streams are flushed before returning because QTextStream
    // buffers, and the strings would otherwise miss text.
    Run run(const QStringList &args) {
        const cli::CliCommand *command = cli::findCommand(u"regions"_s);
        EXPECT_NE(command, nullptr);
        Run result;
        if (command == nullptr) {
            return result;
        }
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        result.code = command->run(args, out, err);
        out.flush();
        err.flush();
        return result;
    }
    // Parsing with exceptions turned off makes bad output come back as a discarded value, which
    // every test checks with is_discarded() instead of the parse throwing.
    Json runJson(QStringList args) {
        args << u"--json"_s;
        const Run result = run(args);
        EXPECT_EQ(result.code, cli::kExitOk) << result.err.toStdString();
        return Json::parse(result.out.toStdString(), nullptr, false);
    }
};

// With no --contest or --layer the first listed contest, President, and the county layer are used.
// Kent's summary is 13 + 14 = 27 with "b" leading; the state total is 41; seats are null here.
TEST_F(RegionsCommandTest, ListsTheInteractiveLayerWithSums) {
    const Json doc = runJson({u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s});
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["election"], "2020");
    EXPECT_EQ(doc["contest"], "President");
    EXPECT_EQ(doc["contests"], Json::parse(R"j(["President", "US House", "President (Special)"])j"));
    EXPECT_EQ(doc["layer"], "county");
    ASSERT_EQ(doc["regions"].size(), 3u);
    const Json &kent = doc["regions"][0];
    EXPECT_EQ(kent["id"], 1);
    EXPECT_EQ(kent["name"], "Kent");
    ASSERT_EQ(kent["bounds"].size(), 4u);
    // Bounds are checked only as two ordered pairs: element 0 below element 2, element 1 below
    // element 3.
    EXPECT_LT(kent["bounds"][0].get<double>(), kent["bounds"][2].get<double>());
    EXPECT_LT(kent["bounds"][1].get<double>(), kent["bounds"][3].get<double>());
    // Comparing dumps also checks key order, which ordered_json keeps as the command wrote it.
    EXPECT_EQ(kent["summary"].dump(), R"j({"total":27,"leaderId":"b","leaderVotes":14,"votes":{"a":13,"b":14}})j");
    EXPECT_FALSE(kent.contains("counties")) << "only precincts list their regions";
    EXPECT_TRUE(doc["regions"][2]["summary"].is_null()) << "a county without precincts has no data";
    EXPECT_EQ(doc["state"]["total"], 41);
    EXPECT_TRUE(doc["seats"].is_null());
}

// US House focused on district 10, precinct 100 alone: h1 20 + h2 30 = 50 with h2 leading, and the
// state total shrinks to 56 because only the focused district counts.
TEST_F(RegionsCommandTest, ContestFocusAndOnePrecinct) {
    const Json doc = runJson({u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--contest"_s, u"US House"_s,
                              u"--focus-district"_s, u"10"_s, u"--layer"_s, u"precinct"_s, u"--id"_s, u"100"_s});
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["contest"], "US House");
    ASSERT_EQ(doc["regions"].size(), 1u);
    const Json &precinct = doc["regions"][0];
    EXPECT_EQ(precinct["summary"].dump(), R"j({"total":50,"leaderId":"h2","leaderVotes":30,"votes":{"h1":20,"h2":30}})j");
    EXPECT_EQ(precinct["counties"], Json::parse(R"j(["Kent"])j"));
    EXPECT_EQ(precinct["districts"], Json::parse(R"j(["District 1"])j"));
    EXPECT_EQ(doc["state"]["total"], 56) << "the focused district only";
    EXPECT_EQ(doc["seats"].dump(), R"j({"totalSeats":2,"seatsByParty":{"R":1}})j");
}

// The national database lists its single state row; its total of 3 is the JSON result stored in
// that row, and there is no contest.
TEST_F(RegionsCommandTest, TheNationalItem) {
    const Json doc = runJson({u"--election"_s, u"2020"_s, u"--db"_s, u"National"_s});
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["layer"], "state");
    ASSERT_EQ(doc["regions"].size(), 1u);
    EXPECT_EQ(doc["regions"][0]["summary"]["total"], 3);
    EXPECT_TRUE(doc["contest"].is_null());
}

// Asking for precincts of the national item reaches into DE.db: five precincts, the first summing
// 10 + 5 = 15 for President, while the country total stays the 3 of the national row.
TEST_F(RegionsCommandTest, TheNationalItemListsThePrecinctsAndCountiesOfItsStateDatabases) {
    const Json doc = runJson({u"--election"_s, u"2020"_s, u"--db"_s, u"National"_s, u"--layers"_s, u"precinct"_s});
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["layer"], "precinct");
    ASSERT_EQ(doc["regions"].size(), 5u) << "Delaware's precincts";
    const Json &first = doc["regions"][0];
    EXPECT_EQ(first["name"], "P-100");
    EXPECT_EQ(first["summary"].dump(), R"j({"total":15,"leaderId":"a","leaderVotes":10,"votes":{"a":10,"b":5}})j")
        << "the President contest";
    EXPECT_EQ(first["counties"], Json::parse(R"j(["Kent"])j"));
    EXPECT_EQ(doc["state"]["total"], 3) << "the country sums the statewide results, not the precincts again";

    // The county layer of the national item gives the same Kent total, 27, as the run on DE.db
    // itself.
    const Json counties = runJson({u"--election"_s, u"2020"_s, u"--db"_s, u"National"_s, u"--layer"_s, u"county"_s});
    ASSERT_FALSE(counties.is_discarded());
    ASSERT_EQ(counties["regions"].size(), 3u);
    EXPECT_EQ(counties["regions"][0]["summary"]["total"], 27);
}

// One refusal: a test-name suffix, the arguments, and text that stderr must contain.
struct RefusalCase {
    std::string name;
    QStringList args;
    QString message;
};

// Lets gtest print a case by its name in failure messages instead of raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class RegionsRefusalTest : public RegionsCommandTest, public ::testing::WithParamInterface<RefusalCase> {};

// Every refusal must exit with the usage code, say why on stderr and print nothing on stdout.
TEST_P(RegionsRefusalTest, ExitsWithUsageAndSaysWhy) {
    const RefusalCase &c = GetParam();
    const Run result = run(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
}

// The naming lambda turns each case name into a test-name suffix, so names must stay unique and
// made of letters, digits and underscores. UnknownId asks for a precinct id under the default
// county layer, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionsRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownElection", {u"--election"_s, u"1999"_s, u"--db"_s, u"DE.db"_s},
                    u"unknown election 1999 (local elections: 2020)"_s},
        RefusalCase{"UnknownDatabase", {u"--election"_s, u"2020"_s, u"--db"_s, u"CA.db"_s},
                    u"unknown database CA.db in 2020 (databases: National, DE.db)"_s},
        RefusalCase{"UnknownLayer", {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, u"ward"_s},
                    u"unknown layer ward"_s},
        RefusalCase{"UnknownId", {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--id"_s, u"100"_s},
                    u"no county region with id 100"_s},
        RefusalCase{"UnknownContest",
                    {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--contest"_s, u"Governor"_s},
                    u"no contest labelled \"Governor\" in DE.db (contests: President, US House, President (Special))"_s},
        RefusalCase{"MissingDatabase", {u"--election"_s, u"2020"_s}, u"--election and --db are required"_s}),
    [](const ::testing::TestParamInfo<RefusalCase> &param) { return param.param.name; });

} // namespace
} // namespace ballotra
