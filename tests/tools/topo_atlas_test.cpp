/*
 * Tests the TopoJSON atlas reader on a small inline topology and on the vendored US atlas.
 * parseAtlas turns quantized, delta-encoded arcs into rings in degrees and joins the arcs each
 * polygon lists, reversing negative indices. It gives one feature per state and county. The tests
 * check ring points, ring orientation, areas, null geometries, out-of-range arc indices, and the
 * states and counties the samples use.
 */
#include "topo_atlas.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace ballotra::sample;

namespace {

// A square of 4 x 4 quantized units cut in two by a shared middle arc, and a one-unit island.
// Quantized (x, y) map to (x * 0.5 - 100, y * 0.25 + 40) degrees.
const char *const kTopology = R"({
  "type": "Topology",
  "transform": {"scale": [0.5, 0.25], "translate": [-100, 40]},
  "objects": {
    "states": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "id": "01", "properties": {"name": "Square"}, "arcs": [[0, 1]]}]},
    "counties": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "id": "01001", "properties": {"name": "West"}, "arcs": [[0, 2]]},
      {"type": "MultiPolygon", "id": "01002", "properties": {"name": "East"}, "arcs": [[[1, -3]], [[3]]]},
      {"type": null, "id": "01003", "properties": {"name": "Nowhere"}}]}
  },
  "arcs": [
    [[2, 0], [-2, 0], [0, 4], [2, 0]],
    [[2, 4], [2, 0], [0, -4], [-2, 0]],
    [[2, 4], [0, -4]],
    [[6, 0], [1, 0], [0, 1], [-1, 0], [0, -1]]
  ]
})";

// Compares rings as point sets, so the starting point and order do not matter; the separate size
// check in the test catches a repeated joining point.
std::set<std::pair<double, double>> pointsOf(const Ring &ring) {
    std::set<std::pair<double, double>> s;
    for (const Point &p : ring) s.insert({p.x, p.y});
    return s;
}

} // namespace

TEST(TopoAtlas, DecodesDeltaArcsReversedArcsAndMultiPolygons) {
    const Atlas atlas = parseAtlas(nlohmann::json::parse(kTopology));
    ASSERT_EQ(atlas.states.size(), 1U);
    ASSERT_EQ(atlas.counties.size(), 3U);
    EXPECT_EQ(atlas.states[0].name, "Square");
    EXPECT_EQ(atlas.counties[1].id, "01002");

    struct Case {
        const char *what;
        const MultiPolygon &shape;
        std::size_t polygons;
        std::set<std::pair<double, double>> firstShell;
    };
    // Trace of arc 0: it starts at quantized (2, 0), which is (-99, 40), and the deltas (-2, 0),
    // (0, 4), (2, 0) lead to (0, 0), (0, 4), (2, 4), which are (-100, 40), (-100, 41), (-99, 41).
    const Case cases[] = {
        {"state: two arcs joined, shared points kept once", atlas.states[0].shape, 1,
         {{-99, 40}, {-100, 40}, {-100, 41}, {-99, 41}, {-98, 41}, {-98, 40}}},
        {"west: forward arcs", atlas.counties[0].shape, 1, {{-99, 40}, {-100, 40}, {-100, 41}, {-99, 41}}},
        {"east: the middle arc reversed", atlas.counties[1].shape, 2, {{-99, 41}, {-98, 41}, {-98, 40}, {-99, 40}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.shape.size(), c.polygons);
        EXPECT_EQ(c.shape[0].shell.size(), c.firstShell.size()) << "a ring repeats a point";
        EXPECT_EQ(pointsOf(c.shape[0].shell), c.firstShell);
        EXPECT_GT(signedArea(c.shape[0].shell), 0) << "shells are counter-clockwise";
    }
    // The island of the east county: a closed arc of its own.
    EXPECT_EQ(pointsOf(atlas.counties[1].shape[1].shell), (std::set<std::pair<double, double>>{{-97, 40}, {-96.5, 40}, {-96.5, 40.25}, {-97, 40.25}}));
    EXPECT_TRUE(atlas.counties[2].shape.empty()) << "a null geometry has no outline";
    // Both counties draw the middle line through the same two points.
    EXPECT_DOUBLE_EQ(area(atlas.counties[0].shape) + area(atlas.counties[1].shape), area(atlas.states[0].shape) + 0.125);
}

TEST(TopoAtlas, ArcIndexOutsideTheTopologyIsAnError) {
    auto topology = nlohmann::json::parse(kTopology);
    // Only arcs 0 to 3 exist, so 7 is out of range, and -9 means ~8, which is out of range as
    // well.
    topology["objects"]["counties"]["geometries"][0]["arcs"] = {{0, 7}};
    EXPECT_THROW(parseAtlas(topology), std::runtime_error);
    topology["objects"]["counties"]["geometries"][0]["arcs"] = {{0, -9}};
    EXPECT_THROW(parseAtlas(topology), std::runtime_error);
}

TEST(TopoAtlas, VendoredAtlasHasTheStatesAndCountiesOfTheSamples) {
    const Atlas atlas = readAtlas(BALLOTRA_US_ATLAS_PATH);
    struct Expected {
        const char *fips;
        const char *name;
        int counties;
    };
    for (const Expected e : {Expected{"10", "Delaware", 3}, Expected{"19", "Iowa", 99}, Expected{"42", "Pennsylvania", 67},
                             Expected{"06", "California", 58}}) {
        SCOPED_TRACE(e.name);
        int counties = 0;
        for (const AtlasFeature &c : atlas.counties) {
            // County ids begin with the two-digit state FIPS code, so "19" picks out every Iowa
            // county.
            if (c.id.compare(0, 2, e.fips) == 0) {
                ++counties;
                EXPECT_FALSE(c.shape.empty()) << c.name;
            }
        }
        EXPECT_EQ(counties, e.counties);
        bool found = false;
        // A state counts as found only when both its id and its name match the same feature.
        for (const AtlasFeature &s : atlas.states) found = found || (s.id == e.fips && s.name == e.name);
        EXPECT_TRUE(found);
    }
}
