/*
 * Tests MapStateStore: its starting state, the fill-mode label order, a table of layer-visibility
 * rules, the scope of resetSelection, and how reactions see layer changes. In the rule table, each
 * case runs its steps on a fresh store that already has region 7 selected and region 8 hovered. It
 * then compares the visible list, the interactive layer, the filled layer, the pin flag, and
 * whether both region ids were cleared. Comparing QLists checks order as well as membership.
 */
#include "providers/map_state_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ballotra {

// Lets gtest print a LayerType by its name in failure messages; it sits in ballotra so
// argument-dependent lookup finds it.
void PrintTo(LayerType layer, std::ostream *out) { *out << layerTypeName(layer).toStdString(); }

namespace {

using L = LayerType;
using namespace Qt::StringLiterals;

TEST(MapStateStoreTest, StartsWithTheDocumentedChoices) {
    MapStateStore store;
    // The default visible order is state, congressional district, county; county starts as both
    // the interactive and the filled layer, unpinned.
    EXPECT_EQ(store.visibleLayers().peek(), (QList<L>{L::state, L::congressionalDistrict, L::county}));
    EXPECT_EQ(store.interactiveLayer().peek(), L::county);
    EXPECT_EQ(store.filledLayer().peek(), L::county);
    EXPECT_FALSE(store.filledLayerPinned());
    EXPECT_EQ(store.fillMode().peek(), FillMode::winnerOpaque);
    EXPECT_EQ(store.viewResetRequests().peek(), 0);
}

TEST(MapStateStoreTest, FillModeLabelsFollowTheMenuOrder) {
    QStringList labels;
    // The label list follows the order of kAllFillModes, so reordering that array breaks this
    // expectation even if every label is unchanged.
    for (const FillMode mode : kAllFillModes) {
        labels << fillModeLabel(mode);
    }
    EXPECT_EQ(labels, (QStringList{u"none"_s, u"winnerOpaque"_s, u"winnerOpacity"_s, u"singleCandidateOpacity"_s,
                                   u"winnerDotDensity"_s, u"singlePartyComparison"_s, u"2-partyComparison"_s}));
    EXPECT_TRUE(isComparisonFillMode(FillMode::twoPartyComparison));
    EXPECT_FALSE(isComparisonFillMode(FillMode::winnerDotDensity));
}

// A sequence of calls on a fresh store (with a region hovered and selected first) and the
// state it must leave.
struct RuleCase {
    // Also used as the gtest parameter name by the suite's name generator, so it must be unique
    // and contain only letters, digits or underscores.
    std::string name;
    std::function<void(MapStateStore &)> steps;
    QList<L> visible;
    L interactive;
    L filled;
    bool pinned;
    // True expects both region ids to be nullopt; false expects them to still be 7 and 8. In every
    // case here it is true exactly when some step changes the interactive layer.
    bool regionsCleared;
};

// Prints only the name so gtest does not dump the raw bytes of the struct, which holds a
// std::function.
void PrintTo(const RuleCase &c, std::ostream *out) { *out << c.name; }

class LayerRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LayerRuleTest, KeepsTheFilledAndInteractiveLayers) {
    const RuleCase &c = GetParam();
    MapStateStore store;
    // Seeded before the steps so that clearing caused by a layer change can be detected.
    store.setSelectedRegionId(7);
    store.setHoveredRegionId(8);
    c.steps(store);
    EXPECT_EQ(store.visibleLayers().peek(), c.visible);
    EXPECT_EQ(store.interactiveLayer().peek(), c.interactive);
    EXPECT_EQ(store.filledLayer().peek(), c.filled);
    EXPECT_EQ(store.filledLayerPinned(), c.pinned);
    if (c.regionsCleared) {
        EXPECT_EQ(store.selectedRegionId().peek(), std::nullopt);
        EXPECT_EQ(store.hoveredRegionId().peek(), std::nullopt);
    } else {
        EXPECT_EQ(store.selectedRegionId().peek(), 7);
        EXPECT_EQ(store.hoveredRegionId().peek(), 8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerRuleTest,
    ::testing::Values(
        RuleCase{"ShowingPrecinctsMakesThemInteractiveAndFilled",
                 [](MapStateStore &s) { s.setLayerVisible(L::precinct, true); },
                 {L::state, L::congressionalDistrict, L::county, L::precinct}, L::precinct, L::precinct, false, true},
        RuleCase{"PinnedFillSurvivesOtherLayersComingAndGoing",
                 [](MapStateStore &s) {
                     // Showing precinct gives [state, CD, county, precinct]. Pinning county, then
                     // hiding and reshowing CD, gives [state, county, precinct, CD]. Precinct
                     // stays interactive even though CD is now last, so the interactive choice
                     // does not come from list position.
                     s.setLayerVisible(L::precinct, true);
                     s.setFilledLayer(L::county);
                     s.toggleLayerVisibility(L::congressionalDistrict);
                     s.toggleLayerVisibility(L::congressionalDistrict);
                 },
                 {L::state, L::county, L::precinct, L::congressionalDistrict}, L::precinct, L::county, true, true},
        RuleCase{"HidingThePinnedLayerMovesTheFillAndDropsThePin",
                 [](MapStateStore &s) {
                     // Hiding the pinned county moves the fill to precinct, the interactive layer,
                     // and clears the pin.
                     s.setLayerVisible(L::precinct, true);
                     s.setFilledLayer(L::county);
                     s.setLayerVisible(L::county, false);
                 },
                 {L::state, L::congressionalDistrict, L::precinct}, L::precinct, L::precinct, false, true},
        RuleCase{"FillingAHiddenLayerIsIgnored", [](MapStateStore &s) { s.setFilledLayer(L::precinct); },
                 {L::state, L::congressionalDistrict, L::county}, L::county, L::county, false, false},
        RuleCase{"HidingEveryLayerChangesNeitherChoice",
                 [](MapStateStore &s) {
                     // With nothing visible, both choices stay on the now-hidden county and the
                     // regions are kept.
                     s.setLayerVisible(L::state, false);
                     s.setLayerVisible(L::congressionalDistrict, false);
                     s.setLayerVisible(L::county, false);
                 },
                 {}, L::county, L::county, false, false},
        RuleCase{"SetVisibleLayersDropsAnEarlierPin",
                 [](MapStateStore &s) {
                     // Pinning state and then replacing the whole list drops the pin. Interactive
                     // stays county, so the regions survive.
                     s.setFilledLayer(L::state);
                     s.setVisibleLayers({L::county, L::congressionalDistrict});
                 },
                 {L::county, L::congressionalDistrict}, L::county, L::county, false, false},
        RuleCase{"NationalViewMakesTheStateLayerInteractiveAndFilled",
                 [](MapStateStore &s) { s.setVisibleLayers({L::state}); }, {L::state}, L::state, L::state, false,
                 true},
        RuleCase{"TogglingCustomTwiceRestoresTheList",
                 [](MapStateStore &s) {
                     // Custom is appended at the end and takes over as interactive; hiding it
                     // again returns the default list and county.
                     s.toggleLayerVisibility(L::custom);
                     EXPECT_EQ(s.visibleLayers().peek().last(), L::custom);
                     EXPECT_EQ(s.interactiveLayer().peek(), L::custom);
                     s.toggleLayerVisibility(L::custom);
                 },
                 {L::state, L::congressionalDistrict, L::county}, L::county, L::county, false, true},
        RuleCase{"InteractiveChoiceOfAVisibleLayerClearsTheRegions",
                 [](MapStateStore &s) { s.setInteractiveLayer(L::state); },
                 {L::state, L::congressionalDistrict, L::county}, L::state, L::county, false, true},
        RuleCase{"InteractiveChoiceOfAHiddenLayerIsIgnored",
                 [](MapStateStore &s) { s.setInteractiveLayer(L::precinct); },
                 {L::state, L::congressionalDistrict, L::county}, L::county, L::county, false, false},
        RuleCase{"AnyVisibilityChangeBringsBackTheFinestInteractiveLayer",
                 [](MapStateStore &s) {
                     // The regions are reselected after setInteractiveLayer cleared them. Any
                     // later clearing therefore comes from hiding CD, which puts county back in
                     // place of the chosen state layer.
                     s.setInteractiveLayer(L::state);
                     s.setSelectedRegionId(7);
                     s.setHoveredRegionId(8);
                     s.setLayerVisible(L::congressionalDistrict, false);
                 },
                 {L::state, L::county}, L::county, L::county, false, true},
        RuleCase{"ShowingAVisibleLayerAgainDoesNothing",
                 [](MapStateStore &s) {
                     // Showing an already visible layer is a no-op: the chosen state layer and the
                     // regions 7 and 8 are all kept.
                     s.setInteractiveLayer(L::state);
                     s.setSelectedRegionId(7);
                     s.setHoveredRegionId(8);
                     s.setLayerVisible(L::county, true);
                 },
                 {L::state, L::congressionalDistrict, L::county}, L::state, L::county, false, false}),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return param.param.name; });

// resetSelection clears the focus, region, candidate and comparison picks but keeps the fill mode
// and the three default visible layers.
TEST(MapStateStoreTest, ResetSelectionClearsPicksButNotLayersOrFillMode) {
    MapStateStore store;
    store.setFillMode(FillMode::twoPartyComparison);
    store.setFocusDistrictId(3);
    store.setSelectedRegionId(1);
    store.setHoveredRegionId(2);
    store.setSelectedCandidateId(QStringLiteral("c"));
    store.setComparisonElection(QStringLiteral("2016"));
    store.setComparisonContestLabel(QStringLiteral("President"));
    store.setComparisonPartyA(QStringLiteral("D"));
    store.setComparisonPartyB(QStringLiteral("R"));

    store.resetSelection();

    EXPECT_EQ(store.focusDistrictId().peek(), std::nullopt);
    EXPECT_EQ(store.selectedRegionId().peek(), std::nullopt);
    EXPECT_EQ(store.hoveredRegionId().peek(), std::nullopt);
    EXPECT_EQ(store.selectedCandidateId().peek(), std::nullopt);
    EXPECT_EQ(store.comparisonElection().peek(), std::nullopt);
    EXPECT_EQ(store.comparisonContestLabel().peek(), std::nullopt);
    EXPECT_EQ(store.comparisonPartyA().peek(), std::nullopt);
    EXPECT_EQ(store.comparisonPartyB().peek(), std::nullopt);
    EXPECT_EQ(store.fillMode().peek(), FillMode::twoPartyComparison);
    EXPECT_EQ(store.visibleLayers().peek().size(), 3);
}

TEST(MapStateStoreTest, ReactionsSeeEveryVisibilityChange) {
    MapStateStore store;
    QList<L> seenFilled;
    // The expected list implies one run on construction (county), then one run per visibility
    // change, with no coalescing of the show/hide pair.
    reactive::Reaction reaction([&] { seenFilled << store.filledLayer().get(); });
    store.setLayerVisible(L::precinct, true);
    store.setLayerVisible(L::precinct, false);
    EXPECT_EQ(seenFilled, (QList<L>{L::county, L::precinct, L::county}));
}

} // namespace
} // namespace ballotra
