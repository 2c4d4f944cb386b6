/*
 * Checks that toWkb writes bytes GEOS reads back as the same rings, with one polygon written as a
 * Polygon and several as a MultiPolygon. It also checks that an empty shape yields no bytes.
 */
#include "geos_context.h"
#include "wkb_writer.h"

#include <gtest/gtest.h>

using namespace ballotra::sample;

namespace {

// Parses the WKB with a reader made on the context's handle, frees the reader, and hands the
// geometry to the context's take.
GeosContext::Geom readWithGeos(GeosContext &geos, const std::string &wkb) {
    GEOSWKBReader *reader = GEOSWKBReader_create_r(geos.handle());
    GEOSGeometry *g = GEOSWKBReader_read_r(geos.handle(), reader, reinterpret_cast<const unsigned char *>(wkb.data()), wkb.size());
    GEOSWKBReader_destroy_r(geos.handle(), reader);
    return geos.take(g);
}

const Polygon kSquareWithHole{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {1, 2}, {2, 2}, {2, 1}}}};
const Polygon kTriangle{{{-75.5, 39.25}, {-75.25, 39.25}, {-75.25, 39.5}}, {}};

} // namespace

TEST(WkbWriter, GeosReadsBackTheSameRingsAsPolygonOrMultiPolygon) {
    GeosContext geos;
    struct Case {
        const char *what;
        MultiPolygon shape;
        int type;
        std::size_t points;
    };
    // Point counts include each ring's repeated closing point: the square's shell and hole give 5
    // + 5 = 10, and the triangle adds 4 for 14.
    const Case cases[] = {
        {"one polygon with a hole", {kSquareWithHole}, GEOS_POLYGON, 10},
        {"two polygons", {kSquareWithHole, kTriangle}, GEOS_MULTIPOLYGON, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wkb = toWkb(c.shape);
        ASSERT_FALSE(wkb.empty());
        EXPECT_EQ(wkb[0], 1) << "little-endian marker";
        const auto g = readWithGeos(geos, wkb);
        EXPECT_EQ(GEOSGeomTypeId_r(geos.handle(), g.get()), c.type);
        EXPECT_EQ(static_cast<std::size_t>(GEOSGetNumCoordinates_r(geos.handle(), g.get())), c.points) << "rings are closed";
        EXPECT_EQ(wkbPointCount(c.shape), c.points);
        EXPECT_TRUE(geos.isValid(g.get()));
        const MultiPolygon back = geos.polygonsOf(g.get());
        ASSERT_EQ(back.size(), c.shape.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].shell, c.shape[i].shell);
            EXPECT_EQ(back[i].holes, c.shape[i].holes);
        }
    }
    EXPECT_TRUE(toWkb({}).empty()) << "no outline is stored as NULL";
}
