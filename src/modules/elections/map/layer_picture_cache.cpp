/*
 * Keeps one fill picture and one border picture for each visible map layer, each tagged with the
 * LayerCacheKey it was recorded for, and joins them into one ordered composite to replay.
 * MapSceneState::fromStores takes a snapshot of the stores without subscribing, keyFor turns that
 * snapshot into a key for each layer, and update compares each visible layer's key with the held
 * one. It calls the recorder only when they differ. recordLayerPictures either re-zooms the held
 * pictures, when only the zoom bucket differs, or records new ones with two BaseMapPainters.
 * compose rebuilds the drawing list whenever update recorded or dropped a layer, or saw a new
 * layer list or canvas size.
 */
#include "modules/elections/map/layer_picture_cache.h"

#include "modules/elections/map/base_map_painter.h"
#include "providers/map_data_store.h"

namespace ballotra {

// Hashes the same fields that operator== compares. candidateId and focusDistrictId add has_value()
// beside their fallback value, so an empty one and one holding the fallback hash apart.
// candidateScaleTop folds to -1 when empty and the comparison folds to 0, which can only cause
// collisions that operator== still resolves.
size_t qHash(const LayerCacheKey &key, size_t seed) noexcept {
    const size_t comparison = key.comparison ? qHash(*key.comparison) : 0;
    return qHashMulti(seed, key.size.width(), key.size.height(), static_cast<int>(key.fillMode),
                      key.candidateId.value_or(QString()), key.candidateId.has_value(), comparison, key.isFilled,
                      key.dataVersion, key.customVersion, key.focusDistrictId.value_or(0),
                      key.focusDistrictId.has_value(), key.zoomBucket, static_cast<int>(key.palette),
                      key.candidateScaleTop.value_or(-1));
}

// customVersion goes into the key only for the custom layer, so a change to the custom cells
// records that layer again and no other. isFilled marks the one layer whose fill picture is drawn.
// Every other field is shared by all layers' keys, so a palette change, for example, records every
// visible layer again.
LayerCacheKey MapSceneState::keyFor(LayerType layer) const {
    LayerCacheKey key;
    key.size = size;
    key.fillMode = fillMode;
    key.candidateId = candidateId;
    key.candidateScaleTop = candidateScaleTop;
    key.comparison = comparison;
    key.isFilled = layer == filledLayer;
    key.dataVersion = dataVersion;
    key.customVersion = layer == LayerType::custom ? customVersion : 0;
    key.focusDistrictId = focusDistrictId;
    key.zoomBucket = zoomBucket;
    key.palette = palette;
    return key;
}

// Reads every input with peek() or inside reactive::untracked, so a caller running inside a
// tracking reaction subscribes to none of them here. The caller has to track them itself, as
// MapCanvas::trackInputs does.
MapSceneState MapSceneState::fromStores(const MapDataStore &data, const MapStateStore &mapState, const QSize &size,
                                        double zoomBucket) {
    MapSceneState state;
    state.size = size;
    state.visibleLayers = mapState.visibleLayers().peek();
    state.fillMode = mapState.fillMode().peek();
    state.candidateId = mapState.selectedCandidateId().peek();
    state.candidateScaleTop = reactive::untracked([&] { return candidateScaleTopFor(data, mapState); });
    state.comparison = reactive::untracked([&] { return data.resolveComparison().spec; });
    state.zoomBucket = zoomBucket;
    state.filledLayer = mapState.filledLayer().peek();
    state.dataVersion = data.dataVersion().peek();
    state.customVersion = data.customVersion().peek();
    state.focusDistrictId = mapState.focusDistrictId().peek();
    state.palette = mapState.palette().peek();
    return state;
}

LayerPictures recordLayerPictures(const MapDataStore &store, LayerType layer, const LayerCacheKey &key,
                                  const LayerCacheKey *heldKey, const LayerPictures *held) {
    // The fast path needs both held pictures. Copying the held key with the new zoom bucket and
    // comparing it makes "differs only in the zoom bucket" exact: a held key at bucket 2 and a new
    // key at bucket 4, with everything else equal, re-zooms both pictures from 2 to 4.
    if (heldKey && held && held->fill && held->border) {
        LayerCacheKey sameZoom = *heldKey;
        sameZoom.zoomBucket = key.zoomBucket;
        if (sameZoom == key) {
            return LayerPictures{
                std::make_shared<const MapPicture>(held->fill->rezoomed(heldKey->zoomBucket, key.zoomBucket)),
                std::make_shared<const MapPicture>(held->border->rezoomed(heldKey->zoomBucket, key.zoomBucket))};
        }
    }
    // Builds a painter limited to this one layer that draws either only fills or only borders, and
    // carries every key field that can change what is drawn.
    const auto painterFor = [&](bool fills) {
        BaseMapPainter painter(store);
        painter.layers = {layer};
        painter.fillMode = key.fillMode;
        painter.candidateId = key.candidateId;
        painter.candidateScaleTop = key.candidateScaleTop;
        painter.comparison = key.comparison;
        painter.focusDistrictId = key.focusDistrictId;
        painter.zoomScale = key.zoomBucket;
        painter.palette = key.palette;
        painter.drawFills = fills;
        painter.drawBorders = !fills;
        return painter;
    };
    const QSizeF size(key.size);
    LayerPictures pictures;
    // A layer that is not the filled one still gets a fill entry, an empty MapPicture, so both
    // pointers are set after every recording and compose drops the empty one by isEmpty().
    pictures.fill = std::make_shared<const MapPicture>(key.isFilled ? painterFor(true).record(size) : MapPicture());
    pictures.border = std::make_shared<const MapPicture>(painterFor(false).record(size));
    return pictures;
}

// The first pass records each visible layer whose key changed, and the second drops held layers
// that are no longer visible. Even when nothing was recorded or dropped, the composite is built
// again if none exists yet, if the visible-layer list differs (order included, since QList
// compares element by element) or if the size changed.
bool LayerPictureCache::update(const MapSceneState &state, const Recorder &record) {
    bool changed = false;
    for (const LayerType layer : state.visibleLayers) {
        const LayerCacheKey key = state.keyFor(layer);
        const auto heldKey = keys_.constFind(layer);
        const auto held = pictures_.constFind(layer);
        const bool holds = held != pictures_.cend() && heldKey != keys_.cend();
        if (holds && *heldKey == key) {
            continue;
        }
        // The recorder is handed the held key and pictures so it can re-zoom them. insert replaces
        // the map entry, so the held shared pointers are let go only after the new pictures exist.
        LayerPictures recorded = holds ? record(layer, key, &*heldKey, &*held) : record(layer, key, nullptr, nullptr);
        pictures_.insert(layer, std::move(recorded));
        keys_.insert(layer, key);
        changed = true;
    }
    // keys() returns a copy of the key list, so removing entries inside the loop does not disturb
    // the iteration.
    for (const LayerType layer : pictures_.keys()) {
        if (!state.visibleLayers.contains(layer)) {
            pictures_.remove(layer);
            keys_.remove(layer);
            changed = true;
        }
    }
    if (!changed && hasComposite_ && compositeLayers_ == state.visibleLayers && compositeSize_ == state.size) {
        return false;
    }
    compose(state.visibleLayers);
    compositeSize_ = state.size;
    return true;
}

// Two passes over kLayerPaintOrder put every fill beneath every border, so no layer's fill covers
// another layer's border. Only layers held in pictures_ are taken, and empty pictures are skipped.
// For example, with county filled and county and precinct visible, the list is county fill, county
// border, precinct border.
void LayerPictureCache::compose(const QList<LayerType> &visibleLayers) {
    MapPictureList list;
    for (const bool fills : {true, false}) {
        for (const LayerType layer : kLayerPaintOrder) {
            const auto it = pictures_.constFind(layer);
            if (it == pictures_.cend()) {
                continue;
            }
            const std::shared_ptr<const MapPicture> &picture = fills ? it->fill : it->border;
            if (picture && !picture->isEmpty()) {
                list.push_back(picture);
            }
        }
    }
    composite_ = std::move(list);
    compositeLayers_ = visibleLayers;
    hasComposite_ = true;
}

// Also resets hasComposite_ and the remembered size and layers, so the next update composes again
// even if it records nothing.
void LayerPictureCache::clear() {
    pictures_.clear();
    keys_.clear();
    composite_.clear();
    hasComposite_ = false;
    compositeSize_ = QSize();
    compositeLayers_.clear();
}

} // namespace ballotra
