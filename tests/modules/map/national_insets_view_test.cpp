// The national map with Alaska and Hawaii as insets below the mainland: the cells the store
// publishes, and hover and click on the insets in the map canvas.
//
// Election "Nation", National.db only: five mainland states as rough rectangles of their real
// extent, with Alaska and Hawaii between them in row order.

#include "map_fixture.h"

#include "core/geometry/map_transform.h"
#include "core/geometry/national_insets.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>

namespace ballotra::test {
namespace {

struct StateRect {
    qint64 id;
    const char *name;
    double lon0, lat0, lon1, lat1;
};

// Row order of the fixture's states table.
const StateRect kStates[] = {
    {53, "Washington", -124.7, 45.5, -117.0, 49.0}, {2, "Alaska", -168.0, 54.5, -141.0, 71.3},
    {6, "California", -124.4, 32.5, -114.1, 42.0},  {48, "Texas", -106.6, 25.8, -93.5, 36.5},
    {15, "Hawaii", -160.3, 18.9, -154.8, 22.2},     {12, "Florida", -87.6, 24.5, -80.0, 31.0},
    {23, "Maine", -71.1, 43.0, -66.9, 47.5},
};

// Texas as its rough outline: its rectangle would fill the empty corner west of the Rio Grande.
QByteArray outlineOf(const StateRect &s) {
    if (s.id == 48) {
        return wkbPolygon({{-106.6, 32.0}, {-103.0, 32.0}, {-103.0, 36.5}, {-100.0, 36.5}, {-94.0, 33.6}, {-93.5, 29.7},
                           {-97.4, 25.8}, {-99.5, 27.5}, {-101.4, 29.8}, {-104.5, 29.6}, {-106.6, 32.0}});
    }
    return wkbRect(s.lon0, s.lat0, s.lon1, s.lat1);
}

std::string stateValues(bool withMainland) {
    std::string sql;
    for (const StateRect &s : kStates) {
        if (!withMainland && !geometry::NationalInsets::isInsetState(s.id)) {
            continue;
        }
        sql += sql.empty() ? "" : ", ";
        sql += "(" + std::to_string(s.id) + ", '" + s.name + "', x'" + outlineOf(s).toHex().toStdString() + "', " +
               std::to_string((s.lat0 + s.lat1) / 2) + ", " + std::to_string((s.lon0 + s.lon1) / 2) + ", NULL, NULL)";
    }
    return sql;
}

void writeNation(const QString &dbDir, const QString &election, bool withMainland) {
    writeDb(QDir(dbDir).filePath(election + QStringLiteral("/National.db")),
            "CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
            " center_lon REAL, db_name TEXT, vote_summary TEXT); INSERT INTO states VALUES " +
                stateValues(withMainland) + ";");
}

class NationalInsetsFixture : public MapStoresFixture {
protected:
    void SetUp() override {
        writeNation(helper.dbDir(), QStringLiteral("Nation"), true);
        writeNation(helper.dbDir(), QStringLiteral("Islands"), false);
        MapStoresFixture::SetUp();
    }

    void selectNational(const QString &election = QStringLiteral("Nation")) {
        const QList<ElectionSubItem> items = elections->subItemsByElection().peek().value(election);
        const auto national = std::find_if(items.cbegin(), items.cend(), [](const auto &i) { return i.isNational; });
        ASSERT_NE(national, items.cend()) << "no national item in " << election.toStdString();
        elections->selectSubItem(election, *national);
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(data->bounds().peek().has_value());
    }
    // The union of the mainland cells' bounds.
    QRectF mainland() const {
        QRectF united;
        for (const RenderableCell &c : data->stateCells().peek()) {
            if (!geometry::NationalInsets::isInsetState(c.cell.id)) {
                united = united.isNull() ? c.bounds : united.united(c.bounds);
            }
        }
        return united;
    }
};

TEST_F(NationalInsetsFixture, AlaskaAndHawaiiAreMovedIntoTheirSlotsBelowTheMainland) {
    selectNational();
    const QRectF main = mainland();
    ASSERT_FALSE(main.isEmpty());

    std::vector<qint64> order;
    for (const RenderableCell &c : data->stateCells().peek()) {
        order.push_back(c.cell.id);
    }
    EXPECT_EQ(order, (std::vector<qint64>{53, 2, 6, 48, 15, 12, 23})) << "cells keep the row order";

    for (const qint64 id : {geometry::NationalInsets::kAlaskaId, geometry::NationalInsets::kHawaiiId}) {
        SCOPED_TRACE(id);
        const RenderableCell &inset = cell(LayerType::state, id);
        const QRectF slot = *geometry::NationalInsets::slotFor(id, main);
        EXPECT_TRUE(slot.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(inset.bounds))
            << ::testing::PrintToString(inset.bounds) << " not in " << ::testing::PrintToString(slot);
        // The paths moved with the bounds.
        const QRectF drawn = inset.fillPath.boundingRect();
        EXPECT_NEAR(drawn.left(), inset.bounds.left(), 1e-6);
        EXPECT_NEAR(drawn.bottom(), inset.bounds.bottom(), 1e-6);
        EXPECT_TRUE(inset.bounds.contains(inset.outlinePath.boundingRect().center()));
        // The dot of the state is drawn inside its moved outline.
        ASSERT_TRUE(inset.placedCenter.has_value());
        EXPECT_TRUE(inset.fillPath.contains(*inset.placedCenter));
        for (const RenderableCell &other : data->stateCells().peek()) {
            if (other.cell.id != id) {
                EXPECT_FALSE(inset.fillPath.intersects(other.fillPath)) << "overlaps " << other.cell.name.toStdString();
            }
        }
    }
    // The map bounds take in the insets below the mainland.
    EXPECT_GT(data->bounds().peek()->bottom(), main.bottom());
    EXPECT_EQ(data->bounds().peek()->top(), main.top());
    // Mainland states are not moved: Maine stays at the mainland's east edge.
    EXPECT_EQ(cell(LayerType::state, 23).bounds.right(), main.right());
    EXPECT_FALSE(cell(LayerType::state, 23).placedCenter.has_value());
}

TEST_F(NationalInsetsFixture, WithoutAMainlandAlaskaAndHawaiiAreDrawnWhereTheyAre) {
    selectNational(QStringLiteral("Islands"));
    const RenderableCell &alaska = cell(LayerType::state, geometry::NationalInsets::kAlaskaId);
    const RenderableCell &hawaii = cell(LayerType::state, geometry::NationalInsets::kHawaiiId);
    // One projection for both, nothing moved: each centre projects into its own outline, and
    // Hawaii lies far south of Alaska, as on the globe.
    for (const RenderableCell *state : {&alaska, &hawaii}) {
        SCOPED_TRACE(state->cell.name.toStdString());
        EXPECT_FALSE(state->placedCenter.has_value());
        EXPECT_TRUE(state->fillPath.contains(data->projection().project(*state->cell.centerLon, *state->cell.centerLat)));
    }
    EXPECT_GT(hawaii.bounds.top(), alaska.bounds.bottom() + alaska.bounds.height());
}

#ifdef BALLOTRA_SAMPLE_NATIONAL_DB
// The real state outlines of the sample election: the insets land in empty sea and land.
TEST_F(NationalInsetsFixture, OnRealOutlinesTheInsetsTouchNoOtherState) {
    const QString target = QDir(helper.dbDir()).filePath(QStringLiteral("Real/National.db"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(BALLOTRA_SAMPLE_NATIONAL_DB), target));
    elections->loadLocalDatabases();
    ASSERT_TRUE(QTest::qWaitFor([&] { return elections->subItemsByElection().peek().contains(QStringLiteral("Real")); },
                                10000));
    selectNational(QStringLiteral("Real"));
    ASSERT_GE(data->stateCells().peek().size(), 50u);
    const QRectF main = mainland();
    for (const qint64 id : {geometry::NationalInsets::kAlaskaId, geometry::NationalInsets::kHawaiiId}) {
        const RenderableCell &inset = cell(LayerType::state, id);
        SCOPED_TRACE(inset.cell.name.toStdString());
        EXPECT_TRUE(geometry::NationalInsets::slotFor(id, main)->adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(inset.bounds));
        for (const RenderableCell &other : data->stateCells().peek()) {
            if (other.cell.id != id) {
                EXPECT_FALSE(inset.fillPath.intersects(other.fillPath)) << "overlaps " << other.cell.name.toStdString();
            }
        }
    }
    // The mainland is wider than high, as on any U.S. map (one projection for all fifty would
    // make it a sliver beside Alaska).
    EXPECT_GT(main.width(), 1.4 * main.height());
}
#endif

class NationalCanvasFixture : public NationalInsetsFixture {
protected:
    void SetUp() override {
        NationalInsetsFixture::SetUp();
        canvas = std::make_unique<MapCanvas>(*data, *mapState, *elections);
        canvas->resize(700, 450);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        selectNational();
        canvas->rebuildNow();
        QTest::qWait(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->isRendering(); }, 5000));
    }
    void TearDown() override {
        canvas.reset();
        NationalInsetsFixture::TearDown();
    }
    QPointF onCanvas(const QPointF &mapPoint) const {
        const QTransform fit = fitTransform(*data->bounds().peek(), QSizeF(canvas->size()));
        return canvas->viewTransform().transform().map(fit.map(mapPoint));
    }
    void send(QEvent::Type type, const QPointF &position, Qt::MouseButton button) {
        QMouseEvent event(type, position, canvas->mapToGlobal(position), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }
    void click(const QPointF &position) {
        send(QEvent::MouseButtonPress, position, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, position, Qt::LeftButton);
    }
    std::unique_ptr<MapCanvas> canvas;
};

TEST_F(NationalCanvasFixture, HoverAndClickOnTheInsetsFindAlaskaAndHawaii) {
    struct Case {
        const char *what;
        qint64 state;
    };
    const Case cases[] = {{"Alaska's inset", 2}, {"Hawaii's inset", 15}, {"Texas", 48}, {"Maine", 23}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RenderableCell &target = cell(LayerType::state, c.state);
        const QPointF at = onCanvas(target.placedCenter.value_or(target.bounds.center()));
        ASSERT_TRUE(QRectF(canvas->rect()).contains(at)) << "outside the canvas";
        EXPECT_EQ(canvas->hitTest(at), c.state);
        send(QEvent::MouseMove, at, Qt::NoButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return mapState->hoveredRegionId().peek() == c.state; }, 5000));
        click(at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return mapState->selectedRegionId().peek() == c.state; }, 5000));
    }
}

TEST_F(NationalCanvasFixture, TheFittedMapKeepsAMarginToTheCanvasEdges) {
    const QRectF shown(onCanvas(data->bounds().peek()->topLeft()), onCanvas(data->bounds().peek()->bottomRight()));
    const double margin = geometry::MapTransform::viewMargin(QSizeF(canvas->size()));
    EXPECT_GT(margin, 5);
    EXPECT_GE(shown.left(), margin - 1e-6);
    EXPECT_GE(shown.top(), margin - 1e-6);
    EXPECT_LE(shown.right(), canvas->width() - margin + 1e-6);
    EXPECT_LE(shown.bottom(), canvas->height() - margin + 1e-6);
    // The map touches the margin on the constraining side (the largest scale that fits).
    EXPECT_TRUE(std::abs(shown.left() - margin) < 1e-6 || std::abs(shown.top() - margin) < 1e-6);
}

} // namespace
} // namespace ballotra::test
