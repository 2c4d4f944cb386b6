// End to end over the embedded "Sample 2020" election: a custom layer made on Pennsylvania by
// clicking counties and precincts in the editor, shown on the map with its group totals, then
// exported as CSV, deleted and imported back unchanged. With BALLOTRA_SCREENSHOT_DIR set, the
// windows are saved there as PNG at each step.

#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/inspector/inspector_model.h"
#include "modules/main_shell/main_shell.h"

#include "core/geometry/map_transform.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>

using namespace ballotra;

namespace {

// The helpers drive the editor as a user would, with clicks at real pixel positions and answers
// through the name prompt.
class CustomLayerTour : public test::ShellFixture {
protected:
    void shot(QWidget *widget, const QString &name) {
        // Screenshots are optional: without the variable the helper returns before waiting or
        // writing anything.
        const QString dir = qEnvironmentVariable("BALLOTRA_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        // The 300 ms wait gives pending paints time to settle before the grab.
        QTest::qWait(300);
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }
    // A point inside the cell, in canvas pixels of an unzoomed map of `size`.
    static std::optional<QPoint> insidePoint(const RenderableCell &cell, const QRectF &bounds, const QSize &size) {
        const geometry::MapTransform fit = geometry::MapTransform::fitInView(bounds, QSizeF(size));
        // The search samples a 20 by 20 grid of the cell's bounds. fx runs from 0.5 - 10/21 ≈ 0.02
        // (column 0) to 0.5 + 9/21 ≈ 0.93 (column 19), and rows do the same for fy.
        for (int step = 0; step < 400; ++step) {
            const double fx = 0.5 + ((step % 20) - 10) / 21.0;
            const double fy = 0.5 + ((step / 20) - 10) / 21.0;
            const QPointF p(cell.bounds.left() + fx * cell.bounds.width(), cell.bounds.top() + fy * cell.bounds.height());
            if (cell.fillPath.contains(p)) {
                const QPoint view = fit.toView(p).toPoint();
                // Far enough inside that the rounded pixel still hits it.
                if (cell.fillPath.contains(fit.toGeo(QPointF(view)))) {
                    return view;
                }
            }
        }
        // The result is empty when no sample passes both checks, for example in a very thin cell.
        return std::nullopt;
    }
    // hitTest is asserted before the click, so a miss shows up here and not later as wrong group
    // contents. An ASSERT here leaves only this helper, not the test.
    void clickRegion(CustomLayerEditor *editor, LayerType type, qint64 id) {
        MapDataStore &data = stores_->mapData();
        const RenderableCell *cell = data.cellsByLayer().peek().value(type).find(id);
        ASSERT_NE(cell, nullptr);
        const std::optional<QPoint> point = insidePoint(*cell, *data.bounds().peek(), editor->map()->size());
        ASSERT_TRUE(point) << "no inside point for " << id;
        ASSERT_EQ(editor->map()->hitTest(QPointF(*point)), id);
        QTest::mouseClick(editor->map(), Qt::LeftButton, {}, *point);
    }
    void addGroupThroughPrompt(CustomLayerEditor *editor, const QString &title) {
        // The group count is taken before the prompt opens, so the wait below can detect the
        // addition.
        const qsizetype before = stores_->customLayers().layerById(editor->layerId())->groups.size();
        editor->addGroup();
        QDialog *prompt = nullptr;
        // The last visible prompt found is used.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QStringLiteral("namePrompt") && widget->isVisible()) {
                prompt = qobject_cast<QDialog *>(widget);
            }
        }
        ASSERT_NE(prompt, nullptr);
        prompt->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(title);
        prompt->accept();
        // The new group and its selection both show up only once the event loop runs, so the wait
        // checks both.
        ASSERT_TRUE(waitFor([&] {
            return stores_->customLayers().layerById(editor->layerId())->groups.size() == before + 1 &&
                   editor->selectedGroupId() ==
                       stores_->customLayers().layerById(editor->layerId())->groups.last().id;
        }));
        editor->flush();
    }
    // The layer's groups as (title, colour, sorted precincts).
    static QList<std::tuple<QString, QRgb, std::vector<qint64>>> contents(const CustomLayer &layer) {
        QList<std::tuple<QString, QRgb, std::vector<qint64>>> out;
        for (const GroupCell &group : layer.groups) {
            std::vector<qint64> ids = group.precinctIds.ids();
            // Sorting makes comparisons independent of the order in which precincts were stored.
            std::sort(ids.begin(), ids.end());
            out.append({group.title, group.color, ids});
        }
        return out;
    }
};

TEST_F(CustomLayerTour, PennsylvaniaLayerMadeExportedDeletedAndImportedBack) {
    MainShell shell(*stores_);
    shell.resize(1400, 860);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    ElectionStore &elections = stores_->election();
    elections.loadLocalDatabases();
    const QString sample = QStringLiteral("Sample 2020");
    std::optional<ElectionSubItem> pennsylvania;
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(sample)) {
        if (item.name == QStringLiteral("Pennsylvania")) {
            pennsylvania = item;
        }
    }
    ASSERT_TRUE(pennsylvania) << "the sample election has no Pennsylvania";
    elections.selectSubItem(sample, *pennsylvania);
    MapDataStore &data = stores_->mapData();
    // The sample election is larger than a test fixture, so loading gets up to 60 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.dataVersion().peek() > 0 && !data.isBusy() && data.bounds().peek(); },
                                60000));
    CustomLayerStore &layers = stores_->customLayers();
    QCoro::waitFor(layers.whenLoaded());

    auto *bar = shell.findChild<CustomLayerControls *>();
    ASSERT_NE(bar, nullptr);
    // createAndEdit opens an editor that the bar keeps and reports through openEditor.
    bar->createAndEdit();
    ASSERT_TRUE(waitFor([&] { return bar->openEditor() && bar->openEditor()->isVisible(); }));
    CustomLayerEditor *editor = bar->openEditor();
    editor->resize(1340, 800);
    editor->flush();
    // Clicks are only meaningful once the canvas shows the map, so rebuildNow comes after this
    // wait.
    ASSERT_TRUE(waitFor([&] { return editor->map()->showing() == EditorMapCanvas::Showing::map; }));
    editor->map()->rebuildNow();
    editor->nameField()->setText(QStringLiteral("Southeast plan"));
    // The name typed here is checked after close, which saves pending renames.
    QTest::keyClick(editor->nameField(), Qt::Key_End);

    // Group 1: two counties by clicks; group 2: a county and precincts of another.
    const RegionPrecinctMap counties = data.countyPrecinctIds().peek();
    // Only counties that have precincts are used, so every county click changes a group.
    std::vector<qint64> countyIds;
    for (const auto &[id, precincts] : counties) {
        if (!precincts.empty()) {
            countyIds.push_back(id);
        }
    }
    ASSERT_GE(countyIds.size(), 4u);
    addGroupThroughPrompt(editor, QStringLiteral("Metro"));
    clickRegion(editor, LayerType::county, countyIds[0]);
    clickRegion(editor, LayerType::county, countyIds[1]);
    addGroupThroughPrompt(editor, QStringLiteral("Suburbs"));
    clickRegion(editor, LayerType::county, countyIds[2]);
    // Clicks now select single precincts. Up to four are taken from the fourth county, into
    // "Suburbs", the selected group.
    editor->setInteractiveType(LayerType::precinct);
    const std::vector<qint64> &someCounty = *counties.find(countyIds[3]);
    for (std::size_t i = 0; i < std::min<std::size_t>(4, someCounty.size()); ++i) {
        clickRegion(editor, LayerType::precinct, someCounty[i]);
    }
    editor->flush();
    const CustomLayer made = *layers.layerById(editor->layerId());
    ASSERT_EQ(made.groups.size(), 2);
    // The expected size is the sum of the two counties' precinct counts, so they must share no
    // precinct.
    EXPECT_EQ(made.groups[0].precinctIds.size(), counties.find(countyIds[0])->size() + counties.find(countyIds[1])->size());
    const GroupComposition composition = data.compositionOf(made.groups[0].precinctIds);
    // Composition must see both clicked counties as whole and leave no loose precincts.
    EXPECT_EQ(composition.wholeCounties.size(), 2);
    EXPECT_EQ(composition.remainingPrecincts, 0);
    shot(editor, QStringLiteral("1-editor"));
    editor->close();
    EXPECT_EQ(layers.layerById(made.id)->name, QStringLiteral("Southeast plan"));

    // The main map with the custom layer; the first group selected in the inspector.
    ASSERT_TRUE(waitFor([&] { return data.customCells().peek().size() == 2; }));
    MapStateStore &state = stores_->mapState();
    state.setInteractiveLayer(LayerType::custom);
    state.setSelectedRegionId(made.groups[0].id);
    QStringList kinds;
    for (const InspectorLine &line : inspectorLines(*stores_)) {
        if (line.kind == InspectorLine::Kind::Kind) {
            kinds << line.text;
        }
    }
    EXPECT_EQ(kinds, QStringList{QStringLiteral("GROUP CELL \u00B7 Southeast plan")});
    shot(&shell, QStringLiteral("2-map-with-layer"));

    // Export, delete, import back: the same groups.
    const QString csv = dir_.file(QStringLiteral("Southeast plan.csv"));
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writeAssignmentCsv(made));
    }
    layers.deleteLayer(made.id);
    // The map drops the layer's cells after the deletion, and the wait confirms it.
    ASSERT_TRUE(waitFor([&] { return data.customCells().peek().empty(); }));
    bar->flush();
    shot(&shell, QStringLiteral("3-layer-deleted"));
    bar->importFile(csv);
    // The imported layer becomes the active one, which is how it is found here.
    ASSERT_TRUE(waitFor([&] { return layers.activeLayer().get().has_value(); }));
    const CustomLayer imported = *layers.activeLayer().get();
    EXPECT_EQ(imported.name, QStringLiteral("Southeast plan"));
    // Names, colours and precinct sets are compared, but group ids are not, since the import
    // creates new groups.
    EXPECT_EQ(contents(imported), contents(made));
    ASSERT_TRUE(waitFor([&] { return data.customCells().peek().size() == 2; }));
    state.setInteractiveLayer(LayerType::custom);
    state.setSelectedRegionId(imported.groups[0].id);
    bar->flush();
    shot(&shell, QStringLiteral("4-imported-back"));
}

} // namespace
