#pragma once
// A region ready to draw and hit-test, and the shared containers the map data store
// publishes them in.
//
// The containers are immutable once built and shared by reference: copying one copies a
// pointer. Their equality is identity (the same list, or two empty lists), so an observable
// that holds one notifies on every publish of a new list without comparing thousands of
// paths, and a view can tell "same cells as last time" with ==.

#include "models/geo_cell.h"

#include <QHash>
#include <QPainterPath>
#include <QRectF>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace ballotra {

// One region of any layer, decoded and projected with the store's current projection.
struct RenderableCell {
    // The row it was built from (boundary bytes included, for later re-decoding).
    GeoCell cell;
    // Outer and inner rings, even-odd fill: holes stay empty. Map units.
    QPainterPath fillPath;
    // Outer rings only, non-zero fill: the border to stroke.
    QPainterPath outlinePath;
    // Bounds of the decoded points in map units. May have zero width or height (a boundary
    // that decoded to nothing gives the null rectangle); such cells are drawn but never
    // counted in the map bounds.
    QRectF bounds;
    // Where the row's centre is drawn when the cell was moved after projection (Alaska and
    // Hawaii as insets of the national map); none means: the row's centre under the store's
    // projection.
    std::optional<QPointF> placedCenter;

    // True when the bounds have a positive width and height.
    bool hasArea() const { return bounds.width() > 0 && bounds.height() > 0; }
};

// An immutable, shared list of cells in layer order. Satisfies SpatialIndex's cell-list
// concept (size() and operator[]).
class RenderableCellList {
public:
    // The empty list.
    RenderableCellList() = default;
    explicit RenderableCellList(std::vector<RenderableCell> cells)
        : cells_(cells.empty() ? nullptr : std::make_shared<const std::vector<RenderableCell>>(std::move(cells))) {}

    std::size_t size() const { return cells_ ? cells_->size() : 0; }
    bool empty() const { return size() == 0; }
    const RenderableCell &operator[](std::size_t i) const { return (*cells_)[i]; }
    std::vector<RenderableCell>::const_iterator begin() const { return items().begin(); }
    std::vector<RenderableCell>::const_iterator end() const { return items().end(); }
    const std::vector<RenderableCell> &items() const { return cells_ ? *cells_ : emptyItems(); }

    // Identity: the same list object, or both empty.
    friend bool operator==(const RenderableCellList &a, const RenderableCellList &b) { return a.cells_ == b.cells_; }

private:
    static const std::vector<RenderableCell> &emptyItems() {
        static const std::vector<RenderableCell> empty;
        return empty;
    }
    // Null for the empty list, so all empty lists are equal.
    std::shared_ptr<const std::vector<RenderableCell>> cells_;
};

// The cells of one layer by region id: an index over a RenderableCellList. When a list holds
// an id twice, the later cell is the one found.
class RenderableCellMap {
public:
    RenderableCellMap() = default;
    explicit RenderableCellMap(RenderableCellList cells) : cells_(std::move(cells)) {
        if (cells_.empty()) {
            return;
        }
        auto index = std::make_shared<QHash<qint64, std::size_t>>();
        index->reserve(static_cast<qsizetype>(cells_.size()));
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            index->insert(cells_[i].cell.id, i);
        }
        index_ = std::move(index);
    }

    // The cell with this id, or nullptr. Valid while this map, or a copy of it, lives.
    const RenderableCell *find(qint64 id) const {
        if (!index_) {
            return nullptr;
        }
        const auto it = index_->constFind(id);
        return it == index_->cend() ? nullptr : &cells_[*it];
    }
    bool contains(qint64 id) const { return find(id) != nullptr; }
    // Number of distinct ids.
    std::size_t size() const { return index_ ? static_cast<std::size_t>(index_->size()) : 0; }
    bool empty() const { return size() == 0; }
    // The indexed list, in its own order.
    const RenderableCellList &cells() const { return cells_; }

    // Identity of the indexed list.
    friend bool operator==(const RenderableCellMap &a, const RenderableCellMap &b) { return a.cells_ == b.cells_; }

private:
    RenderableCellList cells_;
    std::shared_ptr<const QHash<qint64, std::size_t>> index_;
};

} // namespace ballotra
