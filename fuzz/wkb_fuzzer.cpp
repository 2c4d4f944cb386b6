// libFuzzer target for WKB decoding: any bytes must decode without a fault, read nothing outside
// the input, allocate in proportion to it, and give only drawable values. The decoded result is
// then taken through the path, outline and index code that consumes it on the map, the shape
// decoded for point tests must answer as the fill path does, and the shape kept in degrees as
// that shape does wherever it answers.
//
// Built and run by scripts/fuzz (clang-14, -fsanitize=fuzzer,address,undefined).

#include "fuzz_support.h"

#include "core/geometry/degree_shape.h"
#include "core/geometry/fill_shape.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/map_projection.h"
#include "core/geometry/region_outline.h"
#include "core/geometry/spatial_index.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace ballotra::geometry;

using fuzzing::require;

namespace {

void check(const GeoCoordData &c, std::size_t inputSize) {
    require(std::isfinite(c.minX) && std::isfinite(c.minY) && std::isfinite(c.maxX) && std::isfinite(c.maxY),
            "bounds are finite");
    std::size_t points = 0;
    const auto checkRings = [&](const QList<QPolygonF> &rings) {
        for (const QPolygonF &ring : rings) {
            for (const QPointF &p : ring) {
                require(std::isfinite(p.x()) && std::isfinite(p.y()), "stored points are finite");
                require(c.minX <= p.x() && p.x() <= c.maxX && c.minY <= p.y() && p.y() <= c.maxY,
                        "stored points lie within the bounds");
                ++points;
            }
        }
    };
    checkRings(c.outerRings);
    checkRings(c.innerRings);
    // Every stored point took 16 bytes of input and every ring at least a 4-byte count.
    require(points * 16 <= inputSize, "points are bounded by the input");
    require(static_cast<std::size_t>(c.outerRings.size() + c.innerRings.size()) * 4 <= inputSize,
            "rings are bounded by the input");
}

void exercise(const GeoCoordData &c) {
    const GeoPathData paths = GeometryParser::coordsToPath(c);
    const QRectF box = paths.fillPath.boundingRect();
    (void)paths.fillPath.contains(box.center());
    (void)paths.outlinePath.contains(paths.bounds.center());

    const std::vector<GeoCoordData> group{c, c};
    const QPainterPath outline = RegionOutline::outlineOf(group);
    (void)outline.elementCount();

    struct Cell {
        QPainterPath fillPath;
        QRectF bounds;
    };
    const std::vector<Cell> cells{{paths.fillPath, paths.bounds}};
    const QRectF area = paths.bounds.adjusted(-1, -1, 1, 1);
    const SpatialIndex index = SpatialIndex::build(cells, area);
    (void)index.hitTest(paths.bounds.center(), cells);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    static const MapProjection cone = MapProjection::forExtent(30, 48, -100, -92);
    for (const MapProjection &projection : {MapProjection(), cone}) {
        const GeoCoordData c = GeometryParser::parseWkbToCoords(bytes, projection);
        check(c, size);
        exercise(c);

        // One shape reused across inputs, as a reader reuses it across rows.
        static FillShape shape;
        GeometryParser::parseWkbToShape(bytes, projection, shape);
        const GeoPathData paths = GeometryParser::parseWkbToPaths(bytes, projection);
        require(shape.bounds() == paths.bounds && shape.bounds().isNull() == paths.bounds.isNull(),
                "the shape has the paths' bounds");
        const QRectF box = paths.bounds;
        for (const QPointF &probe : {box.center(), box.topLeft(), box.bottomRight(), QPointF(box.left(), box.center().y()),
                                     QPointF(0, 0)}) {
            require(shape.contains(probe) == paths.fillPath.contains(probe), "the shape answers as the fill path");
        }
        std::vector<QPointF> probes{box.center(), box.topLeft(), box.bottomRight(), QPointF(box.left(), box.center().y()),
                                    QPointF(0, 0)};
        if (paths.fillPath.elementCount() > 0) {
            const QPointF vertex = paths.fillPath.elementAt(paths.fillPath.elementCount() / 2);
            require(shape.contains(vertex) == paths.fillPath.contains(vertex), "the shape answers as the fill path");
            probes.push_back(vertex);
        }

        // The same bytes in degrees: where that shape stands in, it answers as the fill shape.
        static DegreeShape degrees;
        GeometryParser::parseWkbToDegrees(bytes, degrees);
        if (degrees.prepare(projection)) {
            require(degrees.searchBox().contains(shape.bounds()), "the search box holds the bounds");
            for (const QPointF &probe : probes) {
                const std::optional<bool> held = degrees.holds(probe);
                require(!held || *held == (SpatialIndex::containsHalfOpen(shape.bounds(), probe) && shape.contains(probe)),
                        "the degree shape answers as the fill shape");
            }
        }
    }
    return 0;
}
