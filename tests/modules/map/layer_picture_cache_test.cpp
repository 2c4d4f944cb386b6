// When the layer pictures are recorded again and when the composite is composed again.

#include "modules/elections/map/layer_picture_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ballotra::test {
namespace {

// A recorder that counts its calls and makes pictures that can be told apart.
class CountingRecorder {
public:
    // Matches the recorder shape that update() calls: a layer, a key, and two pointers it ignores.
    // Each call bumps that layer's count and returns a fill dot at (layer, 0) and a border dot at
    // (layer, 1). Every picture is therefore non-empty and different from other layers' pictures.
    LayerPictures operator()(LayerType layer, const LayerCacheKey &, const LayerCacheKey *, const LayerPictures *) {
        ++counts[layer];
        auto fill = std::make_shared<MapPicture>();
        fill->dot(QPointF(static_cast<int>(layer), 0), 1, 0xFF000000);
        auto border = std::make_shared<MapPicture>();
        border->dot(QPointF(static_cast<int>(layer), 1), 1, 0xFF000000);
        return {fill, border};
    }
    // Ordered by LayerType, so iterating it yields the recorded layers in enum order, the order
    // the expected vectors use.
    std::map<LayerType, int> counts;
};

// Starting point for every case: three visible layers, counties filled, dataVersion 3 and
// customVersion 1. Each case changes one thing from here.
MapSceneState baseState() {
    MapSceneState state;
    state.size = QSize(800, 500);
    state.visibleLayers = {LayerType::county, LayerType::congressionalDistrict, LayerType::custom};
    state.fillMode = FillMode::winnerOpaque;
    state.filledLayer = LayerType::county;
    state.dataVersion = 3;
    state.customVersion = 1;
    return state;
}

// A named change to the scene state, and the layers that change must cause to be recorded again,
// listed in LayerType order.
struct ChangeCase {
    const char *name;
    void (*change)(MapSceneState &);
    std::vector<LayerType> recorded;
};

TEST(LayerPictureCache, OnlyLayersWhoseKeyChangedAreRecordedAgain) {
    const std::vector<LayerType> all = {LayerType::county, LayerType::congressionalDistrict, LayerType::custom};
    // Most changes record all three layers again. customVersion touches only custom. Moving the
    // fill from county to custom records those two but not the district layer. Reordering the
    // visible layers records nothing.
    const ChangeCase cases[] = {
        {"nothing", [](MapSceneState &) {}, {}},
        {"fill mode", [](MapSceneState &s) { s.fillMode = FillMode::winnerOpacity; }, all},
        {"candidate", [](MapSceneState &s) { s.candidateId = QStringLiteral("a"); }, all},
        {"comparison", [](MapSceneState &s) { s.comparison = ComparisonSpec{QStringLiteral("D"), 1, {}, {}, 2}; }, all},
        {"data version", [](MapSceneState &s) { s.dataVersion = 4; }, all},
        {"custom version", [](MapSceneState &s) { s.customVersion = 2; }, {LayerType::custom}},
        {"focus", [](MapSceneState &s) { s.focusDistrictId = 7; }, all},
        {"zoom bucket", [](MapSceneState &s) { s.zoomBucket = 2; }, all},
        {"size", [](MapSceneState &s) { s.size = QSize(801, 500); }, all},
        {"filled layer", [](MapSceneState &s) { s.filledLayer = LayerType::custom; },
         {LayerType::county, LayerType::custom}},
        {"layer order only", [](MapSceneState &s) {
             s.visibleLayers = {LayerType::custom, LayerType::county, LayerType::congressionalDistrict};
         }, {}},
    };
    // Each case gets a fresh cache and recorder. The first update records everything, the counts
    // are cleared, and only the second update's recordings are compared.
    for (const ChangeCase &c : cases) {
        LayerPictureCache cache;
        CountingRecorder recorder;
        MapSceneState state = baseState();
        cache.update(state, std::ref(recorder));
        recorder.counts.clear();
        c.change(state);
        cache.update(state, std::ref(recorder));
        std::vector<LayerType> recorded;
        for (const auto &[layer, count] : recorder.counts) {
            // A layer may be recorded at most once per update.
            EXPECT_EQ(count, 1) << c.name;
            recorded.push_back(layer);
        }
        EXPECT_EQ(recorded, c.recorded) << c.name;
    }
}

// Although the visible list runs custom, district, county, the composite is all fills followed by
// all borders, each group in the fixed county, district, custom order.
TEST(LayerPictureCache, CompositeHasAllFillsUnderAllBordersInTheFixedOrder) {
    LayerPictureCache cache;
    CountingRecorder recorder;
    MapSceneState state = baseState();
    state.visibleLayers = {LayerType::custom, LayerType::congressionalDistrict, LayerType::county};
    // The first update builds the composite, so it reports a change.
    ASSERT_TRUE(cache.update(state, std::ref(recorder)));
    const auto &pictures = cache.layerPictures();
    const MapPictureList expected = {
        pictures[LayerType::county].fill,         pictures[LayerType::congressionalDistrict].fill,
        pictures[LayerType::custom].fill,         pictures[LayerType::county].border,
        pictures[LayerType::congressionalDistrict].border, pictures[LayerType::custom].border,
    };
    EXPECT_EQ(cache.composite(), expected);
}

// Here the recorder returns an empty fill and a one-dot border. Only the border reaches the
// composite, so empty pictures are filtered out.
TEST(LayerPictureCache, EmptyPicturesAreLeftOutOfTheComposite) {
    LayerPictureCache cache;
    MapSceneState state = baseState();
    state.visibleLayers = {LayerType::county};
    cache.update(state, [](LayerType, const LayerCacheKey &, const LayerCacheKey *, const LayerPictures *) {
        auto border = std::make_shared<MapPicture>();
        border->dot(QPointF(0, 0), 1, 0xFF000000);
        return LayerPictures{std::make_shared<MapPicture>(), border};
    });
    ASSERT_EQ(cache.composite().size(), 1u);
    EXPECT_EQ(cache.composite().front(), cache.layerPictures()[LayerType::county].border);
}

// Hiding the district layer removes its pictures and key, leaving 4 composite entries (two layers
// × fill and border). Showing it again records only that layer and gives 6.
TEST(LayerPictureCache, HidingALayerDropsItsPicturesAndShowingItRecordsAnew) {
    LayerPictureCache cache;
    CountingRecorder recorder;
    MapSceneState state = baseState();
    cache.update(state, std::ref(recorder));
    const auto districtBorder = cache.layerPictures()[LayerType::congressionalDistrict].border;

    state.visibleLayers = {LayerType::county, LayerType::custom};
    EXPECT_TRUE(cache.update(state, std::ref(recorder)));
    EXPECT_FALSE(cache.layerPictures().contains(LayerType::congressionalDistrict));
    EXPECT_FALSE(cache.layerKeys().contains(LayerType::congressionalDistrict));
    EXPECT_EQ(std::count(cache.composite().begin(), cache.composite().end(), districtBorder), 0);
    EXPECT_EQ(cache.composite().size(), 4u);

    state.visibleLayers = {LayerType::county, LayerType::custom, LayerType::congressionalDistrict};
    recorder.counts.clear();
    EXPECT_TRUE(cache.update(state, std::ref(recorder)));
    EXPECT_EQ(recorder.counts, (std::map<LayerType, int>{{LayerType::congressionalDistrict, 1}}));
    EXPECT_EQ(cache.composite().size(), 6u);
}

// An identical state reports no change and keeps the composite. A reordered layer list does report
// a change, but the composite it yields has the same content because the order is fixed.
TEST(LayerPictureCache, CompositeIsKeptWhenNothingChanged) {
    LayerPictureCache cache;
    CountingRecorder recorder;
    const MapSceneState state = baseState();
    EXPECT_TRUE(cache.update(state, std::ref(recorder)));
    const MapPictureList first = cache.composite();
    EXPECT_FALSE(cache.update(state, std::ref(recorder)));
    EXPECT_EQ(cache.composite(), first);
    MapSceneState reordered = state;
    reordered.visibleLayers = {LayerType::custom, LayerType::county, LayerType::congressionalDistrict};
    EXPECT_TRUE(cache.update(reordered, std::ref(recorder))) << "a new layer list is composed again";
    EXPECT_EQ(cache.composite(), first) << "in the same fixed order";
}

// Keys built from the same state are equal and hash alike. Any comparison spec, and any bump of
// its version, makes a different key.
TEST(LayerPictureCache, KeysCompareAndHashByValue) {
    const MapSceneState state = baseState();
    const LayerCacheKey a = state.keyFor(LayerType::county);
    LayerCacheKey b = state.keyFor(LayerType::county);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.comparison = ComparisonSpec{QStringLiteral("D"), 0xFF0000FF, std::nullopt, std::nullopt, 1};
    LayerCacheKey c = b;
    EXPECT_NE(a, b);
    EXPECT_EQ(b, c);
    c.comparison->version = 2;
    EXPECT_NE(b, c) << "new comparison data give a new key";
    // Only the filled layer's key is marked filled.
    EXPECT_TRUE(state.keyFor(LayerType::county).isFilled);
    EXPECT_FALSE(state.keyFor(LayerType::custom).isFilled);
    // Non-custom layers carry customVersion 0, which is why changing the custom version records
    // only the custom layer.
    EXPECT_EQ(state.keyFor(LayerType::county).customVersion, 0);
    EXPECT_EQ(state.keyFor(LayerType::custom).customVersion, 1);
}

} // namespace
} // namespace ballotra::test
