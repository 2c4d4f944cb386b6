// The counties and precincts of every state database in the national view: the same colours
// as the state view, hover inside an inset, a selection made during the load, and states
// without a database drawn as no data.
//
// Election "Nation": National.db with five states as rough rectangles of their real extent.
//   Alaska (2, "AK.db") and California (6, "CA.db") have databases of 2 × 2 precincts inside
//   their rectangle, both with ids 1–4 (so they clash with each other and with Alaska's state
//   id) and one county 1. Texas (48) names "TX.db", which is not there; Hawaii (15) names
//   "HI.db", which is not a database; Washington (53) names none.
//   President: a Ann (DEM), b Ben (REP); precinct 1: a 60, b 40; 2: a 10, b 90; 3: a 30, b 20;
//   4: no results. meta.json lists the same candidates and parties.

#include "map_fixture.h"

#include "core/geometry/national_insets.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/load_progress_bar.h"
#include "modules/elections/map/map_canvas.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace ballotra::test {
namespace {

// Builds a national election folder on disk and checks how its states' precinct databases join the
// national map. Each state's rectangle becomes a WKB blob in National.db, and AK.db and CA.db get
// a 2 × 2 precinct grid inside that rectangle. The fixtures select a sub-item, turn on the
// precinct layer and wait for the stores to go idle before reading cells, colours and vote
// summaries. The tests compare the national view against each state's own view, draw and hover on
// a real canvas, and repeat the comparison against the two earlier elections that
// NationalComparisonFixture writes.
struct StateRect {
    qint64 id;
    const char *name;
    const char *db; // nullptr: none
    double lon0, lat0, lon1, lat1;
};

// Washington comes first and names no database. Alaska's rectangle lies far from the others, and
// the national map places it in an inset, as the last test checks.
const StateRect kStates[] = {
    {53, "Washington", nullptr, -124.7, 45.5, -117.0, 49.0}, {2, "Alaska", "AK.db", -168.0, 54.5, -141.0, 71.3},
    {6, "California", "CA.db", -124.4, 32.5, -114.1, 42.0},  {48, "Texas", "TX.db", -106.6, 25.8, -93.5, 36.5},
    {15, "Hawaii", "HI.db", -160.3, 18.9, -154.8, 22.2},
};

// Linear search over kStates. An id that is not listed throws std::invalid_argument, so a wrong id
// stops the fixture instead of yielding some other state's rectangle.
const StateRect &stateRect(qint64 id) {
    for (const StateRect &s : kStates) {
        if (s.id == id) {
            return s;
        }
    }
    throw std::invalid_argument("no such state");
}

// Formats bytes as an SQLite blob literal, for example bytes 0x01 0xAB become x'01ab'.
std::string hexOf(const QByteArray &bytes) { return "x'" + bytes.toHex().toStdString() + "'"; }

// Every state gets the same vote_summary of a 100 and b 150, a total of 250. That is why the tests
// expect 250 per state and 5 × 250 for the country. The centre is the rectangle's midpoint: for
// California, lat (32.5 + 42.0) / 2 = 37.25 and lon (−124.4 − 114.1) / 2 = −119.25.
std::string nationalSql() {
    QStringList rows;
    for (const StateRect &s : kStates) {
        // The first arg fills %1 with the id. The two-string arg fills %2 and %3 with the name and
        // boundary, then %4 takes the latitude, %5 the longitude and %6 the quoted db_name or
        // NULL.
        rows << QStringLiteral("(%1, '%2', %3, %4, %5, %6, "
                               "'[{\"candidate_id\":\"a\",\"votes\":100},{\"candidate_id\":\"b\",\"votes\":150}]')")
                    .arg(s.id)
                    .arg(QString::fromLatin1(s.name), QString::fromStdString(hexOf(wkbRect(s.lon0, s.lat0, s.lon1, s.lat1))))
                    .arg((s.lat0 + s.lat1) / 2, 0, 'f', 6)
                    .arg((s.lon0 + s.lon1) / 2, 0, 'f', 6)
                    .arg(s.db ? QStringLiteral("'%1'").arg(QString::fromLatin1(s.db)) : QStringLiteral("NULL"));
    }
    // The column order here must match the tuple order built above: id, name, boundary, centre
    // lat, centre lon, db_name, vote_summary.
    return "CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
           " center_lon REAL, db_name TEXT, vote_summary TEXT); INSERT INTO states VALUES " +
           rows.join(QStringLiteral(", ")).toStdString() + ";";
}

// Tuples are (precinct_id, candidate_id, votes, election_id). Ann wins precincts 1 and 3 and Ben
// wins 2. Precinct 4 has no rows, so it draws as no data. The totals are 100, 100 and 50, adding
// to 250, the same as a state's vote_summary.
const char *const kNationResults =
    "(1, 'a', 60, 1), (1, 'b', 40, 1), (2, 'a', 10, 1), (2, 'b', 90, 1), (3, 'a', 30, 1), (3, 'b', 20, 1)";

// A state database of 2 × 2 precincts inside the state's rectangle (a tenth of it left free
// on every side), named "<code>-<n>", in one county, with `results` as its precinct results.
std::string stateSql(const StateRect &s, const std::string &code, const std::string &results = kNationResults) {
    // Each precinct spans 40% of the state's width and height, and the 10% margins from x0 and y0
    // centre the grid. For California, w = 10.3 × 0.4 = 4.12 and x0 = −124.4 + 1.03 = −123.37.
    const double w = (s.lon1 - s.lon0) * 0.8 / 2;
    const double h = (s.lat1 - s.lat0) * 0.8 / 2;
    const double x0 = s.lon0 + (s.lon1 - s.lon0) * 0.1;
    const double y0 = s.lat0 + (s.lat1 - s.lat0) * 0.1;
    std::string precincts;
    for (int n = 1; n <= 4; ++n) {
        // The column is (n−1) % 2 and the row is (n−1) / 2. So 1 is bottom-left, 2 bottom-right, 3
        // top-left and 4 top-right.
        const double lon = x0 + w * ((n - 1) % 2);
        const double lat = y0 + h * ((n - 1) / 2);
        // Each tuple is (id, name, boundary, centre lat, centre lon). std::to_string prints six
        // decimals.
        precincts += (n == 1 ? "" : ", ") + std::string("(") + std::to_string(n) + ", '" + code + "-" +
                     std::to_string(n) + "', " + hexOf(wkbRect(lon, lat, lon + w, lat + h)) + ", " +
                     std::to_string(lat + h / 2) + ", " + std::to_string(lon + w / 2) + ")";
    }
    // County 1's boundary is the rectangle of the whole grid, and all four precincts are listed in
    // it. The `results` string becomes the VALUES list of precinct_results as given.
    return std::string(kStateSchema) + kElectionsTable + "INSERT INTO precincts VALUES " + precincts +
           ";\nINSERT INTO counties VALUES (1, '" + code + " County', " +
           hexOf(wkbRect(x0, y0, x0 + 2 * w, y0 + 2 * h)) + ", NULL, NULL);" + R"(
INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county');
INSERT INTO county_precincts VALUES (1, 1), (1, 2), (1, 3), (1, 4);
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 0);
INSERT INTO candidates VALUES ('a', 'Ann', 'DEM', NULL, 1, 0), ('b', 'Ben', 'REP', NULL, 1, 0);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1), ('REP', 'R', 'Republican', 4294901760, 1);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES )" + results + ";\n";
}

// The ASSERT_TRUE returns only from this void helper, not from the calling test. "dbs" is left
// empty.
void writeMeta(const QDir &folder, const QString &name) {
    QFile meta(folder.filePath(QStringLiteral("meta.json")));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write(R"({"name": ")" + name.toUtf8() + R"(", "dbs": [],
        "candidates": [{"id": "a", "name": "Ann", "party_id": "DEM", "office": "President"},
                       {"id": "b", "name": "Ben", "party_id": "REP", "office": "President"}],
        "parties": [{"id": "DEM", "name": "D", "color": 4278190335}, {"id": "REP", "name": "R", "color": 4294901760}]})");
}

// TX.db is never written, so Texas names a missing file. Washington's db_name is NULL. The folder
// name "Nation" is the election key used by selectSubItem.
void writeNation(const QString &dbDir) {
    const QDir folder(QDir(dbDir).filePath(QStringLiteral("Nation")));
    writeDb(folder.filePath(QStringLiteral("National.db")), nationalSql());
    writeDb(folder.filePath(QStringLiteral("AK.db")), stateSql(stateRect(2), "AK"));
    writeDb(folder.filePath(QStringLiteral("CA.db")), stateSql(stateRect(6), "CA"));
    // 4096 bytes of 'x': the file exists under the name Hawaii gives, but it is not a database.
    QFile garbage(folder.filePath(QStringLiteral("HI.db")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    writeMeta(folder, QStringLiteral("Nation"));
}

class NationalPrecinctsFixture : public MapStoresFixture {
protected:
    // The files are written before MapStoresFixture::SetUp runs, so they exist when the base
    // fixture starts.
    void SetUp() override {
        writeNation(helper.dbDir());
        MapStoresFixture::SetUp();
    }

    // The string "National" matches the item flagged isNational, and any other string is compared
    // with dbName. With no match, a failure is recorded and a default-constructed item is
    // returned.
    ElectionSubItem nationItem(const QString &fileOrNational) const {
        for (const ElectionSubItem &candidate : elections->subItemsByElection().peek().value(QStringLiteral("Nation"))) {
            if (fileOrNational == QLatin1String("National") ? candidate.isNational : candidate.dbName == fileOrNational) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no item " << fileOrNational.toStdString();
        return {};
    }
    // Waits for the stores to go idle, so callers see the loaded sub-item's cells.
    void selectNation(const QString &fileOrNational) {
        elections->selectSubItem(QStringLiteral("Nation"), nationItem(fileOrNational));
        ASSERT_TRUE(waitIdle());
    }
    // The national view with the precinct layer shown, its load finished.
    void showNationalPrecincts() {
        selectNation(QStringLiteral("National"));
        mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
        // The busy check right after setVisibleLayers shows the layer change itself starts the
        // national precinct load.
        ASSERT_TRUE(data->isBusy()) << "showing the layer starts the load";
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(data->hasNationalDetail());
    }
    // Names are unique across both states, unlike ids. On a miss this returns nullptr after
    // recording a failure, so callers check it before use.
    const RenderableCell *precinctNamed(const QString &name) const {
        for (const RenderableCell &c : data->precinctCells().peek()) {
            if (c.cell.name == name) {
                return &c;
            }
        }
        ADD_FAILURE() << "no precinct " << name.toStdString();
        return nullptr;
    }
    // A fresh painter per call, with only the fill mode set, gives the colour for the data as
    // currently loaded.
    QRgb colourOf(FillMode mode, const RenderableCell &precinct) const {
        BaseMapPainter painter(*data);
        painter.fillMode = mode;
        return painter.fillColorFor(LayerType::precinct, precinct);
    }
};

// Colours are first recorded in each state's own view, keyed by mode and precinct name because ids
// clash between the states. The national view must then reproduce every one of them.
TEST_F(NationalPrecinctsFixture, APrecinctHasTheSameColourInTheNationalAndTheStateView) {
    const FillMode modes[] = {FillMode::winnerOpaque, FillMode::winnerOpacity};
    std::map<std::pair<int, QString>, QRgb> stateColours;
    for (const QString &file : {QStringLiteral("CA.db"), QStringLiteral("AK.db")}) {
        selectNation(file);
        // Each state database holds exactly four precincts.
        ASSERT_EQ(data->precinctCells().peek().size(), 4u);
        for (const RenderableCell &precinct : data->precinctCells().peek()) {
            for (const FillMode mode : modes) {
                stateColours[{static_cast<int>(mode), precinct.cell.name}] = colourOf(mode, precinct);
            }
        }
    }
    showNationalPrecincts();

    // 4 from Alaska plus 4 from California. Texas, Hawaii and Washington add none.
    ASSERT_EQ(data->precinctCells().peek().size(), 8u);
    QSet<qint64> ids;
    for (const RenderableCell &precinct : data->precinctCells().peek()) {
        ids.insert(precinct.cell.id);
        for (const FillMode mode : modes) {
            SCOPED_TRACE(precinct.cell.name.toStdString() + " in mode " + std::to_string(static_cast<int>(mode)));
            const QRgb national = colourOf(mode, precinct);
            // Compared as hex strings, so a failure prints readable colours.
            EXPECT_EQ(QString::number(national, 16), QString::number(stateColours.at({static_cast<int>(mode), precinct.cell.name}), 16));
        }
    }
    // Both databases use ids 1–4, so eight distinct ids show the national view gives them new ids.
    EXPECT_EQ(ids.size(), 8) << "clashing ids are told apart";
    for (const qint64 state : {2, 6, 15, 48, 53}) {
        EXPECT_FALSE(ids.contains(state)) << "a precinct id equal to a state's would take its results";
    }
    // The colours are not all alike: the test would not notice swapped results otherwise.
    EXPECT_NE(colourOf(FillMode::winnerOpaque, *precinctNamed(u"CA-1"_s)), colourOf(FillMode::winnerOpaque, *precinctNamed(u"CA-2"_s)));
    // CA-4 has no result rows.
    EXPECT_EQ(colourOf(FillMode::winnerOpaque, *precinctNamed(u"CA-4"_s)), kNoDataGrey);
    // The statewide summaries keep their meaning beside the precincts'.
    const std::optional<PrecinctVoteSummary> california = data->aggregateVotesForRegion(LayerType::state, 6);
    ASSERT_TRUE(california);
    // California's vote_summary is a 100 plus b 150, which is 250.
    EXPECT_EQ(california->total, 250);
    // 5 × 250 = 1250. Adding the two states' precinct totals of 250 each on top would give 1750.
    EXPECT_EQ(data->stateVoteSummary()->total, 250 * 5) << "the country sums the states, not their precincts again";
    // The county lists follow the ids: a county sums its own state's precincts.
    qint64 countyTotal = 0;
    for (const RenderableCell &county : data->countyCells().peek()) {
        // Each county's cell id is looked up for its own summary. A county with no summary adds
        // whatever total the default PrecinctVoteSummary holds.
        countyTotal += data->aggregateVotesForRegion(LayerType::county, county.cell.id).value_or(PrecinctVoteSummary{}).total;
    }
    // One county per state database, although both databases call theirs id 1.
    EXPECT_EQ(data->countyCells().peek().size(), 2u);
    // Each county sums its own four precincts, 100 + 100 + 50 = 250, so two counties give 500.
    EXPECT_EQ(countyTotal, 2 * 250);
}

TEST_F(NationalPrecinctsFixture, EveryPrecinctLiesInsideItsStateAsPlacedOnTheNationalMap) {
    showNationalPrecincts();
    for (const QString &code : {u"AK"_s, u"CA"_s}) {
        // Alaska is state 2 and California state 6. cell() comes from the shared fixture.
        const RenderableCell &state = cell(LayerType::state, code == u"AK"_s ? 2 : 6);
        for (int n = 1; n <= 4; ++n) {
            const RenderableCell *precinct = precinctNamed(code + u"-"_s + QString::number(n));
            ASSERT_NE(precinct, nullptr);
            SCOPED_TRACE(precinct->cell.name.toStdString());
            // The fixture's outlines are four corners joined by straight lines in the plane, so
            // only the precincts' bounds and middles are held against them.
            EXPECT_TRUE(state.bounds.contains(precinct->bounds)) << "outside its state's bounds";
            EXPECT_TRUE(state.fillPath.contains(precinct->bounds.center())) << "outside its state's outline";
            // Uses the placed centre when the cell has one, as for inset cells. Otherwise the
            // stored lon/lat centre is projected.
            const QPointF centre = precinct->placedCenter.value_or(
                data->projection().project(*precinct->cell.centerLon, *precinct->cell.centerLat));
            EXPECT_TRUE(precinct->fillPath.contains(centre)) << "its centre is drawn elsewhere";
        }
    }
    // Only Alaska and California were read: Texas's file is missing, Hawaii's is not a database
    // and Washington names none.
    EXPECT_EQ(data->nationalStatesRead(), (QSet<qint64>{2, 6}));
}

TEST_F(NationalPrecinctsFixture, ASelectionDuringTheNationalLoadWins) {
    selectNation(QStringLiteral("National"));
    mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
    ASSERT_TRUE(data->isBusy());
    // This selection is made while the national precinct load triggered above is still busy.
    elections->selectSubItem(QStringLiteral("Nation"), nationItem(QStringLiteral("CA.db")));
    ASSERT_TRUE(waitIdle());

    // The later selection is the one that ends up loaded.
    EXPECT_EQ(data->loadedSubItem(), nationItem(QStringLiteral("CA.db")));
    // A state view has no state cells and no national detail.
    EXPECT_TRUE(data->stateCells().peek().empty());
    EXPECT_FALSE(data->hasNationalDetail());
    QStringList names;
    for (const RenderableCell &precinct : data->precinctCells().peek()) {
        names << precinct.cell.name;
    }
    EXPECT_EQ(names, (QStringList{u"CA-1"_s, u"CA-2"_s, u"CA-3"_s, u"CA-4"_s})) << "the state's own precincts only";
    // Three is the number of California precincts that have result rows.
    EXPECT_EQ(data->voteSummaries().peek().size(), 3u);

    // Back to the national view: the layers start from the states again and load anew.
    selectNation(QStringLiteral("National"));
    EXPECT_TRUE(data->precinctCells().peek().empty());
    // Reselecting the national view drops the precinct layer and keeps only the state layer.
    EXPECT_EQ(mapState->visibleLayers().peek(), QList<LayerType>{LayerType::state});
    mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
    ASSERT_TRUE(waitIdle());
    // Turning the layer on again reloads both states' precincts.
    EXPECT_EQ(data->precinctCells().peek().size(), 8u);
}

TEST_F(NationalPrecinctsFixture, AStateWithoutAReadableDatabaseDrawsAsNoData) {
    // Captures log output during the load so the Hawaii error message can be checked.
    LogCapture log;
    showNationalPrecincts();
    EXPECT_TRUE(log.has(QStringLiteral("Error loading the precincts of Hawaii: "))) << log.dump();
    EXPECT_EQ(data->lastError(), std::nullopt) << "one bad database does not fail the map";

    const QSize size(900, 600);
    QImage image(size, QImage::Format_ARGB32);
    // Painting only the precinct layer, without borders, onto black leaves any pixel the layer
    // does not cover black. A grey pixel therefore shows the painter drew that state as no data.
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        BaseMapPainter base(*data);
        base.layers = {LayerType::precinct};
        base.fillMode = FillMode::winnerOpaque;
        base.drawBorders = false;
        base.paint(painter, QSizeF(size));
    }
    // Maps map coordinates to image pixels for the same bounds and size the painter was given.
    const QTransform fit = fitTransform(*data->bounds().peek(), QSizeF(size));
    const auto pixelAt = [&](const QPointF &mapPoint) {
        return QString::number(image.pixel(fit.map(mapPoint).toPoint()), 16);
    };
    struct Case {
        const char *what;
        qint64 state;
    };
    // Texas's file is missing, Hawaii's is no database, Washington names none.
    for (const Case &c : {Case{"Texas", 48}, Case{"Hawaii", 15}, Case{"Washington", 53}}) {
        SCOPED_TRACE(c.what);
        const RenderableCell &state = cell(LayerType::state, c.state);
        // Non-inset states have no placed centre, so the centre of their bounds is used.
        EXPECT_EQ(pixelAt(state.placedCenter.value_or(state.bounds.center())), QString::number(kNoDataGrey, 16));
    }
    // California's precinct 1 is drawn in Ann's colour (DEM blue) over the grey.
    const RenderableCell *won = precinctNamed(u"CA-1"_s);
    ASSERT_NE(won, nullptr);
    // Ann wins CA-1 60 to 40, so its middle takes her party's colour.
    EXPECT_EQ(pixelAt(won->bounds.center()), QString::number(0xFF0000FFu, 16));
}

TEST_F(NationalPrecinctsFixture, TheNationalMapStaysShownAndKeepsItsViewWhileItsPrecinctsLoad) {
    MapCanvas canvas(*data, *mapState, *elections);
    canvas.resize(700, 450);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    selectNation(u"National"_s);
    // Forces a rebuild and waits until the first view image exists, so the zoom below has a map to
    // act on.
    canvas.rebuildNow();
    QTest::qWait(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas.isRendering() && !canvas.viewImage().isNull(); }, 5000));
    mapState->setFillMode(FillMode::winnerOpaque);
    // Region 6 is California. A non-identity view transform afterwards shows the zoom took effect.
    ASSERT_TRUE(canvas.zoomToRegion(6)) << "zoomed in to California";
    const QTransform zoomed = canvas.viewTransform().transform();
    ASSERT_FALSE(zoomed.isIdentity());

    mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
    // Turning on the precinct layer starts the national load. The checks below run while it is
    // still busy.
    ASSERT_TRUE(data->isBusy());
    canvas.rebuildNow();
    EXPECT_EQ(canvas.showing(), MapCanvas::Showing::map) << "no spinner over a blank map";
    EXPECT_FALSE(canvas.viewImage().isNull());
    const auto *bar = canvas.findChild<LoadProgressBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // Alaska, California, Hawaii and Texas name a database; Washington names none.
    EXPECT_EQ(bar->text(), u"States read: 0 / 4"_s);
    // The bar's bottom must lie within the top quarter of the canvas.
    EXPECT_LT(bar->geometry().bottom(), canvas.height() / 4) << "above the map, not over its middle";

    ASSERT_TRUE(waitIdle());
    canvas.rebuildNow();
    QTest::qWait(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas.isRendering(); }, 5000));
    // The view transform after the load equals the one recorded after the zoom.
    EXPECT_EQ(canvas.viewTransform().transform(), zoomed) << "the precinct chip kept the user's zoom";
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(data->precinctCells().peek().size(), 8u);
    // The new layer is on screen: California's precinct 1 in Ann's colour where it lies.
    const RenderableCell *won = precinctNamed(u"CA-1"_s);
    ASSERT_NE(won, nullptr);
    // Maps map coordinates to canvas pixels, and the point is checked to be on screen before the
    // grabbed pixel is read.
    const std::optional<QTransform> toCanvas = canvas.mapToCanvas();
    ASSERT_TRUE(toCanvas);
    const QPointF at = toCanvas->map(won->bounds.center());
    ASSERT_TRUE(QRectF(canvas.rect()).contains(at));
    const QImage shown = canvas.grab().toImage();
    EXPECT_EQ(QString::number(shown.pixel(at.toPoint()), 16), QString::number(0xFF0000FFu, 16));
}

// Two earlier elections to compare with: "Then" holds Alaska (an inset) and California, each
// state with results of its own; "Part" holds California only.
class NationalComparisonFixture : public NationalPrecinctsFixture {
protected:
    // Both earlier elections reuse the national database and its identical statewide summaries.
    // California's results add up to 20+80+50+50+10+40+7+3 = 260. In "Then", Alaska's precinct 3
    // has no rows.
    void SetUp() override {
        const QDir dbDir(helper.dbDir());
        for (const QString &name : {u"Then"_s, u"Part"_s}) {
            const QDir folder(dbDir.filePath(name));
            writeDb(folder.filePath(u"National.db"_s), nationalSql());
            writeDb(folder.filePath(u"CA.db"_s),
                    stateSql(stateRect(6), "CA", "(1, 'a', 20, 1), (1, 'b', 80, 1), (2, 'a', 50, 1), (2, 'b', 50, 1),"
                                                 " (3, 'a', 10, 1), (3, 'b', 40, 1), (4, 'a', 7, 1), (4, 'b', 3, 1)"));
            if (name == u"Then"_s) {
                writeDb(folder.filePath(u"AK.db"_s),
                        stateSql(stateRect(2), "AK", "(1, 'a', 90, 1), (1, 'b', 10, 1), (2, 'a', 33, 1), (2, 'b', 66, 1),"
                                                     " (4, 'a', 1, 1), (4, 'b', 4, 1)"));
            }
            writeMeta(folder, name);
        }
        // The base SetUp then writes "Nation" and starts the stores after both comparison folders
        // exist.
        NationalPrecinctsFixture::SetUp();
    }
    // Compares the Democratic party against `election`, waiting up to ten seconds for both the
    // comparison load and the main load to finish.
    void compareWith(const QString &election) {
        mapState->setFillMode(FillMode::singlePartyComparison);
        mapState->setComparisonPartyA(u"DEM"_s);
        mapState->setComparisonElection(election);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !data->comparisonLoading().peek() && !data->isBusy(); }, 10000));
    }
    // What a precinct or county compares with: the compared total and the Democratic share, and
    // the precinct's colour; "none" without compared votes.
    std::string comparedOf(LayerType layer, const RenderableCell &region) const {
        BaseMapPainter painter(*data);
        painter.fillMode = FillMode::singlePartyComparison;
        painter.comparison = data->resolveComparison().spec;
        const QString colour = QString::number(painter.fillColorFor(layer, region), 16);
        const std::optional<RegionPartyVotes> votes = data->comparisonVotesFor(layer, region.cell.id);
        if (!votes) {
            return "none " + colour.toStdString();
        }
        return QStringLiteral("%1 %2 %3").arg(votes->total).arg(votes->shareOf(u"D"_s)).arg(colour).toStdString();
    }
};

TEST_F(NationalComparisonFixture, APrecinctComparesAsInItsStateViewAndAStateWithoutCounterpartHasNoData) {
    // What each precinct and county compares with in its own state's view.
    std::map<QString, std::string> inStateView;
    for (const QString &file : {u"CA.db"_s, u"AK.db"_s}) {
        selectNation(file);
        compareWith(u"Then"_s);
        ASSERT_TRUE(data->resolveComparison().spec) << "the state view compares";
        for (const RenderableCell &precinct : data->precinctCells().peek()) {
            inStateView[precinct.cell.name] = comparedOf(LayerType::precinct, precinct);
        }
        for (const RenderableCell &county : data->countyCells().peek()) {
            inStateView[county.cell.name] = comparedOf(LayerType::county, county);
        }
    }
    // Ten entries: four precincts and one county per state, all named uniquely.
    ASSERT_EQ(inStateView.size(), 10u);
    // In "Then", AK-1 is 90–10 and CA-1 is 20–80, so their shares differ.
    ASSERT_NE(inStateView[u"AK-1"_s], inStateView[u"CA-1"_s]) << "the two states must differ for the test to tell them apart";

    // The national view compares once its states' precincts are there.
    selectNation(u"National"_s);
    compareWith(u"Then"_s);
    // With only the state layer visible, the national view gives a message and has no compared
    // precinct votes yet.
    EXPECT_EQ(data->resolveComparison().message, u"Show counties or precincts to compare the whole country."_s);
    EXPECT_TRUE(data->comparisonPrecinctVotes().peek().empty());
    mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(data->hasNationalDetail());
    struct Case {
        const char *election;
        QStringList noCounterpart; // states of the national map that election lacks
    };
    for (const Case &c : {Case{"Then", {}}, Case{"Part", {u"AK"_s}}}) {
        SCOPED_TRACE(c.election);
        compareWith(QString::fromLatin1(c.election));
        EXPECT_EQ(data->resolveComparison().message, std::nullopt);
        ASSERT_TRUE(data->resolveComparison().spec) << "the national view compares";
        int compared = 0;
        for (const RenderableCell &precinct : data->precinctCells().peek()) {
            SCOPED_TRACE(precinct.cell.name.toStdString());
            // The first two letters of a precinct name ("AK-1") or county name ("AK County") give
            // its state code.
            const bool missing = c.noCounterpart.contains(precinct.cell.name.left(2));
            const std::string national = comparedOf(LayerType::precinct, precinct);
            if (missing) {
                EXPECT_EQ(national, "none " + QString::number(kNoDataGrey, 16).toStdString());
            } else {
                EXPECT_EQ(national, inStateView.at(precinct.cell.name));
                ++compared;
            }
        }
        // 8 for "Then". For "Part", 4 precincts are compared because Alaska has no counterpart.
        EXPECT_EQ(compared, 8 - 4 * c.noCounterpart.size());
        for (const RenderableCell &county : data->countyCells().peek()) {
            SCOPED_TRACE(county.cell.name.toStdString());
            if (c.noCounterpart.contains(county.cell.name.left(2))) {
                EXPECT_EQ(data->comparisonVotesFor(LayerType::county, county.cell.id), std::nullopt);
            } else {
                EXPECT_EQ(comparedOf(LayerType::county, county), inStateView.at(county.cell.name));
            }
        }
        // A state compares with its counterpart's statewide results: California's four
        // precincts add up to 260 votes in both elections.
        const std::optional<RegionPartyVotes> california = data->comparisonVotesFor(LayerType::state, 6);
        ASSERT_TRUE(california);
        // 260 is the sum of California's compared precinct results, not its statewide summary of
        // 250.
        EXPECT_EQ(california->total, 260);
        // Alaska has compared votes only in "Then", which holds AK.db.
        EXPECT_EQ(data->comparisonVotesFor(LayerType::state, 2).has_value(), c.noCounterpart.isEmpty());
    }
}

class NationalPrecinctsCanvasFixture : public NationalPrecinctsFixture {
protected:
    void SetUp() override {
        // The base SetUp runs first so the stores exist when the canvas is built from them. The
        // canvas is shown before the precinct layer loads.
        NationalPrecinctsFixture::SetUp();
        canvas = std::make_unique<MapCanvas>(*data, *mapState, *elections);
        canvas->resize(700, 450);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        showNationalPrecincts();
        canvas->rebuildNow();
        QTest::qWait(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->isRendering(); }, 5000));
    }
    void TearDown() override {
        // The canvas was built from the fixture's stores, so it is destroyed before the base
        // TearDown runs.
        canvas.reset();
        NationalPrecinctsFixture::TearDown();
    }
    // Applies the fit to the canvas size first, then the canvas's current view transform, to reach
    // widget coordinates.
    QPointF onCanvas(const QPointF &mapPoint) const {
        const QTransform fit = fitTransform(*data->bounds().peek(), QSizeF(canvas->size()));
        return canvas->viewTransform().transform().map(fit.map(mapPoint));
    }
    std::unique_ptr<MapCanvas> canvas;
};

TEST_F(NationalPrecinctsCanvasFixture, AHoverInsideAnInsetFindsTheInsetsPrecinct) {
    ASSERT_EQ(mapState->interactiveLayer().peek(), LayerType::precinct);
    for (const QString &name : {u"AK-1"_s, u"AK-4"_s, u"CA-2"_s}) {
        SCOPED_TRACE(name.toStdString());
        const RenderableCell *precinct = precinctNamed(name);
        ASSERT_NE(precinct, nullptr);
        const QPointF at = onCanvas(precinct->bounds.center());
        ASSERT_TRUE(QRectF(canvas->rect()).contains(at));
        // A synthetic move with no buttons, sent straight to the canvas.
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &move);
        // The hovered id must be the precinct's national id, which differs between AK-1 and CA-1
        // although both databases call them 1.
        EXPECT_TRUE(QTest::qWaitFor([&] { return mapState->hoveredRegionId().peek() == precinct->cell.id; }, 5000));
        // Looking the id back up must return the same precinct, not one from the other state.
        const std::optional<RenderableCell> found = data->cellAt(LayerType::precinct, precinct->cell.id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->cell.name, name);
    }
    // Alaska's inset is far from where Alaska lies on the globe: the hover found the placed
    // precinct, inside the inset's slot.
    const RenderableCell &alaska = cell(LayerType::state, geometry::NationalInsets::kAlaskaId);
    // AK-1's bounds lie inside Alaska's state cell as placed, and the inset gives Alaska a placed
    // centre.
    EXPECT_TRUE(alaska.bounds.contains(precinctNamed(u"AK-1"_s)->bounds));
    EXPECT_TRUE(alaska.placedCenter.has_value());
}

} // namespace
} // namespace ballotra::test
