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
#include "modules/elections/map/map_canvas.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace ballotra::test {
namespace {

struct StateRect {
    qint64 id;
    const char *name;
    const char *db; // nullptr: none
    double lon0, lat0, lon1, lat1;
};

const StateRect kStates[] = {
    {53, "Washington", nullptr, -124.7, 45.5, -117.0, 49.0}, {2, "Alaska", "AK.db", -168.0, 54.5, -141.0, 71.3},
    {6, "California", "CA.db", -124.4, 32.5, -114.1, 42.0},  {48, "Texas", "TX.db", -106.6, 25.8, -93.5, 36.5},
    {15, "Hawaii", "HI.db", -160.3, 18.9, -154.8, 22.2},
};

const StateRect &stateRect(qint64 id) {
    for (const StateRect &s : kStates) {
        if (s.id == id) {
            return s;
        }
    }
    throw std::invalid_argument("no such state");
}

std::string hexOf(const QByteArray &bytes) { return "x'" + bytes.toHex().toStdString() + "'"; }

std::string nationalSql() {
    QStringList rows;
    for (const StateRect &s : kStates) {
        rows << QStringLiteral("(%1, '%2', %3, %4, %5, %6, "
                               "'[{\"candidate_id\":\"a\",\"votes\":100},{\"candidate_id\":\"b\",\"votes\":150}]')")
                    .arg(s.id)
                    .arg(QString::fromLatin1(s.name), QString::fromStdString(hexOf(wkbRect(s.lon0, s.lat0, s.lon1, s.lat1))))
                    .arg((s.lat0 + s.lat1) / 2, 0, 'f', 6)
                    .arg((s.lon0 + s.lon1) / 2, 0, 'f', 6)
                    .arg(s.db ? QStringLiteral("'%1'").arg(QString::fromLatin1(s.db)) : QStringLiteral("NULL"));
    }
    return "CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
           " center_lon REAL, db_name TEXT, vote_summary TEXT); INSERT INTO states VALUES " +
           rows.join(QStringLiteral(", ")).toStdString() + ";";
}

// A state database of 2 × 2 precincts inside the state's rectangle (a tenth of it left free
// on every side), named "<code>-<n>", in one county.
std::string stateSql(const StateRect &s, const std::string &code) {
    const double w = (s.lon1 - s.lon0) * 0.8 / 2;
    const double h = (s.lat1 - s.lat0) * 0.8 / 2;
    const double x0 = s.lon0 + (s.lon1 - s.lon0) * 0.1;
    const double y0 = s.lat0 + (s.lat1 - s.lat0) * 0.1;
    std::string precincts;
    for (int n = 1; n <= 4; ++n) {
        const double lon = x0 + w * ((n - 1) % 2);
        const double lat = y0 + h * ((n - 1) / 2);
        precincts += (n == 1 ? "" : ", ") + std::string("(") + std::to_string(n) + ", '" + code + "-" +
                     std::to_string(n) + "', " + hexOf(wkbRect(lon, lat, lon + w, lat + h)) + ", " +
                     std::to_string(lat + h / 2) + ", " + std::to_string(lon + w / 2) + ")";
    }
    return std::string(kStateSchema) + kElectionsTable + "INSERT INTO precincts VALUES " + precincts +
           ";\nINSERT INTO counties VALUES (1, '" + code + " County', " +
           hexOf(wkbRect(x0, y0, x0 + 2 * w, y0 + 2 * h)) + ", NULL, NULL);" + R"(
INSERT INTO state_regions (region_id, region_type) VALUES (1, 'county');
INSERT INTO county_precincts VALUES (1, 1), (1, 2), (1, 3), (1, 4);
INSERT INTO elections VALUES (1, 'President', 0, 'Pres', 0);
INSERT INTO candidates VALUES ('a', 'Ann', 'DEM', NULL, 1, 0), ('b', 'Ben', 'REP', NULL, 1, 0);
INSERT INTO parties VALUES ('DEM', 'D', 'Democratic', 4278190335, 1), ('REP', 'R', 'Republican', 4294901760, 1);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES
    (1, 'a', 60, 1), (1, 'b', 40, 1), (2, 'a', 10, 1), (2, 'b', 90, 1), (3, 'a', 30, 1), (3, 'b', 20, 1);
)";
}

void writeNation(const QString &dbDir) {
    const QDir folder(QDir(dbDir).filePath(QStringLiteral("Nation")));
    writeDb(folder.filePath(QStringLiteral("National.db")), nationalSql());
    writeDb(folder.filePath(QStringLiteral("AK.db")), stateSql(stateRect(2), "AK"));
    writeDb(folder.filePath(QStringLiteral("CA.db")), stateSql(stateRect(6), "CA"));
    QFile garbage(folder.filePath(QStringLiteral("HI.db")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    QFile meta(folder.filePath(QStringLiteral("meta.json")));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write(R"({"name": "Nation", "dbs": [],
        "candidates": [{"id": "a", "name": "Ann", "party_id": "DEM", "office": "President"},
                       {"id": "b", "name": "Ben", "party_id": "REP", "office": "President"}],
        "parties": [{"id": "DEM", "name": "D", "color": 4278190335}, {"id": "REP", "name": "R", "color": 4294901760}]})");
}

class NationalPrecinctsFixture : public MapStoresFixture {
protected:
    void SetUp() override {
        writeNation(helper.dbDir());
        MapStoresFixture::SetUp();
    }

    ElectionSubItem nationItem(const QString &fileOrNational) const {
        for (const ElectionSubItem &candidate : elections->subItemsByElection().peek().value(QStringLiteral("Nation"))) {
            if (fileOrNational == QLatin1String("National") ? candidate.isNational : candidate.dbName == fileOrNational) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no item " << fileOrNational.toStdString();
        return {};
    }
    void selectNation(const QString &fileOrNational) {
        elections->selectSubItem(QStringLiteral("Nation"), nationItem(fileOrNational));
        ASSERT_TRUE(waitIdle());
    }
    // The national view with the precinct layer shown, its load finished.
    void showNationalPrecincts() {
        selectNation(QStringLiteral("National"));
        mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
        ASSERT_TRUE(data->isBusy()) << "showing the layer starts the load";
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(data->hasNationalDetail());
    }
    const RenderableCell *precinctNamed(const QString &name) const {
        for (const RenderableCell &c : data->precinctCells().peek()) {
            if (c.cell.name == name) {
                return &c;
            }
        }
        ADD_FAILURE() << "no precinct " << name.toStdString();
        return nullptr;
    }
    QRgb colourOf(FillMode mode, const RenderableCell &precinct) const {
        BaseMapPainter painter(*data);
        painter.fillMode = mode;
        return painter.fillColorFor(LayerType::precinct, precinct);
    }
};

TEST_F(NationalPrecinctsFixture, APrecinctHasTheSameColourInTheNationalAndTheStateView) {
    const FillMode modes[] = {FillMode::winnerOpaque, FillMode::winnerOpacity};
    std::map<std::pair<int, QString>, QRgb> stateColours;
    for (const QString &file : {QStringLiteral("CA.db"), QStringLiteral("AK.db")}) {
        selectNation(file);
        ASSERT_EQ(data->precinctCells().peek().size(), 4u);
        for (const RenderableCell &precinct : data->precinctCells().peek()) {
            for (const FillMode mode : modes) {
                stateColours[{static_cast<int>(mode), precinct.cell.name}] = colourOf(mode, precinct);
            }
        }
    }
    showNationalPrecincts();

    ASSERT_EQ(data->precinctCells().peek().size(), 8u);
    QSet<qint64> ids;
    for (const RenderableCell &precinct : data->precinctCells().peek()) {
        ids.insert(precinct.cell.id);
        for (const FillMode mode : modes) {
            SCOPED_TRACE(precinct.cell.name.toStdString() + " in mode " + std::to_string(static_cast<int>(mode)));
            const QRgb national = colourOf(mode, precinct);
            EXPECT_EQ(QString::number(national, 16), QString::number(stateColours.at({static_cast<int>(mode), precinct.cell.name}), 16));
        }
    }
    EXPECT_EQ(ids.size(), 8) << "clashing ids are told apart";
    for (const qint64 state : {2, 6, 15, 48, 53}) {
        EXPECT_FALSE(ids.contains(state)) << "a precinct id equal to a state's would take its results";
    }
    // The colours are not all alike: the test would not notice swapped results otherwise.
    EXPECT_NE(colourOf(FillMode::winnerOpaque, *precinctNamed(u"CA-1"_s)), colourOf(FillMode::winnerOpaque, *precinctNamed(u"CA-2"_s)));
    EXPECT_EQ(colourOf(FillMode::winnerOpaque, *precinctNamed(u"CA-4"_s)), kNoDataGrey);
    // The statewide summaries keep their meaning beside the precincts'.
    const std::optional<PrecinctVoteSummary> california = data->aggregateVotesForRegion(LayerType::state, 6);
    ASSERT_TRUE(california);
    EXPECT_EQ(california->total, 250);
    EXPECT_EQ(data->stateVoteSummary()->total, 250 * 5) << "the country sums the states, not their precincts again";
    // The county lists follow the ids: a county sums its own state's precincts.
    qint64 countyTotal = 0;
    for (const RenderableCell &county : data->countyCells().peek()) {
        countyTotal += data->aggregateVotesForRegion(LayerType::county, county.cell.id).value_or(PrecinctVoteSummary{}).total;
    }
    EXPECT_EQ(data->countyCells().peek().size(), 2u);
    EXPECT_EQ(countyTotal, 2 * 250);
}

TEST_F(NationalPrecinctsFixture, EveryPrecinctLiesInsideItsStateAsPlacedOnTheNationalMap) {
    showNationalPrecincts();
    for (const QString &code : {u"AK"_s, u"CA"_s}) {
        const RenderableCell &state = cell(LayerType::state, code == u"AK"_s ? 2 : 6);
        for (int n = 1; n <= 4; ++n) {
            const RenderableCell *precinct = precinctNamed(code + u"-"_s + QString::number(n));
            ASSERT_NE(precinct, nullptr);
            SCOPED_TRACE(precinct->cell.name.toStdString());
            // The fixture's outlines are four corners joined by straight lines in the plane, so
            // only the precincts' bounds and middles are held against them.
            EXPECT_TRUE(state.bounds.contains(precinct->bounds)) << "outside its state's bounds";
            EXPECT_TRUE(state.fillPath.contains(precinct->bounds.center())) << "outside its state's outline";
            const QPointF centre = precinct->placedCenter.value_or(
                data->projection().project(*precinct->cell.centerLon, *precinct->cell.centerLat));
            EXPECT_TRUE(precinct->fillPath.contains(centre)) << "its centre is drawn elsewhere";
        }
    }
    EXPECT_EQ(data->nationalStatesRead(), (QSet<qint64>{2, 6}));
}

TEST_F(NationalPrecinctsFixture, ASelectionDuringTheNationalLoadWins) {
    selectNation(QStringLiteral("National"));
    mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
    ASSERT_TRUE(data->isBusy());
    elections->selectSubItem(QStringLiteral("Nation"), nationItem(QStringLiteral("CA.db")));
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(data->loadedSubItem(), nationItem(QStringLiteral("CA.db")));
    EXPECT_TRUE(data->stateCells().peek().empty());
    EXPECT_FALSE(data->hasNationalDetail());
    QStringList names;
    for (const RenderableCell &precinct : data->precinctCells().peek()) {
        names << precinct.cell.name;
    }
    EXPECT_EQ(names, (QStringList{u"CA-1"_s, u"CA-2"_s, u"CA-3"_s, u"CA-4"_s})) << "the state's own precincts only";
    EXPECT_EQ(data->voteSummaries().peek().size(), 3u);

    // Back to the national view: the layers start from the states again and load anew.
    selectNation(QStringLiteral("National"));
    EXPECT_TRUE(data->precinctCells().peek().empty());
    EXPECT_EQ(mapState->visibleLayers().peek(), QList<LayerType>{LayerType::state});
    mapState->setVisibleLayers({LayerType::state, LayerType::precinct});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(data->precinctCells().peek().size(), 8u);
}

TEST_F(NationalPrecinctsFixture, AStateWithoutAReadableDatabaseDrawsAsNoData) {
    LogCapture log;
    showNationalPrecincts();
    EXPECT_TRUE(log.has(QStringLiteral("Error loading the precincts of Hawaii: "))) << log.dump();
    EXPECT_EQ(data->lastError(), std::nullopt) << "one bad database does not fail the map";

    const QSize size(900, 600);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        BaseMapPainter base(*data);
        base.layers = {LayerType::precinct};
        base.fillMode = FillMode::winnerOpaque;
        base.drawBorders = false;
        base.paint(painter, QSizeF(size));
    }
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
        EXPECT_EQ(pixelAt(state.placedCenter.value_or(state.bounds.center())), QString::number(kNoDataGrey, 16));
    }
    // California's precinct 1 is drawn in Ann's colour (DEM blue) over the grey.
    const RenderableCell *won = precinctNamed(u"CA-1"_s);
    ASSERT_NE(won, nullptr);
    EXPECT_EQ(pixelAt(won->bounds.center()), QString::number(0xFF0000FFu, 16));
}

class NationalPrecinctsCanvasFixture : public NationalPrecinctsFixture {
protected:
    void SetUp() override {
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
        canvas.reset();
        NationalPrecinctsFixture::TearDown();
    }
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
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &move);
        EXPECT_TRUE(QTest::qWaitFor([&] { return mapState->hoveredRegionId().peek() == precinct->cell.id; }, 5000));
        const std::optional<RenderableCell> found = data->cellAt(LayerType::precinct, precinct->cell.id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->cell.name, name);
    }
    // Alaska's inset is far from where Alaska lies on the globe: the hover found the placed
    // precinct, inside the inset's slot.
    const RenderableCell &alaska = cell(LayerType::state, geometry::NationalInsets::kAlaskaId);
    EXPECT_TRUE(alaska.bounds.contains(precinctNamed(u"AK-1"_s)->bounds));
    EXPECT_TRUE(alaska.placedCenter.has_value());
}

} // namespace
} // namespace ballotra::test
