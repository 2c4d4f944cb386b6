#include "core/geometry/national_insets.h"

#include <algorithm>

namespace ballotra::geometry {

namespace {

// Slots as fractions of the mainland's width (x, width) and height (overlap above the bottom
// edge, height). The overlaps stay clear of the mainland: the south-western corner of the
// lower 48 lies well above its southernmost points (southern Texas and Florida).
struct SlotShape {
    double left;
    double width;
    double overlap;
    double height;
};

constexpr SlotShape kAlaskaSlot{0.0, 0.25, 0.10, 0.30};
constexpr SlotShape kHawaiiSlot{0.28, 0.14, 0.06, 0.12};

} // namespace

std::optional<QRectF> NationalInsets::slotFor(qint64 stateId, const QRectF &mainBounds) {
    if (!isInsetState(stateId) || !(mainBounds.width() > 0) || !(mainBounds.height() > 0)) {
        return std::nullopt;
    }
    const SlotShape &shape = stateId == kAlaskaId ? kAlaskaSlot : kHawaiiSlot;
    const double w = mainBounds.width();
    const double h = mainBounds.height();
    return QRectF(mainBounds.left() + shape.left * w, mainBounds.bottom() - shape.overlap * h, shape.width * w,
                  shape.height * h);
}

QTransform NationalInsets::placement(qint64 stateId, const QRectF &mainBounds, const QRectF &stateBounds) {
    const std::optional<QRectF> slot = slotFor(stateId, mainBounds);
    if (!slot || !(stateBounds.width() > 0) || !(stateBounds.height() > 0)) {
        return {};
    }
    const double scale = std::min(slot->width() / stateBounds.width(), slot->height() / stateBounds.height());
    // p' = p * scale + (slot.topLeft - stateBounds.topLeft * scale)
    return QTransform(scale, 0, 0, scale, slot->left() - stateBounds.left() * scale,
                      slot->top() - stateBounds.top() * scale);
}

} // namespace ballotra::geometry
