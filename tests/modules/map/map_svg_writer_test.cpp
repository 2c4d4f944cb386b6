// The SVG document of a map export: drawn, it looks like the drawing Qt's SVG generator made
// of the same pictures (and like the PNG renderer's image); as a file, it is well-formed XML
// with every region named once, names from outside escaped, and a failed write reported.

#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_export.h"
#include "modules/elections/map/map_svg_writer.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace ballotra {
namespace {

using Ring = std::vector<QPointF>;

// A cell of closed rings in map units; the first ring is its outline, the others holes.
RenderableCell cellOf(qint64 id, const QString &name, const std::vector<Ring> &rings) {
    RenderableCell cell;
    cell.cell.id = id;
    cell.cell.name = name;
    cell.fillPath.setFillRule(Qt::OddEvenFill);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        QPainterPath &path = cell.fillPath;
        path.moveTo(rings[r][0]);
        for (std::size_t k = 1; k < rings[r].size(); ++k) {
            path.lineTo(rings[r][k]);
        }
        path.lineTo(rings[r][0]);
        if (r == 0) {
            cell.outlinePath = path;
        }
    }
    cell.bounds = cell.fillPath.boundingRect();
    return cell;
}

Ring rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// A ring of `n` vertices around (cx, cy) whose radius wobbles, so simplification keeps most.
Ring wobble(double cx, double cy, double radius, int n) {
    Ring ring;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        const double r = radius * (1 + 0.08 * std::sin(37 * a));
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return ring;
}

// Nine regions on a 3 × 3 grid of 10-unit squares (one with a hole, one a triangle), names
// that XML must escape or cannot hold.
RenderableCellList gridCells() {
    std::vector<RenderableCell> cells;
    const QString names[9] = {QStringLiteral("Plain"),
                              QStringLiteral("A < B & \"C\" 'D' > E"),
                              QStringLiteral("Pe\u00f1asco \u65e5\u672c"),
                              QStringLiteral("Bell\u0007and\u0001nul"),
                              QStringLiteral("]]> <!-- --> &amp;"),
                              QString(),
                              QStringLiteral("Holed"),
                              QStringLiteral("Triangle"),
                              QStringLiteral("Last")};
    for (int i = 0; i < 9; ++i) {
        const double x = 10.0 * (i % 3);
        const double y = 10.0 * (i / 3);
        std::vector<Ring> rings = {rect(x, y, x + 10, y + 10)};
        if (i == 6) {
            rings.push_back(rect(x + 3, y + 3, x + 7, y + 7));
        } else if (i == 7) {
            rings = {{{x, y}, {x + 10, y + 10}, {x, y + 10}}};
        }
        cells.push_back(cellOf(i + 1, names[i], rings));
    }
    return RenderableCellList(std::move(cells));
}

// The names as a reader of the file must get them back: XML 1.0 cannot hold C0 controls.
QString readableName(const QString &name) {
    QString kept;
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            kept += c;
        }
    }
    return kept;
}

const QRgb kColors[] = {0xFF0000FF, 0xFFFF0000, 0xFF2E7D32, 0xFFFFFFFF, 0xFF333333, 0xFFF9A825};

struct Scene {
    const char *name;
    // Builds the pictures over `cells` (fill picture, border picture, as the canvas records).
    std::function<MapPictureList(const RenderableCellList &cells)> pictures;
    bool legend = false;
    // Hatch lines: the PNG renderer draws them as cosmetic lines, which rasterise softer than an
    // SVG stroke of one pixel; and Qt's SVG generator of this Qt version drops the clip that
    // keeps them inside their region, so its document is no reference for them.
    bool hatched = false;
};

std::shared_ptr<MapPicture> fills(const RenderableCellList &cells, QRgb alphaMask = 0xFFFFFFFF) {
    auto picture = std::make_shared<MapPicture>();
    const quint32 source = picture->addSource(cells);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        picture->fillCell(source, i, kColors[i % std::size(kColors)] & alphaMask);
    }
    return picture;
}

std::shared_ptr<MapPicture> borders(const RenderableCellList &cells, QRgb color, double width) {
    auto picture = std::make_shared<MapPicture>();
    const quint32 source = picture->addSource(cells);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        picture->strokeCell(source, i, color, width);
    }
    return picture;
}

const Scene kScenes[] = {
    {"opaque fills under light borders",
     [](const RenderableCellList &cells) -> MapPictureList {
         return {fills(cells), borders(cells, 0x8AFFFFFF, 0.7)};
     }},
    {"translucent fills under dark wide borders",
     [](const RenderableCellList &cells) -> MapPictureList {
         return {fills(cells, 0x99FFFFFF), borders(cells, 0xFF424242, 1.2)};
     }},
    {"borders only, of two widths",
     [](const RenderableCellList &cells) -> MapPictureList {
         auto picture = std::make_shared<MapPicture>();
         const quint32 source = picture->addSource(cells);
         for (std::size_t i = 0; i < cells.size(); ++i) {
             picture->strokeCell(source, i, 0xFFFFCC00, i % 2 ? 0.4 : 1.5);
         }
         return {picture};
     }},
    {"vote dots over grey fills",
     [](const RenderableCellList &cells) -> MapPictureList {
         auto picture = fills(cells, 0xFFFFFFFF);
         for (std::size_t i = 0; i < cells.size(); ++i) {
             picture->dot(cells[i].bounds.center(), 1.0 + 0.4 * double(i), kColors[(i + 1) % std::size(kColors)]);
         }
         return {picture};
     }},
    {"hatched partly covered regions",
     [](const RenderableCellList &cells) -> MapPictureList {
         auto picture = fills(cells);
         const quint32 source = 0;
         for (std::size_t i : {1, 6, 7}) {
             picture->hatchCell(source, i, kPartialHatch);
         }
         return {picture};
     },
     false, true},
    {"the legend above the map",
     [](const RenderableCellList &cells) -> MapPictureList {
         return {fills(cells), borders(cells, 0x3DFFFFFF, 0.3)};
     },
     true},
};

MapExportJob jobFor(const Scene &scene, const RenderableCellList &cells, const QSize &size) {
    MapExportJob job;
    job.format = MapExportFormat::svg;
    job.size = size;
    job.pictures = scene.pictures(cells);
    QRectF bounds;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        bounds = bounds.united(cells[i].bounds);
    }
    job.mapToImage = fitTransform(bounds, QSizeF(size));
    job.svgTolerance = 0.25 / job.mapToImage.m11();
    job.tolerance = job.svgTolerance;
    if (scene.legend) {
        job.legend.title = QStringLiteral("Winner <&>");
        job.legend.rows = {{QStringLiteral("Democratic"), {0xFF0000FF}, 0},
                           {QStringLiteral("Republican"), {0xFFFF0000}, 0}};
        job.legendStyle = LegendStyle::dark();
    }
    return job;
}

// The document as Qt's SVG generator wrote it from the same pictures: the replay through a
// painter that the export used before it wrote its own documents.
QByteArray generatorSvg(const MapExportJob &job) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(job.size);
    generator.setViewBox(QRect(QPoint(0, 0), job.size));
    generator.setResolution(96);
    QPainter painter(&generator);
    painter.fillRect(QRect(QPoint(0, 0), job.size), QColor::fromRgba(kMapBackground));
    painter.setTransform(job.mapToImage);
    SimplifiedPathCache cache;
    MapPicture::ReplayOptions options;
    options.tolerance = job.svgTolerance;
    options.cache = &cache;
    for (const auto &picture : job.pictures) {
        picture->replay(painter, options);
    }
    if (job.legendStyle) {
        painter.resetTransform();
        paintLegend(painter, job.legend, *job.legendStyle, legendPosition(job.legend, QSizeF(job.size)));
    }
    painter.end();
    return buffer.data();
}

QByteArray ownSvg(const MapExportJob &job) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeMapSvg(job, buffer));
    return buffer.data();
}

QImage drawn(const QByteArray &svg, const QSize &size) {
    QSvgRenderer renderer(svg);
    EXPECT_TRUE(renderer.isValid());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// The means of `block` × `block` squares of pixels.
QImage blockMeans(const QImage &image, int block) {
    QImage means(image.width() / block, image.height() / block, QImage::Format_RGB32);
    for (int by = 0; by < means.height(); ++by) {
        for (int bx = 0; bx < means.width(); ++bx) {
            int r = 0, g = 0, b = 0;
            for (int y = by * block; y < (by + 1) * block; ++y) {
                for (int x = bx * block; x < (bx + 1) * block; ++x) {
                    const QRgb p = image.pixel(x, y);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                }
            }
            const int n = block * block;
            means.setPixel(bx, by, qRgb(r / n, g / n, b / n));
        }
    }
    return means;
}

// Pixels whose channels differ by more than `tolerance` in any of red, green and blue.
int differing(const QImage &a, const QImage &b, int tolerance) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            count += std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                     std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    }
    return count;
}

TEST(MapSvgWriter, DrawsWhatTheSvgGeneratorAndThePngRendererDraw) {
    const RenderableCellList cells = gridCells();
    const QSize size(300, 240);
    for (const Scene &scene : kScenes) {
        SCOPED_TRACE(scene.name);
        const MapExportJob job = jobFor(scene, cells, size);
        const QImage own = drawn(ownSvg(job), size);
        // Anti-aliased edges may round differently: a thin margin of the pixels may differ.
        const int budget = size.width() * size.height() / 100;
        if (!scene.hatched) {
            EXPECT_LE(differing(own, drawn(generatorSvg(job), size), 24), budget);
        }
        if (scene.legend) {
            continue;
        }
        const QImage png = renderMapExportImage(job);
        if (scene.hatched) {
            // Over squares of the hatch's spacing the lines weigh the same.
            EXPECT_LE(differing(blockMeans(own, 7), blockMeans(png, 7), 16), budget / 49);
        } else {
            EXPECT_LE(differing(own, png, 24), budget);
        }
    }
}

TEST(MapSvgWriter, HatchingStaysInsideItsRegion) {
    // The hatch lines are cut to the region, as the PNG renderer clips them: outside the hatched
    // triangle's half of its square the SVG shows the plain fill.
    const RenderableCellList cells = gridCells();
    const QSize size(300, 240);
    const MapExportJob job = jobFor(kScenes[4], cells, size);
    const QImage own = drawn(ownSvg(job), size);
    const QImage png = renderMapExportImage(job);
    const QTransform &t = job.mapToImage;
    int hatchedInside = 0;
    for (double u = 1; u < 9; u += 0.25) {
        for (double v = 1; v < 9; v += 0.25) {
            // Square 8 spans x 10..20, y 20..30; the triangle holds the points with v > u.
            const QPoint p = t.map(QPointF(10 + u, 20 + v)).toPoint();
            if (std::abs(u - v) < 1) {
                continue;
            }
            if (v < u) {
                EXPECT_EQ(own.pixel(p), png.pixel(p)) << "outside the triangle at " << u << ", " << v;
                EXPECT_EQ(own.pixel(p), kMapBackground) << "outside the triangle at " << u << ", " << v;
            } else {
                hatchedInside += own.pixel(p) != kColors[7 % std::size(kColors)];
            }
        }
    }
    EXPECT_GT(hatchedInside, 20) << "the hatch lines are drawn inside";
}

struct Parsed {
    QString error;
    QString rootViewBox;
    QString rootWidth;
    std::vector<QString> titles;
    int paths = 0;
};

Parsed parse(const QByteArray &svg) {
    Parsed parsed;
    QXmlStreamReader xml(svg);
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 1) {
                parsed.rootViewBox = xml.attributes().value(QStringLiteral("viewBox")).toString();
                parsed.rootWidth = xml.attributes().value(QStringLiteral("width")).toString();
            } else if (xml.name() == QLatin1String("title")) {
                --depth;
                parsed.titles.push_back(xml.readElementText());
            } else if (xml.name() == QLatin1String("path")) {
                ++parsed.paths;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError()) {
        parsed.error = xml.errorString() + QStringLiteral(" at line ") + QString::number(xml.lineNumber());
    }
    return parsed;
}

TEST(MapSvgWriter, IsWellFormedAndNamesEveryRegionOnce) {
    const RenderableCellList cells = gridCells();
    for (const Scene &scene : kScenes) {
        SCOPED_TRACE(scene.name);
        const MapExportJob job = jobFor(scene, cells, QSize(300, 240));
        const QByteArray svg = ownSvg(job);
        const Parsed parsed = parse(svg);
        ASSERT_EQ(parsed.error, QString()) << svg.toStdString();
        EXPECT_EQ(parsed.rootViewBox, QStringLiteral("0 0 300 240"));
        EXPECT_EQ(parsed.rootWidth, QStringLiteral("79.375mm")) << "300 px at 96 dpi";
        std::map<QString, int> titles;
        for (const QString &title : parsed.titles) {
            ++titles[title];
        }
        EXPECT_EQ(titles[QStringLiteral("Ballotra map")], 1);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const QString name = readableName(cells[i].cell.name);
            if (!name.isEmpty()) {
                EXPECT_EQ(titles[name], 1) << name.toStdString();
            }
        }
        if (scene.legend) {
            EXPECT_TRUE(svg.contains("Winner &lt;&amp;&gt;")) << "the legend's own text, escaped";
        }
    }
}

TEST(MapSvgWriter, ALargeDocumentIsWrittenWhole) {
    // Past the buffer's chunk: 12 regions of 8,000 vertices each, some megabytes of path data.
    std::vector<RenderableCell> list;
    for (int i = 0; i < 12; ++i) {
        list.push_back(cellOf(i + 1, QStringLiteral("Region %1").arg(i + 1),
                              {wobble(100.0 * (i % 4), 100.0 * (i / 4), 45, 8000)}));
    }
    const RenderableCellList cells(std::move(list));
    const Scene scene{"large", [](const RenderableCellList &c) -> MapPictureList {
                          return {fills(c), borders(c, 0xFF424242, 0.5)};
                      }};
    const QSize size(4000, 3000);
    const MapExportJob job = jobFor(scene, cells, size);
    const QByteArray svg = ownSvg(job);
    ASSERT_GT(svg.size(), 3 << 19);
    const Parsed parsed = parse(svg);
    ASSERT_EQ(parsed.error, QString());
    EXPECT_EQ(parsed.paths, 24);
    EXPECT_EQ(parsed.titles.size(), 13u);
    EXPECT_TRUE(svg.endsWith("</svg>\n"));
}

// A device that accepts `room` bytes and refuses every write after.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override {
        if (written + length > room_) {
            return -1;
        }
        written += length;
        return length;
    }

private:
    qint64 room_;
};

TEST(MapSvgWriter, AFailedWriteIsReported) {
    const RenderableCellList cells = gridCells();
    const MapExportJob job = jobFor(kScenes[0], cells, QSize(300, 240));
    const qint64 whole = ownSvg(job).size();
    for (const qint64 room : {qint64(0), whole / 2, whole - 1}) {
        FullDevice device(room);
        EXPECT_FALSE(writeMapSvg(job, device)) << "room for " << room << " of " << whole << " bytes";
    }
    FullDevice enough(whole);
    EXPECT_TRUE(writeMapSvg(job, enough));
    EXPECT_EQ(enough.written, whole);
}

} // namespace
} // namespace ballotra
