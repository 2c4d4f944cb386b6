#pragma once
// Alaska and Hawaii as insets of the national map.
//
// A national map drawn in one projection is mostly Alaska: its outline is as wide as the lower
// 48 and lies far to the north-west. U.S. maps therefore draw Alaska and Hawaii each in a
// projection of its own, shrunk or enlarged into a box below the south-western lower 48, where
// the map shows only the Pacific and Mexico. `NationalInsets` computes where those boxes are
// and the plane-to-plane transform that moves a state's projected outline into its box.
//
// Everything here works in projected plane units (y pointing south). The transform is applied
// after projection to the paths and bounds of the state's cell, so that drawing, the spatial
// index, hover, click and the inspector all see the same moved geometry.

#include <QRectF>
#include <QTransform>

#include <optional>

namespace ballotra::geometry {

class NationalInsets {
public:
    // State ids (FIPS codes) that get an inset.
    static constexpr qint64 kAlaskaId = 2;
    static constexpr qint64 kHawaiiId = 15;

    static bool isInsetState(qint64 stateId) { return stateId == kAlaskaId || stateId == kHawaiiId; }

    // The box a state's inset is fitted into, as a rectangle in plane units, for the bounds of
    // the mainland (the lower 48 and DC) `mainBounds`. Alaska's box starts at the mainland's
    // left edge, a quarter of its width wide; Hawaii's box lies to the right of Alaska's. Both
    // reach a little above the mainland's bottom edge, into the empty south-western corner,
    // and extend below it. None for a state without an inset or for empty main bounds.
    static std::optional<QRectF> slotFor(qint64 stateId, const QRectF &mainBounds);

    // The transform (uniform scale, then translation) that fits `stateBounds` into the state's
    // slot, keeping its aspect ratio, aligned to the slot's top-left corner so the inset stays
    // close to the mainland. The identity when the state has no slot or `stateBounds` has no
    // area.
    static QTransform placement(qint64 stateId, const QRectF &mainBounds, const QRectF &stateBounds);
};

} // namespace ballotra::geometry
