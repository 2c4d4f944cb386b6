// The custom layer bar, the editor dialog and its map over real stores and a small Delaware
// election (counties Kent 1 = precincts 100, 101; Sussex 2 = 102, 103).

#include "modules/common/elided_label.h"
#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/inspector/inspector_model.h"

#include "core/database/database_helper.h"
#include "core/geometry/map_transform.h"
#include "providers/custom_layer_store.h"
#include "providers/map_data_fixture.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace ballotra;

namespace {

// Each test starts with one selected Delaware election and one freshly created custom layer, whose
// id every helper below uses.
class CustomLayerEditorTest : public test::ShellFixture {
protected:
    // The order matters: the databases must exist before loadLocalDatabases, select needs the
    // loaded sub-items, and the map data must be ready before any test clicks or projects a point.
    void SetUp() override {
        ShellFixture::SetUp();
        const QString dir = DatabaseHelper::instance().dbDir();
        // The state row names 'DE.db' as its database, which ties this national row to the state
        // file written next.
        test::writeDb(dir + QStringLiteral("/2020/National.db"),
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dir + QStringLiteral("/2020/DE.db"),
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
        stores_->election().loadLocalDatabases();
        select(QStringLiteral("DE.db"));
        // ASSERT stops SetUp on a timeout, so no test body runs against an empty map.
        ASSERT_TRUE(waitFor([&] { return data().dataVersion().peek() > 0 && !data().isBusy(); }));
        QCoro::waitFor(layers().whenLoaded());
        // The layer is created only once the store has loaded, and the returned copy is kept in
        // layer_. Its name is the "Custom layer 1" that later tests expect.
        layer_ = *QCoro::waitFor(layers().createLayer());
    }
    void TearDown() override {
        // Editors close with a deferred delete: let them go before the stores do.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            w->close();
        }
        // Only the posted DeferredDelete events are delivered here, so closed editors are
        // destroyed while stores_ still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellFixture::TearDown();
    }
    // "National" is matched by the isNational flag and any other name by dbName. If nothing
    // matches, nothing is selected and the caller's wait times out.
    void select(const QString &file) {
        for (const ElectionSubItem &item : stores_->election().subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (file == QLatin1String("National") ? item.isNational : item.dbName == file) {
                stores_->election().selectSubItem(QStringLiteral("2020"), item);
            }
        }
    }
    CustomLayerStore &layers() { return stores_->customLayers(); }
    MapDataStore &data() { return stores_->mapData(); }
    // The layer is read from the store on each call, so assertions see stored changes. layer_
    // stays the snapshot that createLayer returned.
    CustomLayer layer() { return *layers().layerById(layer_.id); }

    // The editor has no parent. The fixed size, flush and rebuildNow give the map its final
    // geometry before canvasPointOf computes pixel positions from that size.
    CustomLayerEditor *openEditor() {
        auto *editor = new CustomLayerEditor(*stores_, layer_.id);
        editor->resize(1100, 650);
        editor->show();
        editor->flush();
        editor->map()->rebuildNow();
        return editor;
    }
    // The task is awaited to completion, and the returned group is assumed to exist.
    qint64 addGroup(const QString &title) {
        return QCoro::waitFor(layers().addGroup(layer_.id, title))->id;
    }
    // The canvas position of a map point of the editor map (no pan or zoom).
    QPoint canvasPointOf(CustomLayerEditor *editor, double lon, double lat) {
        // The point is projected into map coordinates, then fitted with the data bounds into the
        // canvas size. Any editor size change after this makes the result stale.
        const QPointF mapPoint = data().projection().project(lon, lat);
        return geometry::MapTransform::fitInView(*data().bounds().peek(), QSizeF(editor->map()->size()))
            .toView(mapPoint)
            .toPoint();
    }
    // The search covers top-level windows only. The result is null when no visible match exists or
    // when the match is not a QDialog.
    QDialog *topDialog(const QString &objectName) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == objectName && widget->isVisible()) {
                return qobject_cast<QDialog *>(widget);
            }
        }
        return nullptr;
    }

    // This is the layer created in SetUp. Only its id is relied on after creation.
    CustomLayer layer_;
};

TEST_F(CustomLayerEditorTest, ClickingCountiesFillsAndEmptiesTheSelectedGroup) {
    CustomLayerEditor *editor = openEditor();
    EXPECT_EQ(editor->toolbarHint(), QStringLiteral("Add a group cell, then click the map to fill it"));
    // No group: a click changes nothing.
    editor->onCellTap(LayerType::county, 1);
    EXPECT_TRUE(layer().groups.isEmpty());

    const qint64 north = addGroup(QStringLiteral("North"));
    editor->selectGroup(north);
    EXPECT_EQ(editor->toolbarHint(), QStringLiteral("Click to add/remove counties in \"North\""));

    // A real click on Kent's square (precincts 100, 101 lie in row 2; Kent is column 0, row 0).
    const QPoint kent = canvasPointOf(editor, -75.45, 39.05);
    // Each click toggles: the first adds both of Kent's precincts, the second removes them because
    // the whole county is already in the group, and the third adds them again.
    QTest::mouseClick(editor->map(), Qt::LeftButton, {}, kent);
    EXPECT_EQ(layer().groups[0].precinctIds.ids(), (std::vector<qint64>{100, 101}));
    QTest::mouseClick(editor->map(), Qt::LeftButton, {}, kent);
    EXPECT_TRUE(layer().groups[0].precinctIds.empty()) << "a county wholly in the group leaves it";
    QTest::mouseClick(editor->map(), Qt::LeftButton, {}, kent);
    EXPECT_EQ(layer().groups[0].precinctIds.size(), 2u);
    // A click outside every county does nothing.
    QTest::mouseClick(editor->map(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(layer().groups[0].precinctIds.size(), 2u);

    // The group's inspector: composition and votes.
    editor->flush();
    auto *title = editor->findChild<QLabel *>(QStringLiteral("groupInspectorTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("North"));
    QStringList infoTexts;
    // Every label of the editor is collected, so these checks prove only that the texts appear
    // somewhere in it, not beside each other.
    for (QLabel *label : editor->findChildren<QLabel *>()) {
        infoTexts << label->text();
    }
    EXPECT_TRUE(infoTexts.contains(QStringLiteral("Total Votes")));
    EXPECT_TRUE(infoTexts.contains(QStringLiteral("27")));
    editor->close();
}

// Group titles used to be cut at a fixed 90 px whatever room the list had; they are cut to
// the width their row leaves them, which grows with a wider editor.
TEST_F(CustomLayerEditorTest, GroupTitlesAreCutToTheRoomTheListLeaves) {
    const QString longTitle = QStringLiteral("Northern suburbs along the river and the old canal towns");
    addGroup(longTitle);
    addGroup(QStringLiteral("Kent"));
    CustomLayerEditor *editor = openEditor();
    // Sorting by y makes index 0 the top row. The test expects the long title there, so the rows
    // follow creation order.
    const auto titles = [editor] {
        QList<ElidedLabel *> found = editor->findChildren<ElidedLabel *>(QStringLiteral("groupTitle"));
        std::sort(found.begin(), found.end(), [](ElidedLabel *a, ElidedLabel *b) { return a->y() < b->y(); });
        return found;
    };
    QStringList shown;
    // The same checks run at two widths so the cut can be compared: 1800 must show more of the
    // title than 900.
    for (const int width : {900, 1800}) {
        SCOPED_TRACE(width);
        editor->resize(width, 650);
        // Events are processed on both sides of flush: first the resize layout, then any relayout
        // that the flush causes.
        QCoreApplication::processEvents();
        editor->flush();
        QCoreApplication::processEvents();
        const QList<ElidedLabel *> labels = titles();
        ASSERT_EQ(labels.size(), 2);
        ElidedLabel *title = labels[0];
        EXPECT_EQ(title->text(), longTitle);
        EXPECT_EQ(title->toolTip(), longTitle);
        const QString cut = title->shownText();
        // U+2026 is the ellipsis character, which marks the text as cut.
        EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
        const int advance = title->fontMetrics().horizontalAdvance(cut);
        EXPECT_LE(advance, title->contentsRect().width());
        // The cut uses the room there is: one more character would not have fitted.
        EXPECT_GT(advance + 3 * title->fontMetrics().averageCharWidth(), title->contentsRect().width());
        EXPECT_EQ(labels[1]->shownText(), QStringLiteral("Kent"));
        // The buttons stay in the row.
        auto *row = title->parentWidget();
        for (QToolButton *button : row->findChildren<QToolButton *>()) {
            // right() is x + width - 1, so a right edge no greater than the row width lies inside
            // the row.
            EXPECT_LE(button->geometry().right(), row->width()) << button->objectName().toStdString();
        }
        shown << cut;
    }
    EXPECT_GT(shown[1].size(), shown[0].size()) << "a wider editor shows more of the title";
    // 90 px is the fixed width that titles were once cut to.
    EXPECT_GT(titles()[0]->fontMetrics().horizontalAdvance(shown[1]), 90);
    editor->close();
}

TEST_F(CustomLayerEditorTest, LayerChipsKeepOneVisibleAndMoveTheInteractiveLayer) {
    CustomLayerEditor *editor = openEditor();
    // County and precinct are visible by default, with county as the interactive layer.
    ASSERT_EQ(editor->visibleTypes(), (QList<LayerType>{LayerType::county, LayerType::precinct}));
    const int bordersBefore = editor->map()->borderRecords();
    const int fillsBefore = editor->map()->fillRecords();
    // Hiding the interactive layer hands interactivity to the remaining visible one and records
    // the borders exactly once more.
    editor->toggleVisible(LayerType::county); // the interactive layer goes
    EXPECT_EQ(editor->visibleTypes(), QList<LayerType>{LayerType::precinct});
    EXPECT_EQ(editor->interactiveType(), LayerType::precinct);
    EXPECT_EQ(editor->map()->borderRecords(), bordersBefore + 1);
    EXPECT_EQ(editor->map()->fillRecords(), fillsBefore) << "chips do not re-record the fills";
    // A toggle that would leave no layer visible is ignored.
    editor->toggleVisible(LayerType::precinct); // the last one stays
    EXPECT_EQ(editor->visibleTypes(), QList<LayerType>{LayerType::precinct});
    // Showing another layer adds it after precinct without taking interactivity.
    editor->toggleVisible(LayerType::congressionalDistrict);
    EXPECT_EQ(editor->visibleTypes(), (QList<LayerType>{LayerType::precinct, LayerType::congressionalDistrict}));
    EXPECT_EQ(editor->interactiveType(), LayerType::precinct);

    // Selecting another group re-records the fills only.
    const qint64 a = addGroup(QString());
    const qint64 b = addGroup(QString());
    // flush first, so the two new groups are absorbed before the counts are taken.
    editor->flush();
    const int borders = editor->map()->borderRecords();
    const int fills = editor->map()->fillRecords();
    editor->selectGroup(a);
    editor->selectGroup(b);
    // Two selections make two fill recordings, so each selectGroup records the fills at once
    // rather than batching.
    EXPECT_EQ(editor->map()->fillRecords(), fills + 2);
    EXPECT_EQ(editor->map()->borderRecords(), borders);
    editor->close();
}

TEST_F(CustomLayerEditorTest, RenameIsDelayedButSavedOnClose) {
    CustomLayerEditor *editor = openEditor();
    editor->nameField()->selectAll();
    QTest::keyClicks(editor->nameField(), QStringLiteral("Wards"));
    // The rename waits kRenameDelayMs, so the stored name is still the original one.
    EXPECT_EQ(layer().name, QStringLiteral("Custom layer 1")) << "not before 400 ms";
    // Closing within the delay must write the pending name at once.
    editor->close(); // within 400 ms
    EXPECT_EQ(layer().name, QStringLiteral("Wards"));

    editor = openEditor();
    editor->nameField()->clear();
    // Backspace makes the emptiness come from a key press, as a user would produce it, and not
    // only from the programmatic clear().
    QTest::keyClick(editor->nameField(), Qt::Key_Backspace);
    // The wait outlasts the rename delay by 200 ms, so a timer-driven save would already have
    // happened.
    QTest::qWait(CustomLayerEditor::kRenameDelayMs + 200);
    EXPECT_EQ(layer().name, QStringLiteral("Wards")) << "an empty name is never stored";
    editor->close();
}

TEST_F(CustomLayerEditorTest, DeletingAsksWithCountsAndFormattedNumbers) {
    CustomLayerEditor *editor = openEditor();
    const qint64 empty = addGroup(QStringLiteral("Empty"));
    const qint64 full = addGroup(QStringLiteral("Full"));
    layers().assignPrecincts(layer_.id, full, PrecinctIdSet::of({100, 101, 102}));
    editor->flush();
    // A group without precincts is deleted without any question.
    editor->deleteGroup(empty); // asks nothing
    EXPECT_EQ(layer().groups.size(), 1);
    EXPECT_EQ(topDialog(QStringLiteral("question")), nullptr);

    editor->deleteGroup(full);
    QDialog *question = topDialog(QStringLiteral("question"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Delete \"Full\"?"));
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("questionText"))->text(),
              QStringLiteral("It holds 3 precincts. They will no longer belong to any group of this layer."));
    // Rejecting the question keeps the group, so the count stays 1.
    question->reject();
    EXPECT_EQ(layer().groups.size(), 1);

    // The layer question counts the groups left: one, after "Empty" was removed.
    editor->deleteLayer();
    question = topDialog(QStringLiteral("question"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Delete layer \"Custom layer 1\"?"));
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("questionText"))->text(),
              QStringLiteral("All 1 group cells will be removed. This cannot be undone."));
    question->findChild<QPushButton *>(QStringLiteral("yesButton"))->click();
    EXPECT_FALSE(layers().layerById(layer_.id));
    // Deleting the layer also hides its editor, which happens after the store reports the
    // deletion.
    EXPECT_TRUE(waitFor([&] { return !editor->isVisible(); }));
}

TEST_F(CustomLayerEditorTest, NamePromptTrimsAndTreatsBlanksAsCancel) {
    QWidget parent;
    // Each case gives the typed text, whether the prompt is accepted, and the name the callback
    // should receive.
    struct Case {
        QString typed;
        bool accept;
        std::optional<QString> expected;
    };
    // A trimmed name comes back. A blank name gives nullopt even when accepted, and so does a
    // rejected prompt.
    const Case cases[] = {
        {QStringLiteral("  Ward 5 "), true, QStringLiteral("Ward 5")},
        {QStringLiteral("   "), true, std::nullopt},
        {QStringLiteral("Ward 6"), false, std::nullopt},
    };
    for (const Case &c : cases) {
        // The nested optional tells "callback never called" (empty) apart from "called with
        // nullopt".
        std::optional<std::optional<QString>> answer;
        QDialog *prompt = promptForName(&parent, QStringLiteral("New group cell"), QStringLiteral("G-1"), &parent,
                                        [&](std::optional<QString> name) { answer = name; });
        auto *field = prompt->findChild<QLineEdit *>(QStringLiteral("nameField"));
        // The default name starts out selected, so typing replaces it.
        EXPECT_EQ(field->selectedText(), QStringLiteral("G-1"));
        field->setText(c.typed);
        if (c.accept) {
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            prompt->reject();
        }
        // The callback must have run before keyClick or reject returned.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.expected) << c.typed.toStdString();
    }
}

TEST_F(CustomLayerEditorTest, PaletteMarksOnlyPaletteColours) {
    EXPECT_EQ(GroupPaletteGrid(GroupCell::palette()[4]).markedIndex(), 4);
    // A colour outside the palette marks no tile, so markedIndex returns an empty optional.
    EXPECT_FALSE(GroupPaletteGrid(0xFF123457).markedIndex());
    GroupPaletteGrid grid(GroupCell::palette()[0]);
    std::optional<QRgb> picked;
    QObject::connect(&grid, &GroupPaletteGrid::picked, [&](QRgb color) { picked = color; });
    QTest::mouseClick(&grid, Qt::LeftButton, {}, grid.tileRect(2).center());
    EXPECT_EQ(picked, GroupCell::palette()[2]);
    // Whatever tile 24 yields, the emitted colour must be fully opaque.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, grid.tileRect(24).center());
    ASSERT_TRUE(picked);
    EXPECT_EQ(qAlpha(*picked), 255);
}

TEST_F(CustomLayerEditorTest, BarFollowsTheScopeAndTheActiveLayer) {
    CustomLayerControls bar(*stores_);
    bar.flush();
    EXPECT_FALSE(bar.isHidden());
    // The menu holds "none" plus the single layer created in SetUp, and "none" is current until a
    // layer is made active.
    ASSERT_EQ(bar.layerMenu()->count(), 2);
    EXPECT_EQ(bar.layerMenu()->itemText(0), QStringLiteral("none"));
    EXPECT_EQ(bar.layerMenu()->currentIndex(), 0);
    EXPECT_TRUE(bar.editLink()->isHidden());
    // Activating the layer selects it in the menu, reveals the edit link and makes the custom
    // layer visible on the map.
    layers().setActiveLayer(layer_.id);
    bar.flush();
    EXPECT_EQ(bar.layerMenu()->currentIndex(), 1);
    EXPECT_FALSE(bar.editLink()->isHidden());
    EXPECT_TRUE(stores_->mapState().isLayerVisible(LayerType::custom));

    // The inspector names the group cell with the layer.
    const qint64 group = addGroup(QStringLiteral("North"));
    layers().assignPrecincts(layer_.id, group, PrecinctIdSet::of({100}));
    const qint64 version = data().customVersion().peek();
    // Group cells reach the map data only when customVersion rises, so the inspector is read after
    // that.
    ASSERT_TRUE(waitFor([&] { return data().customVersion().peek() > version; }));
    stores_->mapState().setInteractiveLayer(LayerType::custom);
    // On the custom layer, the selected region id is the group cell's id.
    stores_->mapState().setSelectedRegionId(group);
    QStringList kinds;
    for (const InspectorLine &line : inspectorLines(*stores_)) {
        if (line.kind == InspectorLine::Kind::Kind) {
            kinds << line.text;
        }
    }
    EXPECT_EQ(kinds, QStringList{QStringLiteral("GROUP CELL \u00B7 Custom layer 1")});

    // Switching to the national map hides the bar.
    select(QStringLiteral("National"));
    bar.flush();
    EXPECT_TRUE(bar.isHidden()) << "no custom layers on the national map";
}

} // namespace
