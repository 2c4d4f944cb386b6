// Path simplification for rendering, and what a replay culls.

#include "modules/elections/map/map_picture.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>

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

std::vector<QPolygonF> ringsOf(const QPainterPath &path) {
    std::vector<QPolygonF> rings;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element &e = path.elementAt(i);
        if (e.isMoveTo()) {
            rings.emplace_back();
        }
        rings.back() << QPointF(e.x, e.y);
    }
    return rings;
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
        const QPainterPath simplified = SimplifiedPathCache::simplify(path, c.tolerance, Qt::OddEvenFill);
        const std::vector<QPolygonF> rings = ringsOf(simplified);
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

TEST(SimplifiedPathCache, KeepsHolesAsRingsOfTheirOwnWithTheGivenRule) {
    QPainterPath path;
    path.addPolygon(circleRing(QPointF(50, 50), 20, 200));
    path.addPolygon(circleRing(QPointF(50, 50), 5, 50));
    const QPainterPath simplified = SimplifiedPathCache::simplify(path, 1.0, Qt::OddEvenFill);
    EXPECT_EQ(ringsOf(simplified).size(), 2u);
    EXPECT_EQ(simplified.fillRule(), Qt::OddEvenFill);
    EXPECT_FALSE(simplified.contains(QPointF(50, 50))) << "the hole stays a hole";
    EXPECT_TRUE(simplified.contains(QPointF(50, 62)));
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
