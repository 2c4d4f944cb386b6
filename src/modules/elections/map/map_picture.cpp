#include "modules/elections/map/map_picture.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace ballotra {

// --- Recording ------------------------------------------------------------------------------

quint32 MapPicture::addSource(const RenderableCellList &cells) {
    sources_.push_back(cells);
    return static_cast<quint32>(sources_.size() - 1);
}

void MapPicture::fillCell(quint32 source, std::size_t cell, QRgb color) {
    ops_.push_back(Op{OpKind::fill, source, static_cast<quint32>(cell), color, 0, {}});
}

void MapPicture::strokeCell(quint32 source, std::size_t cell, QRgb color, double width) {
    ops_.push_back(Op{OpKind::stroke, source, static_cast<quint32>(cell), color, width, {}});
}

void MapPicture::dot(const QPointF &center, double radius, QRgb color) {
    ops_.push_back(Op{OpKind::dot, 0, 0, color, radius, center});
}

MapPicture MapPicture::rezoomed(double fromZoom, double toZoom) const {
    MapPicture picture = *this;
    const double strokeFactor = fromZoom / toZoom;
    const double dotFactor = std::sqrt(strokeFactor);
    for (Op &op : picture.ops_) {
        if (op.kind == OpKind::stroke) {
            op.size *= strokeFactor;
        } else if (op.kind == OpKind::dot) {
            op.size *= dotFactor;
        }
    }
    return picture;
}

// --- Replay ---------------------------------------------------------------------------------

void MapPicture::replay(QPainter &painter, const ReplayOptions &options) const {
    if (ops_.empty()) {
        return;
    }
    const bool simplified = options.tolerance > 0 && options.cache != nullptr;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (clip_) {
        painter.setClipPath(*clip_, Qt::IntersectClip);
    }
    // One pen and one brush serve runs of equal operations.
    std::optional<QRgb> penColor;
    double penWidth = -1;
    std::optional<QRgb> brushColor;
    QPen pen(Qt::SolidLine);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::NoPen);
    bool penActive = false;

    for (const Op &op : ops_) {
        switch (op.kind) {
        case OpKind::fill:
        case OpKind::stroke: {
            const RenderableCellList &list = sources_[op.source];
            const RenderableCell &cell = list[op.cell];
            if (options.visible && !options.visible->intersects(cell.bounds)) {
                continue;
            }
            if (op.kind == OpKind::fill) {
                const QPainterPath &path =
                    simplified ? options.cache->fillPath(list, op.cell, options.tolerance) : cell.fillPath;
                painter.fillPath(path, QColor::fromRgba(op.color));
            } else {
                if (!penActive || penColor != op.color || penWidth != op.size) {
                    pen.setColor(QColor::fromRgba(op.color));
                    pen.setWidthF(op.size);
                    painter.setPen(pen);
                    penColor = op.color;
                    penWidth = op.size;
                    penActive = true;
                }
                const QPainterPath &path =
                    simplified ? options.cache->outlinePath(list, op.cell, options.tolerance) : cell.outlinePath;
                painter.drawPath(path);
            }
            break;
        }
        case OpKind::dot: {
            const QRectF box(op.center.x() - op.size, op.center.y() - op.size, 2 * op.size, 2 * op.size);
            if (options.visible && !options.visible->intersects(box)) {
                continue;
            }
            if (penActive) {
                painter.setPen(Qt::NoPen);
                penActive = false;
            }
            if (brushColor != op.color) {
                painter.setBrush(QColor::fromRgba(op.color));
                brushColor = op.color;
            }
            painter.drawEllipse(op.center, op.size, op.size);
            break;
        }
        }
    }
    painter.restore();
}

// --- Simplified paths -----------------------------------------------------------------------

QPainterPath SimplifiedPathCache::simplify(const QPainterPath &path, double tolerance, Qt::FillRule rule) {
    QPainterPath out;
    out.setFillRule(rule);
    const double limit = tolerance * tolerance;
    const int count = path.elementCount();
    QPolygonF ring;
    int i = 0;
    while (i < count) {
        // One ring: a move followed by lines (paths of decoded boundaries have no curves).
        int end = i + 1;
        while (end < count && !path.elementAt(end).isMoveTo()) {
            ++end;
        }
        ring.clear();
        const QPainterPath::Element &first = path.elementAt(i);
        QPointF kept(first.x, first.y);
        ring.append(kept);
        for (int j = i + 1; j < end - 1; ++j) {
            const QPainterPath::Element &e = path.elementAt(j);
            const double dx = e.x - kept.x();
            const double dy = e.y - kept.y();
            if (dx * dx + dy * dy >= limit) {
                kept = QPointF(e.x, e.y);
                ring.append(kept);
            }
        }
        if (end - 1 > i) {
            const QPainterPath::Element &last = path.elementAt(end - 1);
            ring.append(QPointF(last.x, last.y));
        }
        out.addPolygon(ring);
        i = end;
    }
    return out;
}

SimplifiedPathCache::Entry &SimplifiedPathCache::entryFor(const RenderableCellList &cells, double tolerance) {
    for (Entry &entry : entries_) {
        if (entry.cells == cells && entry.tolerance == tolerance) {
            return entry;
        }
    }
    Entry entry;
    entry.cells = cells;
    entry.tolerance = tolerance;
    entry.fill.resize(cells.size());
    entry.outline.resize(cells.size());
    entries_.push_back(std::move(entry));
    return entries_.back();
}

const QPainterPath &SimplifiedPathCache::fillPath(const RenderableCellList &cells, std::size_t index,
                                                  double tolerance) {
    Entry &entry = entryFor(cells, tolerance);
    std::optional<QPainterPath> &slot = entry.fill[index];
    if (!slot) {
        slot = simplify(cells[index].fillPath, tolerance, Qt::OddEvenFill);
    }
    return *slot;
}

const QPainterPath &SimplifiedPathCache::outlinePath(const RenderableCellList &cells, std::size_t index,
                                                     double tolerance) {
    Entry &entry = entryFor(cells, tolerance);
    std::optional<QPainterPath> &slot = entry.outline[index];
    if (!slot) {
        slot = simplify(cells[index].outlinePath, tolerance, Qt::WindingFill);
    }
    return *slot;
}

void SimplifiedPathCache::retain(const MapPictureList &pictures, double tolerance) {
    const auto used = [&](const RenderableCellList &cells) {
        for (const auto &picture : pictures) {
            if (!picture) {
                continue;
            }
            for (const RenderableCellList &source : picture->sources()) {
                if (source == cells) {
                    return true;
                }
            }
        }
        return false;
    };
    std::erase_if(entries_, [&](const Entry &entry) { return entry.tolerance != tolerance || !used(entry.cells); });
}

// --- Rendering ------------------------------------------------------------------------------

QImage renderMapImage(const MapRenderRequest &request, SimplifiedPathCache *cache) {
    const QSize deviceSize(qMax(1, qCeil(request.size.width() * request.devicePixelRatio)),
                           qMax(1, qCeil(request.size.height() * request.devicePixelRatio)));
    QImage image(deviceSize, QImage::Format_RGB32);
    image.setDevicePixelRatio(request.devicePixelRatio);
    image.fill(request.background);
    if (request.pictures.empty()) {
        return image;
    }
    bool invertible = false;
    const QTransform imageToMap = request.mapToImage.inverted(&invertible);
    if (!invertible) {
        return image;
    }
    if (cache) {
        cache->retain(request.pictures, request.tolerance);
    }
    MapPicture::ReplayOptions options;
    // A margin of a few pixels keeps the strokes of cells just outside the edge.
    options.visible = imageToMap.mapRect(QRectF(QPointF(0, 0), QSizeF(request.size)).adjusted(-4, -4, 4, 4));
    options.tolerance = cache ? request.tolerance : 0;
    options.cache = cache;

    QPainter painter(&image);
    painter.setTransform(request.mapToImage);
    for (const auto &picture : request.pictures) {
        if (picture) {
            picture->replay(painter, options);
        }
    }
    return image;
}

} // namespace ballotra
