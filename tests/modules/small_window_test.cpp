// The main window at its smallest: it cannot be made smaller than a usable size, and at that
// size every control of the elections tab's header is whole and reachable.

#include "modules/elections/election_list_panel.h"
#include "modules/elections/election_type_menu.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/fill_mode_controls.h"
#include "modules/main_shell/ballotra_app.h"
#include "modules/main_shell/main_shell.h"

#include "core/database/database_helper.h"
#include "providers/election_store.h"
#include "providers/map_data_fixture.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ballotra;

namespace {

// Uses screen coordinates, so widgets under different parents can be compared for overlap and
// containment.
QRect globalRect(const QWidget *widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

} // namespace

class SmallWindowTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        const QString dir = DatabaseHelper::instance().dbDir();
        // A national database listing only Delaware, with a square boundary, plus a Delaware
        // database with regions and contests, gives the map real data to show.
        test::writeDb(dir + QStringLiteral("/2020/National.db"),
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dir + QStringLiteral("/2020/DE.db"),
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
        ElectionStore &elections = stores_->election();
        elections.loadLocalDatabases();
        // Selecting the DE.db sub-item of election "2020" is what starts the map data loading
        // awaited below.
        for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (item.dbName == QStringLiteral("DE.db")) {
                elections.selectSubItem(QStringLiteral("2020"), item);
            }
        }
        MapDataStore &data = stores_->mapData();
        ASSERT_TRUE(waitFor([&] { return !data.isBusy() && !data.precinctCells().peek().empty(); }));
        // Only the non-special US House contest is chosen; if several match, the last one set
        // wins.
        for (const ElectionContest &contest : data.contests().peek()) {
            if (contest.office == QStringLiteral("US House") && !contest.special) {
                data.setContest(contest);
            }
        }
        // peek() is dereferenced, so a contest must already be selected for this check to be
        // reached.
        ASSERT_TRUE(waitFor([&] { return !data.isBusy() && data.selectedContest().peek()->office == QStringLiteral("US House"); }));
        // Every control of the fill row at once.
        stores_->mapState().setLayerVisible(LayerType::precinct, true);
        stores_->mapState().setFillMode(FillMode::singleCandidateOpacity);

        // The window as the program builds it.
        window_ = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The app is put in a zero-margin layout, so it fills the window and shrinks with it.
        layout->addWidget(new BallotraApp(*stores_, window_.get()));
        window_->resize(1200, 750);
        window_->show();
        // Layouts have real geometry only once the window is exposed, so later size checks need
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        tab_ = window_->findChild<ElectionsTab *>();
        ASSERT_NE(tab_, nullptr);
        tab_->setShowElectionList(true);
        tab_->setShowInspector(true);
    }
    void TearDown() override {
        window_.reset();
        ShellFixture::TearDown();
    }

    // Shrinks the window as far as it goes and lets the layouts and the views settle.
    void shrink() {
        // 400×300 is asked for, and the window stops at its minimum instead. The short wait lets
        // resize events run, the fill controls are flushed, and the final processEvents applies
        // whatever the flush queued.
        window_->resize(400, 300);
        QTest::qWait(50);
        for (FillModeControls *controls : window_->findChildren<FillModeControls *>()) {
            controls->flush();
        }
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window_;
    ElectionsTab *tab_ = nullptr;
};

TEST_F(SmallWindowTest, TheWindowStopsAtAUsableMinimum) {
    shrink();
    EXPECT_GE(window_->width(), MainShell::kMinimumSize.width());
    EXPECT_GE(window_->height(), MainShell::kMinimumSize.height());
    // Staying under 1200 shows the resize took effect, so the minimum checks above were made at
    // the smallest size.
    EXPECT_LT(window_->width(), 1200) << "it did shrink to its minimum";
}

TEST_F(SmallWindowTest, AtTheMinimumEveryHeaderControlIsWholeAndReachable) {
    shrink();

    // The contest button keeps clear of the layer line.
    auto *typeMenu = tab_->findChild<ElectionTypeMenu *>();
    ASSERT_NE(typeMenu, nullptr);
    ASSERT_TRUE(typeMenu->isVisible());
    // A width below the size hint would mean the button text is squeezed.
    EXPECT_GE(typeMenu->width(), typeMenu->sizeHint().width());
    for (QLabel *label : tab_->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text() == QStringLiteral("Layers: ")) {
            // The label is matched by its text, trailing space included.
            EXPECT_FALSE(globalRect(label).intersects(globalRect(typeMenu))) << "the contest button covers Layers:";
        }
    }

    // Each menu of the fill row keeps the width its longest entry needs.
    auto *controls = tab_->findChild<FillModeControls *>();
    ASSERT_NE(controls, nullptr);
    for (QComboBox *menu : {controls->fillMenu(), controls->filledLayerMenu(), controls->onlySeeMenu(),
                            controls->candidateMenu()}) {
        ASSERT_TRUE(menu->isVisible()) << menu->objectName().toStdString();
        EXPECT_GE(menu->width(), menu->sizeHint().width()) << menu->objectName().toStdString();
    }

    // Each header line shows its controls whole in height, and scrolls sideways to the rest.
    int lines = 0;
    for (QScrollArea *line : tab_->findChildren<QScrollArea *>()) {
        QWidget *content = line->widget();
        // Only visible scroll areas count as header lines, and only those whose content is the
        // fill controls or holds a push button. Others, such as the list, are skipped.
        if (!line->isVisible() || content == nullptr ||
            (content != controls && content->findChild<QPushButton *>() == nullptr)) {
            continue;
        }
        ++lines;
        // Content at least as wide as its hint is not squeezed; any overflow scrolls sideways
        // instead.
        EXPECT_GE(content->width(), content->sizeHint().width());
        const QRect viewport = globalRect(line->viewport());
        for (QWidget *control : content->findChildren<QWidget *>()) {
            if (control->isVisible() && (qobject_cast<QPushButton *>(control) || qobject_cast<QComboBox *>(control))) {
                const QRect rect = globalRect(control);
                // Each control must lie within the viewport from top to bottom, so no control is
                // cut in height.
                EXPECT_GE(rect.top(), viewport.top()) << control->objectName().toStdString();
                EXPECT_LE(rect.bottom(), viewport.bottom()) << control->objectName().toStdString();
            }
        }
    }
    // Exactly two lines, so a missing or extra scroll area fails here.
    EXPECT_EQ(lines, 2) << "the layer line and the fill line";

    // The list's delete buttons lie inside the list.
    const QRect list = globalRect(tab_->electionList());
    int deletes = 0;
    for (QToolButton *button : tab_->electionList()->findChildren<QToolButton *>()) {
        if (button->isVisible() && button->toolTip().startsWith(QStringLiteral("Delete"))) {
            ++deletes;
            // The button's whole rectangle must lie inside the list, not just overlap it.
            EXPECT_TRUE(list.contains(globalRect(button))) << button->toolTip().toStdString();
        }
    }
    // Fails if no visible delete buttons were found, which would leave the loop above checking
    // nothing.
    EXPECT_GT(deletes, 0);
}
