// Path simplification for rendering, and what a replay culls.

#include "modules/elections/map/map_picture.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ballotra::test {
namespace {

// A closed ring around a circle of `radius` with `count` vertices plus the closing one.
QPolygonF circleRing(QPointF centre, double radius, int count) {
    QPolygonF ring;
    for (int i = 0; i <= count; ++i) {
        const double a = 2 * M_PI * (i % count) / count;
        ring << centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    return ring;
}

// The simplified rings of `path`, as polygons.
std::vector<QPolygonF> simplifiedRings(const QPainterPath &path, double tolerance) {
    std::vector<QPointF> points;
    std::vector<SimplifiedPathCache::Ring> rings;
    SimplifiedPathCache::simplify(path, tolerance, points, rings);
    std::vector<QPolygonF> result;
    for (const SimplifiedPathCache::Ring &ring : rings) {
        result.emplace_back(QList<QPointF>(points.begin() + ring.start, points.begin() + ring.start + ring.count));
    }
    return result;
}

struct SimplifyCase {
    const char *name;
    double radius;
    int vertices;
    double tolerance;
    int minKept;
    int maxKept;
};

TEST(SimplifiedPathCache, DropsVerticesCloserThanTheToleranceAndKeepsRingsClosed) {
    // Neighbouring vertices of a circle of radius r with n vertices lie 2πr/n apart.
    const SimplifyCase cases[] = {
        {"spacing above tolerance keeps all", 10, 100, 0.5, 101, 101},
        {"spacing a fifth of tolerance", 10, 100, 3.1, 20, 22},
        {"ring smaller than the tolerance", 0.1, 100, 1.0, 2, 2},
    };
    for (const SimplifyCase &c : cases) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addPolygon(circleRing(QPointF(50, 50), c.radius, c.vertices));
        const std::vector<QPolygonF> rings = simplifiedRings(path, c.tolerance);
        ASSERT_EQ(rings.size(), 1u) << c.name;
        EXPECT_GE(rings[0].size(), c.minKept) << c.name;
        EXPECT_LE(rings[0].size(), c.maxKept) << c.name;
        EXPECT_EQ(rings[0].first(), rings[0].last()) << c.name << ": still closed";
        for (qsizetype i = 1; i + 1 < rings[0].size(); ++i) {
            const QPointF d = rings[0][i] - rings[0][i - 1];
            EXPECT_GE(std::hypot(d.x(), d.y()), c.tolerance) << c.name;
        }
    }
}

// Each ring on its own: its first vertex, then every later one but the last that lies at
// least `tolerance` from the vertex kept before it, then its last vertex.
std::vector<QPolygonF> referenceSimplified(const QPainterPath &path, double tolerance) {
    std::vector<QPolygonF> result;
    for (int i = 0; i < path.elementCount();) {
        int end = i + 1;
        while (end < path.elementCount() && !path.elementAt(end).isMoveTo()) {
            ++end;
        }
        QPolygonF ring;
        ring << QPointF(path.elementAt(i));
        for (int j = i + 1; j < end - 1; ++j) {
            const QPointF d = QPointF(path.elementAt(j)) - ring.last();
            if (d.x() * d.x() + d.y() * d.y() >= tolerance * tolerance) {
                ring << QPointF(path.elementAt(j));
            }
        }
        if (end - 1 > i) {
            ring << QPointF(path.elementAt(end - 1));
        }
        result.push_back(ring);
        i = end;
    }
    return result;
}

TEST(SimplifiedPathCache, KeepsExactlyTheVerticesOfTheRuleOnPathsOfManyRings) {
    // Rings of random walks of every length from a lone move to a few hundred vertices, with
    // steps around the tolerance, one after the other in one path.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> step(-1.5, 1.5);
    std::uniform_int_distribution<int> length(0, 300);
    for (const double tolerance : {0.0, 0.5, 1.0, 4.0}) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        for (int r = 0; r < 40; ++r) {
            QPointF p(step(random) * 50, step(random) * 50);
            path.moveTo(p);
            const int n = r < 3 ? r : length(random);
            for (int k = 0; k < n; ++k) {
                p += QPointF(step(random), step(random));
                path.lineTo(p);
            }
        }
        EXPECT_EQ(simplifiedRings(path, tolerance), referenceSimplified(path, tolerance)) << tolerance;
    }
    EXPECT_TRUE(simplifiedRings(QPainterPath(), 1.0).empty());
}

TEST(SimplifiedPathCache, KeepsHolesAsRingsOfTheirOwn) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(circleRing(QPointF(50, 50), 20, 200));
    path.addPolygon(circleRing(QPointF(50, 50), 5, 50));
    const std::vector<QPolygonF> rings = simplifiedRings(path, 1.0);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_NEAR(rings[0].boundingRect().width(), 40, 0.5);
    EXPECT_NEAR(rings[1].boundingRect().width(), 10, 0.5);
}

TEST(MapRender, SimplifiedCellsKeepTheirHolesAndOutlines) {
    // A ring with a hole, filled and stroked from the simplified cache.
    std::vector<RenderableCell> cells(1);
    cells[0].fillPath.setFillRule(Qt::OddEvenFill);
    cells[0].fillPath.addPolygon(circleRing(QPointF(50, 50), 40, 400));
    cells[0].fillPath.addPolygon(circleRing(QPointF(50, 50), 15, 150));
    cells[0].outlinePath.addPolygon(circleRing(QPointF(50, 50), 40, 400));
    cells[0].bounds = QRectF(10, 10, 80, 80);
    const RenderableCellList list(cells);
    auto fills = std::make_shared<MapPicture>();
    fills->fillCell(fills->addSource(list), 0, 0xFF0000FF);
    auto borders = std::make_shared<MapPicture>();
    borders->strokeCell(borders->addSource(list), 0, 0xFFFFFF00, 2);
    MapRenderRequest request;
    request.pictures = {fills, borders};
    request.size = QSize(100, 100);
    request.tolerance = 1.0;
    SimplifiedPathCache cache;
    const QImage image = renderMapImage(request, &cache);
    EXPECT_EQ(image.pixel(50, 50), request.background) << "the hole stays a hole";
    EXPECT_EQ(image.pixel(50, 25), 0xFF0000FFu);
    EXPECT_EQ(image.pixel(90, 50), 0xFFFFFF00u) << "the outline";
}

TEST(MapRender, ReplayCullsCellsOutsideTheImageAndDrawsTheRest) {
    std::vector<RenderableCell> cells(2);
    for (int i = 0; i < 2; ++i) {
        const QRectF box(i == 0 ? 0 : 1000, 0, 10, 10);
        cells[i].fillPath.addRect(box);
        cells[i].fillPath.setFillRule(Qt::OddEvenFill);
        cells[i].outlinePath.addRect(box);
        cells[i].bounds = box;
    }
    const RenderableCellList list(cells);
    auto picture = std::make_shared<MapPicture>();
    const quint32 source = picture->addSource(list);
    picture->fillCell(source, 0, 0xFF00FF00);
    picture->fillCell(source, 1, 0xFFFF0000);
    MapRenderRequest request;
    request.pictures = {picture};
    request.size = QSize(40, 40);
    request.mapToImage = QTransform::fromScale(2, 2);
    request.tolerance = 0.25;
    SimplifiedPathCache cache;
    const QImage image = renderMapImage(request, &cache);
    EXPECT_EQ(image.pixel(10, 10), 0xFF00FF00u);
    EXPECT_EQ(image.pixel(30, 30), request.background);
    // After a pan the other cell is in view and drawn from the same cache.
    request.mapToImage = QTransform::fromScale(2, 2) * QTransform::fromTranslate(-2000, 0);
    const QImage panned = renderMapImage(request, &cache);
    EXPECT_EQ(panned.pixel(10, 10), 0xFFFF0000u);
}

} // namespace
} // namespace ballotra::test
