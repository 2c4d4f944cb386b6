#pragma once
// The hover and selection highlight, drawn live above the recorded map pictures.
//
// A hovered region other than the selected one is filled white at alpha 0.25; the selected
// region white at alpha 0.45 (so hovering the selected region shows only the selection) and
// outlined with a thin white line over a dark one, so the two never look alike. Ids that
// `cells` does not hold draw nothing, and nothing is drawn before the store has bounds.
// Cheap: at most two path fills and two strokes per paint.

#include "providers/map_state_store.h"
#include "providers/renderable_cell.h"

#include <QColor>
#include <QSizeF>
#include <QTransform>

class QPainter;

namespace ballotra {

// The selected region's outline: a white line of this width (logical pixels, at every zoom)
// over a dark line 1.5 pixels wider.
inline constexpr QRgb kSelectionOutline = 0xFFFFFFFF;
inline constexpr QRgb kSelectionOutlineUnder = 0x99000000;
inline constexpr double kSelectionOutlineWidth = 1.5;

class MapDataStore;
class InteractionNotifier;

class InteractionOverlayPainter {
public:
    InteractionOverlayPainter(const MapDataStore &store, LayerType layer, const InteractionNotifier &notifier,
                              RenderableCellMap cells)
        : store_(&store), layer_(layer), notifier_(&notifier), cells_(std::move(cells)) {}

    // Draws onto `painter`, whose transform maps the canvas (of `size`, logical pixels) to the
    // device, with the same fit as the map pictures.
    void paint(QPainter &painter, const QSizeF &size) const;

    // True when `old` highlights another layer or another cell map (the notifier's own
    // changes repaint besides).
    bool shouldRepaint(const InteractionOverlayPainter &old) const {
        return old.layer_ != layer_ || !(old.cells_ == cells_);
    }

    LayerType layer() const { return layer_; }
    const RenderableCellMap &cells() const { return cells_; }

private:
    const MapDataStore *store_;
    LayerType layer_;
    const InteractionNotifier *notifier_;
    RenderableCellMap cells_;
};

} // namespace ballotra
