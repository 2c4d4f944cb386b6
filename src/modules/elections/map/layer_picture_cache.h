#pragma once
// The recorded pictures of the visible map layers and the rules that say when one must be
// recorded again.
//
// Each visible layer has a fill picture (empty unless it is the filled layer) and a border
// picture, kept with the LayerCacheKey they were recorded for. A layer is recorded again
// exactly when its key changes: canvas size, fill mode, candidate, comparison, whether it is
// the filled layer, data version, custom version (custom layer only; 0 for the others),
// focused district, zoom bucket or palette. The composite, the list of pictures in drawing order (the
// fills of all visible layers, then their borders, each pass in state, county,
// congressionalDistrict, precinct, custom order), is composed again only when a layer was
// recorded or dropped, the visible-layer list changed or the canvas was resized.

#include "modules/elections/map/comparison_spec.h"
#include "modules/elections/map/map_picture.h"
#include "providers/map_state_store.h"

#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ballotra {

class MapDataStore;

struct LayerCacheKey {
    QSize size;
    FillMode fillMode = FillMode::none;
    std::optional<QString> candidateId;
    std::optional<double> candidateScaleTop;
    std::optional<ComparisonSpec> comparison;
    bool isFilled = false;
    qint64 dataVersion = 0;
    qint64 customVersion = 0;
    std::optional<qint64> focusDistrictId;
    double zoomBucket = 1;
    MapPalette palette = MapPalette::standard;

    friend bool operator==(const LayerCacheKey &, const LayerCacheKey &) = default;
};

size_t qHash(const LayerCacheKey &key, size_t seed = 0) noexcept;

struct LayerPictures {
    std::shared_ptr<const MapPicture> fill;
    std::shared_ptr<const MapPicture> border;
};

// Everything the pictures of a map depend on.
struct MapSceneState {
    QSize size;
    QList<LayerType> visibleLayers;
    FillMode fillMode = FillMode::none;
    std::optional<QString> candidateId;
    std::optional<double> candidateScaleTop;
    std::optional<ComparisonSpec> comparison;
    double zoomBucket = 1;
    LayerType filledLayer = LayerType::county;
    qint64 dataVersion = 0;
    qint64 customVersion = 0;
    std::optional<qint64> focusDistrictId;
    MapPalette palette = MapPalette::standard;

    // The key of `layer`'s pictures in this state.
    LayerCacheKey keyFor(LayerType layer) const;

    // The state of the stores (read without subscribing) for a canvas of `size` recording at
    // `zoomBucket`. The ComparisonSpec stays none: the comparison modes have no compared
    // election to draw yet.
    static MapSceneState fromStores(const MapDataStore &data, const MapStateStore &mapState, const QSize &size,
                                    double zoomBucket);
};

// Records the pictures of one layer for `key` with two BaseMapPainters: the fill picture
// (fills only, when key.isFilled) and the border picture (borders only, coloured for the fill
// mode). Both are empty while the store has no bounds. UI thread.
//
// When `held` pictures were recorded for `heldKey` and the keys differ in the zoom bucket
// only, the colours and cells cannot have changed: the held pictures are re-zoomed instead
// of asking the store again for every region, which keeps a zoom step off the UI thread's
// budget (the result is the same drawing).
LayerPictures recordLayerPictures(const MapDataStore &store, LayerType layer, const LayerCacheKey &key,
                                  const LayerCacheKey *heldKey = nullptr, const LayerPictures *held = nullptr);

class LayerPictureCache {
public:
    // Records `layer` for `key`; `heldKey` and `held` are what the cache holds for the layer
    // (both null when it holds nothing).
    using Recorder = std::function<LayerPictures(LayerType layer, const LayerCacheKey &key,
                                                 const LayerCacheKey *heldKey, const LayerPictures *held)>;

    // Brings the pictures up to date with `state`, calling `record` for every visible layer
    // whose key changed (the held pictures are released once the new ones exist); drops layers
    // that are no longer visible. Returns true when the composite was composed anew.
    bool update(const MapSceneState &state, const Recorder &record);
    // Drops every picture and the composite.
    void clear();

    // The pictures to replay, in drawing order; empty pictures are left out.
    const MapPictureList &composite() const { return composite_; }
    bool hasComposite() const { return hasComposite_; }
    const QMap<LayerType, LayerPictures> &layerPictures() const { return pictures_; }
    const QMap<LayerType, LayerCacheKey> &layerKeys() const { return keys_; }

private:
    void compose(const QList<LayerType> &visibleLayers);

    QMap<LayerType, LayerPictures> pictures_;
    QMap<LayerType, LayerCacheKey> keys_;
    MapPictureList composite_;
    bool hasComposite_ = false;
    QSize compositeSize_;
    QList<LayerType> compositeLayers_;
};

} // namespace ballotra
