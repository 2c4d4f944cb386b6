// The map's legend, tooltip and find box in the whole window over the embedded "Sample 2020"
// election (Pennsylvania), in the light and the dark theme. With BALLOTRA_SCREENSHOT_DIR set
// the screen is saved there as PNG at each step (run under xvfb-run for the tooltip, which is
// a window of its own).

#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_find_box.h"
#include "modules/elections/map/map_legend_view.h"
#include "modules/elections/map/map_tooltip.h"
#include "modules/elections/map/map_view_panel.h"
#include "modules/elections/map/map_export_dialog.h"
#include "modules/main_shell/ballotra_app.h"
#include "modules/settings/settings_tab.h"

#include "core/geometry/map_transform.h"
#include "providers/app_settings_store.h"
#include "providers/app_update_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>

using namespace ballotra;

namespace {

// Fixture that adds three helpers to ShellFixture, whose stores_ supplies every store the test
// drives: shot saves optional captures, settle forces the map to redraw and waits for it, and
// centreOf turns a region's data bounds into a canvas point for mouse events.
class MapUxTour : public test::ShellFixture {
protected:
    // Saves the capture as name.png in the screenshot directory, so a normal run without
    // BALLOTRA_SCREENSHOT_DIR skips every capture and its delays.
    void shot(QWidget *window, const QString &name) {
        const QString dir = qEnvironmentVariable("BALLOTRA_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        // Gives pending paints and animations 400 ms to finish before the capture.
        QTest::qWait(400);
        // mkpath creates any missing parent directories and also succeeds when the directory
        // already exists.
        QDir().mkpath(dir);
        // The whole screen where there is one (the tooltip is a window of its own).
        QPixmap picture;
        // The offscreen platform has no real screen to grab, so there only the widget's own
        // rendering is used.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            picture = window->screen()->grabWindow(0, window->x(), window->y(), window->width(), window->height());
        }
        // Fallback when the screen grab was skipped or returned nothing; window->grab renders only
        // the widget and its children, without other top-level windows such as the tooltip.
        if (picture.isNull()) {
            picture = window->grab();
        }
        // A failed save marks the test failed but lets it carry on.
        EXPECT_TRUE(picture.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }
    // Rebuilds the canvas and legend at once instead of waiting for their deferred updates, then
    // polls for up to 30 s until the canvas stops rendering; the last 50 ms lets queued paint
    // events run. The ASSERT only returns from settle, so a timeout fails the test while the
    // caller continues.
    void settle(MapViewPanel *panel) {
        panel->canvas()->rebuildNow();
        panel->legend()->refreshNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->canvas()->isRendering(); }, 30000));
        QTest::qWait(50);
    }
    // The canvas position of the centre of a region's bounds, unzoomed.
    QPointF centreOf(MapViewPanel *panel, LayerType layer, qint64 id) {
        MapDataStore &data = stores_->mapData();
        const RenderableCell *cell = data.cellsByLayer().peek().value(layer).find(id);
        // A missing cell fails the check, but the code below still returns a point, built from
        // QPointF() in place of the cell's centre.
        EXPECT_NE(cell, nullptr);
        // fit maps the whole map's data bounds onto the canvas's current size; bounds must already
        // be set, which the test's initial wait guarantees.
        const geometry::MapTransform fit = geometry::MapTransform::fit(*data.bounds().peek(), QSizeF(panel->canvas()->size()));
        // The data point goes through the fit first and then through the canvas's own view
        // transform; with the identity view transform the result is just the fitted point.
        return panel->canvas()->viewTransform().transform().map(fit.toView(cell ? cell->bounds.center() : QPointF()));
    }
};

TEST_F(MapUxTour, LegendTooltipAndFindOnPennsylvaniaInBothThemes) {
    BallotraApp app(*stores_);
    app.resize(1400, 860);
    app.show();
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ElectionStore &elections = stores_->election();
    elections.loadLocalDatabases();
    const QString sample = QStringLiteral("Sample 2020");
    std::optional<ElectionSubItem> pennsylvania;
    // If several sub-items are named Pennsylvania, the last one wins.
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(sample)) {
        if (item.name == QStringLiteral("Pennsylvania")) {
            pennsylvania = item;
        }
    }
    ASSERT_TRUE(pennsylvania) << "the sample election has no Pennsylvania";
    elections.selectSubItem(sample, *pennsylvania);
    MapDataStore &data = stores_->mapData();
    MapStateStore &state = stores_->mapState();
    // Polls for up to 60 s until the first data version has arrived, loading is done and bounds
    // exist, since centreOf dereferences the bounds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.dataVersion().peek() > 0 && !data.isBusy() && data.bounds().peek(); },
                                60000));
    auto *panel = app.findChild<MapViewPanel *>();
    ASSERT_NE(panel, nullptr);
    settle(panel);
    MapCanvas *canvas = panel->canvas();

    const struct {
        ThemeMode mode;
        const char *name;
    } themes[] = {{ThemeMode::Light, "light"}, {ThemeMode::Dark, "dark"}};
    for (const auto &theme : themes) {
        SCOPED_TRACE(theme.name);
        // For the dark theme this gives "-dark", so the first capture is named legend-winner-dark.
        const QString suffix = QLatin1Char('-') + QString::fromLatin1(theme.name);
        stores_->appSettings().setThemeMode(theme.mode);
        QTest::qWait(600); // the theme's cross-fade
        // The window is activated again after the theme switch because the later Ctrl+F is sent
        // through the app window.
        app.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
        const LegendStyle expectedStyle = theme.mode == ThemeMode::Dark ? LegendStyle::dark() : LegendStyle::light();
        // The legend's background, derived from its palette, must match the fixed style for the
        // chosen theme.
        EXPECT_EQ(LegendStyle::forPalette(panel->legend()->palette()).background, expectedStyle.background);

        state.setVisibleLayers({LayerType::state, LayerType::county});
        const struct {
            FillMode mode;
            const char *shot;
            const char *title;
        } modes[] = {
            {FillMode::winnerOpaque, "legend-winner", "Winner"},
            {FillMode::winnerOpacity, "legend-strength", "Winner's share"},
            {FillMode::winnerDotDensity, "legend-dots", "Leader's votes"},
        };
        // Each fill mode must show the legend with its own title before the capture.
        for (const auto &mode : modes) {
            state.setFillMode(mode.mode);
            settle(panel);
            ASSERT_TRUE(panel->legend()->isVisible());
            EXPECT_EQ(panel->legend()->legend().title, QString::fromLatin1(mode.title));
            shot(&app, QString::fromLatin1(mode.shot) + suffix);
        }
        state.setFillMode(FillMode::singleCandidateOpacity);
        settle(panel);
        QTest::qWait(50); // the candidate picker's deferred first choice
        // A second settle redraws after the picker's choice so the title check sees the chosen
        // candidate.
        settle(panel);
        EXPECT_EQ(panel->legend()->legend().title, QStringLiteral("Share of the vote, 50% to 75%"));
        shot(&app, QStringLiteral("legend-candidate") + suffix);
        stores_->appSettings().setMapPalette(MapPalette::colorBlindSafe);
        state.setFillMode(FillMode::winnerOpacity);
        settle(panel);
        shot(&app, QStringLiteral("legend-strength-colorblind") + suffix);
        // The standard palette is restored so the next theme starts from it and the Settings check
        // below finds the colour-blind button unchecked.
        stores_->appSettings().setMapPalette(MapPalette::standard);
        state.setFillMode(FillMode::winnerOpaque);
        settle(panel);

        // Tooltip over the county at the middle of the state's first county list.
        const RenderableCellList &counties = data.countyCells().peek();
        ASSERT_FALSE(counties.empty());
        // The middle entry of the list; with 67 counties that is index 33.
        const qint64 county = counties[counties.size() / 2].cell.id;
        QPointF point = centreOf(panel, LayerType::county, county);
        // The hit test can miss the chosen county, so any region under the point is accepted
        // instead.
        if (canvas->hitTest(point) != county) {
            // A county whose bounds' centre lies outside it: any county under that point will do.
            ASSERT_TRUE(canvas->hitTest(point).has_value());
        }
        // The tooltip is checked against the county actually under the point, not the one chosen
        // above.
        const qint64 hovered = *canvas->hitTest(point);
        QTest::mouseMove(canvas, point.toPoint());
        QMouseEvent move(QEvent::MouseMove, point, canvas->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // Besides the simulated cursor move, a MouseMove event carrying the point and its global
        // position is sent straight to the canvas.
        QApplication::sendEvent(canvas, &move);
        // Polls for up to 5 s for the tooltip text to appear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->tooltipText().isEmpty(); }, 5000));
        EXPECT_EQ(canvas->tooltipText(), regionTooltipText(data, LayerType::county, hovered).value_or(QString()));
        EXPECT_TRUE(canvas->tooltipText().contains(QStringLiteral(" \u00B7 ")));
        shot(&app, QStringLiteral("tooltip") + suffix);
        // A Leave event ends the hover before the find step.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(canvas, &leave);

        // Find: Ctrl+F, a few letters, Enter.
        canvas->setFocus();
        QTest::keyClick(&app, Qt::Key_F, Qt::ControlModifier);
        MapFindBox *box = panel->findBox();
        ASSERT_TRUE(box->isVisible());
        // Typing "mont" fills the result list; the first entry is expected to start with "Mont" in
        // any case.
        QTest::keyClicks(box->field(), QStringLiteral("mont"));
        ASSERT_GT(box->list()->count(), 0);
        EXPECT_TRUE(box->list()->item(0)->text().startsWith(QStringLiteral("Mont"), Qt::CaseInsensitive));
        shot(&app, QStringLiteral("find") + suffix);
        // The region id of the first entry is read from Qt::UserRole before Enter, so it can be
        // compared with the selection afterwards.
        const qint64 chosen = box->list()->item(0)->data(Qt::UserRole).toLongLong();
        QTest::keyClick(box->field(), Qt::Key_Return);
        EXPECT_EQ(state.selectedRegionId().peek(), std::optional<qint64>(chosen));
        settle(panel);
        shot(&app, QStringLiteral("find-zoomed") + suffix);
        // Clearing the selection and resetting the view transform to identity lets the next theme
        // start unzoomed, which centreOf relies on.
        state.setSelectedRegionId(std::nullopt);
        canvas->viewTransform().setTransform(QTransform());
        settle(panel);

        // The Export dialog over the window.
        panel->exportMap();
        MapExportDialog *dialog = nullptr;
        // The dialog is polled for as a child of the panel for up to 3 s; it is expected to cover
        // the canvas exactly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = panel->findChild<MapExportDialog *>()) != nullptr; }, 3000));
        EXPECT_EQ(dialog->size(), canvas->size());
        shot(&app, QStringLiteral("export-dialog") + suffix);
        dialog->reject();
        QTest::qWait(50);

        // The palette switch in Settings.
        SettingsTab settings(stores_->appSettings(), stores_->appUpdate());
        settings.resize(900, 700);
        settings.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
        QPushButton *safe = nullptr;
        // The button is found by its visible text; if several buttons match, the last one is kept.
        for (QPushButton *button : settings.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Colour-blind-safe")) {
                safe = button;
            }
        }
        ASSERT_NE(safe, nullptr);
        EXPECT_FALSE(safe->isChecked());
        shot(&settings, QStringLiteral("settings") + suffix);
    }
}

} // namespace
