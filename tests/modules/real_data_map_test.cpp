// Real data on the map: a state whose precincts cover only part of it (one city's data), and
// the national map of an election that holds one state. Built with the program's resources,
// so the Census state outlines are there.
//
// Election "City 2020", state database "IL.db" (squares in degrees, south-west corners):
//   counties  1 Cook   = 1.0 × 1.0 at (-88.0, 41.5); its precincts 100–103 fill its
//                        north-east quarter (four 0.25 squares)
//             2 DuPage = 0.5 × 0.5 at (-87.5, 42.5) (north of Cook's precincts), filled by
//                        precinct 200
//             3 Lake   = 0.5 × 0.5 at (-88.6, 42.1), no precincts
//   district 10 "District 7" = Cook's square, listing 100–103
//   contest President: a Ann (DEM) 10 votes, b Ben (REP) 4 votes in every precinct.
// National.db of the election lists Illinois (id 17) only.

#include "modules/elections/inspector/inspector_model.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_tooltip.h"
#include "modules/elections/map/map_view_panel.h"

#include "core/database/database_helper.h"
#include "core/geometry/map_transform.h"
#include "providers/map_data_fixture.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "repositories/state_outlines.h"
#include "shell_fixture.h"

#include <QRegularExpression>

using namespace ballotra;

namespace {

// Builds one SQL values tuple for a region: id, quoted name, the square's WKB as a blob literal,
// then the centre latitude and centre longitude. For example, square(2, "DuPage", -87.5, 42.5,
// 0.5) ends with 42.75 and -87.25. The name is spliced between single quotes as it is, so it must
// contain none.
std::string square(qint64 id, const std::string &name, double lon, double lat, double size) {
    return "(" + std::to_string(id) + ", '" + name + "', " + test::sqlBlob(test::wkbSquare(lon, lat, size)) + ", " +
           std::to_string(lat + size / 2) + ", " + std::to_string(lon + size / 2) + ")";
}

// The precinct squares 100–103 span -87.5 to -87.0 and 42.0 to 42.5, which is exactly the
// north-east quarter of Cook's -88.0..-87.0 by 41.5..42.5 square. That makes Cook's expected
// coverage a quarter.
std::string cityState() {
    std::string sql = std::string(test::kStateSchema) + test::kElectionsTable;
    sql += "INSERT INTO counties VALUES " + square(1, "Cook", -88.0, 41.5, 1.0) + ", " +
           square(2, "DuPage", -87.5, 42.5, 0.5) + ", " + square(3, "Lake", -88.6, 42.1, 0.5) + ";";
    sql += "INSERT INTO congressional_districts VALUES " + square(10, "District 7", -88.0, 41.5, 1.0) + ";";
    sql += "INSERT INTO precincts VALUES " + square(100, "Ward 1", -87.5, 42.0, 0.25) + ", " +
           square(101, "Ward 2", -87.25, 42.0, 0.25) + ", " + square(102, "Ward 3", -87.5, 42.25, 0.25) + ", " +
           square(103, "Ward 4", -87.25, 42.25, 0.25) + ", " + square(200, "DuPage 1", -87.5, 42.5, 0.5) + ";";
    // The DEM colour 4278190335 is 0xFF0000FF written in decimal, which is the fill the painter
    // check below expects for Cook. Each precinct gives Ann 10 and Ben 4, so Ann wins every region
    // that has precincts.
    sql += R"(
INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county'), (2, 'county'), (3, 'county'),
    (10, 'congressional_district');
INSERT INTO county_precincts VALUES (1, 100), (1, 101), (1, 102), (1, 103), (2, 200);
INSERT INTO congressional_district_precincts VALUES (10, 100), (10, 101), (10, 102), (10, 103);
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 70);
INSERT INTO candidates VALUES ('a', 'Ann', 'DEM', NULL, 1, 50), ('b', 'Ben', 'REP', NULL, 1, 20);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1), ('REP', 'R', 'Republican', 4294901760, 1);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (100, 'a', 10, 1), (100, 'b', 4, 1), (101, 'a', 10, 1), (101, 'b', 4, 1), (102, 'a', 10, 1), (102, 'b', 4, 1),
    (103, 'a', 10, 1), (103, 'b', 4, 1), (200, 'a', 10, 1), (200, 'b', 4, 1);
)";
    return sql;
}

// SetUp writes both databases into the election folder before loadLocalDatabases, so the store
// finds "City 2020" when it scans; open() then picks the national or the state item from it.
class RealDataMapTest : public test::ShellFixture {
protected:
    void SetUp() override {
        // Closes whatever election an earlier test left open before the base fixture builds the
        // stores.
        DatabaseHelper::instance().closeCurrentElection();
        ShellFixture::SetUp();
        const QString dir = DatabaseHelper::instance().dbDir();
        // The Illinois outline is a 4.5° square from (-91.5, 37.0). It lists IL.db as its state
        // database, which is what the double click on Illinois is expected to open.
        test::writeDb(dir + QStringLiteral("/City 2020/National.db"),
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (17, 'Illinois', " +
                          test::sqlBlob(test::wkbSquare(-91.5, 37.0, 4.5)) + ", 40.0, -89.2, 'IL.db', NULL);");
        test::writeDb(dir + QStringLiteral("/City 2020/IL.db"), cityState());
        stores_->election().loadLocalDatabases();
    }
    void TearDown() override {
        // Closes every window the test showed, then delivers pending DeferredDelete events, so
        // objects scheduled with deleteLater are destroyed before the fixture's stores go away.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            w->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellFixture::TearDown();
        DatabaseHelper::instance().closeCurrentElection();
    }
    // Selects each sub-item of "City 2020" whose isNational matches, then waits until loading has
    // settled on a matching item and the map bounds are known. A failed ASSERT here returns from
    // open only, not from the calling test.
    void open(bool national) {
        for (const ElectionSubItem &item : stores_->election().subItemsByElection().peek().value(QStringLiteral("City 2020"))) {
            if (item.isNational == national) {
                stores_->election().selectSubItem(QStringLiteral("City 2020"), item);
            }
        }
        ASSERT_TRUE(waitFor([&] {
            const auto &loaded = data().loadedSubItem();
            return !data().isBusy() && !data().pendingSelection() && loaded && loaded->isNational == national &&
                   data().bounds().peek();
        }));
    }
    MapDataStore &data() { return stores_->mapData(); }
    MapStateStore &state() { return stores_->mapState(); }
};

// --- Partial coverage -----------------------------------------------------------------------------

TEST_F(RealDataMapTest, ACountyItsPrecinctsCoverInPartIsMarkedAndNamedSo) {
    open(false);
    const struct {
        LayerType layer;
        qint64 id;
        double low, high; // the coverage expected (the projection bends areas a little)
    } cases[] = {
        {LayerType::county, 1, 0.22, 0.28},                // Cook: a quarter
        {LayerType::county, 2, 0.97, 1.0},                 // DuPage: all of it
        {LayerType::county, 3, 0.0, 0.0},                  // Lake: none
        {LayerType::congressionalDistrict, 10, 0.22, 0.28} // District 7 = Cook's square
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Every case, Lake included, must yield a value: a region without precincts reports 0.0
        // rather than no coverage.
        const std::optional<double> coverage = data().coverageOf(c.layer, c.id);
        ASSERT_TRUE(coverage.has_value());
        EXPECT_GE(*coverage, c.low);
        EXPECT_LE(*coverage, c.high);
    }

    // The inspector and the tooltip say it.
    state().setSelectedRegionId(1);
    // With Cook selected, exactly one muted inspector line is expected. Its percentage pattern
    // allows 22–27%, the same band as the coverage range above.
    QStringList muted;
    for (const InspectorLine &line : inspectorLines(*stores_)) {
        if (line.kind == InspectorLine::Kind::Muted) {
            muted << line.text;
        }
    }
    ASSERT_EQ(muted.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Precincts cover 2[2-7]% of Cook$")).match(muted[0]).hasMatch())
        << muted[0].toStdString();
    const QString tip = regionTooltipText(data(), LayerType::county, 1).value_or(QString());
    // Cook sums to Ann 40, Ben 16, total 56, so the margin is 24 / 56 = 42.857%, shown as "+42.9".
    // The coverage note follows on the next line of the tooltip.
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Cook \u00B7 Ann +42.9\nPrecincts cover 2"))) << tip.toStdString();
    // DuPage's precinct fills the county, so its tooltip carries no coverage note.
    EXPECT_FALSE(regionTooltipText(data(), LayerType::county, 2)->contains(QStringLiteral("cover")));

    // The painter hatches Cook over its fill, not DuPage; Lake, without precincts, is no data.
    BaseMapPainter painter(data());
    // Only the county layer is drawn, with opaque winner fills and no borders, so the recorded ops
    // are just fills and hatches.
    painter.layers = {LayerType::county};
    painter.fillMode = FillMode::winnerOpaque;
    painter.drawBorders = false;
    const MapPicture picture = painter.record(QSizeF(800, 600));
    QList<qint64> hatched;
    QHash<qint64, QRgb> fills;
    // Hatch ops are gathered as cell ids in drawing order. Fill ops are stored as colour by cell
    // id, and a later fill for the same cell replaces an earlier one.
    for (const MapPicture::Op &op : picture.ops()) {
        if (op.kind == MapPicture::OpKind::hatch) {
            hatched << picture.cellOf(op).cell.id;
        } else if (op.kind == MapPicture::OpKind::fill) {
            fills.insert(picture.cellOf(op).cell.id, op.color);
        }
    }
    // Only Cook is partly covered: DuPage is fully covered and Lake has no precincts at all, so
    // neither is hatched.
    EXPECT_EQ(hatched, QList<qint64>{1});
    EXPECT_EQ(fills.value(1), 0xFF0000FFu) << "Cook keeps its winner's colour under the hatching";
    EXPECT_EQ(fills.value(3), kNoDataGrey);
}

TEST_F(RealDataMapTest, TheStateViewOpensOnThePrecincts) {
    MapViewPanel panel(*stores_);
    panel.resize(900, 700);
    panel.show();
    // The canvas needs a real exposed window so its size is the panel's layout size before the
    // state is opened.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    open(false);
    MapCanvas *canvas = panel.canvas();
    ASSERT_TRUE(waitFor([&] { return canvas->showing() == MapCanvas::Showing::map; }));
    // rebuildNow and the short wait let the canvas settle on its home view before the view
    // transform is read.
    canvas->rebuildNow();
    QTest::qWait(30);
    // In degrees the precincts span -87.5..-87.0 by 42.0..43.0, counting DuPage 1. The state's
    // regions span -88.6..-87.0 by 41.5..43.0. The precinct rect is taken through the
    // fit-to-bounds transform and then the canvas view transform to get canvas pixels.
    const QRectF precincts = *data().precinctBounds().peek();
    const QRectF shown = canvas->viewTransform().transform().mapRect(
        fitTransform(*data().bounds().peek(), QSizeF(canvas->size())).mapRect(precincts));
    // The precincts fill most of the canvas in their tighter direction, all of them in view.
    EXPECT_GT(std::max(shown.width() / canvas->width(), shown.height() / canvas->height()), 0.8);
    // One pixel of slack on each side absorbs rounding in the mapped rect.
    EXPECT_TRUE(QRectF(canvas->rect()).adjusted(-1, -1, 1, 1).contains(shown)) << "in view";
    // The 0 key and the reload come back to the same view.
    canvas->viewTransform().setTransform(QTransform());
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_0);
    EXPECT_EQ(canvas->viewTransform().transform(), canvas->homeTransform());
    // A non-identity home proves the home view is the precinct zoom rather than the plain fit of
    // the state bounds.
    EXPECT_FALSE(canvas->homeTransform().isIdentity());
}

// --- National map ---------------------------------------------------------------------------------

TEST_F(RealDataMapTest, TheNationalMapShowsEveryStateAndOpensALocalOneOnDoubleClick) {
    ASSERT_GE(censusStateOutlines().size(), 50u) << "the program carries the Census state outlines";
    MapViewPanel panel(*stores_);
    panel.resize(1000, 640);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    open(true);
    // The election lists only Illinois, so the 50 or more state cells are its own row plus the
    // Census outlines added for the states it lacks.
    const RenderableCellList &states = data().stateCells().peek();
    EXPECT_GE(states.size(), 50u);
    QStringList names;
    for (const RenderableCell &cell : states) {
        names << cell.cell.name;
    }
    // Illinois appears both in National.db and among the outlines, so it must be counted once.
    EXPECT_EQ(names.count(QStringLiteral("Illinois")), 1) << "the election's own row, not the outline as well";
    EXPECT_TRUE(names.contains(QStringLiteral("Pennsylvania")));
    EXPECT_TRUE(names.contains(QStringLiteral("Alaska")));
    // A state the election lacks is no data; Illinois keeps its own outline.
    const std::optional<RenderableCell> pennsylvania = data().cellAt(LayerType::state, 42);
    ASSERT_TRUE(pennsylvania.has_value());
    BaseMapPainter painter(data());
    painter.fillMode = FillMode::winnerOpaque;
    EXPECT_EQ(painter.fillColorFor(LayerType::state, *pennsylvania), kNoDataGrey);

    // A double click on Illinois opens IL.db; one on Pennsylvania does nothing.
    MapCanvas *canvas = panel.canvas();
    ASSERT_TRUE(waitFor([&] { return canvas->showing() == MapCanvas::Showing::map; }));
    canvas->rebuildNow();
    QTest::qWait(30);
    // Finds the state's cell and uses its placed centre, or else the projected centre longitude
    // and latitude. It maps that point through the fit-in-view transform and then the canvas view
    // transform to a widget pixel. The cell, and its centre when no placed centre exists, must be
    // present.
    const auto pointOf = [&](qint64 id) {
        const RenderableCell *cell = data().cellsByLayer().peek().value(LayerType::state).find(id);
        const QPointF centre = cell->placedCenter.value_or(data().projection().project(*cell->cell.centerLon, *cell->cell.centerLat));
        return canvas->viewTransform().transform().map(
                   geometry::MapTransform::fitInView(*data().bounds().peek(), QSizeF(canvas->size())).toView(centre))
            .toPoint();
    };
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, pointOf(42));
    QTest::qWait(20);
    // The double click on Pennsylvania must leave the national item selected.
    EXPECT_TRUE(stores_->election().selectedSubItem().peek()->isNational) << "no local Pennsylvania";
    // Checking the hit test first means a failure points at picking, not at opening.
    ASSERT_EQ(canvas->hitTest(pointOf(17)), std::optional<qint64>(17));
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, pointOf(17));
    const std::optional<ElectionSubItem> &opened = stores_->election().selectedSubItem().peek();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->dbName, std::optional<QString>(QStringLiteral("IL.db")));
}

TEST(StateOutlines, MissingStatesAreAddedByIdAndName) {
    const auto cell = [](qint64 id, const char *name) {
        GeoCell c;
        c.id = id;
        c.name = QString::fromLatin1(name);
        return c;
    };
    std::vector<GeoCell> states = {cell(17, "Illinois"), cell(99, "pennsylvania ")};
    const std::vector<GeoCell> outlines = {cell(6, "California"), cell(17, "Illinois"), cell(42, "Pennsylvania")};
    // States are matched by id (Illinois 17) or by name. "pennsylvania " with id 99 matches
    // Pennsylvania despite the case and the trailing space. Only California is missing, so the
    // call returns 1 and appends it at the end.
    EXPECT_EQ(appendMissingStates(states, outlines), 1u);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[2].name, QStringLiteral("California"));
    // Bytes that are not a database, and empty bytes, both give no outlines instead of an error.
    EXPECT_TRUE(readStateOutlines(QByteArray("not a database")).empty());
    EXPECT_TRUE(readStateOutlines(QByteArray()).empty());
}

} // namespace
