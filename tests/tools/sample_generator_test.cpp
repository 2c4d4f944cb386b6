/*
 * Tests the sample generator end to end. One suite generates the Delaware files of both sample
 * elections into a shared temporary folder. It then checks the election folders, compares the two
 * elections' counties and precincts, and matches the generator's file reports against the files on
 * disk. Separate tests generate twice to check that output is byte-for-byte repeatable. They also
 * build a California benchmark state with a requested precinct count and vertex density, and check
 * that an unknown election or state throws std::invalid_argument.
 */
#include "sample_db_checks.h"
#include "sample_generator.h"

#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>

using namespace ballotra::sample;
using namespace ballotra::test;

namespace {

// Reads the whole file as raw bytes so two runs can be compared exactly; an unreadable file gives
// an empty string.
std::string bytesOf(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Paths are made relative to root and sorted, so the listings of two separate output folders
// compare equal element by element.
std::vector<std::filesystem::path> filesUnder(const std::filesystem::path &root) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), root));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// BALLOTRA_US_ATLAS_PATH names the atlas file at build time; state codes are passed through as
// given, and the tests use both "de" and "DE".
std::vector<FileReport> generate(const std::filesystem::path &out, std::vector<std::string> states) {
    GeneratorOptions options;
    options.atlasPath = BALLOTRA_US_ATLAS_PATH;
    options.outputDir = out;
    options.states = std::move(states);
    return writeSampleElections(options);
}

} // namespace

// Delaware alone, of both sample elections, generated once for the suite. (Every state in full
// is checked on the embedded elections, see sample_db_resource_test.cpp.)
class GeneratedSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        reports_ = generate(root(), {"de"});
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::filesystem::path root() { return dir_->path().toStdString(); }

    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline std::vector<FileReport> reports_;
};

TEST_F(GeneratedSamples, OneStateRunListsEveryStateButPointsOnlyAtItsOwnFile) {
    GeosContext geos;
    std::vector<std::string> candidates;
    // Each call overwrites candidates with the meta.json ids, so the two elections' id sets
    // ("101"… against "1"…) are checked separately.
    checkElectionFolder(geos, root() / "Sample 2020", {"DE.db"}, candidates);
    EXPECT_EQ(candidates, (std::vector<std::string>{"101", "102", "103", "104"}));
    checkElectionFolder(geos, root() / "Sample 2016", {"de-2016.db"}, candidates);
    EXPECT_EQ(candidates, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(GeneratedSamples, ElectionsCutTheSameCountiesIntoDifferentPrecincts) {
    GeosContext geos;
    for (const auto &[modern, legacy] : {std::pair{"DE.db", "de-2016.db"}}) {
        SCOPED_TRACE(modern);
        EXPECT_NE(std::string(modern), std::string(legacy));
        EXPECT_EQ(stateCodeOf(modern), stateCodeOf(legacy));
        const StateDb a = readStateDb(geos, root() / "Sample 2020" / modern);
        const StateDb b = readStateDb(geos, root() / "Sample 2016" / legacy);
        // Same counties with the same outlines...
        ASSERT_EQ(a.counties.size(), b.counties.size());
        for (std::size_t i = 0; i < a.counties.size(); ++i) {
            EXPECT_EQ(a.counties[i].id, b.counties[i].id);
            // The symmetric difference holds what one outline has and the other lacks; its area
            // must stay below a thousandth of the county's area, which leaves room only for tiny
            // drawing differences.
            const auto diff = geos.take(GEOSSymDifference_r(geos.handle(), a.counties[i].shape.get(), b.counties[i].shape.get()));
            EXPECT_LT(geos.area(diff.get()), geos.area(a.counties[i].shape.get()) * 1e-3) << a.counties[i].name;
        }
        // ... but no precinct of one election is a precinct of the other.
        int identical = 0;
        for (const RegionRow &p : a.precincts) {
            for (const RegionRow &q : b.precincts) {
                // A tolerance of 0 requires exactly equal vertices, so a precinct counts as
                // repeated only when both its name and its exact geometry recur.
                if (p.name == q.name && GEOSEqualsExact_r(geos.handle(), p.shape.get(), q.shape.get(), 0) == 1) ++identical;
            }
        }
        EXPECT_EQ(identical, 0);
    }
}

TEST_F(GeneratedSamples, ReportsDescribeTheFilesWritten) {
    std::set<std::string> reported;
    for (const FileReport &r : reports_) {
        const auto path = root() / r.election / r.file;
        ASSERT_TRUE(std::filesystem::exists(path)) << r.file;
        EXPECT_EQ(r.bytes, std::filesystem::file_size(path)) << r.file;
        reported.insert(r.election + "/" + r.file);
        // Reports with no precincts are checked only for existence and byte size; only files
        // reporting precincts are opened to compare the precincts row count.
        if (r.precincts == 0) continue;
        SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM precincts").getInt(), r.precincts) << r.file;
    }
    std::set<std::string> onDisk;
    for (const auto &f : filesUnder(root())) onDisk.insert(f.generic_string());
    // Every file on disk must be reported and every report must name a file; generic_string uses
    // "/" separators to match the election + "/" + file keys.
    EXPECT_EQ(reported, onDisk);
}

TEST(SampleGenerator, SameInputsGiveByteIdenticalFiles) {
    QTemporaryDir first, second;
    generate(first.path().toStdString(), {"DE"});
    generate(second.path().toStdString(), {"DE"});
    const auto files = filesUnder(first.path().toStdString());
    ASSERT_EQ(files, filesUnder(second.path().toStdString()));
    ASSERT_EQ(files.size(), 6U) << "National.db, the Delaware file and meta.json of each election";
    for (const auto &f : files) {
        EXPECT_EQ(bytesOf(first.path().toStdString() / f), bytesOf(second.path().toStdString() / f)) << f;
    }
}

TEST(SampleGenerator, BenchmarkStateHasTheAskedSizeAndSharedBorders) {
    QTemporaryDir dir;
    BenchmarkOptions options;
    options.atlasPath = BALLOTRA_US_ATLAS_PATH;
    options.outputFile = std::filesystem::path(dir.path().toStdString()) / "CA-bench.db";
    options.state = "CA";
    options.precincts = 900;
    options.verticesPerPrecinct = 150;
    const FileReport report = writeBenchmarkState(options);
    // 900 precincts were asked for, and ±45 allows the same 5% as the approximate counts of the
    // sample checks.
    EXPECT_NEAR(report.precincts, 900, 45);
    // The average vertex count per precinct must lie within 150 ± 30, that is, within 20% of what
    // was asked.
    const double perPrecinct = static_cast<double>(report.precinctVertices) / report.precincts;
    EXPECT_GT(perPrecinct, 120);
    EXPECT_LT(perPrecinct, 180);

    GeosContext geos;
    const StateDb db = readStateDb(geos, options.outputFile);
    EXPECT_EQ(db.meta.at("state_name"), "California");
    EXPECT_EQ(db.counties.size(), 58U);
    checkSharedBorders(geos, db);
}

TEST(SampleGenerator, UnknownElectionOrStateIsRefused) {
    // An unknown election name is refused by sampleElection, and an unknown state code by
    // writeSampleElections through generate.
    EXPECT_THROW(sampleElection("Sample 1999"), std::invalid_argument);
    QTemporaryDir dir;
    EXPECT_THROW(generate(dir.path().toStdString(), {"ZZ"}), std::invalid_argument);
}
