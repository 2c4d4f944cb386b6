/*
 * Implements the precinct id set's construction and set operations, the group colour palette with
 * its fallback to random hues, and group lookup in a layer. plus and minus each collect ids into a
 * vector and build the result through the deduplicating constructor, so a non-empty result is
 * always a new object, even when its contents equal an input's.
 */
#include "models/custom_layer.h"

#include <QColor>
#include <QRandomGenerator>

#include <algorithm>

namespace ballotra {

PrecinctIdSet::PrecinctIdSet(std::span<const qint64> ids) {
    // An empty input leaves data_ null, so every empty set built this way shares the null
    // identity.
    if (ids.empty()) {
        return;
    }
    auto data = std::make_shared<Data>();
    data->order.reserve(ids.size());
    data->members.reserve(static_cast<qsizetype>(ids.size()));
    for (const qint64 id : ids) {
        // The hash set rejects duplicates and later answers contains() by hash lookup, while the
        // vector keeps first-seen order: for ids {5, 3, 5, 7} the order becomes 5, 3, 7.
        if (!data->members.contains(id)) {
            data->members.insert(id);
            data->order.push_back(id);
        }
    }
    data_ = std::move(data);
}

PrecinctIdSet PrecinctIdSet::plus(const PrecinctIdSet &more) const {
    std::vector<qint64> ids = this->ids();
    ids.reserve(ids.size() + more.size());
    for (const qint64 id : more) {
        if (!contains(id)) {
            ids.push_back(id);
        }
    }
    return PrecinctIdSet(ids);
}

PrecinctIdSet PrecinctIdSet::minus(const PrecinctIdSet &less) const {
    std::vector<qint64> ids;
    ids.reserve(size());
    for (const qint64 id : *this) {
        if (!less.contains(id)) {
            ids.push_back(id);
        }
    }
    return PrecinctIdSet(ids);
}

bool PrecinctIdSet::containsAll(const PrecinctIdSet &other) const {
    return std::all_of(other.begin(), other.end(), [&](qint64 id) { return contains(id); });
}

bool PrecinctIdSet::intersects(const PrecinctIdSet &other) const {
    // Iterates the smaller set and probes the larger, so the cost follows the smaller size; on
    // equal sizes this set is iterated.
    const PrecinctIdSet &small = size() <= other.size() ? *this : other;
    const PrecinctIdSet &large = size() <= other.size() ? other : *this;
    return std::any_of(small.begin(), small.end(), [&](qint64 id) { return large.contains(id); });
}

const std::array<QRgb, 24> &GroupCell::palette() {
    static const std::array<QRgb, 24> colors = {
        0xFFE53935, 0xFF1E88E5, 0xFF43A047, 0xFFFB8C00, 0xFF8E24AA, 0xFF00ACC1, 0xFFFDD835, 0xFFD81B60,
        0xFF5E35B1, 0xFF7CB342, 0xFFF4511E, 0xFF3949AB, 0xFF00897B, 0xFFC0CA33, 0xFFFFB300, 0xFF039BE5,
        0xFFEF9A9A, 0xFF90CAF9, 0xFFA5D6A7, 0xFFFFCC80, 0xFFCE93D8, 0xFF80DEEA, 0xFFFFF59D, 0xFFBCAAA4,
    };
    return colors;
}

QRgb GroupCell::nextColor(std::span<const QRgb> inUse) {
    for (const QRgb color : palette()) {
        if (std::find(inUse.begin(), inUse.end(), color) == inUse.end()) {
            return color;
        }
    }
    // Reached only when all 24 palette colours appear in inUse.
    return randomColor();
}

QRgb GroupCell::randomColor() {
    const double hue = QRandomGenerator::global()->bounded(360.0);
    return QColor::fromHslF(static_cast<float>(hue / 360.0), 0.65f, 0.55f, 1.0f).rgba();
}

const GroupCell *CustomLayer::groupById(qint64 groupId) const {
    for (const GroupCell &group : groups) {
        if (group.id == groupId) {
            return &group;
        }
    }
    return nullptr;
}

} // namespace ballotra
