// The window as a user meets it: what the inspector, the editor, the header and the tooltip
// show, and that they keep to the window, over real stores and a small Delaware election
// (see providers/map_data_fixture.h: counties Kent 1 = precincts 100, 101, Sussex 2 = 102,
// 103; districts 1 (100, 101) and 2 (102)).

#include "modules/common/wrapped_label.h"
#include "modules/elections/comparison/comparison_views.h"
#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/election_type_menu.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/fill_mode_controls.h"
#include "modules/elections/inspector/inspector_model.h"
#include "modules/elections/inspector/inspector_panel.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_export_dialog.h"
#include "modules/elections/map/map_tooltip.h"
#include "modules/app/selection_memory.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_find_box.h"
#include "modules/elections/map/map_legend.h"
#include "modules/elections/map/map_legend_view.h"
#include "modules/elections/map/map_view_panel.h"
#include "modules/main_shell/ballotra_app.h"
#include "modules/main_shell/main_shell.h"
#include "core/theme/app_theme.h"
#include "providers/app_settings_store.h"

#include "core/database/database_helper.h"
#include "core/geometry/map_transform.h"
#include "providers/custom_layer_store.h"
#include "providers/map_data_fixture.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QActionGroup>
#include <QCheckBox>
#include <QListWidget>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>

using namespace ballotra;
using Kind = InspectorLine::Kind;

namespace {

// Runs the shell's stores over a small Delaware election. load() writes the databases and selects
// 2020's DE.db, and comparedElection_, when set before load(), adds a second election to compare
// with. TearDown closes every window and runs deferred deletes before the shell fixture goes, then
// closes the election.
class WindowFitTest : public test::ShellFixture {
protected:
    void SetUp() override {
        // The helper is shared by the whole process: drop connections that earlier tests left
        // open to files of the same names in their own folders.
        DatabaseHelper::instance().closeCurrentElection();
        ShellFixture::SetUp();
    }
    // `extraSql` runs on DE.db of "2020" after the fixture's rows.
    void load(const std::string &extraSql = {}) {
        // dbDir is read from the shared helper after ShellFixture::SetUp, and every file below is
        // written under it.
        const QString dir = DatabaseHelper::instance().dbDir();
        test::writeDb(dir + QStringLiteral("/2020/National.db"),
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dir + QStringLiteral("/2020/DE.db"),
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests() + extraSql);
        // A compared election gets a National.db with an empty states table and the compared
        // Delaware results, in a folder named by comparedElection_ exactly as given (spaces and
        // commas included).
        if (!comparedElection_.isEmpty()) {
            test::writeDb(dir + QLatin1Char('/') + comparedElection_ + QStringLiteral("/National.db"),
                          std::string(test::kStatesTable));
            test::writeDb(dir + QLatin1Char('/') + comparedElection_ + QStringLiteral("/DE.db"), test::comparedDelaware());
        }
        // The rescan picks up the files just written. Only the sub-item named DE.db under "2020"
        // is selected, and if none matches, the wait below fails the ASSERT.
        stores_->election().loadLocalDatabases();
        for (const ElectionSubItem &item : stores_->election().subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (item.dbName == QStringLiteral("DE.db")) {
                stores_->election().selectSubItem(QStringLiteral("2020"), item);
            }
        }
        // A dataVersion above 0 shows that data has loaded at least once, and isBusy must also be
        // false, so the stores are settled when load() returns.
        ASSERT_TRUE(waitFor([&] { return data().dataVersion().peek() > 0 && !data().isBusy(); }));
    }
    // Closing first and then posting DeferredDelete destroys widgets queued with deleteLater
    // before ShellFixture::TearDown runs.
    void TearDown() override {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            w->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellFixture::TearDown();
        DatabaseHelper::instance().closeCurrentElection();
    }
    MapDataStore &data() { return stores_->mapData(); }
    MapStateStore &state() { return stores_->mapState(); }
    CustomLayerStore &layers() { return stores_->customLayers(); }

    // Sets every non-special contest whose office matches, so if there are several, the last one
    // wins. A failed ASSERT here ends only this helper, and the calling test carries on.
    void switchTo(const QString &office) {
        for (const ElectionContest &contest : data().contests().peek()) {
            if (contest.office == office && !contest.special) {
                data().setContest(contest);
            }
        }
        ASSERT_TRUE(waitFor([&] {
            // The contest must be selected and must carry the wanted office. A not-busy store
            // alone could still show the previous contest.
            return !data().isBusy() && data().selectedContest().peek() && data().selectedContest().peek()->office == office;
        }));
    }

    // Every shown widget inside `scroll`'s content that reaches past the right edge of its
    // viewport, by object name and class.
    static QStringList cutOff(QScrollArea *scroll) {
        // The content's own width is checked first, then each visible descendant. QRect::right()
        // is x + width − 1, so in a 300-pixel viewport a widget at x 10 that is 290 wide ends at
        // 299 and passes, while one that is 291 wide ends at 300 and is listed.
        QStringList out;
        QWidget *viewport = scroll->viewport();
        if (scroll->widget()->width() > viewport->width()) {
            out << QStringLiteral("content %1 > %2").arg(scroll->widget()->width()).arg(viewport->width());
        }
        for (QWidget *w : scroll->widget()->findChildren<QWidget *>()) {
            // isVisible is false for hidden widgets and for children of hidden parents, so
            // collapsed sections are not measured.
            if (!w->isVisible()) {
                continue;
            }
            const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
            if (r.right() >= viewport->width()) {
                out << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
            }
        }
        return out;
    }

    // Empty by default. When it is empty, load() writes no compared election.
    QString comparedElection_;
};

// --- Inspector ------------------------------------------------------------------------------------

TEST_F(WindowFitTest, TheInspectorWrapsOrElidesLongLinesToItsWidth) {
    // US House with long candidate names: the "Votes by Party" lines list them.
    load("UPDATE candidates SET name = name || ' Bartholomew Featherstonehaugh-Cholmondeley of Upper Worthington';"
         "UPDATE precincts SET name = 'Precinct of the Very Long Name That Goes On And On Past Any Panel Edge "
         "Without Stopping' WHERE id = 100;"
         "UPDATE congressional_districts SET name = name || ' (Northern Wilmington and the Brandywine Hundred)';");
    // US House brings in the district lines, and the UPDATEs above made those names long.
    switchTo(QStringLiteral("US House"));
    InspectorPanel panel(*stores_);
    // The same panel is measured at 300 and then 240 pixels, so the content must reflow when it is
    // made narrower and not only when it is first built.
    for (const int width : {300, 240}) {
        SCOPED_TRACE(width);
        panel.resize(width, 900);
        panel.show();
        // flush and then processEvents let the panel rebuild and lay out before cutOff measures
        // it.
        panel.flush();
        QApplication::processEvents();
        auto *scroll = panel.findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(cutOff(scroll), QStringList()) << "statewide US House overview";

        // Precinct 100 is the one given the long name, so selecting it on the visible precinct
        // layer shows the longest heading.
        state().setLayerVisible(LayerType::precinct, true);
        state().setSelectedRegionId(100);
        panel.flush();
        QApplication::processEvents();
        EXPECT_EQ(cutOff(scroll), QStringList()) << "a precinct with a long name and long district names";
        // Clearing the selection sends the next width's pass back to the statewide overview.
        state().setSelectedRegionId(std::nullopt);
        panel.flush();
    }
}

TEST_F(WindowFitTest, AMegabyteNameIsCutBeforeTheInspectorLaysItOut) {
    // Five million characters in one word.
    load("UPDATE precincts SET name = hex(zeroblob(2500000)) WHERE id = 101;");
    state().setLayerVisible(LayerType::precinct, true);
    state().setSelectedRegionId(101);
    InspectorPanel panel(*stores_);
    panel.resize(300, 700);
    panel.show();
    panel.flush();
    QApplication::processEvents();
    auto *heading = panel.findChild<WrappedLabel *>(QStringLiteral("inspectorHeading"));
    ASSERT_NE(heading, nullptr);
    // The cut text is exactly kMaxChars long, ellipsis included, and it ends with U+2026.
    EXPECT_EQ(heading->shownText().size(), WrappedLabel::kMaxChars);
    EXPECT_TRUE(heading->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(cutOff(panel.findChild<QScrollArea *>()), QStringList());
    // 400 pixels allows a few wrapped lines at a width of 300.
    EXPECT_LT(heading->height(), 400) << "a few wrapped lines, not a wall";
}

TEST_F(WindowFitTest, OnlySeeNamesTheFocusedDistrictInTheHeading) {
    load();
    switchTo(QStringLiteral("US House"));
    // District id 10 is shown as "District 1", and the heading uses the focused district's name,
    // not the contest.
    state().setFocusDistrictId(10);
    const InspectorLines lines = inspectorLines(*stores_);
    // The size is asserted first, so indexing lines[1] below cannot run past the end.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].kind, Kind::Heading);
    EXPECT_EQ(lines[0].text, QStringLiteral("District 1"));
    EXPECT_EQ(lines[1].kind, Kind::Kind);
    EXPECT_EQ(lines[1].text, QStringLiteral("DELAWARE \u00B7 ONLY THIS DISTRICT \u00B7 US House"));
    state().setFocusDistrictId(std::nullopt);
    // Clearing the focus returns the kind line to STATEWIDE and drops the state's name.
    EXPECT_EQ(inspectorLines(*stores_)[1].text, QStringLiteral("STATEWIDE \u00B7 US House"));
}

TEST_F(WindowFitTest, ImportingALayerWhileAGroupIsSelectedLeavesNoStaleSelection) {
    load();
    QCoro::waitFor(layers().whenLoaded());
    const CustomLayer first = *QCoro::waitFor(layers().createLayer());
    const GroupCell north = *QCoro::waitFor(layers().addGroup(first.id, QStringLiteral("North")));
    const qint64 kent[] = {100, 101};
    // Kent's precincts 100 and 101 go into North.
    layers().toggleCellInGroup(first.id, north.id, kent);
    layers().setActiveLayer(first.id);
    // The selection is made only once the data store knows the new group's cell. Before that, the
    // inspector would have no cell to name.
    ASSERT_TRUE(waitFor([&] { return data().customCellsById().peek().contains(north.id); }));
    state().setInteractiveLayer(LayerType::custom);
    state().setSelectedRegionId(north.id);
    ASSERT_EQ(inspectorLines(*stores_)[0].text, QStringLiteral("North"));

    // A CSV whose group gets another id.
    const QString csv = dir_.file(QStringLiteral("plan.csv"));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One row, putting precinct 102 into a group named South. The import is expected to make a new
    // active layer whose group has a different id.
    file.write("precinct_id,group\n102,South\n");
    file.close();
    CustomLayerControls controls(*stores_);
    controls.show();
    controls.importFile(csv);
    // Two waits: first until the import has switched the active layer, then until North's cell has
    // left the data store. Only then can a stale selection show.
    ASSERT_TRUE(waitFor([&] { return layers().activeLayerId().peek() != first.id; }));
    ASSERT_TRUE(waitFor([&] { return !data().customCellsById().peek().contains(north.id); }));
    const InspectorLines lines = inspectorLines(*stores_);
    for (const InspectorLine &l : lines) {
        // "Cell not found" would mean the inspector still points at North's id.
        EXPECT_NE(l.text, QStringLiteral("Cell not found"));
    }
    EXPECT_EQ(state().selectedRegionId().peek(), std::nullopt);
}

// --- Map canvas -----------------------------------------------------------------------------------

TEST_F(WindowFitTest, SwitchingTabsKeepsTheSelectionOutline) {
    load();
    MainShell shell(*stores_);
    shell.resize(1200, 750);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
    // The canvas is looked up on every call and again after the switch, so no pointer held from
    // before the tab switch is used.
    const auto canvasShowsMap = [&] {
        auto *canvas = shell.findChild<MapCanvas *>();
        return canvas && canvas->showing() == MapCanvas::Showing::map;
    };
    ASSERT_TRUE(waitFor(canvasShowsMap));
    ASSERT_EQ(state().interactiveLayer().peek(), LayerType::county);
    state().setSelectedRegionId(1);
    // rebuildNow applies the selection to the canvas at once, so interaction() can be read without
    // waiting.
    shell.findChild<MapCanvas *>()->rebuildNow();
    EXPECT_EQ(shell.findChild<MapCanvas *>()->interaction().selectedCellId(), 1);

    shell.selectTab(MainShell::HelpTab);
    // The deferred deletes run after each switch, so widgets that the tab change queued for
    // deletion are gone before the next step.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    shell.selectTab(MainShell::ElectionsTab);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitFor(canvasShowsMap));
    MapCanvas *canvas = shell.findChild<MapCanvas *>();
    canvas->rebuildNow();
    // A short wait lets queued events reach the rebuilt canvas before the selected cell is read.
    QTest::qWait(20);
    EXPECT_EQ(state().selectedRegionId().peek(), 1);
    EXPECT_EQ(canvas->interaction().selectedCellId(), 1) << "the inspector shows Kent: the map outlines it";
}

// --- Tooltip --------------------------------------------------------------------------------------

TEST_F(WindowFitTest, TheTooltipNamesTheLeaderInFullAndTheSwingWhenComparing) {
    comparedElection_ = QStringLiteral("2016");
    load("UPDATE candidates SET name = 'Republican candidate' WHERE id = 'b';"
         "UPDATE candidates SET name = '' WHERE id = 'a';");
    // Precinct 101 splits 9 to 3 of 12, so 75% − 25% = +50.0. Precinct 100 splits 10 to 5 of 15,
    // so 66.7% − 33.3% = +33.3.
    const struct {
        qint64 id;
        const char *expected;
    } winners[] = {
        {101, "P-101 \u00B7 Republican candidate +50.0"}, // 9 : 3 of 12
        {100, "P-100 \u00B7 Democratic +33.3"},           // a has no name: her party, in full
    };
    for (const auto &c : winners) {
        EXPECT_EQ(regionTooltipText(data(), LayerType::precinct, c.id).value_or(QString()).toStdString(),
                  std::string(c.expected));
    }

    // Single-party comparison against 2016: precinct 100 had 8 of 10 for D, now 10 of 15.
    state().setFillMode(FillMode::singlePartyComparison);
    state().setComparisonElection(QStringLiteral("2016"));
    state().setComparisonContestLabel(QStringLiteral("President"));
    state().setComparisonPartyA(QStringLiteral("DEM"));
    ASSERT_TRUE(waitFor([&] { return data().resolveComparison().spec && !data().comparisonLoading().peek(); }));
    // 10/15 − 8/10 = 0.667 − 0.8 ≈ −0.133, shown as −13.3% with a U+2212 minus and the
    // comparison's label.
    EXPECT_EQ(regionTooltipText(data(), LayerType::precinct, 100, QStringLiteral("2016 President"))
                  .value_or(QString())
                  .toStdString(),
              QStringLiteral("P-100 \u00B7 D \u221213.3% vs 2016 President").toStdString());
    // Precinct 103 has no row in the compared results, and the tooltip says so instead of giving a
    // share.
    EXPECT_EQ(regionTooltipText(data(), LayerType::precinct, 103, QStringLiteral("2016 President"))
                  .value_or(QString())
                  .toStdString(),
              QStringLiteral("No-Residence-Sussex \u00B7 no counterpart in 2016 President").toStdString());
    state().setFillMode(FillMode::twoPartyComparison);
    state().setComparisonPartyB(QStringLiteral("REP"));
    // The wait is on partyB inside the resolved spec. Until then, the tooltip would still be
    // worked out as a single-party comparison.
    ASSERT_TRUE(waitFor([&] { return data().resolveComparison().spec && data().resolveComparison().spec->partyB; }));
    // D: 0.667 − 0.8; R: 0.333 − 0.2: the margin moved by −26.7 points.
    EXPECT_EQ(regionTooltipText(data(), LayerType::precinct, 100).value_or(QString()).toStdString(),
              QStringLiteral("P-100 \u00B7 D \u2212 R margin \u221226.7%").toStdString());
}

// --- Editor and header ----------------------------------------------------------------------------

TEST_F(WindowFitTest, TheEditorKeepsToTheWindowWithManyLongNamedGroups) {
    load();
    QCoro::waitFor(layers().whenLoaded());
    const CustomLayer layer = *QCoro::waitFor(layers().createLayer());
    QList<qint64> groups;
    // Twelve groups, each named with more than seventy characters, push the editor's lists and
    // headings to their widest.
    for (int i = 1; i <= 12; ++i) {
        groups << QCoro::waitFor(layers().addGroup(
                                     layer.id, QStringLiteral("Group %1 of the northern river wards and the "
                                                              "unincorporated hundreds beyond the creek")
                                                   .arg(i)))
                      ->id;
    }
    QWidget window;
    window.resize(1200, 750);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CustomLayerEditor *editor = showCustomLayerEditor(&window, *stores_, layer.id);
    // Inset by 24 pixels on each side, the editor must fit inside the window with that margin left
    // over.
    const QRect inside = window.geometry().adjusted(24, 24, -24, -24);
    for (const qint64 group : groups) {
        // Each group is selected in turn, and the size is checked after each one, so no single
        // long name may grow the editor past the window.
        editor->selectGroup(group);
        editor->flush();
        QApplication::processEvents();
        EXPECT_LE(editor->width(), inside.width()) << group;
        EXPECT_LE(editor->height(), inside.height()) << group;
    }
    EXPECT_TRUE(inside.contains(editor->geometry())) << "editor " << editor->geometry().width() << " px wide";
}

TEST_F(WindowFitTest, ComparisonPickersWrapToTheirOwnRowAndKeepPartyB) {
    // A long compared election name makes the election picker wide, which tests that the pickers
    // wrap onto their own row.
    comparedElection_ = QStringLiteral("2016 General Election, certified county canvass results");
    load();
    ElectionsTab tab(*stores_);
    // 80 pixels less than a 1400-wide window.
    tab.resize(1400 - 80, 800);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    switchTo(QStringLiteral("US House"));
    state().setFillMode(FillMode::twoPartyComparison);
    // The two-party mode fills in both parties and the contest label by itself. The test waits for
    // all three before measuring.
    ASSERT_TRUE(waitFor([&] {
        return state().comparisonPartyA().peek() && state().comparisonPartyB().peek() &&
               state().comparisonContestLabel().peek();
    }));
    // A short wait lets the pickers' line lay out after the defaults arrive.
    QTest::qWait(50);
    auto *controls = tab.findChild<FillModeControls *>();
    ASSERT_NE(controls, nullptr);
    QComboBox *partyB = controls->comparisonPickers()->partyBMenu();
    ASSERT_TRUE(partyB->isVisible()) << "Party B is shown in the two-party mode";
    // Every picker lies wholly inside the visible part of its line: nothing hides behind a
    // scroll bar or past the edge.
    for (QComboBox *menu : {controls->comparisonPickers()->electionMenu(), controls->comparisonPickers()->contestMenu(),
                            controls->comparisonPickers()->partyAMenu(), partyB}) {
        // Walks up from the picker to the widget whose parent is a QScrollArea, which is that
        // scroll area's viewport. The picker must lie wholly inside it.
        QWidget *viewport = menu->parentWidget();
        while (viewport && !qobject_cast<QScrollArea *>(viewport->parentWidget())) {
            viewport = viewport->parentWidget();
        }
        ASSERT_NE(viewport, nullptr);
        const QRect r(menu->mapTo(viewport, QPoint(0, 0)), menu->size());
        EXPECT_TRUE(viewport->rect().contains(r)) << menu->objectName().toStdString() << " at " << r.x() << "," << r.y()
                                                  << " " << r.width() << "x" << r.height() << " in " << viewport->width()
                                                  << "x" << viewport->height();
    }
    // Any visible header line that shows a horizontal scroll bar counts as a failure, even if
    // every picker fits.
    for (QScrollArea *line : tab.findChildren<QScrollArea *>()) {
        if (line->isVisible() && line->horizontalScrollBar()->isVisible()) {
            ADD_FAILURE() << "a header line scrolls: " << line->objectName().toStdString();
        }
    }
}

// In a comparison mode the pickers' line follows the fill-mode line directly: the header used
// to keep an empty band between them.
TEST_F(WindowFitTest, TheComparisonLineFollowsTheFillLineWithoutAGap) {
    comparedElection_ = QStringLiteral("2016");
    load();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The whole app sits in a plain window with no margins, so the tab's header is laid out as it
    // is at full size.
    layout->addWidget(new BallotraApp(*stores_, &window));
    window.resize(1400, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *tab = window.findChild<ElectionsTab *>();
    ASSERT_NE(tab, nullptr);
    // Both side panels are shown for the measurement.
    tab->setShowElectionList(true);
    tab->setShowInspector(true);
    state().setFillMode(FillMode::twoPartyComparison);
    ASSERT_TRUE(waitFor([&] {
        return state().comparisonElection().peek() && state().comparisonPartyA().peek() && state().comparisonPartyB().peek() &&
               !data().comparisonLoading().peek();
    }));
    auto *controls = tab->findChild<FillModeControls *>();
    auto *pickersLine = tab->findChild<QWidget *>(QStringLiteral("comparisonPickersLine"));
    auto *header = tab->findChild<QWidget *>(QStringLiteral("appBar"));
    ASSERT_NE(controls, nullptr);
    ASSERT_NE(pickersLine, nullptr);
    ASSERT_NE(header, nullptr);
    // Two window sizes, each checked after a resize and a 100 ms wait for the layout to settle.
    for (const QSize size : {QSize(1400, 900), QSize(1200, 750)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        QTest::qWait(100);
        ASSERT_TRUE(pickersLine->isVisible());
        // The fill line is the scrolling line that holds the fill-mode controls.
        QWidget *fillLine = controls;
        // Climbs from the controls to the nearest QScrollArea, counting the controls themselves.
        // If there is none, it stops at the top widget.
        while (fillLine->parentWidget() != nullptr && !qobject_cast<QScrollArea *>(fillLine)) {
            fillLine = fillLine->parentWidget();
        }
        // All four edges are mapped into the tab's coordinates, so they can be compared with one
        // another.
        const int fillBottom = fillLine->mapTo(tab, QPoint(0, fillLine->height())).y();
        const int pickersTop = pickersLine->mapTo(tab, QPoint(0, 0)).y();
        const int pickersBottom = pickersLine->mapTo(tab, QPoint(0, pickersLine->height())).y();
        const int headerBottom = header->mapTo(tab, QPoint(0, header->height())).y();
        EXPECT_GE(pickersTop, fillBottom) << "the lines overlap";
        // Up to 6 pixels of gap is allowed between the fill line and the pickers, and between the
        // pickers and the bottom of the header.
        EXPECT_LE(pickersTop - fillBottom, 6) << "a band of " << pickersTop - fillBottom << " px between the lines";
        EXPECT_LE(headerBottom - pickersBottom, 6) << "a band of " << headerBottom - pickersBottom << " px under the pickers";
        // Screenshots are saved only when BALLOTRA_SHOTS_DIR is set. BALLOTRA_SHOTS_TAG, possibly
        // empty, is appended to the file name.
        const QString dir = qEnvironmentVariable("BALLOTRA_SHOTS_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            window.grab().save(QDir(dir).filePath(QStringLiteral("header_comparison_%1x%2%3.png")
                                                      .arg(size.width())
                                                      .arg(size.height())
                                                      .arg(qEnvironmentVariable("BALLOTRA_SHOTS_TAG"))));
        }
    }
}

// --- Habits ---------------------------------------------------------------------------------------

TEST_F(WindowFitTest, TheExportDialogKeepsItsSizeWhileTyping) {
    MapExportDialog dialog(QSize(800, 600), dir_.file(QStringLiteral("map.png")), true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QSize first = dialog.size();
    // Empty, a wrong extension, an SVG path, a folder that does not exist, and back to the first
    // path. Each must leave the dialog at its first size.
    for (const QString &typed : {QString(), QStringLiteral("map.txt"), dir_.file(QStringLiteral("m.svg")),
                                 QStringLiteral("/no/such/folder/m.png"), dir_.file(QStringLiteral("map.png"))}) {
        dialog.pathField()->setText(typed);
        QApplication::processEvents();
        EXPECT_EQ(dialog.size(), first) << typed.toStdString();
    }
}

TEST_F(WindowFitTest, TheContestMenuIsASingleChoiceList) {
    load();
    ElectionTypeMenu menu(*stores_);
    menu.show();
    menu.flush();
    const QList<QAction *> actions = menu.menu()->actions();
    // The contest menu holds three entries.
    ASSERT_EQ(actions.size(), 3);
    int checked = 0;
    for (QAction *action : actions) {
        // Every entry belongs to an exclusive action group, and exactly one of them is checked.
        ASSERT_NE(action->actionGroup(), nullptr) << action->text().toStdString();
        EXPECT_TRUE(action->actionGroup()->isExclusive()) << "shown as radio items";
        checked += action->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
}

TEST_F(WindowFitTest, CtrlQClosesTheWindow) {
    MainShell shell(*stores_);
    shell.show();
    shell.activateWindow();
    // The key click only reaches the shortcut once the window is active, so the test waits for
    // that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
    QTest::keyClick(&shell, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(shell.isVisible());
}

TEST_F(WindowFitTest, TheCustomChipShowsAndHidesTheCustomLayer) {
    load();
    LayerChips chips(*stores_);
    chips.show();
    chips.flush();
    const auto customChip = [&]() -> QPushButton * {
        // Chips are found by the object name "chip" and then by their text. With no custom layer,
        // no chip reads "Custom".
        for (QPushButton *chip : chips.findChildren<QPushButton *>(QStringLiteral("chip"))) {
            if (chip->text() == QStringLiteral("Custom")) {
                return chip;
            }
        }
        return nullptr;
    };
    EXPECT_EQ(customChip(), nullptr) << "no custom layer yet";
    QCoro::waitFor(layers().whenLoaded());
    const CustomLayer first = *QCoro::waitFor(layers().createLayer());
    const CustomLayer second = *QCoro::waitFor(layers().createLayer());
    chips.flush();
    ASSERT_NE(customChip(), nullptr);
    EXPECT_FALSE(customChip()->isChecked());
    // Clicking with no layer shown picks the first layer and makes the custom layer visible.
    QTest::mouseClick(customChip(), Qt::LeftButton);
    EXPECT_EQ(layers().activeLayerId().peek(), first.id) << "the first layer when none was shown";
    EXPECT_TRUE(state().isLayerVisible(LayerType::custom));
    layers().setActiveLayer(second.id);
    chips.flush();
    EXPECT_TRUE(customChip()->isChecked());
    // Clicking a checked chip hides the layer and clears the active one. The next click brings
    // back the last layer shown, not the first.
    QTest::mouseClick(customChip(), Qt::LeftButton);
    EXPECT_EQ(layers().activeLayerId().peek(), std::nullopt);
    EXPECT_FALSE(state().isLayerVisible(LayerType::custom));
    chips.flush();
    QTest::mouseClick(customChip(), Qt::LeftButton);
    EXPECT_EQ(layers().activeLayerId().peek(), second.id) << "the layer shown last comes back";
}

TEST_F(WindowFitTest, TheMapTitleNamesElectionStateAndContest) {
    load();
    MapViewPanel panel(*stores_);
    panel.show();
    QApplication::processEvents();
    // The title joins election, state and contest with U+00B7, and it follows a change of contest.
    EXPECT_EQ(panel.title(), QStringLiteral("2020 \u00B7 Delaware \u00B7 President"));
    switchTo(QStringLiteral("US House"));
    QApplication::processEvents();
    EXPECT_EQ(panel.title(), QStringLiteral("2020 \u00B7 Delaware \u00B7 US House"));
}

TEST_F(WindowFitTest, TheLastElectionAndStateOpenAgainAtStart) {
    load(); // the library's own pick and then DE.db of 2020
    ASSERT_TRUE(waitFor([&] { return !data().isBusy(); }));
    QSettings preferences(dir_.file(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    // These preferences name 2020's National database, while load() left DE.db selected.
    preferences.setValue(QString::fromLatin1(SelectionMemory::kElectionKey), QStringLiteral("2020"));
    preferences.setValue(QString::fromLatin1(SelectionMemory::kDatabaseKey), QStringLiteral("National"));
    {
        // Building SelectionMemory applies the remembered election and database at once. The
        // checks that follow need no wait.
        SelectionMemory memory(stores_->election(), &preferences);
        EXPECT_EQ(stores_->election().selectedElection().peek(), std::optional<QString>(QStringLiteral("2020")));
        ASSERT_TRUE(stores_->election().selectedSubItem().peek().has_value());
        EXPECT_TRUE(stores_->election().selectedSubItem().peek()->isNational) << "the remembered database";
        // Every later choice is written down, and a later scan changes nothing.
        for (const ElectionSubItem &item : stores_->election().subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (item.dbName == QStringLiteral("DE.db")) {
                stores_->election().selectSubItem(QStringLiteral("2020"), item);
            }
        }
        // A later choice is written to the preferences straight away, and a rescan keeps it.
        EXPECT_EQ(preferences.value(QString::fromLatin1(SelectionMemory::kDatabaseKey)).toString(), QStringLiteral("DE.db"));
        stores_->election().loadLocalDatabases();
        EXPECT_EQ(stores_->election().selectedSubItem().peek()->dbName, std::optional<QString>(QStringLiteral("DE.db")));
    }
    // A remembered database that is gone leaves the library's pick alone.
    preferences.setValue(QString::fromLatin1(SelectionMemory::kDatabaseKey), QStringLiteral("XX.db"));
    SelectionMemory memory(stores_->election(), &preferences);
    EXPECT_EQ(stores_->election().selectedSubItem().peek()->dbName, std::optional<QString>(QStringLiteral("DE.db")));
    // The wait lets any pending selection finish before TearDown closes the election.
    ASSERT_TRUE(waitFor([&] { return !data().isBusy() && !data().pendingSelection(); }));
}

TEST_F(WindowFitTest, ComparisonDefaultsToTheNearestEarlierElectionAndTheTwoLeadingParties) {
    // 2012 and 2016 hold other maps; "2018 copy" is a byte-identical copy of 2020's DE.db. A
    // Green candidate runs in both; the two leading parties are R (21 votes) and D (20).
    const std::string green = "INSERT INTO parties VALUES ('GRN', 'G', 'Green', 4278255360, 1);"
                              "INSERT INTO candidates VALUES ('g', 'Gail', 'GRN', NULL, 1, 1);"
                              "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (100, 'g', 1, 1);";
    const std::string comparedGreen = "INSERT INTO parties VALUES ('GRN', 'G', 'Green', 4278255360, 2);"
                                      "INSERT INTO candidates VALUES ('c3', 'Gus', 'GRN', NULL, 2, 0);"
                                      "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (200, 'c3', 2, 2);";
    const QString dir = DatabaseHelper::instance().dbDir();
    for (const char *election : {"2012", "2016"}) {
        const QString folder = dir + QLatin1Char('/') + QString::fromLatin1(election);
        test::writeDb(folder + QStringLiteral("/National.db"), std::string(test::kStatesTable));
        // 2012 and 2016 get the same compared Delaware results, plus a Green candidate with 2
        // votes in precinct 200.
        test::writeDb(folder + QStringLiteral("/DE.db"), test::comparedDelaware() + comparedGreen);
    }
    load(green);
    test::writeDb(dir + QStringLiteral("/2018 copy/National.db"), std::string(test::kStatesTable));
    // The copy goes into "2018 copy", the year nearest 2020. The test still expects 2016, so this
    // copy is not taken as the comparison election.
    ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/2020/DE.db"), dir + QStringLiteral("/2018 copy/DE.db")));
    // The rescan picks up the new folder, and processEvents with the wait lets the stores settle.
    stores_->election().loadLocalDatabases();
    QApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return !data().isBusy(); }));

    FillModeControls controls(*stores_);
    controls.show();
    state().setFillMode(FillMode::twoPartyComparison);
    ASSERT_TRUE(waitFor([&] {
        return state().comparisonElection().peek() && state().comparisonPartyA().peek() && state().comparisonPartyB().peek() &&
               !data().comparisonLoading().peek();
    }));
    QTest::qWait(50);
    EXPECT_EQ(state().comparisonElection().peek(), std::optional<QString>(QStringLiteral("2016")));
    // Party A is the leader (R, with 21) and party B the runner-up (D, with 20). The Green party
    // is not chosen.
    EXPECT_EQ(state().comparisonPartyA().peek(), std::optional<QString>(QStringLiteral("REP")));
    EXPECT_EQ(state().comparisonPartyB().peek(), std::optional<QString>(QStringLiteral("DEM")));
}

TEST_F(WindowFitTest, FindSearchesEveryLayerAndSaysWhich) {
    load();
    MapViewPanel panel(*stores_);
    panel.resize(900, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(waitFor([&] { return panel.canvas()->showing() == MapCanvas::Showing::map; }));
    panel.canvas()->rebuildNow();
    ASSERT_EQ(state().interactiveLayer().peek(), LayerType::county);
    panel.openFind();
    MapFindBox *box = panel.findBox();
    // "sus" matches the county and a precinct, and each entry names its layer after a U+00B7.
    QTest::keyClicks(box->field(), QStringLiteral("sus"));
    QStringList entries;
    for (int i = 0; i < box->list()->count(); ++i) {
        entries << box->list()->item(i)->text();
    }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Sussex \u00B7 County"), QStringLiteral("No-Residence-Sussex \u00B7 Precinct")}));
    box->field()->clear();
    QTest::keyClicks(box->field(), QStringLiteral("District 2"));
    ASSERT_EQ(box->list()->count(), 1);
    EXPECT_EQ(box->list()->item(0)->text(), QStringLiteral("District 2 \u00B7 Congressional district"));
    box->field()->clear();
    QTest::keyClicks(box->field(), QStringLiteral("P-101"));
    ASSERT_EQ(box->list()->count(), 1);
    // Return on the single match makes the precinct layer visible and interactive and selects
    // precinct 101, even though the county layer was the interactive one.
    QTest::keyClick(box->field(), Qt::Key_Return);
    EXPECT_TRUE(state().isLayerVisible(LayerType::precinct));
    EXPECT_EQ(state().interactiveLayer().peek(), LayerType::precinct);
    EXPECT_EQ(state().selectedRegionId().peek(), std::optional<qint64>(101));
}

TEST_F(WindowFitTest, EditorAssignmentsUndoRedoAndLasso) {
    load();
    QCoro::waitFor(layers().whenLoaded());
    const CustomLayer layer = *QCoro::waitFor(layers().createLayer());
    const qint64 north = QCoro::waitFor(layers().addGroup(layer.id, QStringLiteral("North")))->id;
    const qint64 south = QCoro::waitFor(layers().addGroup(layer.id, QStringLiteral("South")))->id;
    // Made with new and no parent. The editor is closed at the end, and TearDown closes any
    // top-level window left over.
    auto *editor = new CustomLayerEditor(*stores_, layer.id);
    editor->resize(1100, 650);
    editor->show();
    editor->flush();
    editor->map()->rebuildNow();
    const auto members = [&](qint64 group) {
        // Reads the group's precinct ids from the store, so every check sees the store's state and
        // not the editor's.
        return layers().layerById(layer.id)->groupById(group)->precinctIds.ids();
    };
    editor->selectGroup(north);
    // Tapping county 1 puts both of Kent's precincts, 100 and 101, into North.
    editor->onCellTap(LayerType::county, 1); // Kent: 100, 101
    editor->selectGroup(south);
    editor->onCellTap(LayerType::precinct, 101); // moves 101 to South
    EXPECT_EQ(members(north), (std::vector<qint64>{100}));
    EXPECT_EQ(members(south), (std::vector<qint64>{101}));

    // Each undo reverses one step. The first moves 101 back to North, the second empties North,
    // and a third has nothing left.
    ASSERT_TRUE(editor->undo());
    EXPECT_EQ(members(north), (std::vector<qint64>{100, 101})) << "101 back in North";
    EXPECT_TRUE(members(south).empty());
    ASSERT_TRUE(editor->undo());
    EXPECT_TRUE(members(north).empty());
    EXPECT_FALSE(editor->undo()) << "nothing left";
    ASSERT_TRUE(editor->redo());
    EXPECT_EQ(members(north), (std::vector<qint64>{100, 101}));
    // Ctrl+Shift+Z redoes the second step.
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(members(south), (std::vector<qint64>{101}));
    // With focus on the active editor, Ctrl+Z undoes the move of 101 again.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(members(south).empty()) << "Ctrl+Z undid it again";

    // A Shift-drag around precincts 100 and 101 (row 2, columns 0 and 1) puts them in South.
    EditorMapCanvas *map = editor->map();
    const auto canvasPoint = [&](double lon, double lat) {
        // Computes the view point with the same fit of the data bounds into the canvas size. This
        // assumes the canvas shows the whole state, unpanned.
        return geometry::MapTransform::fitInView(*data().bounds().peek(), QSizeF(map->size()))
            .toView(data().projection().project(lon, lat))
            .toPoint();
    };
    const QPoint from = canvasPoint(-75.52, 39.32);
    const QPoint to = canvasPoint(-75.32, 39.18);
    QTest::mousePress(map, Qt::LeftButton, Qt::ShiftModifier, from);
    for (int step = 1; step <= 4; ++step) {
        // QTest::mouseMove carries no held button, so each of the four steps is sent as a
        // QMouseEvent with LeftButton and Shift held.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + (to - from) * step / 4), map->mapToGlobal(QPointF(from + (to - from) * step / 4)),
                         Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(map, &move);
    }
    QTest::mouseRelease(map, Qt::LeftButton, Qt::ShiftModifier, to);
    EXPECT_EQ(members(south), (std::vector<qint64>{100, 101}));
    EXPECT_TRUE(members(north).empty());
    ASSERT_TRUE(editor->undo());
    // One undo returns both precincts to North, so the whole lasso was recorded as one step.
    EXPECT_EQ(members(north), (std::vector<qint64>{100, 101})) << "a lasso is one step";
    editor->close();
}

TEST_F(WindowFitTest, TheLegendMovesOutOfTheWay) {
    load();
    MapViewPanel panel(*stores_);
    panel.resize(900, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(waitFor([&] { return panel.canvas()->showing() == MapCanvas::Showing::map; }));
    MapLegendView *legend = panel.legend();
    legend->refreshNow();
    ASSERT_TRUE(legend->isVisible());
    const QPoint corner = legend->pos();
    // The grab point is 20 pixels in and 10 above the legend's bottom edge.
    const QPoint grab(20, legend->height() - 10);
    QTest::mousePress(legend, Qt::LeftButton, {}, grab);
    // The drag is sent in two moves with the button held, ending 400 right and 300 up from the
    // grab point.
    for (const QPoint to : {QPoint(60, -100), QPoint(400, -300)}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(grab + to), legend->mapToGlobal(QPointF(grab + to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(legend, &move);
    }
    QTest::mouseRelease(legend, Qt::LeftButton, {}, grab + QPoint(400, -300));
    EXPECT_NE(legend->pos(), corner);
    EXPECT_FALSE(legend->isCollapsed()) << "a drag is no click on the card";
    // After the drag, the legend must lie within the canvas, and it must still lie within it after
    // the panel shrinks to 500x400.
    EXPECT_TRUE(panel.canvas()->rect().contains(legend->geometry()));
    panel.resize(500, 400);
    QApplication::processEvents();
    EXPECT_TRUE(panel.canvas()->rect().contains(legend->geometry())) << "kept inside a smaller canvas";
    // A double-click sends the legend back to its corner. Only x is checked.
    QTest::mouseDClick(legend, Qt::LeftButton, {}, QPoint(20, legend->height() - 10));
    EXPECT_EQ(legend->pos().x(), corner.x()) << "back in its corner";
}

TEST_F(WindowFitTest, AWeakCandidateGetsAFittedScale) {
    // Gail (Green, 0xFF00FF00) has 1 vote, in P-100: 1 of 28 in Kent.
    load("INSERT INTO parties VALUES ('GRN', 'G', 'Green', 4278255360, 1);"
         "INSERT INTO candidates VALUES ('g', 'Gail', 'GRN', NULL, 1, 1);"
         "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (100, 'g', 1, 1);");
    FillModeControls controls(*stores_);
    controls.show();
    state().setFillMode(FillMode::singleCandidateOpacity);
    state().setSelectedCandidateId(QStringLiteral("a"));
    ASSERT_EQ(state().filledLayer().peek(), LayerType::county);
    controls.flush();
    // Alice reaches 50% in Sussex, so the fit box stays hidden. isVisibleTo is used so that the
    // box's own state is checked, apart from whether the window is shown.
    EXPECT_FALSE(controls.fitScaleBox()->isVisibleTo(&controls)) << "Alice reaches 50% in Sussex: the usual scale serves";

    state().setSelectedCandidateId(QStringLiteral("g"));
    controls.flush();
    const double best = candidateBestShare(data(), LayerType::county, QStringLiteral("g"));
    // Gail's best county is Kent, with 1 vote of 28 (16 in precinct 100 and 12 in precinct 101).
    EXPECT_NEAR(best, 1.0 / 28.0, 1e-12);
    ASSERT_TRUE(controls.fitScaleBox()->isVisibleTo(&controls));
    EXPECT_EQ(legendFor(data(), state(), std::nullopt).title, QStringLiteral("Share of the vote, 50% to 75%"));

    const RenderableCell *kent = data().cellsByLayer().peek().value(LayerType::county).find(1);
    ASSERT_NE(kent, nullptr);
    BaseMapPainter painter(data());
    painter.fillMode = FillMode::singleCandidateOpacity;
    painter.candidateId = QStringLiteral("g");
    // On the usual 50% to 75% scale, her 3.6% is below the bottom, so the fill is kRampWhite.
    EXPECT_EQ(painter.fillColorFor(LayerType::county, *kent), kRampWhite) << "the usual scale paints her white";

    QTest::mouseClick(controls.fitScaleBox(), Qt::LeftButton);
    EXPECT_TRUE(state().candidateScaleFitted().peek());
    // After the click, the scale top is her best share, and the legend shows 1/28 ≈ 0.0357 as
    // 3.6%.
    ASSERT_EQ(candidateScaleTopFor(data(), state()), std::optional<double>(best));
    painter.candidateScaleTop = best;
    EXPECT_EQ(painter.fillColorFor(LayerType::county, *kent), 0xFF00FF00u) << "her best county in her full colour";
    EXPECT_EQ(legendFor(data(), state(), std::nullopt).title, QStringLiteral("Share of the vote, 0% to 3.6% (fitted)"));
}

TEST_F(WindowFitTest, HighlightedDropDownItemsAreReadableInBothThemes) {
    // WCAG contrast ratio of two colours.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05). For example, white on black gives 1.05 /
    // 0.05 = 21, and the test asks for at least 4.5.
    const auto contrast = [&](const QColor &a, const QColor &b) {
        const double la = luminance(a) + 0.05;
        const double lb = luminance(b) + 0.05;
        return std::max(la, lb) / std::min(la, lb);
    };
    // The application's stylesheet is saved and put back after the loop, so later tests run with
    // the one they had.
    const QString before = qApp->styleSheet();
    for (const AppTheme &theme : {AppTheme::light(), AppTheme::dark()}) {
        qApp->setStyleSheet(theme.styleSheet());
        QWidget host;
        host.setPalette(theme.palette());
        auto *menu = new QComboBox(&host);
        menu->addItems({QStringLiteral("President"), QStringLiteral("US House")});
        host.show();
        // The popup is opened before the view's palette is read, so the palette read is the one
        // used while the list is shown.
        menu->showPopup();
        QApplication::processEvents();
        QAbstractItemView *view = menu->view();
        const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor text = view->palette().color(QPalette::Active, QPalette::HighlightedText);
        EXPECT_GE(contrast(highlight, text), 4.5) << highlight.name().toStdString() << " / " << text.name().toStdString();
        // The picture says the same: the highlighted row's text stands out from its background.
        menu->hidePopup();
    }
    qApp->setStyleSheet(before);
}

} // namespace
