// The chart panel under the offscreen platform: scatter values and brush sums against sums
// worked out here from the fixture, a lasso against a point-in-polygon test of the test's own,
// brush sums in the inspector, clicks that select on the map, and a contest switch that the
// chart follows.

#include "core/platform/app_paths.h"
#include "modules/elections/charts/chart_panel.h"
#include "modules/elections/inspector/inspector_panel.h"
#include "modules/cli/command_line.h"
#include "modules/elections/map/brush_outline_overlay.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_view_panel.h"
#include "providers/app_settings_store.h"
#include "providers/map_data_fixture.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QTextStream>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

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

// What a list of inspector lines says, one line of text each, to compare whole contents.
QStringList describe(const InspectorLines &lines) {
    QStringList out;
    for (const InspectorLine &l : lines) {
        out << QString::number(int(l.kind)) + u'|' + l.text + u'|' + l.value + u'|' + l.vote.label + u'|' +
                   QString::number(l.vote.votes) + u'|' + QString::number(l.vote.percent, 'f', 1) + u'|' +
                   l.headline.title + u'|' + l.headline.value;
    }
    return out;
}

const InspectorLine *findLine(const InspectorLines &lines, InspectorLine::Kind kind, const QString &text) {
    for (const InspectorLine &l : lines) {
        if (l.kind == kind && (l.text == text || l.vote.label == text)) {
            return &l;
        }
    }
    return nullptr;
}

// A brush too big to outline on the UI thread is drawn on a worker: the map shows the outline
// once it is drawn, for the regions brushed last even when an older brush was still being drawn.
TEST_F(ChartPanelTest, BigBrushOutlineArrivesLaterAndTheNewestBrushWins) {
    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    panel->rebuildNow();
    canvas->rebuildNow();
    BrushOutlineOverlay &outline = canvas->brushOutline();
    outline.setLiveLimits(0, 0); // every brush counts as big
    const RenderableCellMap precincts = stores->mapData().cellsByLayer().peek().value(LayerType::precinct);
    const std::optional<QTransform> toCanvas = canvas->mapToCanvas();
    ASSERT_TRUE(toCanvas.has_value());
    // The canvas pixels of a precinct's outline vertices.
    const auto vertices = [&](qint64 id) {
        std::vector<QPoint> out;
        const RenderableCell *cell = precincts.find(id);
        EXPECT_NE(cell, nullptr) << "precinct " << id;
        for (int i = 0; cell && i < cell->outlinePath.elementCount(); ++i) {
            const QPainterPath::Element e = cell->outlinePath.elementAt(i);
            const QPointF at = toCanvas->map(QPointF(e.x, e.y));
            out.emplace_back(int(std::floor(at.x())), int(std::floor(at.y())));
        }
        return out;
    };
    const QRect inner = canvas->rect().adjusted(2, 2, -2, -2);

    panel->brush({100});
    EXPECT_FALSE(outline.drawsLive());
    (void)canvas->grab(); // the paint asks the worker for the outline of 100
    EXPECT_TRUE(outline.isDrawing());
    EXPECT_TRUE(outline.image().isNull()) << "nothing is shown before the worker is done";
    panel->brush({102}); // before the outline of 100 has come back
    (void)canvas->grab();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outline.isDrawing(); }, 10000));
    EXPECT_EQ(canvas->outlinedRegions(), (QSet<qint64>{102}));
    const QImage image = outline.image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(outline.imageTransform(), *toCanvas);
    // The outline of 102 is drawn (cyan beside each of its vertices), and nothing of 100 beyond
    // 102's reach.
    const auto cyanNear = [&](const QPoint &at) {
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                const QRgb pixel = image.pixel(at + QPoint(dx, dy));
                if (qAlpha(pixel) > 100 && qBlue(pixel) > qRed(pixel) + 60) {
                    return true;
                }
            }
        }
        return false;
    };
    int drawn = 0;
    for (const QPoint &at : vertices(102)) {
        if (inner.contains(at)) {
            EXPECT_TRUE(cyanNear(at)) << "at " << at.x() << ", " << at.y();
            ++drawn;
        }
    }
    EXPECT_GT(drawn, 2);
    const QRect reach = toCanvas->mapRect(precincts.find(102)->bounds).toAlignedRect().adjusted(-3, -3, 3, 3);
    int checked = 0;
    for (const QPoint &at : vertices(100)) {
        if (inner.contains(at) && !reach.contains(at)) {
            EXPECT_EQ(qAlpha(image.pixel(at)), 0) << "at " << at.x() << ", " << at.y();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    // The map shows it: where the outline's image is opaque, the canvas has its colour.
    const QImage shown = canvas->grab().toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255) {
                EXPECT_EQ(shown.pixelColor(x, y).rgb(), image.pixelColor(x, y).rgb()) << "at " << x << ", " << y;
                ++opaque;
            }
        }
    }
    EXPECT_GT(opaque, 0);

    // Clearing drops the outline, also one still being drawn.
    panel->brush({100});
    (void)canvas->grab();
    panel->brush({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outline.isDrawing(); }, 10000));
    EXPECT_TRUE(canvas->outlinedRegions().isEmpty());
    EXPECT_TRUE(outline.image().isNull());
}

TEST_F(ChartPanelTest, InspectorShowsTheBrushSumsAndEscapeGivesBackWhatItShowed) {
    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    panel->rebuildNow();
    InspectorPanel inspector(*stores);
    inspector.flush();
    const QStringList before = describe(inspector.lines());
    ASSERT_FALSE(before.isEmpty());

    ChartView *view = panel->view();
    const QPointF p100 = view->toPixels(5.0 / 15, 15);
    const QPointF p102 = view->toPixels(0, 14);
    drag(QPointF(p102.x() - 4, p100.y() - 4), QPointF(p100.x() + 4, p102.y() + 4));
    ASSERT_EQ(view->brushedIds(), (QSet<qint64>{100, 102}));
    inspector.flush();
    const InspectorLines &lines = inspector.lines();
    ASSERT_FALSE(lines.isEmpty());
    // Precincts 100 (Alice 10, Bob 5) and 102 (7 : 7): Alice 17, Bob 12 of 29.
    EXPECT_EQ(lines.front().kind, InspectorLine::Kind::Heading);
    EXPECT_EQ(lines.front().text, u"2 precincts"_s);
    EXPECT_TRUE(findLine(lines, InspectorLine::Kind::Muted, u"2 precincts: D 58.6%, R 41.4%"_s))
        << describe(lines).join(u'\n').toStdString();
    const InspectorLine *total = findLine(lines, InspectorLine::Kind::Info, u"Total Votes"_s);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->value, u"29"_s);
    const InspectorLine *alice = findLine(lines, InspectorLine::Kind::Vote, u"Alice"_s);
    const InspectorLine *bob = findLine(lines, InspectorLine::Kind::Vote, u"Bob"_s);
    ASSERT_TRUE(alice && bob) << describe(lines).join(u'\n').toStdString();
    EXPECT_EQ(alice->vote.votes, 17);
    EXPECT_NEAR(alice->vote.percent, 100.0 * 17 / 29, 1e-9);
    EXPECT_TRUE(alice->vote.emphasised);
    EXPECT_EQ(bob->vote.votes, 12);
    // The party rows sum the same votes.
    int partyRows = 0;
    for (const InspectorLine &l : lines) {
        if (l.kind == InspectorLine::Kind::Vote && l.vote.party) {
            partyRows += l.vote.votes == 17 || l.vote.votes == 12 ? 1 : 0;
        }
    }
    EXPECT_GE(partyRows, 4) << "two candidate rows and two party rows";

    // Escape in the chart: the inspector shows again what it showed before the brush.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Escape);
    inspector.flush();
    EXPECT_EQ(describe(inspector.lines()), before);

    // A region selected on the map takes the inspector from a brush.
    panel->brush({100, 102});
    inspector.flush();
    EXPECT_EQ(inspector.lines().front().text, u"2 precincts"_s);
    stores->mapState().setInteractiveLayer(LayerType::precinct);
    stores->mapState().setSelectedRegionId(101);
    panel->rebuildNow();
    inspector.flush();
    EXPECT_TRUE(view->brushedIds().isEmpty());
    EXPECT_TRUE(stores->mapState().brushedRegions().peek().isEmpty());
    EXPECT_NE(inspector.lines().front().text, u"2 precincts"_s);
    EXPECT_TRUE(canvas->outlinedRegions().isEmpty());
}

// The brush's comparison in the inspector is the one a custom group of the same precincts gets
// from `regions --json`.
TEST_F(ChartPanelTest, InspectorComparesABrushAsACustomGroupOfItsPrecinctsIsCompared) {
    const auto run = [&](const QString &command, const QStringList &args, QString &out) {
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int code = cli::findCommand(command)->run(args, outStream, errStream);
        outStream.flush();
        errStream.flush();
        EXPECT_EQ(code, cli::kExitOk) << err.toStdString();
        return code == cli::kExitOk;
    };
    const QString assignment = temp.file(u"pick.csv"_s);
    {
        QFile file(assignment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precinct_id,group\n100,Pick\n102,Pick\n101,Rest\n");
    }
    QString ignored;
    ASSERT_TRUE(run(u"layers"_s, {u"import"_s, u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--name"_s, u"Pick"_s,
                                  assignment},
                    ignored));
    QString json;
    ASSERT_TRUE(run(u"regions"_s, {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, u"custom"_s,
                                   u"--custom-layer"_s, u"Pick"_s, u"--fill"_s, u"singlePartyComparison"_s,
                                   u"--compare-election"_s, u"2016"_s, u"--party-a"_s, u"DEM"_s, u"--json"_s},
                    json));
    const nlohmann::json doc = nlohmann::json::parse(json.toStdString(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.toStdString();
    const nlohmann::json *group = nullptr;
    for (const nlohmann::json &region : doc["regions"]) {
        if (region["name"] == "Pick") {
            group = &region;
        }
    }
    ASSERT_TRUE(group);
    ASSERT_TRUE((*group)["comparison"].is_object()) << group->dump();
    const qint64 groupTotal = (*group)["summary"]["total"].get<qint64>();
    const qint64 groupCompared = (*group)["comparison"]["total"].get<qint64>();

    stores->mapState().setLayerVisible(LayerType::precinct, true);
    stores->mapState().setFilledLayer(LayerType::precinct);
    compare();
    InspectorPanel inspector(*stores);
    panel->brush({100, 102});
    inspector.flush();
    const InspectorLines &lines = inspector.lines();
    qsizetype thisSection = -1;
    qsizetype comparedSection = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == InspectorLine::Kind::Section) {
            (lines[i].value == u"compared election"_s ? comparedSection : thisSection) = i;
        }
    }
    ASSERT_GE(thisSection, 0) << describe(lines).join(u'\n').toStdString();
    ASSERT_GE(comparedSection, 0) << describe(lines).join(u'\n').toStdString();
    const InspectorLine *total = findLine(lines, InspectorLine::Kind::Info, u"Total Votes"_s);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->value, QString::number(groupTotal));
    ASSERT_LT(comparedSection + 1, lines.size());
    EXPECT_EQ(lines[comparedSection + 1].text, u"Total Votes"_s);
    EXPECT_EQ(lines[comparedSection + 1].value, QString::number(groupCompared));
    const auto headline = std::find_if(lines.cbegin(), lines.cend(),
                                       [](const InspectorLine &l) { return l.kind == InspectorLine::Kind::SwingHeadline; });
    ASSERT_NE(headline, lines.cend());
    EXPECT_TRUE(headline->headline.versus.has_value());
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

// A free lasso (Shift-drag) in the scatter brushes the dots whose centres lie inside the traced
// outline, here an L that a rectangle could not stand for.
TEST(ChartViewLasso, ShiftDragBrushesExactlyTheDotsInsideAnLShapedPath) {
    ChartView view;
    view.resize(420, 360);
    ChartData data;
    data.x = ChartAxis{ChartMeasure::shareNow, u"D"_s};
    data.y = ChartAxis{ChartMeasure::shareNow, u"R"_s};
    // An 11 × 11 grid of dots at shares 0.0, 0.1, … 1.0.
    for (int i = 0; i <= 10; ++i) {
        for (int j = 0; j <= 10; ++j) {
            data.points.push_back(ChartPoint{i * 100 + j, i / 10.0, j / 10.0, 10, 0xFF3366CCu, QString()});
        }
    }
    view.setData(data);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The L in values (between grid lines, so no dot lies on an edge): down the left side from
    // y 0.95 to 0.05, along the bottom to x 0.85, up to 0.35, back to x 0.35, up to 0.95.
    const std::vector<std::pair<double, double>> corners = {{0.05, 0.95}, {0.05, 0.05}, {0.85, 0.05},
                                                            {0.85, 0.35}, {0.35, 0.35}, {0.35, 0.95}};
    std::vector<QPointF> path;
    for (const auto &[x, y] : corners) {
        path.push_back(view.toPixels(x, y));
    }
    // Inside by the even-odd crossing rule, on the pixel outline.
    const auto inside = [&](QPointF p) {
        bool in = false;
        for (std::size_t i = 0, j = path.size() - 1; i < path.size(); j = i++) {
            const QPointF a = path[i];
            const QPointF b = path[j];
            if ((a.y() > p.y()) != (b.y() > p.y()) && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x()) {
                in = !in;
            }
        }
        return in;
    };
    QSet<qint64> expected;
    for (const ChartPoint &point : data.points) {
        if (inside(view.toPixels(point.x, point.y))) {
            expected.insert(point.id);
        }
    }
    // 9 dots up the left column (x 0.0 excluded, x 0.1 … 0.3 → 3 columns × 9 rows) and the
    // foot: x 0.4 … 0.8 × y 0.1 … 0.3.
    ASSERT_EQ(expected.size(), 3 * 9 + 5 * 3);

    QSignalSpy brushed(&view, &ChartView::brushed);
    QTest::mousePress(&view, Qt::LeftButton, Qt::ShiftModifier, path.front().toPoint());
    for (std::size_t i = 1; i < path.size(); ++i) {
        const QPointF from = path[i - 1];
        const QPointF to = path[i];
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(&view, (from + (to - from) * (step / 10.0)).toPoint());
        }
    }
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::ShiftModifier, path.back().toPoint());
    ASSERT_EQ(brushed.size(), 1);
    EXPECT_EQ(view.brushedIds(), expected);
    EXPECT_EQ(brushed.at(0).at(0).value<QSet<qint64>>(), expected);

    // A plain drag still brushes the rectangle it spans; Escape clears.
    const QPointF a = view.toPixels(0.55, 0.55);
    const QPointF b = view.toPixels(0.75, 0.95);
    QTest::mousePress(&view, Qt::LeftButton, {}, a.toPoint());
    QTest::mouseMove(&view, ((a + b) / 2).toPoint());
    QTest::mouseMove(&view, b.toPoint());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, b.toPoint());
    QSet<qint64> rectangle;
    for (int i = 6; i <= 7; ++i) {
        for (int j = 6; j <= 9; ++j) {
            rectangle.insert(i * 100 + j);
        }
    }
    EXPECT_EQ(view.brushedIds(), rectangle);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(view.brushedIds().isEmpty());
}

} // namespace
} // namespace ballotra
