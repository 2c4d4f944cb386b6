// The comparison on the command line, end to end: the `ballotra` executable over a fresh data
// folder holding the two sample elections, whose Pennsylvania maps differ.

#include "support/temp_dir.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

// Result of one run of the executable; code stays -1 unless the process ended normally, so a
// timeout or a crash never reads as exit code 0.
struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

class CliComparisonTest : public ::testing::Test {
protected:
    // One fresh folder per test, passed as --data-dir on every run, so all runs within a test see
    // the same data.
    ballotra::test::TempDir temp;

    // Starts the executable as "--data-dir <temp> <command>" followed by args, and blocks until it
    // exits. On timeout it records a failure, kills the process and waits again so the child is
    // reaped, then returns the default result: code -1 and empty output.
    CliRun run(const QString &command, const QStringList &args) {
        QProcess process;
        process.start(QStringLiteral(BALLOTRA_EXECUTABLE), QStringList{u"--data-dir"_s, temp.path(), command} + args);
        CliRun result;
        // 300000 ms is five minutes, to allow for a slow first load of the sample data.
        if (!process.waitForFinished(300000)) {
            ADD_FAILURE() << "ballotra did not finish";
            process.kill();
            process.waitForFinished();
            return result;
        }
        // A crash counts as -1 rather than whatever exit code Qt reports for it.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Both streams are read only after the process has exited, so each holds its complete
        // output.
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
    // Arguments shared by every comparison here: Sample 2020 on PA.db compared with Sample 2016,
    // at the given layer and fill mode. The party options and --json come last, through parties,
    // so each case can leave some of them out.
    static QStringList compare(const QString &layer, const QString &fill, const QStringList &parties) {
        return QStringList{u"--election"_s, u"Sample 2020"_s, u"--db"_s,   u"PA.db"_s, u"--layer"_s, layer,
                           u"--fill"_s,     fill,             u"--compare-election"_s, u"Sample 2016"_s} +
               parties;
    }
};

// Runs the county layer in single-party mode first and then the precinct layer in two-party mode,
// and checks that both report the same statewide comparison totals.
TEST_F(CliComparisonTest, RegionsSumsAndMatchesTheEarlierSampleOntoTheCurrentMap) {
    const CliRun counties = run(u"regions"_s, compare(u"county"_s, u"singlePartyComparison"_s, {u"--party-a"_s, u"DEM"_s, u"--json"_s}));
    ASSERT_EQ(counties.code, 0) << counties.err.toStdString();
    // If the output is not JSON, parse throws and gtest reports the test as failed.
    const Json doc = Json::parse(counties.out.toStdString());
    EXPECT_EQ(doc["comparisonContest"], "President") << "the legacy sample compares its only results as President";
    const Json &totals = doc["comparisonTotals"];
    ASSERT_TRUE(totals.is_object());
    // stateTotal is the earlier election's statewide total, the floor that the county sums are
    // checked against below.
    const qint64 stateTotal = totals["total"].get<qint64>();
    EXPECT_GT(stateTotal, 0);
    EXPECT_GT(totals["votesByParty"]["DEM"].get<qint64>(), 0);
    // Both maps cover the same counties, so every earlier precinct has a place. It counts in
    // every county listing the current precinct holding it, as the current results do: with
    // precincts listed in two counties, both sides' county sums may exceed their state's, and
    // never fall short of it.
    EXPECT_EQ(doc["comparisonUnplacedVotes"], 0);
    // The two sums skip regions whose comparison or summary is null, so a region without data adds
    // nothing.
    qint64 sum = 0;
    qint64 currentSum = 0;
    for (const Json &region : doc["regions"]) {
        // Every region must carry the comparison key, even when its value is null.
        ASSERT_TRUE(region.contains("comparison"));
        if (!region["comparison"].is_null()) {
            sum += region["comparison"]["total"].get<qint64>();
        }
        if (!region["summary"].is_null()) {
            currentSum += region["summary"]["total"].get<qint64>();
        }
    }
    // GE and not EQ: a precinct listed in two counties is counted in both.
    EXPECT_GE(sum, stateTotal);
    EXPECT_GE(currentSum, doc["state"]["total"].get<qint64>());

    // Second run at the precinct layer, where matching is by position between two different maps.
    const CliRun precincts = run(u"regions"_s, compare(u"precinct"_s, u"2-partyComparison"_s,
                                                    {u"--party-a"_s, u"DEM"_s, u"--party-b"_s, u"REP"_s, u"--json"_s}));
    ASSERT_EQ(precincts.code, 0) << precincts.err.toStdString();
    const Json precinctDoc = Json::parse(precincts.out.toStdString());
    std::size_t matched = 0;
    for (const Json &region : precinctDoc["regions"]) {
        // A null comparison means that no earlier precinct was placed in this region.
        matched += region["comparison"].is_null() ? 0 : 1;
    }
    // Strictly more than 90% must match. Integer division floors, so with 9000 regions more than
    // 8100 must match.
    EXPECT_GT(matched, precinctDoc["regions"].size() * 9 / 10)
        << "precincts are matched by position although the two maps differ";
    // The statewide comparison totals do not change with the layer or the fill mode, so the two
    // JSON objects must be equal.
    EXPECT_EQ(precinctDoc["comparisonTotals"], totals);
}

// Each invalid combination of options must exit with code 2 and print a message naming the bad
// value.
TEST_F(CliComparisonTest, AComparisonThatCannotBeMadeSaysWhyAndExitsTwo) {
    // what labels the case in failure output; message only has to appear somewhere in stderr.
    struct Case {
        const char *what;
        QStringList args;
        QString message;
    };
    // Each message names the value given and the values that would do.
    const std::vector<Case> cases = {
        {"two-party without a second party",
         compare(u"county"_s, u"2-partyComparison"_s, {u"--party-a"_s, u"DEM"_s}),
         u"--party-b is required: name a party of President (parties: DEM, GRN, LIB, REP)"_s},
        {"the same party twice",
         compare(u"county"_s, u"2-partyComparison"_s, {u"--party-a"_s, u"DEM"_s, u"--party-b"_s, u"DEM"_s}),
         u"--party-a and --party-b name the same party DEM"_s},
        {"no party", compare(u"county"_s, u"singlePartyComparison"_s, {}),
         u"--party-a is required: name a party of President (parties: DEM, GRN, LIB, REP)"_s},
        {"a party that did not run", compare(u"county"_s, u"singlePartyComparison"_s, {u"--party-a"_s, u"XYZ"_s}),
         u"no party \"XYZ\" in President for --party-a (parties: DEM, GRN, LIB, REP)"_s},
        {"an election without the state",
         {u"--election"_s, u"Sample 2020"_s, u"--db"_s, u"PA.db"_s, u"--fill"_s, u"singlePartyComparison"_s,
          u"--compare-election"_s, u"Nowhere"_s, u"--party-a"_s, u"DEM"_s},
         u"no election \"Nowhere\" to compare with (elections: Sample 2016"_s},
        {"a contest compared with itself",
         {u"--election"_s, u"Sample 2020"_s, u"--db"_s, u"PA.db"_s, u"--fill"_s, u"singlePartyComparison"_s,
          u"--compare-election"_s, u"Sample 2020"_s, u"--compare-contest"_s, u"President"_s, u"--party-a"_s, u"DEM"_s},
         u"cannot compare President of Sample 2020 with itself"_s},
        {"comparison options without a comparison mode",
         {u"--election"_s, u"Sample 2020"_s, u"--db"_s, u"PA.db"_s, u"--compare-election"_s, u"Sample 2016"_s},
         u"the comparison options need --fill"_s},
    };
    // Each case is a separate process over the same data folder.
    for (const Case &c : cases) {
        const CliRun result = run(u"regions"_s, c.args);
        EXPECT_EQ(result.code, 2) << c.what;
        // A substring check, so the "Nowhere" message can be cut after "Sample 2016" and any
        // further elections in that list still pass.
        EXPECT_TRUE(result.err.contains(c.message)) << c.what << ": " << result.err.toStdString();
    }
}

// render with a comparison fill writes an image, and it refuses a two-party fill that has no
// second party.
TEST_F(CliComparisonTest, RenderDrawsTheSwingMap) {
    // The image goes into the test's temporary folder, so nothing outside it is written.
    const QString png = temp.file(u"swing.png"_s);
    const CliRun result = run(u"render"_s, {u"--election"_s, u"Sample 2020"_s, u"--db"_s, u"PA.db"_s, u"--fill"_s,
                                         u"singlePartyComparison"_s, u"--compare-election"_s, u"Sample 2016"_s,
                                         u"--party-a"_s, u"REP"_s, u"--size"_s, u"300x200"_s, u"-o"_s, png});
    ASSERT_EQ(result.code, 0) << result.err.toStdString();
    // QFileInfo reports size 0 for a missing file, so this checks that a non-empty file was
    // written, not what it shows.
    EXPECT_GT(QFileInfo(png).size(), 0);
    // This run reuses the same path. It is checked only by its exit code and message, because the
    // file from the first run is still there.
    const CliRun refused = run(u"render"_s, {u"--election"_s, u"Sample 2020"_s, u"--db"_s, u"PA.db"_s, u"--fill"_s,
                                          u"2-partyComparison"_s, u"--compare-election"_s, u"Sample 2016"_s,
                                          u"--party-a"_s, u"REP"_s, u"-o"_s, png});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains(u"--party-b is required"_s)) << refused.err.toStdString();
}

} // namespace
