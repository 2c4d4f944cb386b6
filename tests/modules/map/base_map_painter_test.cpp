// The colour rules of the map, as tables over a small state, and what a recorded picture
// holds: layer order, border strokes, dot sizes, the focus clip.

#include "map_fixture.h"

#include "core/geometry/map_transform.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/interaction_notifier.h"
#include "modules/elections/map/interaction_overlay_painter.h"
#include "modules/elections/map/layer_picture_cache.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <ostream>

namespace ballotra::test {
namespace {

// Logical canvas, wider than tall, used for every recording, image and fit in this file.
const QSizeF kCanvas(500, 200);
// ARGB values with alpha in the top byte, all fully opaque.
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kWhite = 0xFFFFFFFF;

// Eight digits with leading zeros, so the alpha byte shows even when it is zero and exact
// comparisons print readable hex.
std::string hex(QRgb color) { return QStringLiteral("0x%1").arg(color, 8, 16, QLatin1Char('0')).toStdString(); }

// Colours equal within one step per channel: mixing rounds, and a share computed in floating
// point may land a hair either side of a half step.
::testing::AssertionResult colorsNear(const char *actualText, const char *expectedText, QRgb actual, QRgb expected) {
    // A difference of one per channel is allowed, on alpha as well as on the colour channels.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    if (near(qAlpha(actual), qAlpha(expected)) && near(qRed(actual), qRed(expected)) &&
        near(qGreen(actual), qGreen(expected)) && near(qBlue(actual), qBlue(expected))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actualText << " is " << hex(actual) << ", expected " << expectedText
                                         << " = " << hex(expected);
}
// Wraps colorsNear so that a failure prints both expressions and both colours in hex.
#define EXPECT_COLOR(actual, expected) EXPECT_PRED_FORMAT2(colorsNear, actual, expected)

// --- Pure colour functions ---------------------------------------------------------------------

TEST(MapColors, MixInterpolatesEveryChannelIncludingAlpha) {
    EXPECT_EQ(hex(mixColor(kWhite, kBlue, 0)), hex(kWhite));
    EXPECT_EQ(hex(mixColor(kWhite, kBlue, 1)), hex(kBlue));
    // Halfway from white to blue: red and green fall from 255 to about 128 (0x80), and blue stays
    // at 255.
    EXPECT_EQ(hex(mixColor(kWhite, kBlue, 0.5)), hex(0xFF8080FF));
    // Alpha mixes like the other channels: a quarter of the way from 0 to 255 gives 0x40 in all
    // four.
    EXPECT_EQ(hex(mixColor(0x00000000, 0xFFFFFFFF, 0.25)), hex(0x40404040));
    // t is clamped.
    EXPECT_EQ(hex(mixColor(kWhite, kRed, 7)), hex(kRed));
    EXPECT_EQ(hex(mixColor(kWhite, kRed, -1)), hex(kWhite));
}

// A vote share, an optional party colour and the expected result; without a colour the ramp ends
// in kNoDataGrey instead of a hue.
struct RampCase {
    double share;
    std::optional<QRgb> color;
    QRgb expected;
};

TEST(MapColors, StrengthRampRunsFromWhiteAtHalfToFullColourAtThreeQuarters) {
    // Shares map linearly from 0.5 to 0.75 onto a mix from white to the colour. For example, red
    // at 0.60 gives t = 0.1 / 0.25 = 0.4, so green and blue fall to 255 × 0.6 = 153 (0x99). In the
    // same way 0.625 is halfway, like the plain mix test above.
    const RampCase cases[] = {
        {0.40, kBlue, kWhite},      {0.50, kBlue, kWhite},      {0.625, kBlue, 0xFF8080FF},
        {0.75, kBlue, kBlue},       {0.90, kBlue, kBlue},       {0.60, kRed, 0xFFFF9999},
        {1.00, std::nullopt, kNoDataGrey}, {0.625, std::nullopt, 0xFF999999},
    };
    for (const RampCase &c : cases) {
        EXPECT_COLOR(strengthColor(c.color, c.share), c.expected) << "share " << c.share;
    }
}

struct SwingCase {
    double delta;
    QRgb expected;
};

TEST(MapColors, SwingColourReachesFullColourAtTenPoints) {
    // Positive deltas mix white towards the party colour and are full at +0.1, so +0.05 is
    // halfway. Negative deltas mix towards the negative grey instead. The values +0.35 and -0.2
    // lie past the full point and saturate.
    const SwingCase cases[] = {
        {0.05, 0xFF8080FF}, {-0.2, kNegativeSwingGrey}, {0.0, kWhite}, {0.1, kBlue}, {0.35, kBlue},
        {-0.05, 0xFFB0B0B0},
    };
    for (const SwingCase &c : cases) {
        EXPECT_COLOR(comparisonSwingColor(kBlue, kNegativeSwingGrey, c.delta), c.expected) << c.delta;
    }
}

// One comparison input set: the mode, an optional spec, the vote shares before and now, and the
// colour expected from them.
struct ComparisonCase {
    const char *name;
    FillMode mode;
    std::optional<ComparisonSpec> spec;
    std::map<std::string, double> before; // missing party: no counterpart
    std::map<std::string, double> now;
    QRgb expected;
};

TEST(MapColors, ComparisonFillFollowsTheSpecAndTheCounterparts) {
    const ComparisonSpec single{QStringLiteral("D"), kBlue, std::nullopt, std::nullopt, 1};
    const ComparisonSpec two{QStringLiteral("D"), kBlue, QStringLiteral("R"), kRed, 1};
    const ComparisonSpec twoWithoutColour{QStringLiteral("D"), kBlue, QStringLiteral("R"), std::nullopt, 1};
    // Cases run from a missing spec, through a missing counterpart or a missing second colour, to
    // both single-party and two-party swings. Each of the first group ends in kNoDataGrey.
    const ComparisonCase cases[] = {
        {"no comparison picked", FillMode::singlePartyComparison, std::nullopt, {{"D", 0.5}}, {{"D", 0.6}}, kNoDataGrey},
        {"no counterpart", FillMode::singlePartyComparison, single, {}, {{"D", 0.6}}, kNoDataGrey},
        {"single +5", FillMode::singlePartyComparison, single, {{"D", 0.5}}, {{"D", 0.55}}, 0xFF8080FF},
        {"single -20", FillMode::singlePartyComparison, single, {{"D", 0.5}}, {{"D", 0.3}}, kNegativeSwingGrey},
        {"single 0", FillMode::singlePartyComparison, single, {{"D", 0.5}}, {{"D", 0.5}}, kWhite},
        {"two without B", FillMode::twoPartyComparison, single, {{"D", 0.5}, {"R", 0.5}}, {{"D", 0.6}}, kNoDataGrey},
        {"two without colorB", FillMode::twoPartyComparison, twoWithoutColour, {{"D", 0.5}, {"R", 0.5}}, {}, kNoDataGrey},
        {"two, B had no votes", FillMode::twoPartyComparison, two, {{"D", 0.5}}, {{"D", 0.6}}, kNoDataGrey},
        {"two towards A", FillMode::twoPartyComparison, two, {{"D", 0.5}, {"R", 0.5}}, {{"D", 0.55}, {"R", 0.45}}, kBlue},
        {"two towards B", FillMode::twoPartyComparison, two, {{"D", 0.5}, {"R", 0.5}}, {{"D", 0.475}, {"R", 0.525}}, 0xFFFF8080},
    };
    for (const ComparisonCase &c : cases) {
        // A party absent from before yields no value, which the fill treats as having no
        // counterpart.
        const auto before = [&](const QString &party) -> std::optional<double> {
            const auto it = c.before.find(party.toStdString());
            return it == c.before.end() ? std::nullopt : std::optional<double>(it->second);
        };
        // A party absent from now counts as 0 % rather than missing.
        const auto now = [&](const QString &party) {
            const auto it = c.now.find(party.toStdString());
            return it == c.now.end() ? 0.0 : it->second;
        };
        EXPECT_COLOR(comparisonFillColor(c.mode, c.spec, before, now), c.expected) << c.name;
    }
}

TEST(MapColors, DotRadiusIsClampedBetweenTwoAndForty) {
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::precinct, 100), 2);     // 0.3 clamped up
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::precinct, 20000), 40);  // 60 clamped down
    // For precincts the radius is 0.003 per vote, so 1000 votes give 3. The other layers use
    // smaller factors so that their larger totals land in the same range.
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::precinct, 1000), 3);
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::county, 30000), 3);
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::congressionalDistrict, 200000), 10);
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::state, 2000000), 10);
    EXPECT_DOUBLE_EQ(dotBaseRadius(LayerType::custom, 50000), 5);
}

// --- Fill colours of the loaded state ------------------------------------------------------------

class PainterFixture : public MapStoresFixture {
protected:
    // Builds a painter over the loaded data and copies the focus district from the map store when
    // called, so a later setFocusDistrictId affects the next painter only.
    BaseMapPainter painter(FillMode mode, std::optional<QString> candidate = std::nullopt) const {
        BaseMapPainter p(*data);
        p.fillMode = mode;
        p.candidateId = std::move(candidate);
        p.focusDistrictId = mapState->focusDistrictId().peek();
        return p;
    }
    // The cell is looked up by layer and id from the loaded state each time.
    QRgb fill(FillMode mode, LayerType layer, qint64 id, std::optional<QString> candidate = std::nullopt) const {
        return painter(mode, std::move(candidate)).fillColorFor(layer, cell(layer, id));
    }
};

struct FillCase {
    FillMode mode;
    std::optional<QString> candidate;
    LayerType layer;
    qint64 id;
    QRgb expected;
    const char *why;
};

TEST_F(PainterFixture, FillColourOfEveryModeFollowsTheVotes) {
    // Every case reads the one state that selectState loads; the why column names the votes each
    // precinct holds.
    selectState();
    const QString a = QStringLiteral("a");
    // The opacity rows reuse the ramp above: 60 % red gives t 0.4 and 0xFFFF9999, 62.5 % gives
    // halfway, and 75 % or more gives full colour.
    const FillCase cases[] = {
        {FillMode::none, {}, LayerType::precinct, 1, kTransparent, "none fills nothing"},
        {FillMode::none, {}, LayerType::precinct, 5, kTransparent, "none fills nothing, not even no data"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 1, kRed, "Bob leads 60 to 40"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 2, kBlue, "Alice leads"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 5, kNoDataGrey, "no results"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 6, kNoDataGrey, "total 0"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 7, kNoDataGrey, "leader's party unknown"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 10, kNoDataGrey, "no-residence, no votes"},
        {FillMode::winnerOpaque, {}, LayerType::county, 1, kBlue, "Kent sums to Alice 670 : 435"},
        {FillMode::winnerOpaque, {}, LayerType::congressionalDistrict, 11, kBlue, "District 2: Alice"},
        {FillMode::winnerOpacity, {}, LayerType::precinct, 1, 0xFFFF9999, "60 % red"},
        {FillMode::winnerOpacity, {}, LayerType::precinct, 2, 0xFF8080FF, "62.5 % half way"},
        {FillMode::winnerOpacity, {}, LayerType::precinct, 3, kBlue, "90 % full"},
        {FillMode::winnerOpacity, {}, LayerType::precinct, 4, kBlue, "exactly 75 % full"},
        {FillMode::winnerOpacity, {}, LayerType::precinct, 7, 0xFF777777, "unknown party ramps to grey"},
        {FillMode::singleCandidateOpacity, a, LayerType::precinct, 1, kWhite, "Alice at 40 %"},
        {FillMode::singleCandidateOpacity, a, LayerType::precinct, 2, 0xFF8080FF, "Alice at 62.5 %"},
        {FillMode::singleCandidateOpacity, a, LayerType::precinct, 3, kBlue, "Alice at 90 %"},
        {FillMode::singleCandidateOpacity, a, LayerType::precinct, 5, kNoDataGrey, "no results"},
        {FillMode::singleCandidateOpacity, QStringLiteral("b"), LayerType::precinct, 8, kWhite, "Bob absent: 0 %"},
        {FillMode::singleCandidateOpacity, {}, LayerType::precinct, 3, kNoDataGrey, "no candidate chosen"},
        {FillMode::winnerDotDensity, {}, LayerType::precinct, 1, kTransparent, "dots instead of fills"},
        {FillMode::singlePartyComparison, {}, LayerType::precinct, 1, kNoDataGrey, "nothing compared"},
        {FillMode::twoPartyComparison, {}, LayerType::county, 1, kNoDataGrey, "nothing compared"},
        {FillMode::twoPartyComparison, {}, LayerType::precinct, 5, kNoDataGrey, "no results"},
    };
    for (const FillCase &c : cases) {
        EXPECT_COLOR(fill(c.mode, c.layer, c.id, c.candidate), c.expected)
            << fillModeLabel(c.mode).toStdString() << " " << c.id << ": " << c.why;
    }
}

// A spec alone gives no colour: the cells still stay grey in both comparison modes.
TEST_F(PainterFixture, ComparisonModesPaintNoDataGreyEvenWithASpec) {
    selectState();
    // The same painter is reused, and only its mode changes between the two checks.
    BaseMapPainter p = painter(FillMode::singlePartyComparison);
    p.comparison = ComparisonSpec{QStringLiteral("D"), kBlue, QStringLiteral("R"), kRed, 0};
    EXPECT_COLOR(p.fillColorFor(LayerType::precinct, cell(LayerType::precinct, 3)), kNoDataGrey);
    p.fillMode = FillMode::twoPartyComparison;
    EXPECT_COLOR(p.fillColorFor(LayerType::county, cell(LayerType::county, 2)), kNoDataGrey);
}

TEST_F(PainterFixture, FocusedDistrictLeavesRegionsWithoutVotesTransparent) {
    selectState();
    switchContest(QStringLiteral("US House"));
    // Without focus: precinct 5 has no results and is grey.
    EXPECT_COLOR(fill(FillMode::winnerOpaque, LayerType::precinct, 5), kNoDataGrey);
    // District 10 is taken up by painters built from here on, since painter() reads the focus when
    // it is called.
    mapState->setFocusDistrictId(10);
    const FillCase cases[] = {
        {FillMode::winnerOpaque, {}, LayerType::precinct, 1, kBlue, "in District 1: Hank 30, Hal 10 (Hope's row left out)"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 2, kRed, "in District 1: Hal leads"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 5, kTransparent, "in the district, no results"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 6, kTransparent, "outside the district"},
        {FillMode::winnerOpaque, {}, LayerType::precinct, 9, kTransparent, "outside the district"},
        {FillMode::winnerOpacity, {}, LayerType::precinct, 1, kBlue, "Hank at 75 %"},
        {FillMode::winnerOpaque, {}, LayerType::county, 1, kBlue, "Kent counts only District 1: Hank 35, Hal 30"},
    };
    for (const FillCase &c : cases) {
        EXPECT_COLOR(fill(c.mode, c.layer, c.id, c.candidate), c.expected) << c.id << ": " << c.why;
    }
}

// This painter is built before anything loads and reused throughout; its output follows the
// store's current state.
TEST_F(PainterFixture, NothingIsRecordedWhileLoadingOrWithoutAMap) {
    BaseMapPainter before = painter(FillMode::winnerOpaque);
    before.layers = {LayerType::county, LayerType::precinct};
    EXPECT_TRUE(before.record(kCanvas).isEmpty()) << "no map loaded yet";

    elections->selectSubItem(QStringLiteral("2020"), item(QStringLiteral("DE.db")));
    ASSERT_TRUE(data->isLoading().peek());
    EXPECT_TRUE(before.record(kCanvas).isEmpty()) << "while loading";
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(before.record(kCanvas).isEmpty());

    // The image starts fully transparent, so any paint during loading would leave a non-zero pixel
    // at the centre.
    QImage image(kCanvas.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    elections->selectSubItem(QStringLiteral("2020"), item(QStringLiteral("MD.db")));
    ASSERT_TRUE(data->isLoading().peek());
    {
        QPainter p(&image);
        before.paint(p, kCanvas);
    }
    EXPECT_EQ(image.pixel(250, 100), 0u) << "paint draws nothing while loading";
    // The second load is allowed to finish before the test ends.
    ASSERT_TRUE(waitIdle());
}

// --- Recorded pictures -------------------------------------------------------------------------

TEST_F(PainterFixture, LayersAreDrawnInTheFixedOrderWhateverTheListSays) {
    selectState();
    BaseMapPainter p = painter(FillMode::winnerOpaque);
    p.layers = {LayerType::precinct, LayerType::congressionalDistrict, LayerType::county};
    const MapPicture picture = p.record(kCanvas);
    std::vector<LayerType> order;
    // One layer's ops come in a run, so noting only the changes of layer yields the drawing order.
    for (const MapPicture::Op &op : picture.ops()) {
        const LayerType layer = picture.cellOf(op).cell.layer;
        if (order.empty() || order.back() != layer) {
            order.push_back(layer);
        }
    }
    EXPECT_EQ(order, (std::vector<LayerType>{LayerType::county, LayerType::congressionalDistrict, LayerType::precinct}));
}

struct StrokeCase {
    LayerType layer;
    FillMode mode;
    QRgb color;
    double nominalWidth;
};

TEST_F(PainterFixture, BordersFollowTheLayerAndTheFillModeAndKeepTheirWidthOnScreen) {
    selectState();
    // Map units to logical pixels at zoom 1; a stroke's recorded size is stored in map units.
    const double fitScale = geometry::MapTransform::fitInView(*data->bounds().peek(), kCanvas).scale();
    const StrokeCase cases[] = {
        {LayerType::county, FillMode::winnerOpaque, 0x8AFFFFFF, 0.7},
        {LayerType::county, FillMode::singleCandidateOpacity, 0xFF757575, 0.7},
        {LayerType::county, FillMode::twoPartyComparison, 0xFF757575, 0.7},
        {LayerType::congressionalDistrict, FillMode::none, 0xFFFFCC00, 1.5},
        {LayerType::congressionalDistrict, FillMode::singlePartyComparison, 0xFFFFCC00, 1.5},
        {LayerType::precinct, FillMode::winnerDotDensity, 0x3DFFFFFF, 0.3},
        {LayerType::precinct, FillMode::singleCandidateOpacity, 0xFF424242, 0.3},
    };
    for (const double zoom : {1.0, 4.0}) {
        for (const StrokeCase &c : cases) {
            BaseMapPainter p = painter(c.mode);
            p.layers = {c.layer};
            // With fills off, every recorded op must be a border stroke.
            p.drawFills = false;
            p.zoomScale = zoom;
            const MapPicture picture = p.record(kCanvas);
            ASSERT_FALSE(picture.isEmpty());
            for (const MapPicture::Op &op : picture.ops()) {
                ASSERT_EQ(op.kind, MapPicture::OpKind::stroke);
                EXPECT_COLOR(op.color, c.color) << layerTypeName(c.layer).toStdString();
                // On screen: map width × fit scale × zoom = nominal width.
                EXPECT_NEAR(op.size * fitScale * zoom, c.nominalWidth, 1e-9);
            }
        }
    }
    // The state and custom layers are checked through layerStroke directly, with both values of
    // its flag.
    EXPECT_COLOR(layerStroke(LayerType::state, false).color, 0x8AFFFFFF);
    EXPECT_COLOR(layerStroke(LayerType::state, true).color, 0xFF616161);
    EXPECT_EQ(layerStroke(LayerType::state, true).nominalWidth, 3);
    EXPECT_COLOR(layerStroke(LayerType::custom, true).color, kWhite) << "a custom cell without a colour";
}

TEST_F(PainterFixture, FillModeNoneRecordsBordersOnly) {
    selectState();
    BaseMapPainter p = painter(FillMode::none);
    p.layers = {LayerType::county, LayerType::precinct};
    const MapPicture picture = p.record(kCanvas);
    ASSERT_FALSE(picture.isEmpty());
    for (const MapPicture::Op &op : picture.ops()) {
        EXPECT_EQ(op.kind, MapPicture::OpKind::stroke);
    }
}

// Checks which precincts get a dot and how large each dot is on screen at zoom 1 and zoom 4.
TEST_F(PainterFixture, DotsAreClampedAndGrowWithTheSquareRootOfTheZoom) {
    selectState();
    const QRectF bounds = *data->bounds().peek();
    const double fitScale = geometry::MapTransform::fitInView(bounds, kCanvas).scale();
    // Records dots only and converts each recorded radius to on-screen pixels at the given zoom.
    const auto dots = [&](double zoom) {
        BaseMapPainter p = painter(FillMode::winnerDotDensity);
        p.layers = {LayerType::precinct};
        p.drawBorders = false;
        p.zoomScale = zoom;
        std::map<int, double> screenRadius; // by precinct, logical pixels on screen at that zoom
        const MapPicture picture = p.record(kCanvas);
        for (const MapPicture::Op &op : picture.ops()) {
            EXPECT_EQ(op.kind, MapPicture::OpKind::dot);
            // Dots sit on the projected centres; find the precinct whose cell holds the centre.
            for (int n = 1; n <= 10; ++n) {
                // Each dot's centre is matched to the precinct whose fill path contains it.
                if (cell(LayerType::precinct, n).fillPath.contains(op.center)) {
                    screenRadius[n] = op.size * fitScale * zoom;
                }
            }
        }
        return screenRadius;
    };
    const std::map<int, double> one = dots(1);
    // Precincts 5 (no results), 6 (all 0) and 10 (no votes) get no dot.
    EXPECT_EQ(one.size(), 7u);
    EXPECT_FALSE(one.contains(5));
    EXPECT_FALSE(one.contains(6));
    EXPECT_NEAR(one.at(8), 2, 1e-9);   // 100 votes: 0.3 → 2
    EXPECT_NEAR(one.at(9), 40, 1e-9);  // 20000 votes: 60 → 40
    EXPECT_NEAR(one.at(2), 2, 1e-9);   // 625 votes: 1.875 → 2
    const std::map<int, double> four = dots(4);
    // The radius is clamped before the zoom and then grows by √4 = 2 on screen, so 40 becomes 80
    // and 2 becomes 4.
    EXPECT_NEAR(four.at(9), 80, 1e-9) << "twice the unzoomed size at zoom 4";
    EXPECT_NEAR(four.at(8), 4, 1e-9);
}

TEST_F(PainterFixture, AZoomOnlyChangeGivesTheSamePicturesAsRecordingAtTheNewZoom) {
    selectState();
    mapState->setLayerVisible(LayerType::precinct, true);
    mapState->setFillMode(FillMode::winnerDotDensity);
    // Canvas size and zoom 1 give the key that records at zoom 1.
    const MapSceneState state = MapSceneState::fromStores(*data, *mapState, kCanvas.toSize(), 1);
    const LayerCacheKey one = state.keyFor(LayerType::precinct);
    LayerCacheKey four = one;
    // Only the zoom bucket differs, which is the case where held pictures may be reused.
    four.zoomBucket = 4;
    ASSERT_TRUE(one.isFilled);
    const LayerPictures held = recordLayerPictures(*data, LayerType::precinct, one);
    // Given the old key and its pictures, the result must still match a fresh recording op for op.
    const LayerPictures rezoomed = recordLayerPictures(*data, LayerType::precinct, four, &one, &held);
    const LayerPictures fresh = recordLayerPictures(*data, LayerType::precinct, four);
    for (const auto &[a, b] : {std::pair{rezoomed.fill, fresh.fill}, std::pair{rezoomed.border, fresh.border}}) {
        ASSERT_EQ(a->ops().size(), b->ops().size());
        ASSERT_FALSE(a->ops().empty());
        for (std::size_t i = 0; i < a->ops().size(); ++i) {
            EXPECT_EQ(a->ops()[i].kind, b->ops()[i].kind);
            EXPECT_EQ(a->ops()[i].color, b->ops()[i].color);
            EXPECT_NEAR(a->ops()[i].size, b->ops()[i].size, 1e-12);
            EXPECT_EQ(a->ops()[i].center, b->ops()[i].center);
        }
    }
    // Any other change records from the store: a new fill mode gives new colours.
    LayerCacheKey other = four;
    // A change of fill mode cannot reuse the held pictures, so the fill must hold fill ops, not
    // dots.
    other.fillMode = FillMode::winnerOpaque;
    const LayerPictures recolored = recordLayerPictures(*data, LayerType::precinct, other, &one, &held);
    ASSERT_FALSE(recolored.fill->ops().empty());
    EXPECT_EQ(recolored.fill->ops().front().kind, MapPicture::OpKind::fill);
}

TEST_F(PainterFixture, DotColourIsTheLeadersStrength) {
    selectState();
    const BaseMapPainter p = painter(FillMode::winnerDotDensity);
    const std::optional<BaseMapPainter::Dot> dot = p.dotFor(LayerType::precinct, cell(LayerType::precinct, 2));
    ASSERT_TRUE(dot);
    // Precinct 2 leads at 62.5 %, so its dot takes the same halfway colour as its opacity fill.
    EXPECT_COLOR(dot->color, 0xFF8080FF);
    // Precinct 6 totals 0 votes, so it gets no dot at all.
    EXPECT_FALSE(p.dotFor(LayerType::precinct, cell(LayerType::precinct, 6)));
}

TEST_F(PainterFixture, FocusClipAppliesToFillPicturesOnly) {
    selectState();
    switchContest(QStringLiteral("US House"));
    mapState->setFocusDistrictId(10);
    LayerCacheKey key = MapSceneState::fromStores(*data, *mapState, kCanvas.toSize(), 1).keyFor(LayerType::precinct);
    // Forced on, so that a fill picture is recorded whatever the key's mode says.
    key.isFilled = true;
    const LayerPictures pictures = recordLayerPictures(*data, LayerType::precinct, key);
    ASSERT_TRUE(pictures.fill->clip());
    // The clip is the district's outline, compared by its bounding rectangle.
    EXPECT_EQ(pictures.fill->clip()->boundingRect(), cell(LayerType::congressionalDistrict, 10).fillPath.boundingRect());
    EXPECT_FALSE(pictures.border->clip());
    // Only precincts with votes inside the district are filled.
    std::set<qint64> filled;
    for (const MapPicture::Op &op : pictures.fill->ops()) {
        filled.insert(pictures.fill->cellOf(op).cell.id);
    }
    // Precinct 5 lies in the district but has no results, so only 1 and 2 are filled.
    EXPECT_EQ(filled, (std::set<qint64>{1, 2}));

    // A district of a contest other than US House does not focus.
    switchContest(QStringLiteral("President"));
    // The focus id is still 10, but with President selected it yields no clip.
    key = MapSceneState::fromStores(*data, *mapState, kCanvas.toSize(), 1).keyFor(LayerType::precinct);
    key.isFilled = true;
    EXPECT_FALSE(recordLayerPictures(*data, LayerType::precinct, key).fill->clip());
}

// --- Overlay -----------------------------------------------------------------------------------

struct OverlayCase {
    std::optional<qint64> hovered;
    std::optional<qint64> selected;
    // Over black the red channel equals the grey level, since the overlay paints white with some
    // opacity.
    int expectedAt1; // grey level over black at precinct 1's centre
    int expectedAt2;
};

TEST_F(PainterFixture, OverlayHighlightsHoverAndSelectionButNeverBothOnOneRegion) {
    selectState();
    const QRectF bounds = *data->bounds().peek();
    const QTransform fit = fitTransform(bounds, kCanvas);
    const QPoint at1 = fit.map(cell(LayerType::precinct, 1).bounds.center()).toPoint();
    const QPoint at2 = fit.map(cell(LayerType::precinct, 2).bounds.center()).toPoint();
    // Hover alone lifts black to about 64, that is 255 × 0.25. Selection gives 115 and wins when
    // both name one region, and an id with no cell paints nothing.
    const OverlayCase cases[] = {
        {1, std::nullopt, 64, 0},
        {std::nullopt, 1, 115, 0},
        {1, 1, 115, 0},
        {2, 1, 115, 64},
        {42, std::nullopt, 0, 0},
    };
    for (const OverlayCase &c : cases) {
        InteractionNotifier notifier;
        notifier.setHoveredCellId(c.hovered);
        notifier.setSelectedCellId(c.selected);
        const InteractionOverlayPainter overlay(*data, LayerType::precinct, notifier,
                                                data->cellsByLayer().peek().value(LayerType::precinct));
        // A black RGB32 image, so each red value read back is the amount of white the overlay
        // added.
        QImage image(kCanvas.toSize(), QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter p(&image);
            overlay.paint(p, kCanvas);
        }
        EXPECT_NEAR(qRed(image.pixel(at1)), c.expectedAt1, 1);
        EXPECT_NEAR(qRed(image.pixel(at2)), c.expectedAt2, 1);
    }
}

// Across a region's left edge, at the height of its centre: the lightest and the darkest red
// within four pixels of the edge.
std::pair<int, int> edgeRange(const QImage &image, const QTransform &fit, const RenderableCell &region) {
    // The region's left edge at the height of its centre, mapped into canvas pixels.
    const QPointF edge = fit.map(QPointF(region.bounds.left(), region.bounds.center().y()));
    int lightest = 0;
    int darkest = 255;
    // Nine pixels, four on each side of the edge, so a line of a few pixels' width is crossed in
    // full.
    for (int x = qRound(edge.x()) - 4; x <= qRound(edge.x()) + 4; ++x) {
        const int red = qRed(image.pixel(x, qRound(edge.y())));
        lightest = std::max(lightest, red);
        darkest = std::min(darkest, red);
    }
    return {lightest, darkest};
}

TEST_F(PainterFixture, TheSelectionIsOutlinedAndAHoverIsNot) {
    selectState();
    const QTransform fit = fitTransform(*data->bounds().peek(), kCanvas);
    InteractionNotifier notifier;
    notifier.setHoveredCellId(1);  // Kent, column 0
    notifier.setSelectedCellId(3); // Sussex, column 2: not next to precinct 1
    const InteractionOverlayPainter overlay(*data, LayerType::precinct, notifier,
                                            data->cellsByLayer().peek().value(LayerType::precinct));
    // A mid grey map: a light line and a dark line both show on it.
    QImage image(kCanvas.toSize(), QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    {
        QPainter p(&image);
        overlay.paint(p, kCanvas);
    }
    // Hover over grey gives 128 + 0.25 × (255 − 128) ≈ 160, so the limit of 161 allows for one
    // step of rounding.
    const auto [hoverLight, hoverDark] = edgeRange(image, fit, cell(LayerType::precinct, 1));
    EXPECT_LE(hoverLight, 161) << "the hover fill alone: 0.25 white over the grey";
    EXPECT_GE(hoverDark, 127) << "no dark line around a hovered region";
    // The selected region must show both a bright and a dark line at its edge, unlike the hovered
    // one.
    const auto [selectedLight, selectedDark] = edgeRange(image, fit, cell(LayerType::precinct, 3));
    EXPECT_GE(selectedLight, 230) << "a white line along the selected region";
    EXPECT_LE(selectedDark, 115) << "over a dark one, darker than the grey around it";
    // Inside, the selection keeps its fill.
    EXPECT_NEAR(qRed(image.pixel(fit.map(cell(LayerType::precinct, 3).bounds.center()).toPoint())), 185, 2);
}

TEST_F(PainterFixture, OverlayRepaintsForAnotherLayerOrCellMap) {
    selectState();
    InteractionNotifier notifier;
    const RenderableCellMap precincts = data->cellsByLayer().peek().value(LayerType::precinct);
    const InteractionOverlayPainter base(*data, LayerType::precinct, notifier, precincts);
    // The same layer and the same cell map need no repaint; changing either one forces a repaint.
    EXPECT_FALSE(InteractionOverlayPainter(*data, LayerType::precinct, notifier, precincts).shouldRepaint(base));
    EXPECT_TRUE(InteractionOverlayPainter(*data, LayerType::county, notifier, precincts).shouldRepaint(base));
    EXPECT_TRUE(InteractionOverlayPainter(*data, LayerType::precinct, notifier,
                                          data->cellsByLayer().peek().value(LayerType::county))
                    .shouldRepaint(base));
}

} // namespace
} // namespace ballotra::test
