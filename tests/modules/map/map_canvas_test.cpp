// The map canvas on the offscreen platform: what it shows, hover, click and exit, panning and
// zooming, view resets and when it records its layer pictures again.

#include "map_fixture.h"

#include "core/platform/app_paths.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_view_panel.h"
#include "providers/app_settings_store.h"
#include "providers/stores.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>

namespace ballotra::test {
namespace {

// The canvas size that the image sizes, the drag limits and the guidance band are worked out from.
const QSize kCanvasSize(500, 300);

// Builds a canvas over the base fixture's data, map-state and election stores, then shows it and
// waits until it is exposed, so painting and grabbing work.
class CanvasFixture : public MapStoresFixture {
protected:
    void SetUp() override {
        MapStoresFixture::SetUp();
        canvas = std::make_unique<MapCanvas>(*data, *mapState, *elections);
        canvas->resize(kCanvasSize);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    }
    void TearDown() override {
        // The canvas is destroyed before the stores it was built on.
        canvas.reset();
        MapStoresFixture::TearDown();
    }

    void loadState(const QString &file = QStringLiteral("DE.db")) {
        selectState(file);
        settle();
    }
    // Lets queued rebuilds, post-frame resets and render jobs finish.
    void settle() {
        canvas->rebuildNow();
        QTest::qWait(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->isRendering(); }, 5000));
    }

    // The canvas position of a region's centre in the unzoomed view.
    QPointF centreOf(LayerType layer, qint64 id) const {
        const QTransform fit = fitTransform(*data->bounds().peek(), QSizeF(canvas->size()));
        return canvas->viewTransform().transform().map(fit.map(cell(layer, id).bounds.center()));
    }
    void moveTo(const QPointF &position) {
        // Sends a bare move with no buttons held straight to the canvas, skipping the extra events
        // QTest adds.
        QMouseEvent event(QEvent::MouseMove, position, canvas->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }
    void wheel(const QPointF &position, int delta) {
        // angleDelta (0, delta); 120 is one notch of a standard wheel.
        QWheelEvent event(position, canvas->mapToGlobal(position), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &event);
    }
    // Both the canvas's own state and the shared store must agree.
    bool hoveredIs(std::optional<qint64> id) const {
        return canvas->interaction().hoveredCellId() == id && mapState->hoveredRegionId().peek() == id;
    }
    // Same agreement as hoveredIs(), for the selection.
    bool selectedIs(std::optional<qint64> id) const {
        return canvas->interaction().selectedCellId() == id && mapState->selectedRegionId().peek() == id;
    }
    // Leaves out layers never recorded, so the result can be compared with literal maps that list
    // only recorded layers.
    std::map<LayerType, int> counts() const {
        std::map<LayerType, int> result;
        for (const LayerType layer : kAllLayerTypes) {
            if (canvas->recordCount(layer) > 0) {
                result[layer] = canvas->recordCount(layer);
            }
        }
        return result;
    }

    std::unique_ptr<MapCanvas> canvas;
};

// With no election chosen the canvas shows guidance. It must put more than 50 pixels with grey
// above 120 in the middle 60 rows.
TEST_F(CanvasFixture, ShowsGuidanceThenTheSpinnerWhileLoadingThenTheMap) {
    canvas->rebuildNow();
    EXPECT_EQ(canvas->showing(), MapCanvas::Showing::guidance);
    // The two guidance lines put light pixels in the middle band of the dark canvas.
    const QImage guidance = canvas->grab().toImage();
    int light = 0;
    for (int x = 0; x < guidance.width(); ++x) {
        for (int y = guidance.height() / 2 - 30; y < guidance.height() / 2 + 30; ++y) {
            light += qGray(guidance.pixel(x, y)) > 120 ? 1 : 0;
        }
    }
    EXPECT_GT(light, 50);

    // The rebuild runs right after the selection, while the load is still running, so the spinner
    // shows.
    elections->selectSubItem(QStringLiteral("2020"), item(QStringLiteral("DE.db")));
    canvas->rebuildNow();
    EXPECT_EQ(canvas->showing(), MapCanvas::Showing::spinner);
    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_EQ(canvas->showing(), MapCanvas::Showing::map);
}

// The rendered image reaches past the canvas by a margin on every side. For example, a 40 × 20
// margin at ratio 1 gives (500 + 80) × (300 + 40) = 580 × 340.
TEST_F(CanvasFixture, RendersTheCompositeIntoAnImageOfTheView) {
    QSignalSpy rendered(canvas.get(), &MapCanvas::viewImageChanged);
    loadState();
    ASSERT_GE(rendered.count(), 1);
    const QImage &image = canvas->viewImage();
    ASSERT_FALSE(image.isNull());
    const QSize margin = canvas->viewImageMargin();
    EXPECT_GT(margin.width(), 0);
    EXPECT_GT(margin.height(), 0);
    EXPECT_EQ(image.size(), (kCanvasSize + 2 * margin) * canvas->devicePixelRatioF());
    // Counties are filled by their winner: Kent (precinct 1's spot) blue.
    const QPointF offset(margin.width(), margin.height());
    const QPointF p1 = (centreOf(LayerType::precinct, 1) + offset) * canvas->devicePixelRatioF();
    EXPECT_EQ(image.pixel(p1.toPoint()), 0xFF0000FFu);
    // A point near the corner lies outside the map and stays background.
    EXPECT_EQ(image.pixel(((QPointF(2, 2) + offset) * canvas->devicePixelRatioF()).toPoint()), kMapBackground)
        << "outside the map";

    // What the canvas shows is that image, placed by the view.
    const QImage shown = canvas->grab().toImage();
    // The grab is in device pixels, hence the scaling by its ratio.
    EXPECT_EQ(shown.pixel((centreOf(LayerType::precinct, 1) * shown.devicePixelRatio()).toPoint()), 0xFF0000FFu);
}

// The first image of a new map has no margin and exactly the canvas's size. The later image with a
// margin must contain it pixel for pixel at the margin offset. More than a tenth of the pixels
// must be coloured.
TEST_F(CanvasFixture, TheFirstImageOfAMapCoversTheCanvasAndTheImageWithItsMarginDrawsTheSamePixels) {
    // Each image shown, as the canvas showed it (its own image, and the window's pixels).
    std::vector<QImage> images;
    std::vector<QSize> margins;
    QObject::connect(canvas.get(), &MapCanvas::viewImageChanged, canvas.get(), [&] {
        images.push_back(canvas->viewImage());
        margins.push_back(canvas->viewImageMargin());
    });
    loadState();
    ASSERT_GE(images.size(), 2u);
    const QImage &first = images.front();
    const QImage &last = images.back();
    EXPECT_EQ(margins.front(), QSize(0, 0));
    EXPECT_EQ(first.size(), kCanvasSize * canvas->devicePixelRatioF()) << "the canvas alone";
    const QSize margin = margins.back();
    ASSERT_GT(margin.width(), 0);
    ASSERT_GT(margin.height(), 0);
    EXPECT_EQ(canvas->viewImageTransform(), QTransform()) << "no pan or zoom between the two";
    // The canvas's part of the image with the margin is the first image, pixel for pixel.
    const QPoint offset = (QPointF(margin.width(), margin.height()) * canvas->devicePixelRatioF()).toPoint();
    // The canvas-sized piece of the image with the margin, taken at the margin offset.
    const QImage part = last.copy(QRect(offset, first.size()));
    int differing = 0;
    int coloured = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            differing += first.pixel(x, y) != part.pixel(x, y) ? 1 : 0;
            coloured += first.pixel(x, y) != kMapBackground ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(coloured, first.width() * first.height() / 10) << "the map is drawn";
}

// A pan of (20, 10) stays within the margin: no job starts, nothing renders within a third of the
// settle delay, and one image arrives within 2 s. A pan of 200 uncovers the canvas and starts a
// job at once.
TEST_F(CanvasFixture, APanThatUncoversTheCanvasAsksForANewImageAtOnce) {
    loadState();
    QSignalSpy rendered(canvas.get(), &MapCanvas::viewImageChanged);
    // Within the margin: the image still covers the canvas, nothing until the view settles.
    canvas->viewTransform().setTransform(QTransform::fromTranslate(20, 10));
    EXPECT_FALSE(canvas->isRendering());
    QTest::qWait(MapCanvas::kSettleDelayMs / 3);
    EXPECT_EQ(rendered.count(), 0);
    ASSERT_TRUE(rendered.wait(2000)) << "rendered once settled";
    // Beyond the margin: a job starts with the move.
    canvas->viewTransform().setTransform(QTransform::fromTranslate(200, 10));
    EXPECT_TRUE(canvas->isRendering());
    settle();
    EXPECT_EQ(canvas->viewImageTransform(), QTransform::fromTranslate(200, 10));
}

// With counties interactive, precinct 4's centre lies in Sussex (2) and precinct 6's in Kent (1).
TEST_F(CanvasFixture, HoverHighlightsTheRegionUnderThePointer) {
    loadState();
    ASSERT_EQ(mapState->interactiveLayer().peek(), LayerType::county);
    QTest::mouseMove(canvas.get(), centreOf(LayerType::precinct, 4).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hoveredIs(2); }, 2000)) << "Sussex";
    QTest::mouseMove(canvas.get(), centreOf(LayerType::precinct, 6).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hoveredIs(1); }, 2000)) << "Kent";
}

// Two moves before the hover timer fires give no hover yet. The single hit test that follows uses
// the last position, where precinct 3 lies in Sussex.
TEST_F(CanvasFixture, AHoverWhileTheTimerIsPendingOnlyUpdatesThePosition) {
    loadState();
    moveTo(centreOf(LayerType::precinct, 1));
    moveTo(centreOf(LayerType::precinct, 3));
    EXPECT_TRUE(hoveredIs(std::nullopt)) << "no hit test before the timer fires";
    EXPECT_TRUE(QTest::qWaitFor([&] { return hoveredIs(2); }, 2000)) << "the latest position wins";
}

// A leave clears the hover at once.
TEST_F(CanvasFixture, LeavingTheCanvasClearsTheHover) {
    loadState();
    moveTo(centreOf(LayerType::precinct, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hoveredIs(1); }, 2000));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas.get(), &leave);
    EXPECT_TRUE(hoveredIs(std::nullopt));

    // A hover still waiting for its timer does not bring the highlight back.
    moveTo(centreOf(LayerType::precinct, 3));
    QApplication::sendEvent(canvas.get(), &leave);
    QTest::qWait(3 * MapCanvas::kHoverIntervalMs);
    EXPECT_TRUE(hoveredIs(std::nullopt));
}

// Clicking precinct 3 selects its county, Sussex (2). (3, 3) lies outside the map and clears the
// selection.
TEST_F(CanvasFixture, ClickSelectsAndAClickOnEmptyMapClears) {
    loadState();
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, centreOf(LayerType::precinct, 3).toPoint());
    EXPECT_TRUE(selectedIs(2));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_TRUE(selectedIs(std::nullopt));
}

// One notch in scales by 1.1 and one notch out by 0.9, so 1.1 × 0.9 = 0.99. Two more notches in
// leave the map zoomed, so a drag of (20, 10) can move it by exactly that much without selecting
// anything.
TEST_F(CanvasFixture, WheelZoomsAboutThePointerAndDraggingPansWithoutSelecting) {
    loadState();
    const QPointF pointer = centreOf(LayerType::precinct, 2);
    wheel(pointer, 120);
    const QTransform zoomed = canvas->viewTransform().transform();
    EXPECT_NEAR(zoomed.m11(), 1.1, 1e-9);
    EXPECT_NEAR(zoomed.map(zoomed.inverted().map(pointer)).x(), pointer.x(), 1e-9);
    wheel(pointer, -120);
    EXPECT_NEAR(canvas->viewTransform().transform().m11(), 0.99, 1e-9);
    wheel(pointer, 120);
    wheel(pointer, 120);

    const QTransform before = canvas->viewTransform().transform();
    const QPoint start(250, 150);
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(canvas.get(), start + QPoint(10, 5));
    QTest::mouseMove(canvas.get(), start + QPoint(20, 10));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(20, 10));
    const QTransform after = canvas->viewTransform().transform();
    EXPECT_NEAR(after.dx() - before.dx(), 20, 1e-9);
    EXPECT_NEAR(after.dy() - before.dy(), 10, 1e-9);
    EXPECT_TRUE(selectedIs(std::nullopt)) << "a drag is not a click";
}

// Unzoomed, the map fills the view and every drag is refused.
TEST_F(CanvasFixture, DraggingKeepsTheMapInReach) {
    loadState();
    const auto drag = [&](QPoint from, QPoint by) {
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(canvas.get(), from + by / 2);
        QTest::mouseMove(canvas.get(), from + by);
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, from + by);
    };
    // Unzoomed the map fills the view: nothing to pan.
    drag(QPoint(250, 150), QPoint(60, 40));
    EXPECT_TRUE(canvas->viewTransform().transform().isIdentity());
    // Zoomed in by 2 about the origin, the content spans 0..1000 x 0..600: a drag may uncover
    // no edge of the view.
    canvas->viewTransform().setTransform(QTransform::fromScale(2, 2));
    drag(QPoint(250, 150), QPoint(60, 40));
    EXPECT_EQ(canvas->viewTransform().transform(), QTransform::fromScale(2, 2));
    drag(QPoint(250, 150), QPoint(-100, -50));
    // Qt applies the left operand first: scale by 2, then translate by (-100, -50).
    EXPECT_EQ(canvas->viewTransform().transform(), QTransform::fromScale(2, 2) * QTransform::fromTranslate(-100, -50));
    drag(QPoint(250, 150), QPoint(-900, -900));
    EXPECT_EQ(canvas->viewTransform().transform(), QTransform::fromScale(2, 2) * QTransform::fromTranslate(-500, -300));
}

// Showing the custom layer makes it the interactive one. Precinct 1 belongs to no group, so
// neither hover nor click finds a region there.
TEST_F(CanvasFixture, CustomGroupsAreHitThroughPrecinctsAndAPrecinctInNoGroupHitsNothing) {
    loadState();
    mapState->setLayerVisible(LayerType::custom, true);
    ASSERT_EQ(mapState->interactiveLayer().peek(), LayerType::custom);
    settle();
    moveTo(centreOf(LayerType::precinct, 1));
    QTest::qWait(3 * MapCanvas::kHoverIntervalMs);
    EXPECT_TRUE(hoveredIs(std::nullopt));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, centreOf(LayerType::precinct, 1).toPoint());
    EXPECT_TRUE(selectedIs(std::nullopt));
    // The precinct under the pointer is found all the same: the index covers the precincts.
    mapState->setLayerVisible(LayerType::custom, false);
    mapState->setLayerVisible(LayerType::precinct, true);
    settle();
    EXPECT_EQ(canvas->hitTest(centreOf(LayerType::precinct, 1)), 1);
}

// Making precincts visible switches the interactive layer. Selection and hover are cleared, the
// zoom stays at 2, and precinct 7 is hit.
TEST_F(CanvasFixture, SwitchingTheInteractiveLayerClearsTheHighlightButKeepsTheZoom) {
    loadState();
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, centreOf(LayerType::precinct, 1).toPoint());
    ASSERT_TRUE(selectedIs(1));
    canvas->viewTransform().setTransform(QTransform::fromScale(2, 2));
    mapState->setLayerVisible(LayerType::precinct, true);
    settle();
    EXPECT_EQ(canvas->interaction().selectedCellId(), std::nullopt);
    EXPECT_EQ(canvas->interaction().hoveredCellId(), std::nullopt);
    EXPECT_EQ(canvas->viewTransform().transform(), QTransform::fromScale(2, 2));
    EXPECT_EQ(canvas->hitTest(centreOf(LayerType::precinct, 7)), 7) << "precincts answer now";
}

// Loading MD clears the selection at the rebuild, but the zoom is reset to identity only after the
// next frame, within 2 s.
TEST_F(CanvasFixture, ANewMapClearsTheHighlightAndResetsTheZoomAfterTheFrame) {
    loadState();
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, centreOf(LayerType::precinct, 1).toPoint());
    canvas->viewTransform().setTransform(QTransform::fromScale(2, 2));
    selectState(QStringLiteral("MD.db"));
    canvas->rebuildNow();
    EXPECT_EQ(canvas->interaction().selectedCellId(), std::nullopt);
    EXPECT_EQ(canvas->viewTransform().transform(), QTransform::fromScale(2, 2)) << "reset waits for the frame";
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->viewTransform().transform().isIdentity(); }, 2000));
}

// While MD loads, the spinner covers the old map. Moves, clicks and drags are dropped: the zoom
// stays at 2, and after the load nothing is hovered or selected.
TEST_F(CanvasFixture, PointerInputIsDroppedWhileALoadRuns) {
    loadState();
    const QPoint kent = centreOf(LayerType::precinct, 1).toPoint();
    canvas->viewTransform().setTransform(QTransform::fromScale(2, 2));
    // Another state starts loading: the spinner shows over the old map's index.
    elections->selectSubItem(QStringLiteral("2020"), item(QStringLiteral("MD.db")));
    ASSERT_TRUE(data->isLoading().peek());
    canvas->rebuildNow();
    ASSERT_EQ(canvas->showing(), MapCanvas::Showing::spinner);

    moveTo(QPointF(kent));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, kent);
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 150));
    QTest::mouseMove(canvas.get(), QPoint(200, 120));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 120));
    EXPECT_EQ(canvas->viewTransform().transform(), QTransform::fromScale(2, 2)) << "no drag while loading";
    QTest::qWait(3 * MapCanvas::kHoverIntervalMs);

    ASSERT_TRUE(waitIdle());
    settle();
    EXPECT_TRUE(selectedIs(std::nullopt)) << "a click on the spinner selects nothing";
    EXPECT_TRUE(hoveredIs(std::nullopt)) << "a move over the spinner hovers nothing";
}

// Choosing the interactive layer that is already chosen clears the selection. A selection set in
// the store shows on the canvas. A load that fails ends with no selection.
TEST_F(CanvasFixture, TheHighlightFollowsTheSelectedRegion) {
    loadState();
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, centreOf(LayerType::precinct, 1).toPoint());
    ASSERT_TRUE(selectedIs(1));

    // Choosing the interactive layer that is already chosen clears the selection.
    mapState->setInteractiveLayer(mapState->interactiveLayer().peek());
    EXPECT_TRUE(selectedIs(std::nullopt));

    // A selection made elsewhere (the inspector, a search) shows on the map.
    mapState->setSelectedRegionId(2);
    EXPECT_TRUE(selectedIs(2));

    // A load that fails clears the selection; the highlight goes with it.
    writeFile(QDir(helper.dbDir()).filePath(QStringLiteral("2020/MD.db")), "not a database");
    helper.releaseDb(QStringLiteral("2020"), QStringLiteral("MD.db"));
    elections->selectSubItem(QStringLiteral("2020"), item(QStringLiteral("MD.db")));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(data->lastError().has_value());
    settle();
    EXPECT_TRUE(selectedIs(std::nullopt));
}

// The reset is applied at once, without waiting for a frame.
TEST_F(CanvasFixture, ViewResetRequestsResetPanAndZoom) {
    loadState();
    canvas->viewTransform().setTransform(QTransform::fromTranslate(30, 10).scale(3, 3));
    mapState->requestViewReset();
    EXPECT_TRUE(canvas->viewTransform().transform().isIdentity());
}

// After the load, counties and districts are recorded once each, and a new fill mode records both
// again. Hiding the district layer drops its pictures, so showing it records it a third time while
// counties stay at 2.
TEST_F(CanvasFixture, FillModeChangeRecordsEveryVisibleLayerAgainAndHidingDropsALayer) {
    loadState();
    const std::map<LayerType, int> loaded = counts();
    ASSERT_EQ(loaded, (std::map<LayerType, int>{{LayerType::county, 1}, {LayerType::congressionalDistrict, 1}}));
    mapState->setFillMode(FillMode::winnerOpacity);
    settle();
    EXPECT_EQ(counts(), (std::map<LayerType, int>{{LayerType::county, 2}, {LayerType::congressionalDistrict, 2}}));

    mapState->setLayerVisible(LayerType::congressionalDistrict, false);
    settle();
    EXPECT_FALSE(canvas->pictures().layerPictures().contains(LayerType::congressionalDistrict));
    mapState->setLayerVisible(LayerType::congressionalDistrict, true);
    settle();
    EXPECT_EQ(counts(), (std::map<LayerType, int>{{LayerType::county, 2}, {LayerType::congressionalDistrict, 3}}));

    // Hover and selection repaint the overlay only.
    moveTo(centreOf(LayerType::precinct, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hoveredIs(1); }, 2000));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, centreOf(LayerType::precinct, 1).toPoint());
    settle();
    EXPECT_EQ(counts(), (std::map<LayerType, int>{{LayerType::county, 2}, {LayerType::congressionalDistrict, 3}}));
}

// A zoom of 1.04 records nothing and keeps picture scale 1. A zoom of 1.5 records nothing before
// the settle delay, then moves to bucket 2, records both layers again with bucket-2 keys, and
// renders the view at the new transform.
TEST_F(CanvasFixture, SmallZoomRecordsNothingAndALargerOneRecordsAtTheNextBucketOnceSettled) {
    loadState();
    const std::map<LayerType, int> loaded = counts();
    canvas->viewTransform().setTransform(QTransform::fromScale(1.04, 1.04));
    QTest::qWait(3 * MapCanvas::kSettleDelayMs);
    settle();
    EXPECT_EQ(counts(), loaded);
    EXPECT_EQ(canvas->pictureScale(), 1);

    canvas->viewTransform().setTransform(QTransform::fromScale(1.5, 1.5));
    QTest::qWait(MapCanvas::kSettleDelayMs / 3);
    EXPECT_EQ(counts(), loaded) << "not before the zoom settles";
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->zoomBucket() == 2; }, 2000));
    EXPECT_EQ(counts(), (std::map<LayerType, int>{{LayerType::county, 2}, {LayerType::congressionalDistrict, 2}}));
    for (const LayerCacheKey &key : canvas->pictures().layerKeys()) {
        EXPECT_EQ(key.zoomBucket, 2);
    }
    settle();
    EXPECT_EQ(canvas->viewImageTransform(), QTransform::fromScale(1.5, 1.5)) << "the view is rendered anew";
}

// Points the support folder at a temporary one, so the settings load from there. The inner block
// destroys the panel and stores before the override is cleared.
TEST(MapViewPanelTest, HoldsACanvasOverTheRegistryStores) {
    TempDir dir;
    AppPaths::setSupportDirOverride(dir.path());
    {
        auto settings = std::make_unique<AppSettingsStore>();
        settings->load(nullptr);
        Stores stores(std::move(settings));
        MapViewPanel panel(stores);
        panel.resize(400, 300);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        ASSERT_NE(panel.canvas(), nullptr);
        panel.canvas()->rebuildNow();
        EXPECT_EQ(panel.canvas()->showing(), MapCanvas::Showing::guidance);
        EXPECT_EQ(panel.canvas()->size(), panel.size());
        // Once set as the notice, the widget's parent is the panel. The canvas then sits below its
        // 20 px height.
        auto *notice = new QWidget;
        notice->setFixedHeight(20);
        panel.setNotice(notice);
        QTest::qWait(1);
        EXPECT_EQ(notice->parentWidget(), &panel);
        EXPECT_EQ(panel.canvas()->y(), 20);
    }
    AppPaths::setSupportDirOverride(QString());
}

} // namespace
} // namespace ballotra::test
