// The inspector and the fill controls over real stores and a small Delaware election.

#include "modules/common/elided_label.h"
#include "modules/elections/election_list_panel.h"
#include "modules/elections/election_type_menu.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/fill_mode_controls.h"
#include "modules/elections/inspector/vote_rows.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "modules/elections/inspector/inspector_model.h"
#include "modules/elections/inspector/inspector_panel.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_export_dialog.h"

#include "core/database/database_helper.h"
#include "providers/map_data_fixture.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <functional>

using namespace ballotra;
using Kind = InspectorLine::Kind;

TEST(BreakdownText, FormatNumberGroupsThousands) {
    // Groups of three digits from the right: 1234567 gives 1,234,567, 999 stays as it is, and a
    // negative number keeps its sign before the groups.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0"}, {100, "100"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {1234567, "1,234,567"}, {-4500, "-4,500"}};
    for (const auto &[n, expected] : cases) {
        EXPECT_EQ(formatNumber(n), QString::fromLatin1(expected)) << n;
    }
}

TEST(BreakdownText, CandidateListLabelNamesTwoAndCountsTheRest) {
    // No names give an empty label; two are joined by a comma and any more become +N, so four
    // names give "A, B +2".
    EXPECT_EQ(candidateListLabel({}), QString());
    EXPECT_EQ(candidateListLabel({QStringLiteral("A"), QStringLiteral("B")}), QStringLiteral("A, B"));
    EXPECT_EQ(candidateListLabel({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}),
              QStringLiteral("A, B +1"));
    EXPECT_EQ(candidateListLabel({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}),
              QStringLiteral("A, B +2"));
}

TEST(BreakdownText, PrecinctRowsUseSingularPluralAndDash) {
    // The row label follows the count: one county gives "County", two districts give "Districts"
    // joined with a comma; with none, both rows fall back to the singular label and an em dash.
    const QList<InfoLine> rows =
        precinctRegionRows({QStringLiteral("Kent")}, {QStringLiteral("District 1"), QStringLiteral("District 2")});
    EXPECT_EQ(rows, (QList<InfoLine>{{QStringLiteral("County"), QStringLiteral("Kent")},
                                     {QStringLiteral("Districts"), QStringLiteral("District 1, District 2")}}));
    const QList<InfoLine> none = precinctRegionRows({}, {});
    EXPECT_EQ(none, (QList<InfoLine>{{QStringLiteral("County"), QStringLiteral("\u2014")},
                                     {QStringLiteral("District"), QStringLiteral("\u2014")}}));
}

TEST(BreakdownText, LeaderOfKeepsTheFirstOfEqualMaxima) {
    RegionPartyVotes votes;
    votes.candidateVotesByParty[QStringLiteral("DEM")].set(QStringLiteral("Ann"), 7);
    votes.candidateVotesByParty[QStringLiteral("REP")].set(QStringLiteral("Ben"), 7);
    votes.candidateVotesByParty[QStringLiteral("REP")].set(QStringLiteral("Cal"), 3);
    // Ann and Ben tie at 7 votes; the leader must be Ann, the one met first, and no votes at all
    // give no leader.
    const auto leader = leaderOf(votes);
    ASSERT_TRUE(leader.has_value());
    EXPECT_EQ(leader->name, QStringLiteral("Ann"));
    EXPECT_FALSE(leaderOf(RegionPartyVotes{}).has_value());
    const auto names = candidateNamesByParty(votes);
    EXPECT_EQ(names.value(QStringLiteral("REP")), (QStringList{QStringLiteral("Ben"), QStringLiteral("Cal")}));
}

class MapPanelsTest : public test::ShellFixture {
protected:
    // Writes a national database whose Delaware row points at DE.db and a DE.db with regions and
    // contests under 2020, loads them and selects the Delaware item.
    void SetUp() override {
        ShellFixture::SetUp();
        const QString dir = DatabaseHelper::instance().dbDir();
        test::writeDb(dir + QStringLiteral("/2020/National.db"),
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) +
                          ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dir + QStringLiteral("/2020/DE.db"),
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
        elections().loadLocalDatabases();
        for (const ElectionSubItem &item : elections().subItemsByElection().peek().value(QStringLiteral("2020"))) {
            if (item.dbName == QStringLiteral("DE.db")) {
                elections().selectSubItem(QStringLiteral("2020"), item);
            }
        }
        // Tests begin only once a first data version exists and no load is running, so the
        // precinct cells are present.
        ASSERT_TRUE(waitFor([&] { return data().dataVersion().peek() > 0 && !data().isBusy(); }));
        ASSERT_FALSE(data().precinctCells().peek().empty());
    }
    ElectionStore &elections() { return stores_->election(); }
    MapDataStore &data() { return stores_->mapData(); }
    MapStateStore &state() { return stores_->mapState(); }

    // Picks the non-special contest of that office and waits until it is loaded and selected; when
    // no contest matches, the wait fails.
    void switchTo(const QString &office) {
        for (const ElectionContest &contest : data().contests().peek()) {
            if (contest.office == office && !contest.special) {
                data().setContest(contest);
            }
        }
        ASSERT_TRUE(waitFor([&] {
            return !data().isBusy() && data().selectedContest().peek() &&
                   data().selectedContest().peek()->office == office;
        }));
    }
    void selectPrecinct(qint64 id) {
        // Showing the precinct layer must make it the interactive layer, which the next line
        // checks before the id is selected there.
        state().setLayerVisible(LayerType::precinct, true);
        ASSERT_EQ(state().interactiveLayer().peek(), LayerType::precinct);
        state().setSelectedRegionId(id);
    }

    // Info lines become "label=value" so one string comparison checks both halves; other kinds
    // give their text alone.
    static QStringList texts(const InspectorLines &lines, Kind kind) {
        QStringList out;
        for (const InspectorLine &l : lines) {
            if (l.kind == kind) {
                out << (kind == Kind::Info ? l.text + QStringLiteral("=") + l.value : l.text);
            }
        }
        return out;
    }
    static QList<VoteRowData> votes(const InspectorLines &lines) {
        QList<VoteRowData> out;
        for (const InspectorLine &l : lines) {
            if (l.kind == Kind::Vote) {
                out << l.vote;
            }
        }
        return out;
    }
};

TEST_F(MapPanelsTest, StateOverviewShowsTheStatewideTotalsAndTheLeaderFirst) {
    // Bob leads with 21 of 41 statewide votes, about 51.2 %, and comes first and emphasised.
    const InspectorLines lines = inspectorLines(*stores_);
    EXPECT_EQ(texts(lines, Kind::Heading), QStringList{QStringLiteral("Delaware")});
    EXPECT_EQ(texts(lines, Kind::Kind), QStringList{QStringLiteral("STATEWIDE \u00B7 President")});
    EXPECT_TRUE(texts(lines, Kind::Info).contains(QStringLiteral("Total Votes=41")));
    const QList<VoteRowData> rows = votes(lines);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].label, QStringLiteral("Bob"));
    EXPECT_EQ(rows[0].votes, 21);
    EXPECT_TRUE(rows[0].emphasised);
    EXPECT_NEAR(rows[0].percent, 21.0 / 41.0 * 100.0, 1e-9);
    EXPECT_FALSE(rows[1].emphasised);
}

TEST_F(MapPanelsTest, PrecinctBreakdownListsItsRegionsAndVotes) {
    selectPrecinct(100);
    const InspectorLines lines = inspectorLines(*stores_);
    EXPECT_EQ(texts(lines, Kind::Heading), QStringList{QStringLiteral("P-100")});
    EXPECT_EQ(texts(lines, Kind::Kind), QStringList{QStringLiteral("PRECINCT #100")});
    EXPECT_EQ(texts(lines, Kind::Info), (QStringList{QStringLiteral("County=Kent"), QStringLiteral("District=District 1"),
                                                     QStringLiteral("Total Votes=15")}));
    EXPECT_EQ(votes(lines).first().label, QStringLiteral("Alice"));
}

TEST_F(MapPanelsTest, EmptyAndMissingRegionsSayWhy) {
    struct Case {
        qint64 id;
        QStringList infos;
        QString message;
    };
    // 103 lies in Sussex but has no votes; 104 lies in no county and no district and has no total
    // line; 999 names no cell.
    const Case cases[] = {
        {103, {QStringLiteral("County=Sussex"), QStringLiteral("District=\u2014"), QStringLiteral("Total Votes=0")},
         QStringLiteral("No residents: no votes were cast here.")},
        {104, {QStringLiteral("County=\u2014"), QStringLiteral("District=\u2014")}, QStringLiteral("No Data")},
    };
    for (const Case &c : cases) {
        selectPrecinct(c.id);
        const InspectorLines lines = inspectorLines(*stores_);
        EXPECT_EQ(texts(lines, Kind::Info), c.infos) << c.id;
        EXPECT_EQ(texts(lines, Kind::Muted), QStringList{c.message}) << c.id;
        EXPECT_TRUE(votes(lines).isEmpty()) << c.id;
    }
    selectPrecinct(999);
    EXPECT_EQ(texts(inspectorLines(*stores_), Kind::Centered), QStringList{QStringLiteral("Cell not found")});
}

TEST_F(MapPanelsTest, UsHouseShowsSeatsUntilADistrictIsFocusedThenItsWinner) {
    // Without a focused district the US House view shows seats and party votes; focusing district
    // 10 replaces them with the winner, labelled with the district's name.
    switchTo(QStringLiteral("US House"));
    InspectorLines lines = inspectorLines(*stores_);
    EXPECT_TRUE(texts(lines, Kind::ListTitle).contains(QStringLiteral("Seats")));
    EXPECT_TRUE(texts(lines, Kind::ListTitle).contains(QStringLiteral("Votes by Party")));
    EXPECT_FALSE(texts(lines, Kind::ListTitle).contains(QStringLiteral("Winner")));

    state().setFocusDistrictId(10);
    lines = inspectorLines(*stores_);
    EXPECT_FALSE(texts(lines, Kind::ListTitle).contains(QStringLiteral("Seats")));
    ASSERT_TRUE(texts(lines, Kind::ListTitle).contains(QStringLiteral("Winner")));
    const QList<VoteRowData> rows = votes(lines);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first().label, QStringLiteral("Hal (District 1)")) << "district 1: Hal 31 against Hank 25";
    EXPECT_TRUE(rows.first().emphasised);
}

TEST_F(MapPanelsTest, ChoosingAnotherInteractiveLayerClearsTheSelection) {
    selectPrecinct(100);
    InspectorPanel panel(*stores_);
    panel.show();
    panel.flush();
    QComboBox *menu = panel.layerMenu();
    const int county = menu->findText(QStringLiteral("Counties"));
    ASSERT_GE(county, 0);
    menu->setCurrentIndex(county);
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // the test emits it by hand.
    emit menu->activated(county);
    EXPECT_EQ(state().interactiveLayer().peek(), LayerType::county);
    EXPECT_FALSE(state().selectedRegionId().peek().has_value());
    // With the selection cleared the inspector falls back to the statewide overview.
    ASSERT_TRUE(waitFor([&] { return !texts(panel.lines(), Kind::Kind).isEmpty() &&
                                     texts(panel.lines(), Kind::Kind).first().startsWith(QStringLiteral("STATEWIDE")); }));
}

// While another state or contest loads, the inspector shows none of the previous numbers.
TEST_F(MapPanelsTest, WhileLoadingTheInspectorShowsNoNumbersOfThePreviousMap) {
    // PA.db copies the Delaware schema and data, giving a second state to load.
    test::writeDb(DatabaseHelper::instance().dbDir() + QStringLiteral("/2020/PA.db"),
                  std::string(test::kStateSchema) + test::deRegions() + test::deContests());
    elections().loadLocalDatabases();
    InspectorPanel panel(*stores_);
    panel.resize(300, 700);
    panel.show();
    panel.flush();
    ASSERT_FALSE(texts(panel.lines(), Kind::Info).filter(QStringLiteral("Total Votes=")).isEmpty());

    // Any Info line, any Vote line or any VoteRow widget counts as numbers shown.
    const auto numbersShown = [&] {
        return !texts(panel.lines(), Kind::Info).isEmpty() || !votes(panel.lines()).isEmpty() ||
               !panel.findChildren<VoteRow *>().isEmpty();
    };
    struct Step {
        const char *what;
        std::function<void()> start;
        QString heading;
    };
    const Step steps[] = {
        {"another state", [&] {
             for (const ElectionSubItem &item : elections().subItemsByElection().peek().value(QStringLiteral("2020"))) {
                 if (item.dbName == QStringLiteral("PA.db")) {
                     elections().selectSubItem(QStringLiteral("2020"), item);
                 }
             }
         }, QStringLiteral("PA")},
        {"another contest with a precinct selected", [&] {
             selectPrecinct(100);
             for (const ElectionContest &contest : data().contests().peek()) {
                 if (contest.office == QStringLiteral("US House")) {
                     data().setContest(contest);
                 }
             }
         }, QStringLiteral("PA")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Each step must leave the data loading right after it starts, so the flush below catches
        // the panel mid-load.
        step.start();
        ASSERT_TRUE(data().isLoading().peek());
        panel.flush();
        EXPECT_FALSE(numbersShown()) << texts(panel.lines(), Kind::Info).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(texts(panel.lines(), Kind::Heading), QStringList{step.heading});
        EXPECT_EQ(texts(panel.lines(), Kind::Muted), QStringList{QStringLiteral("Loading\u2026")});

        // Once the load ends, the total line must return with the new data.
        ASSERT_TRUE(waitFor([&] { return !data().isBusy() && !data().isLoading().peek(); }));
        panel.flush();
        EXPECT_FALSE(texts(panel.lines(), Kind::Info).filter(QStringLiteral("Total Votes=")).isEmpty())
            << "the numbers come back with the new data";
    }
}

TEST_F(MapPanelsTest, FillMenuOffersComparisonsOnlyWithAComparableElection) {
    // The menu must list seven entries, the two comparison modes among them.
    FillModeControls controls(*stores_);
    controls.flush();
    QStringList labels;
    for (int i = 0; i < controls.fillMenu()->count(); ++i) {
        labels << controls.fillMenu()->itemText(i);
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("None"), QStringLiteral("Winner"),
                                   QStringLiteral("Winner, shaded by margin"), QStringLiteral("Candidate strength"),
                                   QStringLiteral("Dot density"), QStringLiteral("Change in party share"),
                                   QStringLiteral("Change in margin")}))
        << "DE.db lists three contests, so the same election compares with itself";
}

TEST_F(MapPanelsTest, OnlySeeAppearsForUsHouseWithDistrictsByIdAndUnknownFocusShowsNone) {
    // The only-see menu is hidden for President and shown for US House with "none" and the two
    // districts; a focus id of 42, which matches no district, shows "none".
    FillModeControls controls(*stores_);
    controls.show();
    controls.flush();
    EXPECT_FALSE(controls.onlySeeMenu()->isVisibleTo(&controls));
    switchTo(QStringLiteral("US House"));
    controls.flush();
    ASSERT_TRUE(controls.onlySeeMenu()->isVisibleTo(&controls));
    QStringList items;
    for (int i = 0; i < controls.onlySeeMenu()->count(); ++i) {
        items << controls.onlySeeMenu()->itemText(i);
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("none"), QStringLiteral("District 1"), QStringLiteral("District 2")}));
    state().setFocusDistrictId(42);
    controls.flush();
    EXPECT_EQ(controls.onlySeeMenu()->currentText(), QStringLiteral("none"));

    // With no fill the filled-layer menu hides while the only-see menu stays.
    state().setFillMode(FillMode::none);
    controls.flush();
    EXPECT_FALSE(controls.filledLayerMenu()->isVisibleTo(&controls));
    EXPECT_TRUE(controls.onlySeeMenu()->isVisibleTo(&controls));
}

// Deleting the state that is loading moves the map to the national view, which keeps the
// previous state's contest: the controls must not offer that state's districts.
TEST_F(MapPanelsTest, AfterADeleteDuringALoadTheNationalViewHasNoStaleControls) {
    // PA.db is written so there is a second state whose load the deletion can interrupt.
    test::writeDb(DatabaseHelper::instance().dbDir() + QStringLiteral("/2020/PA.db"),
                  std::string(test::kStateSchema) + test::deRegions() + test::deContests());
    elections().loadLocalDatabases();
    FillModeControls controls(*stores_);
    ElectionTypeMenu typeMenu(*stores_);
    controls.show();
    typeMenu.show();
    switchTo(QStringLiteral("US House"));
    controls.flush();
    typeMenu.flush();
    ASSERT_TRUE(controls.onlySeeMenu()->isVisibleTo(&controls));
    ASSERT_TRUE(typeMenu.isVisible());

    std::optional<ElectionSubItem> pa;
    for (const ElectionSubItem &item : elections().subItemsByElection().peek().value(QStringLiteral("2020"))) {
        if (item.dbName == QStringLiteral("PA.db")) {
            pa = item;
        }
    }
    ASSERT_TRUE(pa.has_value());
    elections().selectSubItem(QStringLiteral("2020"), *pa);
    ASSERT_TRUE(data().isLoading().peek());
    // PA is deleted while it loads; the selection must move to the national item.
    elections().deleteLocalSubItem(QStringLiteral("2020"), *pa);
    ASSERT_TRUE(elections().selectedSubItem().peek().has_value());
    ASSERT_TRUE(elections().selectedSubItem().peek()->isNational);
    // The wait includes state cells, so the national map is loaded before the controls are
    // checked.
    ASSERT_TRUE(waitFor([&] {
        return !data().isBusy() && !data().isLoading().peek() && !data().stateCells().peek().empty();
    }));

    controls.flush();
    typeMenu.flush();
    EXPECT_FALSE(controls.onlySeeMenu()->isVisibleTo(&controls)) << "no districts in the national view";
    EXPECT_FALSE(controls.filledLayerMenu()->isVisibleTo(&controls)) << "only the state layer is shown";
    EXPECT_FALSE(typeMenu.isVisible()) << "the national view has no contest menu";

    // Back to a state: its US House contest offers its districts again.
    for (const ElectionSubItem &item : elections().subItemsByElection().peek().value(QStringLiteral("2020"))) {
        if (item.dbName == QStringLiteral("DE.db")) {
            elections().selectSubItem(QStringLiteral("2020"), item);
        }
    }
    ASSERT_TRUE(waitFor([&] { return !data().isBusy() && !data().precinctCells().peek().empty(); }));
    controls.flush();
    typeMenu.flush();
    EXPECT_TRUE(controls.onlySeeMenu()->isVisibleTo(&controls));
    EXPECT_TRUE(typeMenu.isVisible());
}

// The candidate is written only after the flush returns; once it is, it must be the first of the
// contest's candidates.
TEST_F(MapPanelsTest, SingleCandidateModeChoosesTheFirstCandidateAfterTheFrame) {
    FillModeControls controls(*stores_);
    controls.show();
    state().setFillMode(FillMode::singleCandidateOpacity);
    controls.flush();
    EXPECT_TRUE(controls.candidateMenu()->isVisibleTo(&controls));
    EXPECT_FALSE(state().selectedCandidateId().peek().has_value()) << "not written while the row is built";
    ASSERT_TRUE(waitFor([&] { return state().selectedCandidateId().peek().has_value(); }));
    EXPECT_EQ(*state().selectedCandidateId().peek(), data().candidates().peek().first().id);
}

// --- Header controls ------------------------------------------------------------------------

class HeaderControlsTest : public MapPanelsTest {
protected:
    // Selects an item of "2020" by its file name; the national item for none.
    void select(const std::optional<QString> &file, const QString &election = QStringLiteral("2020")) {
        // The wait needs the version to rise past the one read here, so the call returns only
        // after the chosen item has loaded.
        const auto before = data().dataVersion().peek();
        for (const ElectionSubItem &item : elections().subItemsByElection().peek().value(election)) {
            if (file ? item.dbName == *file : item.isNational) {
                elections().selectSubItem(election, item);
            }
        }
        ASSERT_TRUE(waitFor([&] { return data().dataVersion().peek() > before && !data().isBusy(); }));
    }
    static QStringList actionTexts(const QToolButton &menu) {
        QStringList out;
        for (const QAction *action : menu.menu()->actions()) {
            // Checked actions are marked with " *".
            out << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
        }
        return out;
    }
    static QStringList chipTexts(const LayerChips &chips) {
        QStringList out;
        // Only buttons named "chip" count, in the order findChildren returns them.
        for (const QPushButton *chip : chips.findChildren<QPushButton *>(QStringLiteral("chip"))) {
            out << chip->text() + (chip->isChecked() ? QStringLiteral(" *") : QString());
        }
        return out;
    }
    static QPushButton *chipNamed(const LayerChips &chips, const QString &text) {
        for (QPushButton *chip : chips.findChildren<QPushButton *>(QStringLiteral("chip"))) {
            if (chip->text() == text) {
                return chip;
            }
        }
        return nullptr;
    }
};

TEST_F(HeaderControlsTest, ContestMenuListsTheContestsMarksSpecialsAndSwitches) {
    // Specials carry a "(Special)" suffix; triggering the third action must select the special
    // contest and move the check mark to it.
    ElectionTypeMenu menu(*stores_);
    menu.show();
    menu.flush();
    EXPECT_TRUE(menu.isVisibleTo(&menu));
    EXPECT_TRUE(menu.isEnabled());
    EXPECT_EQ(menu.text(), QStringLiteral("President"));
    EXPECT_EQ(actionTexts(menu), (QStringList{QStringLiteral("President *"), QStringLiteral("US House"),
                                              QStringLiteral("President (Special)")}));

    menu.menu()->actions().at(2)->trigger();
    ASSERT_TRUE(waitFor([&] { return data().selectedContest().peek() && data().selectedContest().peek()->special; }));
    menu.flush();
    EXPECT_EQ(menu.text(), QStringLiteral("President (Special)"));
    EXPECT_EQ(actionTexts(menu).at(2), QStringLiteral("President (Special) *"));
}

TEST_F(HeaderControlsTest, ContestMenuIsHiddenOnTheNationalMapAndDisabledWithOneContest) {
    // A second election whose state database has no elections table: one contest.
    const QString dir = DatabaseHelper::instance().dbDir();
    test::writeDb(dir + QStringLiteral("/2016/National.db"),
                  std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                      test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
    // The 2016 DE.db has regions but no contests, so its menu shows but is disabled with President
    // as its only contest.
    test::writeDb(dir + QStringLiteral("/2016/DE.db"), std::string(test::kStateSchema) + test::deRegions());
    elections().loadLocalDatabases();

    ElectionTypeMenu menu(*stores_);
    menu.show();
    select(std::nullopt);
    menu.flush();
    EXPECT_FALSE(menu.isVisibleTo(&menu)) << "national map";

    select(QStringLiteral("DE.db"), QStringLiteral("2016"));
    menu.flush();
    EXPECT_TRUE(menu.isVisibleTo(&menu));
    EXPECT_FALSE(menu.isEnabled()) << "one contest only";
    EXPECT_EQ(menu.text(), QStringLiteral("President"));
}

TEST_F(HeaderControlsTest, LayerChipsToggleLayersAndTheNationalStateChipIsInert) {
    // By default counties and districts are on and precincts off; each click toggles one layer.
    LayerChips chips(*stores_);
    chips.show();
    chips.flush();
    EXPECT_EQ(chipTexts(chips), (QStringList{QStringLiteral("Counties *"), QStringLiteral("Congressional districts *"),
                                             QStringLiteral("Precincts")}));
    QTest::mouseClick(chipNamed(chips, QStringLiteral("Precincts")), Qt::LeftButton);
    EXPECT_TRUE(state().isLayerVisible(LayerType::precinct));
    chips.flush();
    QTest::mouseClick(chipNamed(chips, QStringLiteral("Counties")), Qt::LeftButton);
    EXPECT_FALSE(state().isLayerVisible(LayerType::county));
    chips.flush();
    EXPECT_EQ(chipTexts(chips), (QStringList{QStringLiteral("Counties"), QStringLiteral("Congressional districts *"),
                                             QStringLiteral("Precincts *")}));

    select(std::nullopt);
    chips.flush();
    // The national map: the states, and the counties and precincts of the whole country.
    const QStringList national = chipTexts(chips);
    ASSERT_EQ(national.size(), 3) << national.join(u',').toStdString();
    EXPECT_EQ(national[0], QStringLiteral("States *"));
    EXPECT_TRUE(national[1].startsWith(QStringLiteral("Counties")));
    EXPECT_TRUE(national[2].startsWith(QStringLiteral("Precincts")));
    // The layers are read before the States chip is clicked, so the comparison shows the click
    // changed nothing.
    const QList<LayerType> layers = state().visibleLayers().peek();
    QTest::mouseClick(chipNamed(chips, QStringLiteral("States")), Qt::LeftButton);
    EXPECT_EQ(chipTexts(chips).value(0), QStringLiteral("States *")) << "stays selected";
    EXPECT_EQ(state().visibleLayers().peek(), layers) << "and changes nothing";
}

TEST_F(HeaderControlsTest, FilledLayerMenuNeedsTwoVisibleLayers) {
    // The filled-layer menu needs two or more visible layers; after hiding districts and showing
    // precincts it lists county and precinct.
    FillModeControls controls(*stores_);
    controls.show();
    controls.flush();
    ASSERT_EQ(state().visibleLayers().peek().size(), 2);
    EXPECT_TRUE(controls.filledLayerMenu()->isVisibleTo(&controls));
    state().setLayerVisible(LayerType::congressionalDistrict, false);
    controls.flush();
    EXPECT_FALSE(controls.filledLayerMenu()->isVisibleTo(&controls)) << "one visible layer";
    state().setLayerVisible(LayerType::precinct, true);
    controls.flush();
    EXPECT_TRUE(controls.filledLayerMenu()->isVisibleTo(&controls));
    EXPECT_EQ(controls.filledLayerMenu()->count(), 2);
}

TEST_F(HeaderControlsTest, AComparisonModeWithoutAComparableElectionFallsBackAfterTheFrame) {
    // On the national map a comparison mode has nothing to compare with: the menu shows Winner at
    // once, and the state falls back to winnerOpaque only after the frame.
    FillModeControls controls(*stores_);
    controls.show();
    select(std::nullopt); // the national map compares with nothing
    state().setFillMode(FillMode::twoPartyComparison);
    controls.flush();
    EXPECT_EQ(state().fillMode().peek(), FillMode::twoPartyComparison) << "not written while the row is built";
    EXPECT_EQ(controls.fillMenu()->currentText(), QStringLiteral("Winner"));
    ASSERT_TRUE(waitFor([&] { return state().fillMode().peek() == FillMode::winnerOpaque; }));

    // With a comparable election the mode stays.
    select(QStringLiteral("DE.db"));
    state().setFillMode(FillMode::singlePartyComparison);
    controls.flush();
    // The short wait gives any deferred fallback time to act; with a comparable election the mode
    // must remain.
    QTest::qWait(50);
    EXPECT_EQ(state().fillMode().peek(), FillMode::singlePartyComparison);
}

TEST_F(HeaderControlsTest, TheInspectorOpensByItselfWhenARegionIsSelected) {
    // Selecting a region opens the inspector; closed by hand it stays closed until another region
    // is selected.
    ElectionsTab tab(*stores_);
    tab.resize(1000, 700);
    tab.show();
    QTest::qWait(20);
    ASSERT_FALSE(tab.showInspector());
    state().setSelectedRegionId(101);
    ASSERT_TRUE(waitFor([&] { return tab.showInspector(); }));
    EXPECT_TRUE(tab.findChild<QWidget *>(QStringLiteral("inspector"))->isVisible());

    // Closed by the user while the region stays selected, it stays closed...
    tab.setShowInspector(false);
    QTest::qWait(50);
    EXPECT_FALSE(tab.showInspector());
    // ... until another region is selected.
    state().setSelectedRegionId(102);
    EXPECT_TRUE(waitFor([&] { return tab.showInspector(); }));
}

TEST_F(HeaderControlsTest, ASelectionMadeBeforeTheTabExistedDoesNotOpenTheInspector) {
    // A selection made before the tab exists must not open it; the first selection after does.
    state().setSelectedRegionId(101);
    ElectionsTab tab(*stores_);
    tab.resize(1000, 700);
    tab.show();
    QTest::qWait(50);
    EXPECT_FALSE(tab.showInspector());
    state().setSelectedRegionId(102);
    EXPECT_TRUE(waitFor([&] { return tab.showInspector(); }));
}

// --- Long names ------------------------------------------------------------------------------

TEST(ElidedLabelTest, CutsWithAnEllipsisOnlyWhenTooNarrow) {
    // At 1000 px the whole name shows; at 120 px it ends in an ellipsis and fits, while text() and
    // the tooltip keep the full name.
    const QString name = QStringLiteral("Precinct of a very long name that does not fit in the inspector column");
    QWidget box;
    box.resize(1100, 40);
    ElidedLabel label(name, &box);
    box.show();
    label.resize(1000, 20);
    EXPECT_EQ(label.shownText(), name);
    label.resize(120, 20);
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shownText()), 120);
    EXPECT_EQ(label.text(), name) << "the text itself stays whole";
    EXPECT_EQ(label.toolTip(), name);
    EXPECT_LT(label.minimumSizeHint().width(), 40) << "a layout may make it narrow";
}

TEST_F(MapPanelsTest, LongNamesInVoteRowsAndTheLocalListAreCutWithAnEllipsis) {
    // A 260 px row cuts the long name with an ellipsis, keeps its start, and groups the count as
    // 123,456.
    VoteRowData data;
    data.label = QStringLiteral("Alexandria Bartholomew-Christophersen of the Very Long Name");
    data.votes = 123456;
    data.percent = 42.5;
    VoteRow row(data);
    row.resize(260, row.sizeHint().height());
    row.show();
    auto *name = row.findChild<ElidedLabel *>(QStringLiteral("voteLabel"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    EXPECT_TRUE(name->shownText().startsWith(QStringLiteral("Alexandria")));
    EXPECT_EQ(row.findChild<QLabel *>(QStringLiteral("voteCount"))->text(), QStringLiteral("123,456"));

    const QString dir = DatabaseHelper::instance().dbDir();
    const QString longElection = QStringLiteral("General Election of the Year 2020 with a Long Name");
    // An election folder with a long name whose National.db holds only the states table, enough
    // for it to appear in the list.
    test::writeDb(dir + QLatin1Char('/') + longElection + QStringLiteral("/National.db"),
                  std::string(test::kStatesTable));
    elections().loadLocalDatabases();
    ElectionsTab tab(*stores_);
    tab.resize(1000, 700);
    tab.show();
    tab.setShowElectionList(true);
    ElidedLabel *title = nullptr;
    // Waits for a visible title label carrying the full name; its shown text must be cut and its
    // right edge stay within the list.
    ASSERT_TRUE(waitFor([&] {
        for (ElidedLabel *label : tab.findChildren<ElidedLabel *>(QStringLiteral("electionTitle"))) {
            if (label->text() == longElection && label->isVisible()) {
                title = label;
            }
        }
        return title != nullptr;
    }));
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
    EXPECT_LE(title->geometry().right(), tab.electionList()->width());
}

TEST_F(MapPanelsTest, TheInspectorsPartyColoursFollowTheColourBlindPalette) {
    InspectorPanel panel(*stores_);
    panel.resize(300, 700);
    panel.show();
    panel.flush();
    // Collects each row's party colour keyed by party id; rows without a party are skipped.
    const auto rowColours = [&] {
        QMap<QString, QRgb> colours;
        for (const VoteRow *row : panel.findChildren<VoteRow *>()) {
            if (row->data().party) {
                colours.insert(row->data().party->id, row->data().party->colorValue);
            }
        }
        return colours;
    };
    ASSERT_TRUE(waitFor([&] { return !rowColours().isEmpty(); }));
    const QMap<QString, QRgb> standard = rowColours();
    stores_->appSettings().setMapPalette(MapPalette::colorBlindSafe);
    ASSERT_TRUE(waitFor([&] { return rowColours() != standard; }));
    const QMap<QString, QRgb> safe = rowColours();
    for (auto it = standard.cbegin(); it != standard.cend(); ++it) {
        // Each standard colour must come back as paletteColor maps it for the colour-blind
        // palette, and switching back restores the standard colours.
        EXPECT_EQ(safe.value(it.key()), paletteColor(MapPalette::colorBlindSafe, it.value())) << it.key().toStdString();
    }
    stores_->appSettings().setMapPalette(MapPalette::standard);
    ASSERT_TRUE(waitFor([&] { return rowColours() == standard; }));
}

TEST_F(MapPanelsTest, TheHeadersExportButtonOpensTheExportDialog) {
    ElectionsTab tab(*stores_);
    tab.resize(1200, 700);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    auto *button = tab.findChild<QToolButton *>(QStringLiteral("exportMapButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    auto *canvas = tab.findChild<MapCanvas *>();
    ASSERT_NE(canvas, nullptr);
    // Rebuilds on each poll until the canvas shows the map, so the export starts from a drawn map.
    ASSERT_TRUE(waitFor([&] {
        canvas->rebuildNow();
        return canvas->showing() == MapCanvas::Showing::map;
    }));
    QTest::mouseClick(button, Qt::LeftButton);
    MapExportDialog *dialog = nullptr;
    // The dialog opens as a child of the tab, and its size starts as the canvas's size.
    ASSERT_TRUE(waitFor([&] { return (dialog = tab.findChild<MapExportDialog *>()) != nullptr; }));
    EXPECT_EQ(dialog->size(), canvas->size()) << "the view's size first";
    dialog->reject();
}
