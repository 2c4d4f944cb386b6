// The map panel in a real window on the offscreen platform: the keys of the map, the find
// box, the hover tooltip, the legend card and the export, which must give the same file as
// `ballotra render` for the same view and size.

#include "map_fixture.h"

#include "core/platform/app_paths.h"
#include "core/theme/app_theme.h"
#include "modules/cli/command_line.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_export_dialog.h"
#include "modules/elections/map/map_find_box.h"
#include "modules/elections/map/map_legend_view.h"
#include "modules/elections/map/map_view_panel.h"
#include "providers/app_settings_store.h"
#include "providers/stores.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QToolTip>
#include <QVBoxLayout>

namespace ballotra::test {
namespace {

const QSize kWindowSize(640, 400);

class PanelFixture : public ::testing::Test {
protected:
    // The order of setup matters. The support directory is overridden before any store exists, and
    // the election files are written before `loadLocalDatabases` reads them. The window is shown
    // and active before the databases load, because the key clicks sent to the window, like Ctrl+F
    // and Ctrl+E, must reach an active window. An `ASSERT` failure here returns from `SetUp`
    // early, so `selectState` does not run.
    void SetUp() override {
        AppPaths::setSupportDirOverride(dir.path());
        writeElection(DatabaseHelper::instance().dbDir());
        auto settings = std::make_unique<AppSettingsStore>();
        settings->load(nullptr);
        stores = std::make_unique<Stores>(std::move(settings));
        window = std::make_unique<QWidget>();
        window->setPalette(AppTheme::dark().palette());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new MapViewPanel(*stores, window.get());
        layout->addWidget(panel);
        window->resize(kWindowSize);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // This fills `subItemsByElection`, which `selectState` searches for the "2020" election.
        stores->election().loadLocalDatabases();
        selectState();
    }
    // The tooltip is application-wide, so it is hidden before its window goes. The window is
    // destroyed before the stores because the panel, a child of the window, was built with a
    // reference to `*stores`. Resetting the override last means later tests do not point at this
    // test's temporary directory.
    void TearDown() override {
        QToolTip::hideText();
        window.reset();
        stores.reset();
        AppPaths::setSupportDirOverride(QString());
    }

    // This dereferences `panel->canvas()` without a null check, so it is valid only between
    // `SetUp` and `TearDown`.
    MapCanvas &canvas() { return *panel->canvas(); }
    MapDataStore &data() { return stores->mapData(); }
    MapStateStore &state() { return stores->mapState(); }

    // This picks the DE.db sub-item of election "2020"; if several match, the last one wins. It
    // then waits up to 10 s for the data store to be idle with no pending selection. Bounds are
    // required, because `centreOf` and every `fitTransform` call dereference them.
    void selectState() {
        ElectionStore &elections = stores->election();
        std::optional<ElectionSubItem> de;
        for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (item.dbName == QStringLiteral("DE.db")) {
                de = item;
            }
        }
        ASSERT_TRUE(de.has_value());
        elections.selectSubItem(QStringLiteral("2020"), *de);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !data().isBusy() && !data().pendingSelection(); }, 10000));
        ASSERT_TRUE(data().bounds().peek().has_value());
        settle();
    }
    // The canvas rebuild and legend refresh are forced now instead of waiting for their timers.
    // The 1 ms wait lets the events they queue be delivered before `isRendering` is polled, so the
    // poll does not see an idle canvas that has not started yet.
    void settle() {
        canvas().rebuildNow();
        panel->legend()->refreshNow();
        QTest::qWait(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().isRendering(); }, 5000));
    }
    // This is the horizontal scale of the view transform, which is applied on top of the fit
    // transform. 1.0 means the fitted, unzoomed map, and 0.5 means half size.
    double zoom() const { return panel->canvas()->viewTransform().transform().m11(); }
    // This goes from map coordinates to canvas pixels in two steps. The cell's bounds centre is
    // fitted to the canvas size, then mapped through the current view transform. A missing cell
    // records a failure and falls back to the map origin, so the test goes on with a wrong point
    // instead of crashing.
    QPointF centreOf(LayerType layer, qint64 id) {
        const RenderableCell *cell = data().cellsByLayer().peek().value(layer).find(id);
        EXPECT_NE(cell, nullptr);
        const QTransform fit = fitTransform(*data().bounds().peek(), QSizeF(canvas().size()));
        return canvas().viewTransform().transform().map(fit.map(cell ? cell->bounds.center() : QPointF()));
    }
    // The move event is synthesised with no buttons held and delivered synchronously to the
    // canvas. Its global position is derived from the canvas so the tooltip appears at the
    // pointer.
    void moveTo(const QPointF &position) {
        QMouseEvent event(QEvent::MouseMove, position, canvas().mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&canvas(), &event);
    }
    // This runs the same "render" command the command line uses, in-process, with both streams
    // written into strings. The error stream is flushed before a non-zero code prints it. If the
    // command is missing, it returns -1 after recording a failure.
    int runRender(const QStringList &args) {
        const cli::CliCommand *command = cli::findCommand(QStringLiteral("render"));
        EXPECT_NE(command, nullptr);
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int code = command ? command->run(args, outStream, errStream) : -1;
        errStream.flush();
        EXPECT_EQ(code, 0) << err.toStdString();
        return code;
    }
    // Exports through the panel and waits for the end; returns the error text.
    QString exportTo(const QString &path, const QSize &size, bool legend) {
        // The spy exists before `startExport`, so an end signalled synchronously inside the call
        // is already counted. That is why `count()` is checked before waiting. Argument 1 of the
        // signal is the error text, and empty means success. "no end" can never equal the empty
        // string that the tests expect.
        QSignalSpy finished(panel, &MapViewPanel::exportFinished);
        EXPECT_TRUE(panel->startExport(path, size, legend));
        EXPECT_TRUE(finished.count() > 0 || finished.wait(20000));
        return finished.isEmpty() ? QStringLiteral("no end") : finished.first().at(1).toString();
    }

    // Members are destroyed in reverse order, so the temporary directory outlives the window and
    // the stores that work in it.
    TempDir dir;
    std::unique_ptr<Stores> stores;
    std::unique_ptr<QWidget> window;
    // The panel is owned by `window` through its Qt parent and dangles once `window.reset()` runs.
    MapViewPanel *panel = nullptr;
};

// --- Keys -------------------------------------------------------------------------------------

TEST_F(PanelFixture, PlusAndMinusZoomAboutTheCentreAndZeroResets) {
    // Focus goes to the canvas so the key clicks are delivered to its key handling.
    canvas().setFocus();
    const QPointF centre(canvas().width() / 2.0, canvas().height() / 2.0);
    QTest::keyClick(&canvas(), Qt::Key_Plus);
    // The view starts at identity, so one step gives a zoom of exactly `1.0 × kKeyZoomStep`.
    EXPECT_DOUBLE_EQ(zoom(), MapCanvas::kKeyZoomStep);
    // Zooming about the centre means the translation is `centre × (1 − scale)`, so the centre
    // point maps onto itself.
    EXPECT_EQ(canvas().viewTransform().transform().map(centre), centre) << "the centre stays put";
    QTest::keyClick(&canvas(), Qt::Key_Equal); // the + key without Shift
    EXPECT_DOUBLE_EQ(zoom(), MapCanvas::kKeyZoomStep * MapCanvas::kKeyZoomStep);
    QTest::keyClick(&canvas(), Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(zoom(), MapCanvas::kKeyZoomStep);
    // Key 0 resets the view to the plain fitted map.
    QTest::keyClick(&canvas(), Qt::Key_0);
    EXPECT_TRUE(canvas().viewTransform().transform().isIdentity());
    // Zooming out stops at half size.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&canvas(), Qt::Key_Minus);
    }
    EXPECT_DOUBLE_EQ(zoom(), 0.5);
}

TEST_F(PanelFixture, ArrowKeysPanTheViewAndStayWithinReachOfTheMap) {
    canvas().setFocus();
    // Two zoom steps make the map larger than the view, leaving room to pan in every direction.
    QTest::keyClick(&canvas(), Qt::Key_Plus);
    QTest::keyClick(&canvas(), Qt::Key_Plus);
    const QTransform zoomed = canvas().viewTransform().transform();
    // One arrow press pans by `kKeyPanShare` of the canvas width or height.
    const double stepX = canvas().width() * MapCanvas::kKeyPanShare;
    const double stepY = canvas().height() * MapCanvas::kKeyPanShare;
    const struct {
        Qt::Key key;
        QPointF mapMoves;
    } cases[] = {
        {Qt::Key_Right, QPointF(-stepX, 0)}, // the view moves right over the map
        {Qt::Key_Left, QPointF(stepX, 0)},
        {Qt::Key_Down, QPointF(0, -stepY)},
        {Qt::Key_Up, QPointF(0, stepY)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Each key starts from the same zoomed transform, so only one press is measured. The scale
        // is unchanged, so the change in `dx`/`dy` is exactly the pan.
        canvas().viewTransform().setTransform(zoomed);
        QTest::keyClick(&canvas(), c.key);
        const QTransform moved = canvas().viewTransform().transform();
        EXPECT_NEAR(moved.dx() - zoomed.dx(), c.mapMoves.x(), 1e-9);
        EXPECT_NEAR(moved.dy() - zoomed.dy(), c.mapMoves.y(), 1e-9);
    }
    // Unzoomed, the map fills the view: there is nothing to pan to.
    QTest::keyClick(&canvas(), Qt::Key_0);
    // Even one step right must leave the transform exactly the identity, so the clamp leaves no
    // residue.
    QTest::keyClick(&canvas(), Qt::Key_Right);
    EXPECT_TRUE(canvas().viewTransform().transform().isIdentity());
}

TEST_F(PanelFixture, EscapeClearsTheSelection) {
    // The selection is set through the state store directly, so Escape must clear both the store
    // and the canvas's own interaction selection.
    state().setSelectedRegionId(1);
    canvas().setFocus();
    QTest::keyClick(&canvas(), Qt::Key_Escape);
    EXPECT_EQ(state().selectedRegionId().peek(), std::nullopt);
    EXPECT_EQ(canvas().interaction().selectedCellId(), std::nullopt);
}

// --- Find -------------------------------------------------------------------------------------

TEST(MapFindMatches, NamesStartingWithTheTextComeFirstThenTheOthersAlphabetically) {
    // The names mix case, prefix matches and contained matches, so both halves of the ordering are
    // exercised.
    const QList<MapFindBox::Match> regions = {{1, QStringLiteral("Montgomery 040")}, {2, QStringLiteral("Berks 7")},
                                              {3, QStringLiteral("East Montgomery")}, {4, QStringLiteral("montour")},
                                              {5, QStringLiteral("Adams")}};
    // Trace for "mont": "Montgomery 040" and "montour" both start with it, ignoring case. They
    // sort as "montg…" before "monto…", giving ids 1 and 4. "East Montgomery" only contains it and
    // follows as 3. For "s", only Adams, Berks and East Montgomery contain an s, in alphabetical
    // order.
    const struct {
        const char *text;
        std::vector<qint64> ids;
    } cases[] = {
        {"mont", {1, 4, 3}},   // prefix matches (case-insensitive) before the one that contains it
        {"MONTG", {1, 3}},
        {"s", {5, 2, 3}},      // none starts with it; alphabetical
        {"zzz", {}},
        {"", {5, 2, 3, 1, 4}}, // everything, alphabetically
        {"  adams ", {5}},     // the text is trimmed
    };
    for (const auto &c : cases) {
        std::vector<qint64> ids;
        for (const MapFindBox::Match &match : MapFindBox::matches(regions, QString::fromUtf8(c.text))) {
            ids.push_back(match.id);
        }
        EXPECT_EQ(ids, c.ids) << '"' << c.text << '"';
    }
}

TEST_F(PanelFixture, CtrlFFindsARegionByTypingAndEnterZoomsToItAndSelectsIt) {
    // With two layers visible, the precinct layer must be the interactive one, which the next line
    // checks.
    state().setVisibleLayers({LayerType::precinct, LayerType::county});
    settle();
    ASSERT_EQ(state().interactiveLayer().peek(), LayerType::precinct);
    canvas().setFocus();
    // Ctrl+F is sent to the window, not to the canvas, and the panel still opens its find box with
    // the text field focused.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    MapFindBox *box = panel->findBox();
    ASSERT_TRUE(box->isVisible());
    EXPECT_TRUE(box->field()->hasFocus());
    EXPECT_EQ(box->list()->count(), 14) << "every county, district and precinct before anything is typed";

    // "sus" puts the county that starts with it before the precinct that only contains it. Each
    // row shows the name, a middle dot and the layer.
    QTest::keyClicks(box->field(), QStringLiteral("sus"));
    ASSERT_EQ(box->list()->count(), 2);
    EXPECT_EQ(box->list()->item(0)->text(), QStringLiteral("Sussex \u00B7 County"));
    EXPECT_EQ(box->list()->item(1)->text(), QStringLiteral("No-Residence-Sussex \u00B7 Precinct"));
    // Three backspaces empty the field before "p-" is typed.
    QTest::keyClick(box->field(), Qt::Key_Backspace);
    QTest::keyClick(box->field(), Qt::Key_Backspace);
    QTest::keyClick(box->field(), Qt::Key_Backspace);
    QTest::keyClicks(box->field(), QStringLiteral("p-"));
    ASSERT_EQ(box->list()->count(), 9);
    EXPECT_EQ(box->list()->currentRow(), 0);
    // Row 0 is current. Two Downs reach row 2, P-3, and Up goes back to P-2, so the keys move the
    // list while focus stays in the field.
    QTest::keyClick(box->field(), Qt::Key_Down);
    QTest::keyClick(box->field(), Qt::Key_Down);
    EXPECT_EQ(box->list()->currentItem()->text(), QStringLiteral("P-3 \u00B7 Precinct"));
    QTest::keyClick(box->field(), Qt::Key_Up);
    EXPECT_EQ(box->list()->currentItem()->text(), QStringLiteral("P-2 \u00B7 Precinct"));

    // Return picks the current row: the box hides, and id 2 becomes selected in both the store and
    // the canvas.
    QTest::keyClick(box->field(), Qt::Key_Return);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(state().selectedRegionId().peek(), std::optional<qint64>(2));
    EXPECT_EQ(canvas().interaction().selectedCellId(), std::optional<qint64>(2));
    // Zoomed so the precinct takes half the view in its tighter direction, and in view, as near
    // the centre as the edge of the map allows.
    const RenderableCell *p2 = data().cellsByLayer().peek().value(LayerType::precinct).find(2);
    ASSERT_NE(p2, nullptr);
    // The precinct's on-screen rectangle is its map bounds, fitted to the canvas, then zoomed.
    const QRectF shown = canvas().viewTransform().transform().mapRect(
        fitTransform(*data().bounds().peek(), QSizeF(canvas().size())).mapRect(p2->bounds));
    EXPECT_GT(zoom(), 1.0);
    // The larger of the two shares is the tighter direction; it is about half, within 0.01.
    EXPECT_NEAR(std::max(shown.width() / canvas().width(), shown.height() / canvas().height()), 0.5, 0.01);
    EXPECT_TRUE(QRectF(canvas().rect()).contains(shown.center()));
    // The centre must be the precinct itself, not just a point in view.
    EXPECT_EQ(canvas().hitTest(shown.center()), std::optional<qint64>(2));
}

TEST_F(PanelFixture, EscapeClosesTheFindBoxAndGivesTheKeysBackToTheMap) {
    canvas().setFocus();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    MapFindBox *box = panel->findBox();
    ASSERT_TRUE(box->isVisible());
    // "ken" narrows the list to one match, but Escape must still choose nothing and leave the view
    // unzoomed.
    QTest::keyClicks(box->field(), QStringLiteral("ken"));
    ASSERT_EQ(box->list()->count(), 1);
    QTest::keyClick(box->field(), Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(canvas().hasFocus());
    EXPECT_EQ(state().selectedRegionId().peek(), std::nullopt) << "nothing chosen";
    EXPECT_TRUE(canvas().viewTransform().transform().isIdentity());
}

// --- Tooltip ----------------------------------------------------------------------------------

TEST_F(PanelFixture, ATooltipAppearsAfterTheMouseRestsAndChangesWithTheRegion) {
    // The tooltip comes after a delay, so the test polls for up to 5 s.
    moveTo(centreOf(LayerType::county, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().tooltipText().isEmpty(); }, 5000));
    // The text is the name, a middle dot, then the leader and the margin.
    EXPECT_EQ(canvas().tooltipText(), QStringLiteral("Kent \u00B7 Alice +21.1"));
    // The text the canvas reports is the one `QToolTip` actually shows.
    EXPECT_EQ(QToolTip::text(), canvas().tooltipText());

    moveTo(centreOf(LayerType::county, 2));
    // There are two waits because the old text may clear before the new one appears. The first
    // only proves that Kent's text went away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().tooltipText() != QStringLiteral("Kent \u00B7 Alice +21.1"); },
                                5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().tooltipText().isEmpty(); }, 5000));
    EXPECT_EQ(canvas().tooltipText(), QStringLiteral("Sussex \u00B7 Alice +98.7"));

    QEvent leave(QEvent::Leave);
    // Leave clears the text at once. Waiting past the delay checks that no pending timer brings it
    // back.
    QApplication::sendEvent(&canvas(), &leave);
    EXPECT_TRUE(canvas().tooltipText().isEmpty());
    QTest::qWait(MapCanvas::kTooltipDelayMs + 100);
    EXPECT_TRUE(canvas().tooltipText().isEmpty()) << "it does not come back after the pointer left";
}

// --- Legend -----------------------------------------------------------------------------------

TEST_F(PanelFixture, TheLegendCardFollowsTheFillModeAndHidesWithOneClick) {
    MapLegendView *legend = panel->legend();
    ASSERT_TRUE(legend->isVisible());
    EXPECT_EQ(legend->legend().title, QStringLiteral("Winner"));
    // `QRect::bottom()` is top plus height minus 1, so `height − 13` leaves 12 pixels below the
    // card, the same as the 12 on the left.
    EXPECT_EQ(legend->geometry().bottom(), canvas().height() - 13) << "in the bottom-left corner";
    EXPECT_EQ(legend->x(), 12);

    // A fill-mode change retitles the legend only after `settle` refreshes it.
    state().setFillMode(FillMode::winnerOpacity);
    settle();
    EXPECT_EQ(legend->legend().title, QStringLiteral("Winner's share"));
    // The palette comes from the app settings, not the map state, and must still reach the
    // legend's colours.
    stores->appSettings().setMapPalette(MapPalette::colorBlindSafe);
    settle();
    EXPECT_EQ(legend->legend().rows.front().colors.back(), 0xFF0072B2u) << "the palette reaches the legend";

    // The expanded size is kept so the collapse can be checked as a narrower card.
    const QSize expanded = legend->size();
    // Clicking the toggle area collapses the card, and the click is consumed by the legend rather
    // than selecting a region.
    QTest::mouseClick(legend, Qt::LeftButton, Qt::NoModifier, legend->toggleArea().center());
    EXPECT_TRUE(legend->isCollapsed());
    EXPECT_LT(legend->width(), expanded.width());
    EXPECT_EQ(state().selectedRegionId().peek(), std::nullopt) << "the click does not reach the map";
    QTest::mouseClick(legend, Qt::LeftButton, Qt::NoModifier, legend->toggleArea().center());
    EXPECT_FALSE(legend->isCollapsed());

    // With fill mode none, the legend hides entirely.
    state().setFillMode(FillMode::none);
    settle();
    EXPECT_FALSE(legend->isVisible()) << "borders only: nothing to explain";
}

TEST_F(PanelFixture, ThePaletteRepaintsTheMapLive) {
    const QPointF kent = centreOf(LayerType::precinct, 1);
    // This grabs what the canvas actually painted and reads the pixel at the point rounded to
    // integers.
    const auto shownAt = [&](const QPointF &p) { return canvas().grab().toImage().pixel(p.toPoint()); };
    // The value is opaque ARGB; only a settings change separates it from the later colour.
    EXPECT_EQ(shownAt(kent), 0xFF0000FFu);
    stores->appSettings().setMapPalette(MapPalette::colorBlindSafe);
    settle();
    EXPECT_EQ(shownAt(kent), 0xFF0072B2u);
}

// --- Export -----------------------------------------------------------------------------------

QImage loadRgb(const QString &path) { return QImage(path).convertToFormat(QImage::Format_RGB32); }

// This returns -1 on a size mismatch, so an expectation of 0 also fails for images of different
// sizes. It counts each pixel whose RGB32 value differs.
int differingPixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) {
        return -1;
    }
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return differing;
}

TEST_F(PanelFixture, ThePngExportIsTheDrawingOfRender) {
    // An empty size means "the view's size", as chosen in the dialog.
    const struct {
        const char *name;
        FillMode fill;
        QSize size;
        bool legend;
        QStringList renderArgs;
    } cases[] = {
        {"winner with legend, view size", FillMode::winnerOpaque, QSize(), true,
         {QStringLiteral("--fill"), QStringLiteral("winnerOpaque"), QStringLiteral("--legend"), QStringLiteral("dark")}},
        {"strength with legend, chosen size", FillMode::winnerOpacity, QSize(900, 500), true,
         {QStringLiteral("--fill"), QStringLiteral("winnerOpacity"), QStringLiteral("--legend"), QStringLiteral("dark")}},
        {"dots without legend", FillMode::winnerDotDensity, QSize(300, 300), false,
         {QStringLiteral("--fill"), QStringLiteral("winnerDotDensity")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state().setFillMode(c.fill);
        settle();
        // `QSize()` is empty, so the first case exports at the canvas's own size.
        const QSize size = c.size.isEmpty() ? canvas().size() : c.size;
        // Later cases write over the files of the first, and the empty error expected from
        // `exportTo` requires that `startExport` overwrite an existing path.
        const QString exported = dir.file(QStringLiteral("exported.png"));
        const QString rendered = dir.file(QStringLiteral("rendered.png"));
        ASSERT_EQ(exportTo(exported, size, c.legend), QString());
        // The size argument is formatted as `WIDTHxHEIGHT`, for example "900x500". The fixture's
        // window uses the dark theme, and the legend is rendered with "dark" so the two drawings
        // can match pixel for pixel.
        runRender(QStringList{QStringLiteral("--election"), QStringLiteral("2020"), QStringLiteral("--db"),
                              QStringLiteral("DE.db"), QStringLiteral("--size"),
                              QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QStringLiteral("-o"),
                              rendered} +
                  c.renderArgs);
        const QImage a = loadRgb(exported);
        const QImage b = loadRgb(rendered);
        // The size check also stops two unreadable files, both null images, from passing with 0
        // differences.
        ASSERT_EQ(a.size(), size);
        EXPECT_EQ(differingPixels(a, b), 0);
    }
    // The legend is really in the image: without it the bottom-left corner is map background.
    state().setFillMode(FillMode::winnerOpaque);
    settle();
    const QString with = dir.file(QStringLiteral("with.png"));
    const QString without = dir.file(QStringLiteral("without.png"));
    // Both exports use the same size and fill, so the legend is the only difference between them.
    ASSERT_EQ(exportTo(with, QSize(400, 300), true), QString());
    ASSERT_EQ(exportTo(without, QSize(400, 300), false), QString());
    const QImage withImage = loadRgb(with);
    const QImage withoutImage = loadRgb(without);
    // The card sits 12 pixels in from the left and bottom edges; (20, 280) lies on it.
    EXPECT_EQ(withoutImage.pixel(20, 280), kMapBackground);
    EXPECT_NE(withImage.pixel(20, 280), kMapBackground);
    // More than 2000 differing pixels shows a whole card, not a stray mark.
    EXPECT_GT(differingPixels(withImage, withoutImage), 2000);
}

TEST_F(PanelFixture, TheSvgExportParsesAndHoldsTheRegionsAndTheLegend) {
    // Only precincts are shown, so the path count and colours below come from the precinct layer.
    state().setVisibleLayers({LayerType::precinct});
    settle();
    const QString path = dir.file(QStringLiteral("map.svg"));
    ASSERT_EQ(exportTo(path, QSize(500, 300), true), QString());
    QSvgRenderer renderer(path);
    ASSERT_TRUE(renderer.isValid());
    // The SVG's view box matches the requested export size in pixels.
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 500, 300));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read as text so its elements, colours and legend wording can be searched.
    const QString svg = QString::fromUtf8(file.readAll());
    // Ten precincts, filled and outlined.
    EXPECT_GE(svg.count(QStringLiteral("<path")), 10);
    // Colours are looked for as lowercase hex in the SVG text.
    EXPECT_TRUE(svg.contains(QStringLiteral("#0000ff"))) << "Alice's precincts";
    EXPECT_TRUE(svg.contains(QStringLiteral("#ff0000"))) << "Bob's precinct";
    EXPECT_TRUE(svg.contains(QStringLiteral("Democratic"))) << "the legend's text";
    // Drawn, the SVG shows precinct 8 (top middle, clear of the legend) in Alice's blue.
    QImage drawn(500, 300, QImage::Format_RGB32);
    QPainter painter(&drawn);
    renderer.render(&painter);
    painter.end();
    // Nothing zoomed the canvas in this test, so the fit transform for 500×300 alone places the
    // cell in the drawing.
    const QTransform fit = fitTransform(*data().bounds().peek(), QSizeF(500, 300));
    const RenderableCell *p8 = data().cellsByLayer().peek().value(LayerType::precinct).find(8);
    ASSERT_NE(p8, nullptr);
    EXPECT_EQ(drawn.pixel(fit.map(p8->bounds.center()).toPoint()), 0xFF0000FFu);
}

TEST_F(PanelFixture, TheSvgExportIsTheFileOfRender) {
    state().setFillMode(FillMode::winnerOpacity);
    settle();
    const QString exported = dir.file(QStringLiteral("exported.svg"));
    const QString rendered = dir.file(QStringLiteral("rendered.svg"));
    // The SVG export must match the render output byte for byte, not just draw the same picture.
    ASSERT_EQ(exportTo(exported, QSize(500, 300), true), QString());
    runRender({QStringLiteral("--election"), QStringLiteral("2020"), QStringLiteral("--db"), QStringLiteral("DE.db"),
               QStringLiteral("--fill"), QStringLiteral("winnerOpacity"), QStringLiteral("--size"),
               QStringLiteral("500x300"), QStringLiteral("--legend"), QStringLiteral("dark"), QStringLiteral("-o"),
               rendered});
    QFile a(exported);
    QFile b(rendered);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray exportedBytes = a.readAll();
    // The size check stops two empty files from comparing equal.
    EXPECT_GT(exportedBytes.size(), 1000);
    EXPECT_EQ(exportedBytes, b.readAll());
}

TEST_F(PanelFixture, AnExportThatCannotWriteSaysSo) {
    // The folder does not exist, so both formats must fail with the exact message. No file may be
    // left behind, and the panel must no longer be exporting.
    for (const char *name : {"missing-folder/map.png", "missing-folder/map.svg"}) {
        const QString path = dir.file(QString::fromUtf8(name));
        EXPECT_EQ(exportTo(path, QSize(200, 100), false), QStringLiteral("cannot write ") + path);
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_FALSE(panel->isExporting());
    }
    // A file that is neither PNG nor SVG is refused, and one export runs at a time.
    EXPECT_FALSE(panel->startExport(dir.file(QStringLiteral("map.txt")), QSize(200, 100), false));
    const QString first = dir.file(QStringLiteral("first.png"));
    QSignalSpy finished(panel, &MapViewPanel::exportFinished);
    // While the 800×600 export runs, a second start is refused, and its file never appears.
    ASSERT_TRUE(panel->startExport(first, QSize(800, 600), false));
    EXPECT_FALSE(panel->startExport(dir.file(QStringLiteral("second.png")), QSize(200, 100), false));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("second.png"))));
}

TEST_F(PanelFixture, CtrlEOpensTheExportDialogAndItsExportButtonWrites) {
    canvas().setFocus();
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    MapExportDialog *dialog = nullptr;
    // The dialog is looked up as a child of the panel and polled, because it may open after the
    // key event returns. The pointer is assigned inside the lambda.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = panel->findChild<MapExportDialog *>()) != nullptr; }, 3000));
    EXPECT_TRUE(dialog->viewSizeChoice()->isChecked());
    EXPECT_EQ(dialog->size(), canvas().size());
    // The export button follows the path's extension as it is typed.
    dialog->pathField()->setText(dir.file(QStringLiteral("map.txt")));
    EXPECT_FALSE(dialog->exportButton()->isEnabled()) << "neither .png nor .svg";
    const QString path = dir.file(QStringLiteral("dialog.png"));
    dialog->pathField()->setText(path);
    EXPECT_TRUE(dialog->exportButton()->isEnabled());
    // A custom size set in the dialog decides the size of the written PNG.
    dialog->customSizeChoice()->setChecked(true);
    dialog->widthField()->setValue(320);
    dialog->heightField()->setValue(200);
    QSignalSpy finished(panel, &MapViewPanel::exportFinished);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(finished.first().at(1).toString(), QString());
    EXPECT_EQ(QImage(path).size(), QSize(320, 200));
}

TEST_F(PanelFixture, ExportingOverAnExistingFileAsksFirst) {
    const QString path = dir.file(QStringLiteral("kept.png"));
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    // `exportMap` opens the same dialog that Ctrl+E opens.
    panel->exportMap();
    MapExportDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = panel->findChild<MapExportDialog *>()) != nullptr; }, 3000));
    dialog->pathField()->setText(path);
    QSignalSpy finished(panel, &MapViewPanel::exportFinished);
    // Answers the question box with `button` once it shows.
    const auto answer = [](QMessageBox::StandardButton button) {
        // The answer is queued before the click, because the question box blocks the click inside
        // its own event loop. The queued callback runs in that loop, waits for the modal box and
        // presses the button. A failed `ASSERT` only leaves the callback.
        QTimer::singleShot(0, [button] {
            QMessageBox *box = nullptr;
            const bool asked = QTest::qWaitFor(
                [&] { return (box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr; }, 5000);
            ASSERT_TRUE(asked && box != nullptr) << "no question was asked";
            box->button(button)->click();
        });
    };
    // Answering No must keep the dialog open, start no export and leave the old bytes intact.
    answer(QMessageBox::No);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible()) << "kept open to choose another name";
    // The short wait gives any export that did start time to signal.
    QTest::qWait(100);
    EXPECT_TRUE(finished.isEmpty());
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
    kept.close();

    // Answering Yes writes the file at the default view size, replacing the old content.
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_EQ(finished.first().at(1).toString(), QString());
    EXPECT_EQ(QImage(path).size(), canvas().size());
}

} // namespace
} // namespace ballotra::test
