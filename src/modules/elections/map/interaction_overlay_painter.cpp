#include "modules/elections/map/interaction_overlay_painter.h"

#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/interaction_notifier.h"
#include "providers/map_data_store.h"

#include <QPainter>
#include <QPen>

namespace ballotra {

void InteractionOverlayPainter::paint(QPainter &painter, const QSizeF &size) const {
    const std::optional<QRectF> &bounds = store_->bounds().peek();
    if (!bounds) {
        return;
    }
    const std::optional<qint64> &hovered = notifier_->hoveredCellId();
    const std::optional<qint64> &selected = notifier_->selectedCellId();
    const RenderableCell *hoveredCell = hovered && hovered != selected ? cells_.find(*hovered) : nullptr;
    const RenderableCell *selectedCell = selected ? cells_.find(*selected) : nullptr;
    if (!hoveredCell && !selectedCell) {
        return;
    }
    painter.save();
    painter.setTransform(fitTransform(*bounds, size), true);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (hoveredCell) {
        painter.fillPath(hoveredCell->fillPath, QColor::fromRgba(kHoverHighlight));
    }
    if (selectedCell) {
        painter.fillPath(selectedCell->fillPath, QColor::fromRgba(kSelectionHighlight));
        // The outline tells the selection from a hover: a light line on a dark one, so it
        // shows over the dark map and over the light fills of the strength modes alike.
        // Cosmetic pens keep their width at every zoom.
        QPen under(QColor::fromRgba(kSelectionOutlineUnder), kSelectionOutlineWidth + 1.5);
        under.setCosmetic(true);
        under.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(selectedCell->outlinePath, under);
        QPen line(QColor::fromRgba(kSelectionOutline), kSelectionOutlineWidth);
        line.setCosmetic(true);
        line.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(selectedCell->outlinePath, line);
    }
    painter.restore();
}

} // namespace ballotra
