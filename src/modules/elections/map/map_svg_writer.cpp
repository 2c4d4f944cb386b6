#include "modules/elections/map/map_svg_writer.h"

#include "modules/elections/map/base_map_painter.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ballotra {

namespace {

// The buffer is handed to the device whenever it grows past this.
constexpr std::size_t kChunk = std::size_t(1) << 20;
// Hatch lines: one device pixel wide, this many pixels apart (as MapPicture draws them).
constexpr double kHatchStep = 7;

// Text of the document, written into a byte buffer and passed to the device in chunks.
class SvgOut {
public:
    explicit SvgOut(QIODevice &device) : device_(device) { buffer_.reserve(kChunk + kChunk / 4); }

    void raw(std::string_view text) { buffer_.append(text); }
    void raw(char c) { buffer_.push_back(c); }

    void integer(long long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        buffer_.append(digits, end);
    }

    // `value` / 10^decimals with the trailing zeros of the fraction left out ("12.5", "-3", "0.25").
    void scaled(long long value, int decimals) {
        // The magnitude in unsigned arithmetic: defined for the most negative value too.
        unsigned long long magnitude = static_cast<unsigned long long>(value);
        if (value < 0) {
            buffer_.push_back('-');
            magnitude = 0ULL - magnitude;
        }
        unsigned long long unit = 1;
        for (int i = 0; i < decimals; ++i) {
            unit *= 10;
        }
        char digits[24];
        buffer_.append(digits, std::to_chars(digits, digits + sizeof digits, magnitude / unit).ptr);
        unsigned long long fraction = magnitude % unit;
        if (fraction == 0) {
            return;
        }
        buffer_.push_back('.');
        for (unsigned long long digit = unit / 10; digit > 0 && fraction > 0; digit /= 10) {
            buffer_.push_back(static_cast<char>('0' + fraction / digit));
            fraction %= digit;
        }
    }

    // A number with at most three decimals.
    void number(double value) { scaled(std::llround(value * 1000), 3); }

    void color(QRgb rgb) {
        static constexpr char kHex[] = "0123456789abcdef";
        const unsigned values[3] = {static_cast<unsigned>(qRed(rgb)), static_cast<unsigned>(qGreen(rgb)),
                                    static_cast<unsigned>(qBlue(rgb))};
        buffer_.push_back('#');
        for (const unsigned v : values) {
            buffer_.push_back(kHex[v >> 4]);
            buffer_.push_back(kHex[v & 15]);
        }
    }

    // ` name="#rrggbb"`, and ` name-opacity="a"` below full opacity.
    void paint(std::string_view name, QRgb rgb) {
        raw(' ');
        raw(name);
        raw("=\"");
        color(rgb);
        raw('"');
        if (qAlpha(rgb) < 255) {
            raw(' ');
            raw(name);
            raw("-opacity=\"");
            number(qAlpha(rgb) / 255.0);
            raw('"');
        }
    }

    // Text content or an attribute value: the five markup characters escaped, and what XML 1.0
    // cannot hold (control characters other than tab and line breaks, U+FFFE, U+FFFF; a lone
    // surrogate became U+FFFD in the UTF-8 conversion) left out.
    void text(const QString &value) {
        const QByteArray utf8 = value.toUtf8();
        const auto *p = reinterpret_cast<const unsigned char *>(utf8.constData());
        const qsizetype n = utf8.size();
        for (qsizetype i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            switch (c) {
            case '&':
                raw("&amp;");
                continue;
            case '<':
                raw("&lt;");
                continue;
            case '>':
                raw("&gt;");
                continue;
            case '"':
                raw("&quot;");
                continue;
            case '\'':
                raw("&apos;");
                continue;
            default:
                break;
            }
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                continue;
            }
            if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
                i += 2;
                continue;
            }
            buffer_.push_back(static_cast<char>(c));
        }
    }

    // Hands the buffer to the device once it is large; false once a write failed.
    bool spill() { return buffer_.size() < kChunk ? ok_ : flush(); }
    bool flush() {
        if (ok_ && !buffer_.empty()) {
            ok_ = device_.write(buffer_.data(), qint64(buffer_.size())) == qint64(buffer_.size());
        }
        buffer_.clear();
        return ok_;
    }

private:
    QIODevice &device_;
    std::string buffer_;
    bool ok_ = true;
};

// Map units to image pixels in hundredths, so that relative steps add up without drift.
struct ToImage {
    QTransform t;
    std::pair<long long, long long> operator()(const QPointF &p) const {
        const double x = t.m11() * p.x() + t.m21() * p.y() + t.dx();
        const double y = t.m12() * p.x() + t.m22() * p.y() + t.dy();
        return {std::llround(x * 100), std::llround(y * 100)};
    }
};

// Writes a coordinate of a path's data, separated from the one before unless its sign does it.
void coordinate(SvgOut &out, long long hundredths, bool afterCommand) {
    if (!afterCommand && hundredths >= 0) {
        out.raw(' ');
    }
    out.scaled(hundredths, 2);
}

// Path data of closed rings: an absolute move to the first vertex, relative lines to the
// others (repeated vertices and the repeated first vertex at the end left out), closed.
void ringsData(SvgOut &out, const SimplifiedPathCache::Rings &shape, const ToImage &toImage) {
    for (const SimplifiedPathCache::Ring &ring : shape.rings) {
        if (ring.count < 2) {
            continue;
        }
        const QPointF *points = shape.points + ring.start;
        const auto first = toImage(points[0]);
        out.raw('M');
        coordinate(out, first.first, true);
        coordinate(out, first.second, false);
        auto last = first;
        bool lineCommand = false;
        for (quint32 k = 1; k < ring.count; ++k) {
            const auto p = toImage(points[k]);
            if (p == last || (k + 1 == ring.count && p == first)) {
                continue;
            }
            if (!lineCommand) {
                out.raw('l');
            }
            coordinate(out, p.first - last.first, !lineCommand);
            coordinate(out, p.second - last.second, false);
            lineCommand = true;
            last = p;
        }
        out.raw('z');
    }
}

// The diagonal hatch lines of a cell in image pixels, as MapPicture draws them (from the
// bottom-left towards the top-right, kHatchStep apart, across the cell's bounding box), cut to
// the inside of its fill path by the even-odd rule.
std::vector<QLineF> hatchLines(const RenderableCell &cell, const QTransform &mapToImage) {
    std::vector<std::vector<QPointF>> rings;
    for (int i = 0; i < cell.fillPath.elementCount(); ++i) {
        const QPainterPath::Element e = cell.fillPath.elementAt(i);
        if (e.isMoveTo() || rings.empty()) {
            rings.emplace_back();
        }
        rings.back().push_back(mapToImage.map(QPointF(e.x, e.y)));
    }
    const QRectF box = mapToImage.mapRect(cell.bounds);
    std::vector<QLineF> lines;
    std::vector<double> crossings;
    for (double d = -box.height(); d < box.width(); d += kHatchStep) {
        // The line x + y = c, from (left + d, bottom) to (left + d + height, top).
        const double from = box.left() + d;
        const double to = from + box.height();
        const double c = from + box.bottom();
        crossings.clear();
        for (const std::vector<QPointF> &ring : rings) {
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const QPointF &a = ring[k];
                const QPointF &b = ring[(k + 1) % ring.size()];
                const double fa = a.x() + a.y() - c;
                const double fb = b.x() + b.y() - c;
                if ((fa <= 0) != (fb <= 0)) {
                    crossings.push_back(a.x() + (b.x() - a.x()) * (fa / (fa - fb)));
                }
            }
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const double x0 = std::clamp(crossings[k], from, to);
            const double x1 = std::clamp(crossings[k + 1], from, to);
            if (x1 > x0) {
                lines.emplace_back(QPointF(x0, c - x0), QPointF(x1, c - x1));
            }
        }
    }
    return lines;
}

// The legend and the swing arrows as Qt's SVG generator writes them: the elements inside its
// root element, without its title and description.
QByteArray overlayElements(const MapExportJob &job) {
    const bool legend = job.legendStyle && !job.legend.isEmpty();
    if (!legend && !job.arrows) {
        return {};
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(job.size);
    generator.setViewBox(QRect(QPoint(0, 0), job.size));
    generator.setResolution(96);
    {
        QPainter painter(&generator);
        if (job.arrows) {
            paintSwingArrows(painter, *job.arrows, job.mapToImage);
        }
        if (legend) {
            paintLegend(painter, job.legend, *job.legendStyle, legendPosition(job.legend, QSizeF(job.size)));
        }
    }
    const QByteArray document = buffer.data();
    const qsizetype root = document.indexOf("<svg");
    qsizetype start = root < 0 ? -1 : document.indexOf('>', root);
    const qsizetype end = document.lastIndexOf("</svg>");
    if (start < 0 || end < start) {
        return {};
    }
    ++start;
    for (const char *skipped : {"title", "desc"}) {
        const QByteArray open = QByteArray("<") + skipped;
        const QByteArray close = QByteArray("</") + skipped + ">";
        const qsizetype at = document.indexOf(open, start);
        const qsizetype closeAt = document.indexOf(close, start);
        if (at >= 0 && closeAt > at && document.mid(start, at - start).trimmed().isEmpty()) {
            start = closeAt + close.size();
        }
    }
    return document.mid(start, end - start);
}

class MapSvgWriter {
public:
    MapSvgWriter(const MapExportJob &job, QIODevice &device) : job_(job), out_(device), toImage_{job.mapToImage} {
        scale_ = std::sqrt(std::abs(job.mapToImage.determinant()));
    }

    bool write() {
        const int w = job_.size.width();
        const int h = job_.size.height();
        out_.raw("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
                 " version=\"1.1\" width=\"");
        out_.scaled(std::llround(w * 25.4 / 96 * 10000), 4);
        out_.raw("mm\" height=\"");
        out_.scaled(std::llround(h * 25.4 / 96 * 10000), 4);
        out_.raw("mm\" viewBox=\"0 0 ");
        out_.integer(w);
        out_.raw(' ');
        out_.integer(h);
        out_.raw("\">\n<title>Ballotra map</title>\n<rect x=\"0\" y=\"0\" width=\"");
        out_.integer(w);
        out_.raw("\" height=\"");
        out_.integer(h);
        out_.raw('"');
        out_.paint("fill", kMapBackground);
        out_.raw("/>\n");
        for (std::size_t i = 0; i < job_.pictures.size(); ++i) {
            if (job_.pictures[i]) {
                picture(*job_.pictures[i], i);
            }
            if (!out_.spill()) {
                return false;
            }
        }
        out_.raw(std::string_view(overlay_.constData(), std::size_t(overlay_.size())));
        out_.raw("</svg>\n");
        return out_.flush();
    }

    void setOverlay(QByteArray overlay) { overlay_ = std::move(overlay); }

private:
    void picture(const MapPicture &picture, std::size_t index) {
        if (picture.isEmpty()) {
            return;
        }
        out_.raw("<g fill-rule=\"evenodd\" stroke-linejoin=\"miter\" stroke-miterlimit=\"2\"");
        if (picture.clip()) {
            std::vector<QPointF> points;
            std::vector<SimplifiedPathCache::Ring> rings;
            SimplifiedPathCache::simplify(*picture.clip(), job_.svgTolerance, points, rings);
            out_.raw(" clip-path=\"url(#clip");
            out_.integer(static_cast<long long>(index));
            out_.raw(")\">\n<clipPath id=\"clip");
            out_.integer(static_cast<long long>(index));
            out_.raw("\"><path clip-rule=\"evenodd\" d=\"");
            ringsData(out_, SimplifiedPathCache::Rings{points.data(), rings}, toImage_);
            out_.raw("\"/></clipPath>\n");
        } else {
            out_.raw(">\n");
        }
        for (const MapPicture::Op &op : picture.ops()) {
            switch (op.kind) {
            case MapPicture::OpKind::fill:
                closeStrokeGroup();
                fill(picture, op);
                break;
            case MapPicture::OpKind::stroke:
                stroke(picture, op);
                break;
            case MapPicture::OpKind::hatch:
                closeStrokeGroup();
                hatch(picture, op);
                break;
            case MapPicture::OpKind::dot:
                closeStrokeGroup();
                dot(op);
                break;
            }
            out_.spill();
        }
        closeStrokeGroup();
        out_.raw("</g>\n");
    }

    // Closes the element of a cell's operation: with the cell's name as its title the first
    // time the cell is drawn, self-closed otherwise.
    void endElement(const MapPicture &picture, const MapPicture::Op &op) {
        const RenderableCellList &cells = picture.sources()[op.source];
        const QString &name = cells[op.cell].cell.name;
        // A layer's fills and borders are two pictures over the same list of cells.
        std::vector<bool> &named = named_[&cells[0]];
        if (named.empty()) {
            named.assign(cells.size(), false);
        }
        if (named[op.cell] || name.isEmpty()) {
            out_.raw("/>\n");
            return;
        }
        named[op.cell] = true;
        out_.raw("><title>");
        out_.text(name);
        out_.raw("</title></path>\n");
    }

    void fill(const MapPicture &picture, const MapPicture::Op &op) {
        const SimplifiedPathCache::Rings shape =
            cache_.fillRings(picture.sources()[op.source], op.cell, job_.svgTolerance);
        out_.raw("<path");
        out_.paint("fill", op.color);
        out_.raw(" d=\"");
        ringsData(out_, shape, toImage_);
        out_.raw('"');
        endElement(picture, op);
    }

    void stroke(const MapPicture &picture, const MapPicture::Op &op) {
        if (!strokeGroup_ || strokeGroup_->first != op.color || strokeGroup_->second != op.size) {
            closeStrokeGroup();
            out_.raw("<g fill=\"none\"");
            out_.paint("stroke", op.color);
            out_.raw(" stroke-width=\"");
            out_.number(op.size * scale_);
            out_.raw("\">\n");
            strokeGroup_ = std::pair(op.color, op.size);
        }
        const SimplifiedPathCache::Rings shape =
            cache_.outlineRings(picture.sources()[op.source], op.cell, job_.svgTolerance);
        out_.raw("<path d=\"");
        ringsData(out_, shape, toImage_);
        out_.raw('"');
        endElement(picture, op);
    }

    void closeStrokeGroup() {
        if (strokeGroup_) {
            out_.raw("</g>\n");
            strokeGroup_.reset();
        }
    }

    void hatch(const MapPicture &picture, const MapPicture::Op &op) {
        const std::vector<QLineF> lines = hatchLines(picture.cellOf(op), job_.mapToImage);
        if (lines.empty()) {
            return;
        }
        out_.raw("<path fill=\"none\" stroke-width=\"1\"");
        out_.paint("stroke", op.color);
        out_.raw(" d=\"");
        for (const QLineF &line : lines) {
            out_.raw('M');
            coordinate(out_, std::llround(line.x1() * 100), true);
            coordinate(out_, std::llround(line.y1() * 100), false);
            out_.raw('L');
            coordinate(out_, std::llround(line.x2() * 100), true);
            coordinate(out_, std::llround(line.y2() * 100), false);
        }
        out_.raw("\"/>\n");
    }

    void dot(const MapPicture::Op &op) {
        const auto centre = toImage_(op.center);
        out_.raw("<circle cx=\"");
        out_.scaled(centre.first, 2);
        out_.raw("\" cy=\"");
        out_.scaled(centre.second, 2);
        out_.raw("\" r=\"");
        out_.number(op.size * scale_);
        out_.raw('"');
        out_.paint("fill", op.color);
        out_.raw("/>\n");
    }

    const MapExportJob &job_;
    SvgOut out_;
    ToImage toImage_;
    double scale_ = 1;
    SimplifiedPathCache cache_;
    QByteArray overlay_;
    // Per cell list (by the address of its first cell), the cells already named.
    std::unordered_map<const RenderableCell *, std::vector<bool>> named_;
    std::optional<std::pair<QRgb, double>> strokeGroup_;
};

} // namespace

bool writeMapSvg(const MapExportJob &job, QIODevice &out) {
    MapSvgWriter writer(job, out);
    writer.setOverlay(overlayElements(job));
    return writer.write();
}

} // namespace ballotra
