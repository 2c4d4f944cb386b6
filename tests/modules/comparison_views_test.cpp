// The comparison views over real stores: the pickers and their defaults, the notice strip,
// the swing headline and the inspector's side-by-side breakdown.

#include "modules/elections/comparison/comparison_breakdown.h"
#include "modules/elections/comparison/comparison_views.h"
#include "modules/elections/fill_mode_controls.h"
#include "modules/elections/inspector/inspector_model.h"
#include "modules/elections/inspector/inspector_panel.h"
#include "modules/elections/map/base_map_painter.h"

#include "core/database/database_helper.h"
#include "providers/map_data_fixture.h"
#include "providers/map_data_store.h"
#include "providers/map_palette.h"
#include "providers/map_state_store.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <cstdlib>
#include <QLabel>

using namespace ballotra;
using namespace Qt::StringLiterals;
using Kind = InspectorLine::Kind;

// The sign is always shown, one decimal, and a U+2212 minus for negatives. For example, -0.0251 is
// -2.51% and rounds to "−2.5%", and zero gets a plus.
TEST(FormatShareDelta, SignThenOneDecimalThenPercent) {
    const std::pair<double, QString> cases[] = {
        {0.034, u"+3.4%"_s}, {-0.0251, u"\u22122.5%"_s}, {0.0, u"+0.0%"_s}, {1.0, u"+100.0%"_s}, {-0.2, u"\u221220.0%"_s}};
    for (const auto &[delta, expected] : cases) {
        EXPECT_EQ(formatShareDelta(delta), expected) << delta;
    }
}

// Each test gets three elections of Delaware (2020, 2016, 2012), with 2020 DE.db selected and
// loaded as the current map.
class ComparisonViewsTest : public test::ShellFixture {
protected:
    void SetUp() override {
        // The helper is shared by the whole process: drop connections that earlier tests left
        // open to files of the same names in their own folders.
        DatabaseHelper::instance().closeCurrentElection();
        // Runs after closeCurrentElection, so the fixture's stores start with no connection left
        // over from another test.
        ShellFixture::SetUp();
        const QString dir = DatabaseHelper::instance().dbDir();
        // Every election folder gets a National.db with the states table, so each folder is found
        // as an election of the state.
        for (const QString &election : {u"2020"_s, u"2016"_s, u"2012"_s}) {
            test::writeDb(dir + u"/"_s + election + u"/National.db"_s, std::string(test::kStatesTable));
        }
        // The current 2020 map adds an extra precinct to the shared regions and contests. 2016 and
        // 2012 come from the same compared builder, 2012 with argument 10.
        test::writeDb(dir + u"/2020/DE.db"_s, std::string(test::kStateSchema) + test::deRegions() + test::deContests() +
                                                  test::kExtraCurrentPrecinct);
        test::writeDb(dir + u"/2016/DE.db"_s, test::comparedDelaware());
        test::writeDb(dir + u"/2012/DE.db"_s, test::comparedDelaware(10));
        // The databases must be loaded before the subitems can be read. Only the 2020 DE.db
        // subitem is then selected.
        elections().loadLocalDatabases();
        for (const ElectionSubItem &item : elections().subItemsByElection().peek().value(u"2020"_s)) {
            if (item.dbName == u"DE.db"_s) {
                elections().selectSubItem(u"2020"_s, item);
            }
        }
        // Waits until a data version has been published and loading is done, then requires
        // precincts, since every test reads precinct cells.
        ASSERT_TRUE(waitFor([&] { return data().dataVersion().peek() > 0 && !data().isBusy(); }));
        ASSERT_FALSE(data().precinctCells().peek().empty());
    }
    // Closes the helper's connection after the fixture is gone, so the next test's files can be
    // written under the same names.
    void TearDown() override {
        ShellFixture::TearDown();
        DatabaseHelper::instance().closeCurrentElection();
    }
    ElectionStore &elections() { return stores_->election(); }
    MapDataStore &data() { return stores_->mapData(); }
    MapStateStore &state() { return stores_->mapState(); }
    // True once no comparison is loading and a compared contest has been resolved. Tests call it
    // after changing the compared election.
    bool comparisonReady() {
        return waitFor([&] { return !data().comparisonLoading().peek() && data().comparisonContest().peek(); });
    }
    // The menu's texts in display order, for comparing against whole lists.
    static QStringList itemsOf(const QComboBox *menu) {
        QStringList items;
        for (int i = 0; i < menu->count(); ++i) {
            items << menu->itemText(i);
        }
        return items;
    }
};

// Entering a comparison mode picks the defaults: the nearest earlier election, then parties A and
// B once the compared data are read.
TEST_F(ComparisonViewsTest, EnteringAComparisonModePicksAnotherElectionAndTwoPartiesThatRanThere) {
    FillModeControls controls(*stores_);
    ComparisonPickers *pickers = controls.comparisonPickers();
    // Widgets update only on flush, so each state change is followed by one before any check.
    controls.flush();
    // isVisibleTo is relative to controls, because the widget itself is never shown on screen.
    EXPECT_FALSE(pickers->isVisibleTo(&controls)) << "hidden outside the comparison modes";

    state().setFillMode(FillMode::twoPartyComparison);
    controls.flush();
    EXPECT_TRUE(pickers->isVisibleTo(&controls));
    // 2016 is chosen over 2012 because it is nearer to 2020.
    ASSERT_TRUE(waitFor([&] { return state().comparisonElection().peek().has_value(); }));
    EXPECT_EQ(state().comparisonElection().peek(), u"2016"_s) << "the nearest earlier election of the state";
    ASSERT_TRUE(comparisonReady());
    // Party B can only be chosen after the compared contest is read, so this waits separately.
    ASSERT_TRUE(waitFor([&] { return state().comparisonPartyB().peek().has_value(); }));
    // Statewide R has 22 votes and D 21: A is the leading party, B the other of the two.
    EXPECT_EQ(state().comparisonPartyA().peek(), u"REP"_s);
    EXPECT_EQ(state().comparisonPartyB().peek(), u"DEM"_s);

    pickers->flush();
    // The menu lists all three elections in ascending order, including the current 2020.
    EXPECT_EQ(itemsOf(pickers->electionMenu()), (QStringList{u"2012"_s, u"2016"_s, u"2020"_s}));
    EXPECT_EQ(pickers->electionMenu()->currentText(), u"2016"_s);
    EXPECT_EQ(itemsOf(pickers->contestMenu()), (QStringList{u"US House"_s, u"President"_s, u"Governor"_s}));
    EXPECT_EQ(pickers->contestMenu()->currentText(), u"President"_s);
    EXPECT_EQ(pickers->partyALabel()->text(), u"Party A: "_s);
    // The menu shows the party's short label D, while the state stores DEM.
    EXPECT_EQ(pickers->partyBMenu()->currentText(), u"D"_s);
    EXPECT_TRUE(data().resolveComparison().spec);

    // Governor lists D only: R is marked, and a user's R pick is not replaced while valid.
    state().setComparisonContestLabel(u"Governor"_s);
    ASSERT_TRUE(comparisonReady());
    pickers->flush();
    EXPECT_EQ(itemsOf(pickers->partyAMenu()), (QStringList{u"D"_s, u"R (n/a)"_s}));

    // Single-party mode only relabels party A. No reload is awaited.
    state().setFillMode(FillMode::singlePartyComparison);
    pickers->flush();
    EXPECT_EQ(pickers->partyALabel()->text(), u"Party: "_s);
}

// Pickers on their own, with the election list supplied directly rather than by FillModeControls.
TEST_F(ComparisonViewsTest, TheCurrentElectionOffersItsOtherContestsOnly) {
    ComparisonPickers pickers(*stores_);
    pickers.setElections({u"2016"_s, u"2020"_s});
    state().setFillMode(FillMode::singlePartyComparison);
    state().setComparisonElection(u"2020"_s);
    ASSERT_TRUE(comparisonReady());
    pickers.flush();
    // Comparing with the current election itself: the contest on the map, President, is left out,
    // so President (Special) becomes the default.
    EXPECT_EQ(itemsOf(pickers.contestMenu()), (QStringList{u"US House"_s, u"President (Special)"_s}))
        << "President is shown, so it is not offered";
    EXPECT_EQ(pickers.contestMenu()->currentText(), u"President (Special)"_s);
}

TEST_F(ComparisonViewsTest, TheNoticeSaysWhatIsMissingOrThatDataAreRead) {
    ComparisonNotice notice(*stores_);
    notice.flush();
    // Hidden outside the comparison modes.
    EXPECT_FALSE(!notice.isHidden()) << "no notice outside the comparison modes";

    state().setFillMode(FillMode::twoPartyComparison);
    state().setComparisonElection(u"2016"_s);
    notice.flush();
    // While 2016 is read, the notice reports the loading, before it checks the party choice.
    EXPECT_TRUE(notice.isLoadingNotice());
    EXPECT_EQ(notice.findChild<QLabel *>(u"comparisonNoticeText"_s)->text(), u"Reading 2016\u2026"_s);

    ASSERT_TRUE(comparisonReady());
    state().setComparisonPartyA(u"DEM"_s);
    // Clearing party B in two-party mode is what prompts the request for a second party.
    state().setComparisonPartyB(std::nullopt);
    notice.flush();
    EXPECT_FALSE(notice.isLoadingNotice());
    EXPECT_EQ(notice.findChild<QLabel *>(u"comparisonNoticeText"_s)->text(), u"Select a second party."_s);
    const QColor amber = notice.findChild<QLabel *>(u"comparisonNoticeText"_s)->palette().color(QPalette::WindowText);
    // 0xFFFFC107 is an ARGB value: fully opaque, red FF, green C1, blue 07.
    EXPECT_EQ(amber.rgba(), 0xFFFFC107u);

    state().setComparisonPartyB(u"REP"_s);
    notice.flush();
    EXPECT_FALSE(!notice.isHidden()) << "a complete comparison needs no notice";
}

TEST_F(ComparisonViewsTest, TheHeadlineNamesTheAdvancingPartyInItsSwingColour) {
    state().setFillMode(FillMode::twoPartyComparison);
    state().setComparisonElection(u"2016"_s);
    ASSERT_TRUE(comparisonReady());
    // Party A is D in blue and party B is R in red, with a last field of 0.
    ComparisonSpec spec{u"D"_s, 0xFF0000FFu, u"R"_s, 0xFFFF0000u, 0};
    // D rises by 3 points (60 % → 63 %) and R falls by 1 (38 % → 37 %).
    PrecinctVoteSummary summary;
    summary.total = 100;
    summary.votes.set(u"a"_s, 63);
    summary.votes.set(u"b"_s, 37);
    RegionPartyVotes earlier;
    earlier.total = 100;
    earlier.votesByParty.set(u"D"_s, 60);
    earlier.votesByParty.set(u"R"_s, 38);
    // D changes 0.63 − 0.60 = +3.0 points and R 0.37 − 0.38 = −1.0, so D is the advancing party.
    // The D − R margin was 22 points and is now 26, giving +4.0%.
    const SwingHeadlineData headline = swingHeadline(data(), spec, summary, earlier, u"2016 President"_s, MapPalette::standard);
    EXPECT_EQ(headline.title, u"Advancing party: D"_s);
    EXPECT_EQ(headline.value, u"+3.0%"_s);
    // mix(white, colorA, 0.3), each channel within one step (0.63 − 0.60 is not exactly 0.03).
    ASSERT_TRUE(headline.color);
    // White and blue both have a full blue channel, so any mix keeps blue at exactly 255, and only
    // red and green get the one-step tolerance.
    const QRgb expected = mixColor(0xFFFFFFFFu, 0xFF0000FFu, 0.3);
    EXPECT_LE(std::abs(qRed(*headline.color) - qRed(expected)), 1);
    EXPECT_LE(std::abs(qGreen(*headline.color) - qGreen(expected)), 1);
    EXPECT_EQ(qBlue(*headline.color), 255);
    EXPECT_EQ(headline.detail, u"D \u2212 R margin +4.0%"_s);
    EXPECT_EQ(headline.versus, u"vs 2016 President"_s);

    // Without party B and without earlier totals, the title falls back to a share change, the
    // value is an em dash and there is no colour.
    spec.partyB.reset();
    spec.colorB.reset();
    const SwingHeadlineData single = swingHeadline(data(), spec, summary, std::nullopt, u"2016 President"_s, MapPalette::standard);
    EXPECT_EQ(single.title, u"D share change"_s);
    EXPECT_EQ(single.value, u"\u2014"_s);
    EXPECT_EQ(single.color, std::nullopt);
}

TEST_F(ComparisonViewsTest, TheInspectorShowsBothElectionsSideBySide) {
    state().setFillMode(FillMode::singlePartyComparison);
    state().setComparisonElection(u"2016"_s);
    ASSERT_TRUE(comparisonReady());
    state().setComparisonPartyA(u"DEM"_s);
    state().setLayerVisible(LayerType::precinct, true);
    state().setInteractiveLayer(LayerType::precinct);

    // Precinct 100, which has a matched precinct in 2016.
    state().setSelectedRegionId(100);
    InspectorLines lines = inspectorLines(*stores_);
    // Returns the nth line of the given kind, counting only lines of that kind. It captures lines
    // by reference, so it searches the new lines after they are reassigned below.
    const auto find = [&](Kind kind, int nth = 0) -> const InspectorLine * {
        for (const InspectorLine &l : lines) {
            if (l.kind == kind && nth-- == 0) {
                return &l;
            }
        }
        return nullptr;
    };
    const InspectorLine *headline = find(Kind::SwingHeadline);
    ASSERT_TRUE(headline);
    // D: 10 of 15 now, 8 of 10 then.
    EXPECT_EQ(headline->headline.title, u"D share change"_s);
    // 10/15 − 0.8 is about −0.133, shown as "−13.3%".
    EXPECT_EQ(headline->headline.value, formatShareDelta(10.0 / 15 - 0.8));
    EXPECT_EQ(headline->headline.versus, u"vs 2016 President"_s);
    const InspectorLine *thisGroup = find(Kind::Section, 0);
    ASSERT_TRUE(thisGroup);
    EXPECT_EQ(thisGroup->text, u"2020 President"_s);
    EXPECT_EQ(thisGroup->value, u"this election \u00B7 15 votes"_s);
    const InspectorLine *thenGroup = find(Kind::Section, 1);
    ASSERT_TRUE(thenGroup);
    EXPECT_EQ(thenGroup->text, u"2016 President"_s);
    EXPECT_EQ(thenGroup->value, u"matched precinct \u00B7 10 votes"_s);
    // The first party row is D of this election, emphasised because it is party A.
    const InspectorLine *firstParty = find(Kind::ComparisonParty, 0);
    ASSERT_TRUE(firstParty);
    EXPECT_EQ(firstParty->party.party, u"D"_s);
    EXPECT_TRUE(firstParty->party.emphasised);
    EXPECT_EQ(firstParty->party.candidates, u"Alice"_s);
    EXPECT_EQ(firstParty->party.votes, 10);
    // Index 3 is the fourth row. With two rows for each election, that is R of 2016: 2 of 10
    // votes, a share of 0.2.
    const InspectorLine *earlierR = find(Kind::ComparisonParty, 3);
    ASSERT_TRUE(earlierR);
    EXPECT_EQ(earlierR->party.party, u"R"_s);
    EXPECT_FALSE(earlierR->party.emphasised);
    EXPECT_EQ(earlierR->party.candidates, u"Dan"_s);
    EXPECT_DOUBLE_EQ(earlierR->party.share, 0.2);

    // A precinct whose centre lies in a gap of the earlier map.
    state().setSelectedRegionId(103);
    lines = inspectorLines(*stores_);
    headline = find(Kind::SwingHeadline);
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->headline.value, u"\u2014"_s);
    bool saysNoCounterpart = false;
    for (const InspectorLine &l : lines) {
        // Scans every line, since the muted note has no fixed position.
        saysNoCounterpart = saysNoCounterpart ||
                            (l.kind == Kind::Muted && l.text == u"No counterpart for this precinct in 2016 President."_s);
    }
    EXPECT_TRUE(saysNoCounterpart) << "an empty summary is compared too: nothing lies there in 2016";

    // The widgets of the panel render the same lines.
    state().setSelectedRegionId(100);
    // The panel is built after precinct 100 is selected again, so it shows the same lines as the
    // first check.
    InspectorPanel panel(*stores_);
    panel.flush();
    const QLabel *value = panel.findChild<QLabel *>(u"swingValue"_s);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text(), formatShareDelta(10.0 / 15 - 0.8));
    // Four rows: D and R for each of the two elections.
    EXPECT_EQ(panel.findChildren<ComparisonPartyRow *>().size(), 4);
}

TEST_F(ComparisonViewsTest, TheStateOverviewComparesTheStatewideTotals) {
    state().setFillMode(FillMode::singlePartyComparison);
    // Before any election is chosen to compare with, the overview asks for one instead of
    // comparing.
    InspectorLines lines = stateOverviewLines(*stores_);
    bool asksForElection = false;
    for (const InspectorLine &l : lines) {
        asksForElection = asksForElection || l.text == u"Select the election to compare against."_s;
    }
    EXPECT_TRUE(asksForElection);

    state().setComparisonElection(u"2016"_s);
    ASSERT_TRUE(comparisonReady());
    state().setComparisonPartyA(u"DEM"_s);
    lines = stateOverviewLines(*stores_);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[1].text, u"STATEWIDE"_s);
    EXPECT_EQ(lines[2].kind, Kind::Info);
    EXPECT_EQ(lines[2].text, u"Total Votes"_s);
    EXPECT_EQ(lines[4].kind, Kind::SwingHeadline);
    // Now D 21 of 43 statewide (precincts 100, 101, 102, 105); then 126 of 196.
    EXPECT_EQ(lines[2].value, u"43"_s);
    // 21/43 is about 0.488 and 126/196 about 0.643, so the change is about −15.4%.
    EXPECT_EQ(lines[4].headline.value, formatShareDelta(21.0 / 43 - 126.0 / 196));
    QStringList compared;
    bool inCompared = false;
    // Collects vote lines from the "compared election" section header to the end.
    for (const InspectorLine &l : lines) {
        if (l.kind == Kind::Section && l.value == u"compared election"_s) {
            inCompared = true;
        }
        if (inCompared && l.kind == Kind::Vote) {
            compared << l.vote.label + u" "_s + QString::number(l.vote.votes);
        }
    }
    // The two earlier candidates add up to the 196 votes of 2016.
    EXPECT_EQ(compared, (QStringList{u"Clara 126"_s, u"Dan 70"_s}));
}

TEST_F(ComparisonViewsTest, TheStateOverviewSaysHowManyComparedVotesCouldNotBePlaced) {
    // 2008: the compared map of 2016 plus a precinct with results and no boundary.
    const QString dir = DatabaseHelper::instance().dbDir();
    // 2008 copies the 2016 map and adds precinct 220 with NULL columns and 1000 + 413 = 1413
    // votes.
    test::writeDb(dir + u"/2008/National.db"_s, std::string(test::kStatesTable));
    test::writeDb(dir + u"/2008/DE.db"_s, test::comparedDelaware() + R"(
INSERT INTO precincts VALUES (220, 'Q-220', NULL, NULL, NULL);
INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES (220, 'c1', 1000, 2), (220, 'c2', 413, 2);
)");
    // Reloading lists the new 2008 folder as an election to compare with.
    elections().loadLocalDatabases();
    state().setFillMode(FillMode::singlePartyComparison);
    state().setComparisonPartyA(u"DEM"_s);
    const auto notes = [&] {
        QStringList found;
        for (const InspectorLine &l : stateOverviewLines(*stores_)) {
            if (l.kind == Kind::Muted && l.text.contains(u"could not be placed"_s)) {
                found << l.text;
            }
        }
        return found;
    };
    state().setComparisonElection(u"2016"_s);
    ASSERT_TRUE(comparisonReady());
    EXPECT_TRUE(notes().isEmpty()) << "every compared vote of 2016 has a place";

    state().setComparisonElection(u"2008"_s);
    // The path check makes sure the notes are read from the 2008 totals, not from the 2016 totals
    // still in the store.
    ASSERT_TRUE(waitFor([&] { return !data().comparisonLoading().peek() && data().comparisonDbPath() == u"2008/DE.db"_s &&
                                     data().comparisonStateTotals().peek(); }));
    const QStringList found = notes();
    ASSERT_EQ(found.size(), 1);
    // The 1413 unplaced votes are printed with a thousands separator.
    EXPECT_TRUE(found.first().startsWith(u"1,413 compared votes could not be placed on this map"_s)) << found.first().toStdString();
}

TEST_F(ComparisonViewsTest, TheHeadlineAndTheBreakdownTakeTheMapsPalette) {
    // D is drawn blue (0xFF0000FF) and R red (0xFFFF0000) in the fixture.
    const QRgb ownD = 0xFF0000FFu;
    const QRgb ownR = 0xFFFF0000u;
    // Both colours must change under the colour-blind palette, or the checks below could not tell
    // the palette's colour from the party's own.
    ASSERT_NE(paletteColor(MapPalette::colorBlindSafe, ownD), ownD) << "the case would prove nothing";
    ASSERT_NE(paletteColor(MapPalette::colorBlindSafe, ownR), ownR) << "the case would prove nothing";
    state().setFillMode(FillMode::twoPartyComparison);
    state().setComparisonElection(u"2016"_s);
    ASSERT_TRUE(comparisonReady());
    state().setComparisonPartyA(u"DEM"_s);
    state().setComparisonPartyB(u"REP"_s);
    state().setLayerVisible(LayerType::precinct, true);
    state().setInteractiveLayer(LayerType::precinct);

    // Close when the sum of channel differences is at most 6, which allows for small shifts when
    // the dot is drawn.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
    };
    // The same checks run under both palettes, named in any failure through SCOPED_TRACE.
    for (const MapPalette palette : {MapPalette::standard, MapPalette::colorBlindSafe}) {
        SCOPED_TRACE(mapPaletteName(palette).toStdString());
        state().setPalette(palette);
        const QRgb d = paletteColor(palette, ownD);
        const QRgb r = paletteColor(palette, ownR);

        // A precinct: the swing headline and both groups of party rows.
        state().setSelectedRegionId(100);
        const InspectorLines lines = inspectorLines(*stores_);
        int partyRows = 0;
        std::optional<SwingHeadlineData> headline;
        for (const InspectorLine &l : lines) {
            if (l.kind == Kind::SwingHeadline) {
                headline = l.headline;
            }
            if (l.kind == Kind::ComparisonParty) {
                ++partyRows;
                // Each party row takes the palette's colour for its party: D maps to d, any other
                // party to r.
                EXPECT_EQ(l.party.color, l.party.party == u"D"_s ? d : r) << l.party.party.toStdString();
            }
        }
        EXPECT_EQ(partyRows, 4);
        ASSERT_TRUE(headline && headline->color);
        // D: 10 of 15 now, 8 of 10 then, so D falls; R: 5 of 15 now, 2 of 10 then, so R
        // advances and the value takes R's swing colour in the palette.
        EXPECT_EQ(headline->title, u"Advancing party: R"_s);
        // R goes from 2 of 10 to 5 of 15: 0.333 − 0.2 = +0.133, the value that sets the swing
        // colour.
        const double dR = 5.0 / 15 - 0.2;
        EXPECT_EQ(*headline->color, comparisonSwingColor(r, kNegativeSwingGrey, dR));

        // The statewide headline.
        const InspectorLines overview = stateOverviewLines(*stores_);
        const auto statewide = std::find_if(overview.begin(), overview.end(),
                                            [](const InspectorLine &l) { return l.kind == Kind::SwingHeadline; });
        ASSERT_NE(statewide, overview.end());
        // Now D 21 and R 22 of 43 statewide; then D 126 and R 70 of 196: R advances.
        EXPECT_EQ(statewide->headline.title, u"Advancing party: R"_s);
        // R goes from 70/196 (about 0.357) to 22/43 (about 0.512), about +0.155.
        EXPECT_EQ(statewide->headline.color, comparisonSwingColor(r, kNegativeSwingGrey, 22.0 / 43 - 70.0 / 196));

        // The widgets: the headline's value and the dot of the first party row.
        InspectorPanel panel(*stores_);
        panel.flush();
        const QLabel *value = panel.findChild<QLabel *>(u"swingValue"_s);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->palette().color(QPalette::WindowText), QColor::fromRgba(*headline->color));
        const QList<ComparisonPartyRow *> rows = panel.findChildren<ComparisonPartyRow *>();
        ASSERT_FALSE(rows.isEmpty());
        // The row is given at least 260 by 40 pixels so that grab has a painted area to read.
        rows.first()->resize(rows.first()->sizeHint().expandedTo(QSize(260, 40)));
        const QImage picture = rows.first()->grab().toImage();
        bool paletteDot = false;
        bool ownDot = false;
        for (int y = 0; y < picture.height(); ++y) {
            // Only the leftmost 40 columns are scanned, where the row's dot is drawn.
            for (int x = 0; x < std::min(picture.width(), 40); ++x) {
                paletteDot = paletteDot || near(picture.pixelColor(x, y), QColor::fromRgba(d));
                // This check is skipped under the standard palette, where the palette's colour for
                // D may be the party's own colour.
                ownDot = ownDot || (palette != MapPalette::standard && near(picture.pixelColor(x, y), QColor::fromRgba(ownD)));
            }
        }
        EXPECT_TRUE(paletteDot) << "the first row's dot is not in the palette's colour of D";
        EXPECT_FALSE(ownDot) << "the first row's dot keeps the party's own colour";
    }
}
