// The chart panel under the offscreen platform: scatter values and brush sums against sums
// worked out here from the fixture, clicks that select on the map, and a contest switch that
// the chart follows.

#include "core/platform/app_paths.h"
#include "modules/elections/charts/chart_panel.h"
#include "modules/cli/command_line.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_view_panel.h"
#include "providers/app_settings_store.h"
#include "providers/map_data_fixture.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <map>

namespace ballotra {
namespace {

using namespace Qt::StringLiterals;

// id → (x, y)
using Points = std::map<qint64, std::pair<double, double>>;

Points pointsOf(const ChartData &data) {
    Points points;
    for (const ChartPoint &point : data.points) {
        points[point.id] = {point.x, point.y};
    }
    return points;
}

void expectPoints(const ChartData &data, const Points &expected) {
    const Points got = pointsOf(data);
    ASSERT_EQ(got.size(), expected.size());
    for (const auto &[id, xy] : expected) {
        ASSERT_TRUE(got.count(id)) << "region " << id;
        EXPECT_NEAR(got.at(id).first, xy.first, 1e-12) << "x of " << id;
        EXPECT_NEAR(got.at(id).second, xy.second, 1e-12) << "y of " << id;
    }
}

class ChartPanelTest : public ::testing::Test {
protected:
    test::TempDir temp;
    std::unique_ptr<Stores> stores;
    std::unique_ptr<QWidget> window;
    MapCanvas *canvas = nullptr;
    ChartPanel *panel = nullptr;

    void SetUp() override {
        AppPaths::setSupportDirOverride(temp.path());
        const QString dir = DatabaseHelper::instance().dbDir();
        test::writeDb(dir + u"/2020/National.db"_s,
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dir + u"/2020/DE.db"_s,
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
        test::writeDb(dir + u"/2016/National.db"_s, std::string(test::kStatesTable));
        test::writeDb(dir + u"/2016/DE.db"_s, test::comparedDelaware());
        auto settings = std::make_unique<AppSettingsStore>();
        settings->load(nullptr);
        stores = std::make_unique<Stores>(std::move(settings));
        ElectionStore &elections = stores->election();
        elections.loadLocalDatabases();
        for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(u"2020"_s)) {
            if (item.dbName == u"DE.db"_s) {
                elections.selectSubItem(u"2020"_s, item);
            }
        }
        MapDataStore &data = stores->mapData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !data.isBusy() && !data.pendingSelection() &&
                                                 !data.countyCells().peek().empty(); }, 10000));
        window = std::make_unique<QWidget>();
        window->resize(900, 500);
        canvas = new MapCanvas(data, stores->mapState(), elections, window.get());
        canvas->setGeometry(0, 0, 500, 500);
        panel = new ChartPanel(*stores, canvas, window.get());
        panel->setGeometry(500, 0, 400, 500);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        panel->rebuildNow();
    }
    void TearDown() override {
        window.reset();
        stores.reset();
        DatabaseHelper::instance().closeCurrentElection();
        AppPaths::setSupportDirOverride(QString());
    }
    void compare() {
        MapStateStore &state = stores->mapState();
        state.setFillMode(FillMode::singlePartyComparison);
        state.setComparisonElection(u"2016"_s);
        state.setComparisonPartyA(u"DEM"_s);
        MapDataStore &data = stores->mapData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return data.resolveComparison().spec.has_value() &&
                                                 !data.comparisonLoading().peek(); }, 10000));
        QCoreApplication::processEvents();
        panel->rebuildNow();
    }
    // Drags a rectangle in the chart between two plotted values.
    void drag(QPointF from, QPointF to) {
        ChartView *view = panel->view();
        QTest::mousePress(view, Qt::LeftButton, {}, from.toPoint());
        QTest::mouseMove(view, ((from + to) / 2).toPoint());
        QTest::mouseMove(view, to.toPoint());
        QTest::mouseRelease(view, Qt::LeftButton, {}, to.toPoint());
    }
};

TEST_F(ChartPanelTest, ScatterValuesEqualTheFixturesSums) {
    // Counties, leader's margin against total votes. Kent = precincts 100 + 101: Alice 13, Bob 14.
    // Sussex = 102 (7 : 7, a tie) + 103 (no results). "Empty" has no data and no dot.
    const ChartData &data = panel->view()->data();
    EXPECT_EQ(data.layer, LayerType::county);
    EXPECT_EQ(data.x.measure, ChartMeasure::margin);
    EXPECT_EQ(data.y.measure, ChartMeasure::totalVotes);
    expectPoints(data, {{1, {1.0 / 27, 27}}, {2, {0.0, 14}}});
    // The precinct layer: 100 → 10 : 5, 101 → 3 : 9, 102 → 7 : 7.
    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    panel->rebuildNow();
    expectPoints(panel->view()->data(), {{100, {5.0 / 15, 15}}, {101, {6.0 / 12, 12}}, {102, {0.0, 14}}});
    // The y axis chosen from the menu: Alice's party's share.
    QComboBox *y = panel->yMenu();
    y->setCurrentIndex(y->findData(u"shareNow:D"_s));
    expectPoints(panel->view()->data(), {{100, {5.0 / 15, 10.0 / 15}}, {101, {0.5, 3.0 / 12}}, {102, {0.0, 0.5}}});
}

TEST_F(ChartPanelTest, ComparisonScatterPlotsShareBeforeAgainstNow) {
    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    compare();
    const ChartData &data = panel->view()->data();
    EXPECT_TRUE(data.comparing);
    EXPECT_EQ(data.x, (ChartAxis{ChartMeasure::shareBefore, u"D"_s}));
    EXPECT_EQ(data.y, (ChartAxis{ChartMeasure::shareNow, u"D"_s}));
    // Each precinct against the compared precinct under its centre: 100 ← 200 (8 : 2),
    // 101 ← 201 (1 : 3), 102 ← 203 (4 : 6).
    expectPoints(data, {{100, {0.8, 10.0 / 15}}, {101, {0.25, 0.25}}, {102, {0.4, 0.5}}});
    // The histogram of a comparison shows the shifts.
    panel->kindMenu()->setCurrentIndex(1);
    EXPECT_EQ(panel->view()->data().x.measure, ChartMeasure::shift);
    expectPoints(panel->view()->data(), {{100, {10.0 / 15 - 0.8, 10.0 / 15}}, {101, {0.0, 0.25}}, {102, {0.1, 0.5}}});
}

TEST_F(ChartPanelTest, BrushSumsEqualTheFixturesSumsAndOutlineTheMap) {
    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    panel->rebuildNow();
    ChartView *view = panel->view();
    // A rectangle around the dots of 100 (margin 1/3, 15 votes) and 102 (0, 14), not 101 (1/2, 12).
    const QPointF p100 = view->toPixels(5.0 / 15, 15);
    const QPointF p102 = view->toPixels(0, 14);
    drag(QPointF(p102.x() - 4, p100.y() - 4), QPointF(p100.x() + 4, p102.y() + 4));
    EXPECT_EQ(view->brushedIds(), (QSet<qint64>{100, 102}));
    // Alice 10 + 7 = 17, Bob 5 + 7 = 12 of 29.
    const BrushSummary &brush = panel->brushSummary();
    ASSERT_TRUE(brush.summary.has_value());
    EXPECT_EQ(brush.summary->total, 29);
    EXPECT_EQ(brush.summary->votes.value(u"a"_s), 17);
    EXPECT_EQ(brush.summary->votes.value(u"b"_s), 12);
    EXPECT_EQ(panel->brushText(), u"2 precincts: D 58.6%, R 41.4%"_s);
    EXPECT_EQ(canvas->outlinedRegions(), (QSet<qint64>{100, 102}));
    // The same sums as a custom group of those precincts.
    const std::vector<qint64> group = {100, 102};
    EXPECT_EQ(brush.summary, stores->mapData().aggregateVotesOf(group));
    // Escape clears the brush and the outline.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(view->brushedIds().isEmpty());
    EXPECT_TRUE(canvas->outlinedRegions().isEmpty());
    EXPECT_FALSE(panel->brushSummary().summary.has_value());

    // Counties: a brush over both sums all four precincts once: Alice 20, Bob 21.
    stores->mapState().setFilledLayer(LayerType::county);
    panel->rebuildNow();
    panel->brush({1, 2});
    EXPECT_EQ(panel->brushSummary().summary->total, 41);
    EXPECT_EQ(panel->brushText(), u"2 counties: R 51.2%, D 48.8%"_s);
}

TEST_F(ChartPanelTest, ClickSelectsOnTheMapAndTheMapSelectionHighlightsTheDot) {
    ChartView *view = panel->view();
    MapStateStore &state = stores->mapState();
    QTest::mouseClick(view, Qt::LeftButton, {}, view->toPixels(1.0 / 27, 27).toPoint());
    EXPECT_EQ(state.interactiveLayer().peek(), LayerType::county);
    EXPECT_EQ(state.selectedRegionId().peek(), std::optional<qint64>(1));
    state.setSelectedRegionId(2);
    panel->rebuildNow();
    EXPECT_EQ(view->selectedId(), std::optional<qint64>(2));
    EXPECT_TRUE(view->hoverText(1).startsWith(u"Kent\nLeader's margin: 3.7%\nTotal votes: 27"_s))
        << view->hoverText(1).toStdString();
}

TEST_F(ChartPanelTest, FollowsAContestSwitch) {
    MapDataStore &data = stores->mapData();
    const qint64 version = data.dataVersion().peek();
    for (const ElectionContest &contest : data.contests().peek()) {
        if (contest.office == u"US House"_s) {
            data.setContest(contest);
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.dataVersion().peek() > version && !data.isBusy(); }, 10000));
    // The panel follows by itself, after the current event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->view()->data().points.size() == 1; }, 5000));
    // US House in Kent: Hank 25, Hal 31, Hope 99 (precinct 100's stray row); Sussex has no
    // votes (102: 0 and 0).
    expectPoints(panel->view()->data(), {{1, {(99.0 - 31) / 155, 155}}});
}

// The window's "Export data…" writes, on a worker thread, the same file as `ballotra export` for
// the filled layer and the comparison shown.
TEST_F(ChartPanelTest, WindowExportWritesWhatTheCommandWrites) {
    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    compare();
    MapViewPanel mapView(*stores);
    const QString windowFile = temp.file(u"window.csv"_s);
    QSignalSpy finished(&mapView, &MapViewPanel::exportFinished);
    ASSERT_TRUE(mapView.startDataExport(windowFile, RegionDataFormat::csv));
    EXPECT_FALSE(mapView.startDataExport(windowFile, RegionDataFormat::csv)) << "one export at a time";
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(0).at(1).toString(), QString()) << "no error";

    const QString commandFile = temp.file(u"command.csv"_s);
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int code = cli::findCommand(u"export"_s)->run(
        {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, u"precinct"_s, u"--fill"_s,
         u"singlePartyComparison"_s, u"--compare-election"_s, u"2016"_s, u"--party-a"_s, u"DEM"_s, u"-o"_s, commandFile},
        outStream, errStream);
    errStream.flush();
    ASSERT_EQ(code, cli::kExitOk) << err.toStdString();
    QFile a(windowFile);
    QFile b(commandFile);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray bytes = a.readAll();
    EXPECT_EQ(bytes, b.readAll());
    EXPECT_TRUE(bytes.startsWith("id,name,county,district,Bob,Alice,total,leader,margin,compared total,compared D,"
                                 "compared R,D share,D share before,shift\r\n"))
        << bytes.left(200).toStdString();
}

} // namespace
} // namespace ballotra
