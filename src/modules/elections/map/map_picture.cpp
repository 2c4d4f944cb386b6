/*
 * Records map drawing as a list of operations (fill, stroke and hatch a cell of a cell list, or
 * draw a dot) and replays them into a QPainter. Operations refer to the cell lists added with
 * addSource by index and to cells by position, so the recording holds no geometry of its own.
 * Replay skips anything outside the visible rectangle, keeps track of the pen and brush it has set
 * so it changes them only when needed, and can draw cells from polygons that SimplifiedPathCache
 * reduces once per cell list and tolerance. renderMapImage fills an image with the background,
 * prunes the cache to the pictures at hand and replays each picture in order through the
 * map-to-image transform.
 */
#include "modules/elections/map/map_picture.h"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ballotra {

// --- Recording ------------------------------------------------------------------------------

quint32 MapPicture::addSource(const RenderableCellList &cells) {
    sources_.push_back(cells);
    // The returned index is what fillCell, strokeCell and hatchCell take as `source`; each call
    // adds a new entry, even for a list already added.
    return static_cast<quint32>(sources_.size() - 1);
}

void MapPicture::fillCell(quint32 source, std::size_t cell, QRgb color) {
    ops_.push_back(Op{OpKind::fill, source, static_cast<quint32>(cell), color, 0, {}});
}

void MapPicture::strokeCell(quint32 source, std::size_t cell, QRgb color, double width) {
    ops_.push_back(Op{OpKind::stroke, source, static_cast<quint32>(cell), color, width, {}});
}

void MapPicture::hatchCell(quint32 source, std::size_t cell, QRgb color) {
    ops_.push_back(Op{OpKind::hatch, source, static_cast<quint32>(cell), color, 0, {}});
}

void MapPicture::dot(const QPointF &center, double radius, QRgb color) {
    // A dot has no source or cell; its radius is kept in `size`, which holds the width for
    // strokes.
    ops_.push_back(Op{OpKind::dot, 0, 0, color, radius, center});
}

MapPicture MapPicture::rezoomed(double fromZoom, double toZoom) const {
    MapPicture picture = *this;
    // Stroke widths scale by fromZoom / toZoom so they keep their width on screen, and dot radii
    // scale by its square root, so dots grow with the square root of the zoom. From zoom 1 to 4,
    // widths become ×0.25 and radii ×0.5, so a dot's radius on screen doubles. Fills and hatches
    // are unchanged.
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
    // Simplified polygons are used only when a tolerance is given and there is a cache to hold
    // them; otherwise each cell's stored paths are drawn.
    const bool simplified = options.tolerance > 0 && options.cache != nullptr;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (clip_) {
        painter.setClipPath(*clip_, Qt::IntersectClip);
    }
    // The pen is set only for strokes and the brush only for fills and dots, so runs of equal
    // operations change no state.
    QPen pen(Qt::SolidLine);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    std::optional<std::pair<QRgb, double>> penFor; // none: no pen set
    // The brush set: none while brushSet is false.
    bool brushSet = false;
    QRgb brushColor = 0;
    // Setting the pen clears the brush, so outlines drawn with drawPolygon stay unfilled.
    const auto usePen = [&](QRgb color, double width) {
        if (brushSet) {
            painter.setBrush(Qt::NoBrush);
            brushSet = false;
        }
        if (!penFor || penFor->first != color || penFor->second != width) {
            pen.setColor(QColor::fromRgba(color));
            pen.setWidthF(width);
            painter.setPen(pen);
            penFor = std::pair(color, width);
        }
    };
    // Setting the brush clears the pen, so fills and dots get no edge.
    const auto useBrush = [&](QRgb color) {
        if (penFor) {
            painter.setPen(Qt::NoPen);
            penFor.reset();
        }
        if (!brushSet || brushColor != color) {
            painter.setBrush(QColor::fromRgba(color));
            brushSet = true;
            brushColor = color;
        }
    };
    // The painter starts with neither pen nor brush, as penFor and brushSet say.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::NoBrush);

    QPainterPath rings; // reused for simplified cells of several rings
    for (const Op &op : ops_) {
        switch (op.kind) {
        case OpKind::fill:
        case OpKind::stroke: {
            const RenderableCellList &list = sources_[op.source];
            const RenderableCell &cell = list[op.cell];
            // Cells whose bounds miss the visible rectangle, which is in map coordinates, are
            // skipped.
            if (options.visible && !options.visible->intersects(cell.bounds)) {
                continue;
            }
            if (!simplified) {
                if (op.kind == OpKind::fill) {
                    // fillPath takes its colour directly and leaves the painter's pen and brush
                    // alone, so the tracked state stays true.
                    painter.fillPath(cell.fillPath, QColor::fromRgba(op.color));
                } else {
                    usePen(op.color, op.size);
                    painter.strokePath(cell.outlinePath, pen);
                }
                continue;
            }
            if (op.kind == OpKind::fill) {
                const SimplifiedPathCache::Rings shape = options.cache->fillRings(list, op.cell, options.tolerance);
                useBrush(op.color);
                // A single ring is drawn as one polygon without building a path. Several rings,
                // such as a cell with holes, go into one path with the odd-even rule so the holes
                // stay empty. A cell with no rings draws nothing.
                if (shape.rings.size() == 1) {
                    painter.drawPolygon(shape.points + shape.rings[0].start, static_cast<int>(shape.rings[0].count),
                                        Qt::OddEvenFill);
                } else if (!shape.rings.empty()) {
                    rings.clear();
                    rings.setFillRule(Qt::OddEvenFill);
                    for (const SimplifiedPathCache::Ring &ring : shape.rings) {
                        const QPointF *p = shape.points + ring.start;
                        rings.moveTo(p[0]);
                        for (quint32 k = 1; k < ring.count; ++k) {
                            rings.lineTo(p[k]);
                        }
                    }
                    painter.drawPath(rings);
                }
            } else {
                const SimplifiedPathCache::Rings shape =
                    options.cache->outlineRings(list, op.cell, options.tolerance);
                usePen(op.color, op.size);
                // Each ring is drawn as its own closed polygon, with the pen only.
                for (const SimplifiedPathCache::Ring &ring : shape.rings) {
                    // A closed outline: joined at its first vertex too.
                    painter.drawPolygon(shape.points + ring.start, static_cast<int>(ring.count));
                }
            }
            break;
        }
        case OpKind::hatch: {
            const RenderableCell &cell = sources_[op.source][op.cell];
            if (options.visible && !options.visible->intersects(cell.bounds)) {
                continue;
            }
            // Hatch lines are laid out in device pixels and mapped back, so their spacing does not
            // change with the zoom. Without an inverse of the transform the cell is not hatched.
            bool invertible = false;
            const QTransform toDevice = painter.worldTransform();
            const QTransform back = toDevice.inverted(&invertible);
            if (!invertible) {
                continue;
            }
            QRectF box = toDevice.mapRect(cell.bounds);
            // Limiting the box to the visible area keeps a large cell from drawing lines off
            // screen.
            if (options.visible) {
                box = box.intersected(toDevice.mapRect(*options.visible));
            }
            // After restore the pen and brush return to what penFor and brushSet track, so the
            // tracked state stays true after the hatch.
            painter.save();
            painter.setClipPath(cell.fillPath, Qt::IntersectClip);
            QPen line(QColor::fromRgba(op.color));
            line.setCosmetic(true);
            line.setWidthF(1.0);
            painter.setPen(line);
            painter.setBrush(Qt::NoBrush);
            constexpr double kStep = 7;
            // Each line rises at 45° from (left + d, bottom) to (left + d + height, top); d starts
            // at −height so lines that begin left of the box still cover its lower-left part. For
            // a box 20 wide and 10 high, d takes −10, −3, 4, 11 and 18.
            for (double d = -box.height(); d < box.width(); d += kStep) {
                painter.drawLine(back.map(QLineF(box.left() + d, box.bottom(), box.left() + d + box.height(), box.top())));
            }
            painter.restore();
            break;
        }
        case OpKind::dot: {
            // A dot is skipped when its bounding square misses the visible rectangle.
            const QRectF box(op.center.x() - op.size, op.center.y() - op.size, 2 * op.size, 2 * op.size);
            if (options.visible && !options.visible->intersects(box)) {
                continue;
            }
            useBrush(op.color);
            painter.drawEllipse(op.center, op.size, op.size);
            break;
        }
        }
    }
    painter.restore();
}

// --- Simplified paths -----------------------------------------------------------------------

void SimplifiedPathCache::simplify(const QPainterPath &path, double tolerance, std::vector<QPointF> &points,
                                   std::vector<Ring> &rings) {
    // One pass over the elements (each read once: elementAt copies out of the path). A ring is
    // a move followed by lines (paths of decoded boundaries have no curves). The vertex read
    // last waits in `pending` until the next element tells whether it ends its ring (then it
    // stays) or not (then it is kept only when far enough from the last kept vertex).
    const double limit = tolerance * tolerance;
    // Distances are compared squared: with tolerance 2 the limit is 4, so a pending vertex at (1,
    // 1) from a kept (0, 0) gives 2 < 4 and is dropped.
    const int count = path.elementCount();
    QPointF kept;
    std::optional<QPointF> pending;
    Ring ring;
    const auto endRing = [&] {
        if (pending) {
            points.push_back(*pending);
            pending.reset();
        }
        // The ring counts the points added since its start. The last vertex is always pushed
        // first, so a ring keeps its start and end, and a lone move makes a ring of one point.
        ring.count = static_cast<quint32>(points.size()) - ring.start;
        rings.push_back(ring);
    };
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF point(e.x, e.y);
        // The first element starts a ring even if it is not a move, and each later move ends the
        // ring before it.
        if (i == 0 || e.isMoveTo()) {
            if (i > 0) {
                endRing();
            }
            ring = Ring{static_cast<quint32>(points.size()), 0};
            kept = point;
            points.push_back(kept);
            continue;
        }
        if (pending) {
            const double dx = pending->x() - kept.x();
            const double dy = pending->y() - kept.y();
            if (dx * dx + dy * dy >= limit) {
                kept = *pending;
                points.push_back(kept);
            }
        }
        pending = point;
    }
    if (count > 0) {
        endRing();
    }
}

SimplifiedPathCache::Entry &SimplifiedPathCache::entryFor(const RenderableCellList &cells, double tolerance) {
    for (Entry &entry : entries_) {
        // Entries match on equal cell lists and exactly equal tolerance; anything else gets a new
        // entry.
        if (entry.cells == cells && entry.tolerance == tolerance) {
            return entry;
        }
    }
    Entry entry;
    entry.cells = cells;
    entry.tolerance = tolerance;
    for (Shapes *shapes : {&entry.fill, &entry.outline}) {
        // In the new entry, a firstRing of −1 marks a cell that is not simplified yet, for its
        // fill and its outline separately.
        shapes->firstRing.assign(cells.size(), -1);
        shapes->ringCount.assign(cells.size(), 0);
    }
    entries_.push_back(std::move(entry));
    return entries_.back();
}

SimplifiedPathCache::Rings SimplifiedPathCache::ringsOf(Shapes &shapes, const QPainterPath &path, std::size_t index,
                                                        double tolerance) {
    // A cell is simplified the first time it is asked for; its rings are appended to the shared
    // arrays, and firstRing and ringCount locate them afterwards.
    if (shapes.firstRing[index] < 0) {
        shapes.firstRing[index] = static_cast<qint32>(shapes.rings.size());
        simplify(path, tolerance, shapes.points, shapes.rings);
        shapes.ringCount[index] = static_cast<quint32>(shapes.rings.size()) - static_cast<quint32>(shapes.firstRing[index]);
    }
    // Ring starts are offsets into the shared points array, so the pointer returned is its base. A
    // later simplification that grows the array can move it, so the result is used before the next
    // call.
    return Rings{shapes.points.data(), std::span<const Ring>(shapes.rings.data() + shapes.firstRing[index],
                                                             shapes.ringCount[index])};
}

SimplifiedPathCache::Rings SimplifiedPathCache::fillRings(const RenderableCellList &cells, std::size_t index,
                                                          double tolerance) {
    return ringsOf(entryFor(cells, tolerance).fill, cells[index].fillPath, index, tolerance);
}

SimplifiedPathCache::Rings SimplifiedPathCache::outlineRings(const RenderableCellList &cells, std::size_t index,
                                                             double tolerance) {
    const RenderableCell &cell = cells[index];
    // Both paths hold the outer rings in the same order and the fill path adds the holes: of
    // equal length, they are the same rings, simplified once.
    if (cell.outlinePath.elementCount() == cell.fillPath.elementCount()) {
        return fillRings(cells, index, tolerance);
    }
    return ringsOf(entryFor(cells, tolerance).outline, cell.outlinePath, index, tolerance);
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
    // Entries for another tolerance, or for cell lists that no picture uses any more, are dropped.
    std::erase_if(entries_, [&](const Entry &entry) { return entry.tolerance != tolerance || !used(entry.cells); });
}

// --- Rendering ------------------------------------------------------------------------------

QImage renderMapImage(const MapRenderRequest &request, SimplifiedPathCache *cache) {
    // Device pixels are rounded up and are at least 1: for 100.5 × 50 at ratio 2 the image is 201
    // × 100.
    const QSize deviceSize(qMax(1, qCeil(request.size.width() * request.devicePixelRatio)),
                           qMax(1, qCeil(request.size.height() * request.devicePixelRatio)));
    QImage image(deviceSize, QImage::Format_RGB32);
    image.setDevicePixelRatio(request.devicePixelRatio);
    image.fill(request.background);
    if (request.pictures.empty()) {
        return image;
    }
    bool invertible = false;
    // The inverse turns the image rectangle into the visible rectangle in map coordinates; without
    // one, only the background is returned.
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
    // Without a cache the tolerance is 0, so replay draws each cell's full paths.
    options.tolerance = cache ? request.tolerance : 0;
    options.cache = cache;

    QPainter painter(&image);
    painter.setTransform(request.mapToImage);
    // Pictures are drawn in list order, so later ones paint over earlier ones; null entries are
    // skipped.
    for (const auto &picture : request.pictures) {
        if (picture) {
            picture->replay(painter, options);
        }
    }
    return image;
}

} // namespace ballotra
