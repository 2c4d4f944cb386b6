// The swing arrows: their shape for known shifts, the arrows the stores give for a comparison
// whose shifts are worked out here, and `ballotra render --arrows`.

#include "core/platform/app_paths.h"
#include "modules/cli/command_line.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/swing_arrow_painter.h"
#include "providers/map_data_fixture.h"

#include <QImage>

#include <cmath>
#include <numbers>

namespace ballotra {
namespace {

using namespace Qt::StringLiterals;

// Each case sets a shift and a vote count, shapes the arrow against a largest count of 100, and
// checks the tip offset and the width. The length grows with the shift in points, so +0.04 gives 4
// × kPixelsPerPoint, and −0.90 stops at kMaxLengthPixels.
TEST(SwingArrowShape, DirectionLengthAndWidthFollowTheShift) {
    // The expected tip lies kArrowAngleDegrees above the horizontal. Its x is ±length·c and its y
    // is −length·s, which is negative because screen y grows downward.
    const double c = std::cos(kArrowAngleDegrees * std::numbers::pi / 180);
    const double s = std::sin(kArrowAngleDegrees * std::numbers::pi / 180);
    struct Case {
        double shift;
        qint64 votes;
        double length; // pixels
        double dxSign; // −1: left (party A gained)
        double width;
    };
    // Width follows votes over the largest count. 25 of 100 gives half of kMaxWidthPixels, and 0
    // votes falls back to kMinWidthPixels rather than to a zero width.
    const std::vector<Case> cases = {
        {+0.04, 100, 4 * kPixelsPerPoint, -1, kMaxWidthPixels},
        {-0.10, 100, 10 * kPixelsPerPoint, +1, kMaxWidthPixels},
        {+0.10, 25, 10 * kPixelsPerPoint, -1, 0.5 * kMaxWidthPixels},
        {-0.90, 100, kMaxLengthPixels, +1, kMaxWidthPixels}, // capped
        {+0.01, 0, kPixelsPerPoint, -1, kMinWidthPixels},    // no votes: the thinnest
    };
    // SCOPED_TRACE prints the shift with any failure, so a failing case can be told from the
    // others.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.shift);
        // Only the offset and the width are checked, so the arrow sits at the origin.
        const ArrowShape shape = arrowShape(SwingArrow{QPointF(), k.shift, k.votes, 0}, 100);
        EXPECT_NEAR(shape.tipOffset.x(), k.dxSign * k.length * c, 1e-9);
        EXPECT_NEAR(shape.tipOffset.y(), -k.length * s, 1e-9) << "arrows climb";
        EXPECT_NEAR(shape.width, k.width, 1e-9);
    }
}

// Writes 2020 and 2016 Delaware data, selects 2020's DE.db and turns on a single-party comparison
// for DEM against 2016. Every test on this fixture starts with that comparison resolved.
class SwingArrowStoresTest : public test::MapDataFixture {
protected:
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational();
        writeDelaware();
        writeNational(u"2016"_s);
        // The 2016 state file holds the compared Delaware results, and these are the "before"
        // shares of each shift.
        test::writeDb(dbPath(u"2016/DE.db"_s), test::comparedDelaware());
        scan();
        selectAndWait(u"2020"_s, u"DE.db"_s);
        mapState->setFillMode(FillMode::singlePartyComparison);
        mapState->setComparisonElection(u"2016"_s);
        mapState->setComparisonPartyA(u"DEM"_s);
        // This waits until the comparison has a spec and is no longer loading, for up to 10
        // seconds. If the ASSERT fails in SetUp, the test body does not run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->resolveComparison().spec.has_value() &&
                                                 !store->comparisonLoading().peek(); }, 10000));
    }
};

TEST_F(SwingArrowStoresTest, PrecinctArrowsFollowTheWorkedOutShifts) {
    const SwingArrowSet set = swingArrowsFromStores(*store, *mapState, LayerType::precinct);
    // Democratic share now − before: 100: 10/15 − 8/10; 101: 3/12 − 1/4 = 0 (no arrow);
    // 102: 7/14 − 4/10.
    ASSERT_EQ(set.arrows.size(), 2u);
    // The set's order is not relied on. The arrow with the negative shift is the loss, and the
    // other is the gain.
    const SwingArrow &lost = set.arrows[0].shift < 0 ? set.arrows[0] : set.arrows[1];
    const SwingArrow &gained = set.arrows[0].shift < 0 ? set.arrows[1] : set.arrows[0];
    // 10/15 − 0.8 ≈ −0.1333, and 0.5 − 0.4 = 0.1.
    EXPECT_NEAR(lost.shift, 10.0 / 15 - 0.8, 1e-12);
    EXPECT_NEAR(gained.shift, 0.5 - 0.4, 1e-12);
    // votes are this election's totals for the precinct, 15 and 14, and maxVotes is the larger of
    // the two.
    EXPECT_EQ(lost.votes, 15);
    EXPECT_EQ(gained.votes, 14);
    EXPECT_EQ(set.maxVotes, 15);
    EXPECT_EQ(gained.color, QRgb(0xFF0000FF)) << "the gaining party's colour";
    EXPECT_EQ(lost.color, kNegativeSwingGrey) << "single party: a loss is the negative swing grey";
    // Shaped against maxVotes 15, the sign of the tip's x follows the shape test's rule: right for
    // a loss and left for a gain.
    EXPECT_GT(arrowShape(lost, set.maxVotes).tipOffset.x(), 0) << "a loss points right";
    EXPECT_LT(arrowShape(gained, set.maxVotes).tipOffset.x(), 0) << "a gain points left";
    // Outside the comparison modes there are none.
    mapState->setFillMode(FillMode::winnerOpaque);
    EXPECT_TRUE(swingArrowsFromStores(*store, *mapState, LayerType::precinct).arrows.empty());
}

// arrowLayerFor compares a precinct cell's width in pixels (scale × bounds width) with
// kPrecinctPixels. One pixel short keeps the county layer, and one pixel over switches to
// precincts.
TEST_F(SwingArrowStoresTest, CountyArrowsAtStateZoomPrecinctArrowsZoomedIn) {
    // A precinct cell is 0.1 degrees wide; in map units that is its bounds' width.
    const double width = store->precinctCells().peek()[0].bounds.width();
    EXPECT_EQ(arrowLayerFor(*store, (kPrecinctPixels - 1) / width, LayerType::county), LayerType::county);
    EXPECT_EQ(arrowLayerFor(*store, (kPrecinctPixels + 1) / width, LayerType::county), LayerType::precinct);
}

// Drives the render command from end to end, against databases written into a temporary support
// folder.
class RenderArrowsTest : public ::testing::Test {
protected:
    test::TempDir temp;
    void SetUp() override {
        // The override is set before dbDir is read, so the files below are written inside the
        // temporary folder.
        AppPaths::setSupportDirOverride(temp.path());
        const QString dir = DatabaseHelper::instance().dbDir();
        // 2020's National.db has one states row, for Delaware, naming DE.db. 2020's DE.db holds
        // the fixture's regions and contests.
        test::writeDb(dir + u"/2020/National.db"_s,
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dir + u"/2020/DE.db"_s,
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
        // 2016 has an empty states table plus the compared Delaware results, which is what the
        // --compare-election flag reads.
        test::writeDb(dir + u"/2016/National.db"_s, std::string(test::kStatesTable));
        test::writeDb(dir + u"/2016/DE.db"_s, test::comparedDelaware());
    }
    // Closes the election the command opened and clears the override, so later tests do not read
    // this folder.
    void TearDown() override {
        DatabaseHelper::instance().closeCurrentElection();
        AppPaths::setSupportDirOverride(QString());
    }
    // Runs render in-process as a single-party comparison of the precinct layer at 800x400, adds
    // --arrows on request, and returns the exit code. The same flags serve both PNG and SVG names.
    int render(const QString &file, bool arrows, QString *err = nullptr) {
        QStringList args = {u"--election"_s, u"2020"_s,     u"--db"_s,       u"DE.db"_s,   u"--fill"_s,
                            u"singlePartyComparison"_s, u"--compare-election"_s, u"2016"_s, u"--party-a"_s,
                            u"DEM"_s, u"--layers"_s, u"precinct"_s, u"--size"_s, u"800x400"_s,
                            u"-o"_s,        temp.file(file)};
        if (arrows) {
            args << u"--arrows"_s;
        }
        QString out;
        QString errors;
        QTextStream outStream(&out);
        QTextStream errStream(&errors);
        const int code = cli::findCommand(u"render"_s)->run(args, outStream, errStream);
        // QTextStream buffers its writes, so it is flushed before the error text is copied out.
        errStream.flush();
        if (err) {
            *err = errors;
        }
        return code;
    }
};

// Counts the positions whose pixels differ. It walks a's size, so b must be at least as large, and
// the caller asserts that the sizes are equal.
int differingPixels(const QImage &a, const QImage &b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return count;
}

TEST_F(RenderArrowsTest, ArrowsAreDrawnIntoTheImage) {
    QString err;
    ASSERT_EQ(render(u"plain.png"_s, false, &err), cli::kExitOk) << err.toStdString();
    ASSERT_EQ(render(u"arrows.png"_s, true, &err), cli::kExitOk) << err.toStdString();
    const QImage plain(temp.file(u"plain.png"_s));
    const QImage arrows(temp.file(u"arrows.png"_s));
    ASSERT_EQ(plain.size(), arrows.size());
    // Two arrows (precincts 100 and 102), each some 25 to 35 pixels long and 6 wide.
    EXPECT_GT(differingPixels(plain, arrows), 150);
    // The SVG carries them as two more paths.
    ASSERT_EQ(render(u"plain.svg"_s, false, &err), cli::kExitOk) << err.toStdString();
    ASSERT_EQ(render(u"arrows.svg"_s, true, &err), cli::kExitOk) << err.toStdString();
    // Counts each "<path" in the raw SVG bytes, and each arrow is expected to add one.
    const auto paths = [&](const QString &file) {
        QFile svg(temp.file(file));
        EXPECT_TRUE(svg.open(QIODevice::ReadOnly));
        return svg.readAll().count("<path");
    };
    EXPECT_EQ(paths(u"arrows.svg"_s), paths(u"plain.svg"_s) + 2);
    // --arrows without a comparison is refused.
    QStringList args = {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--arrows"_s, u"-o"_s,
                        temp.file(u"x.png"_s)};
    // This run has --arrows but no comparison fill, election or party, and run must answer with
    // kExitUsage.
    QString out;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    EXPECT_EQ(cli::findCommand(u"render"_s)->run(args, outStream, errStream), cli::kExitUsage);
}

} // namespace
} // namespace ballotra
