#pragma once
// Every user choice about the map, as opposed to the data behind it (MapDataStore): which
// layers are drawn, which layer is filled, which layer answers the pointer, the fill mode,
// the hovered and selected region, the candidate of the single-candidate mode, the focused
// congressional district and the picks of a comparison with another election.
//
// It knows nothing of databases. Besides its setters it keeps two rules that choose the
// filled and the interactive layer whenever the visible layers change; both pick the first
// visible layer of the priority order, finest first:
//     precinct, custom, county, congressionalDistrict, state.
//   - Interactive layer: always the finest visible layer after a visibility change (even
//     after setInteractiveLayer chose another); moving it clears the hovered and selected
//     region. Nothing visible: unchanged.
//   - Filled layer: an explicit choice (setFilledLayer, the pin) survives visibility changes
//     while its layer stays visible; otherwise the pin is dropped and the finest visible
//     layer is filled. Nothing visible: unchanged.
// So the setters keep filledLayer and interactiveLayer visible whenever a layer is.
//
// Observable fields are read with get() (tracked) or peek(). Setters publish their fields
// one after another; dependants may run between two of them. Everything belongs to the UI
// thread.

#include "core/reactive/reactive.h"
#include "models/layer_type.h"
#include "providers/map_palette.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

namespace ballotra {

// How regions are coloured, in the order of the fill menu.
enum class FillMode {
    none,
    winnerOpaque,
    winnerOpacity,
    singleCandidateOpacity,
    winnerDotDensity,
    singlePartyComparison,
    twoPartyComparison,
};

inline constexpr std::array<FillMode, 7> kAllFillModes = {
    FillMode::none,
    FillMode::winnerOpaque,
    FillMode::winnerOpacity,
    FillMode::singleCandidateOpacity,
    FillMode::winnerDotDensity,
    FillMode::singlePartyComparison,
    FillMode::twoPartyComparison};

// The identifier of a fill mode on the command line and in files: the value's name, except
// "2-partyComparison" for twoPartyComparison.
QString fillModeLabel(FillMode mode);
// The plain words the window shows for a fill mode: "None", "Winner", "Winner, shaded by
// margin", "Candidate strength", "Dot density", "Change in party share", "Change in margin".
QString fillModeDisplayName(FillMode mode);
// singlePartyComparison and twoPartyComparison.
bool isComparisonFillMode(FillMode mode);

// Regions of one layer picked together (a brush in the chart panel); no ids: none.
struct RegionBrush {
    LayerType layer = LayerType::county;
    QSet<qint64> ids;
    bool isEmpty() const { return ids.isEmpty(); }
    friend bool operator==(const RegionBrush &, const RegionBrush &) = default;
};

class MapStateStore : public QObject {
    Q_OBJECT
public:
    template <typename T>
    using Observable = reactive::Observable<T>;

    // The layer priority of both rules, finest first.
    static constexpr std::array<LayerType, 5> kLayerPriority = {
        LayerType::precinct, LayerType::custom, LayerType::county, LayerType::congressionalDistrict,
        LayerType::state};

    explicit MapStateStore(QObject *parent = nullptr);

    // Layers drawn, in the order they were made visible. Initially state,
    // congressionalDistrict, county.
    const Observable<QList<LayerType>> &visibleLayers() const { return visibleLayers_; }
    // Layer that hover and click address. Initially county.
    const Observable<LayerType> &interactiveLayer() const { return interactiveLayer_; }
    // Layer that gets fills. Initially county.
    const Observable<LayerType> &filledLayer() const { return filledLayer_; }
    // The user chose `filledLayer` explicitly (plain field).
    bool filledLayerPinned() const { return filledLayerPinned_; }
    // Initially winnerOpaque.
    const Observable<FillMode> &fillMode() const { return fillMode_; }
    // Candidate shown by singleCandidateOpacity.
    const Observable<std::optional<QString>> &selectedCandidateId() const { return selectedCandidateId_; }
    // singleCandidateOpacity runs its ramp from white at 0% to the full colour at the
    // candidate's best share in the filled layer, instead of from 50% to 75% (for a candidate
    // who nowhere comes near half the vote). Initially false.
    const Observable<bool> &candidateScaleFitted() const { return candidateScaleFitted_; }
    // Name of the election compared against.
    const Observable<std::optional<QString>> &comparisonElection() const { return comparisonElection_; }
    // Label of the contest compared against (ElectionContest::label()).
    const Observable<std::optional<QString>> &comparisonContestLabel() const { return comparisonContestLabel_; }
    // Party ids of the first and second compared party.
    const Observable<std::optional<QString>> &comparisonPartyA() const { return comparisonPartyA_; }
    const Observable<std::optional<QString>> &comparisonPartyB() const { return comparisonPartyB_; }
    // Congressional district in focus ("Only See").
    const Observable<std::optional<qint64>> &focusDistrictId() const { return focusDistrictId_; }
    // Id of the clicked region of interactiveLayer, and of the region under the pointer.
    const Observable<std::optional<qint64>> &selectedRegionId() const { return selectedRegionId_; }
    const Observable<std::optional<qint64>> &hoveredRegionId() const { return hoveredRegionId_; }
    // The regions brushed in the chart panel; while there are any, the inspector shows their
    // summed results instead of the selection.
    const Observable<RegionBrush> &brushedRegions() const { return brushedRegions_; }
    // Each increase asks the map canvas to reset its pan and zoom.
    const Observable<qint64> &viewResetRequests() const { return viewResetRequests_; }
    // The palette the map, its legend and the party colours are drawn in (a preference kept
    // by AppSettingsStore and copied here by the store wiring). Initially standard.
    const Observable<MapPalette> &palette() const { return palette_; }

    bool isLayerVisible(LayerType layer) const { return visibleLayers_.peek().contains(layer); }

    // --- Setters that keep the layer rules --------------------------------------------
    // Replaces the visible layers with `layers`, drops the pin, then runs the interactive
    // rule and the filled rule.
    void setVisibleLayers(const QList<LayerType> &layers);
    // Appends `layer` to the end of the visible layers or removes it, then runs both rules;
    // nothing when it already is in the wanted state. The pin is kept.
    void setLayerVisible(LayerType layer, bool visible);
    void toggleLayerVisibility(LayerType layer);
    // Ignored unless `layer` is visible; clears the selected and hovered region.
    void setInteractiveLayer(LayerType layer);
    // Ignored unless `layer` is visible; pins the choice.
    void setFilledLayer(LayerType layer);
    void setFillMode(FillMode mode);
    // Clears the focused district, the selected, hovered and brushed regions and the
    // selected candidate, then resetComparison().
    void resetSelection();
    // Clears the compared election, contest label and both parties.
    void resetComparison();

    // --- Fields written directly by their owners (no rules) ----------------------------
    // The map canvas: selected region on click, hovered region on hover.
    void setSelectedRegionId(std::optional<qint64> id) { selectedRegionId_.set(id); }
    void setHoveredRegionId(std::optional<qint64> id) { hoveredRegionId_.set(id); }
    // The chart panel: its brush.
    void setBrushedRegions(RegionBrush brush) { brushedRegions_.set(std::move(brush)); }
    // The candidate picker and the "Only See" picker.
    void setSelectedCandidateId(std::optional<QString> id) { selectedCandidateId_.set(std::move(id)); }
    void setCandidateScaleFitted(bool fitted) { candidateScaleFitted_.set(fitted); }
    void setFocusDistrictId(std::optional<qint64> id) { focusDistrictId_.set(id); }
    // The comparison pickers.
    void setComparisonElection(std::optional<QString> name) { comparisonElection_.set(std::move(name)); }
    void setComparisonContestLabel(std::optional<QString> label) { comparisonContestLabel_.set(std::move(label)); }
    void setComparisonPartyA(std::optional<QString> id) { comparisonPartyA_.set(std::move(id)); }
    void setComparisonPartyB(std::optional<QString> id) { comparisonPartyB_.set(std::move(id)); }
    // Asks the map canvas to reset its view (increases viewResetRequests).
    void requestViewReset() { viewResetRequests_.set(viewResetRequests_.peek() + 1); }
    void setPalette(MapPalette palette) { palette_.set(palette); }

private:
    // The first layer of kLayerPriority that is visible, or none.
    std::optional<LayerType> finestVisibleLayer() const;
    void autoSelectFinestInteractiveLayer();
    void autoSelectFilledLayer();

    Observable<QList<LayerType>> visibleLayers_{
        QList<LayerType>{LayerType::state, LayerType::congressionalDistrict, LayerType::county}};
    Observable<LayerType> interactiveLayer_{LayerType::county};
    Observable<LayerType> filledLayer_{LayerType::county};
    bool filledLayerPinned_ = false;
    Observable<FillMode> fillMode_{FillMode::winnerOpaque};
    Observable<std::optional<QString>> selectedCandidateId_;
    Observable<bool> candidateScaleFitted_{false};
    Observable<std::optional<QString>> comparisonElection_;
    Observable<std::optional<QString>> comparisonContestLabel_;
    Observable<std::optional<QString>> comparisonPartyA_;
    Observable<std::optional<QString>> comparisonPartyB_;
    Observable<std::optional<qint64>> focusDistrictId_;
    Observable<std::optional<qint64>> selectedRegionId_;
    Observable<std::optional<qint64>> hoveredRegionId_;
    Observable<RegionBrush> brushedRegions_;
    Observable<qint64> viewResetRequests_{0};
    Observable<MapPalette> palette_{MapPalette::standard};
};

} // namespace ballotra
