#pragma once
// The colour rules of the map and the painter that draws the regions of map layers.
//
// BaseMapPainter is a plain value, made afresh for every recording. It draws the fills (or
// the vote dots) and the borders of its layers, in the fixed order state, county,
// congressionalDistrict, precinct, custom, whatever order `layers` has, fitted into a canvas
// of the given size by MapTransform::fitInView. Nothing is drawn while the store loads or before it
// has map bounds.
//
// Widths and dot sizes are recorded for `zoomScale`: a border of nominal width w is drawn
// w / (fitScale × zoomScale) map units wide, so it is w logical pixels wide on screen when the
// view is zoomed by zoomScale. A dot of base radius r is r × √zoomScale pixels there: dots
// grow with the square root of the zoom while borders keep their width.
//
// Colours are ARGB (QRgb). Components are mixed per channel, a + (b − a) · t, rounded to the
// nearest of the 256 steps.

#include "models/layer_type.h"
#include "modules/elections/map/comparison_spec.h"
#include "modules/elections/map/map_picture.h"
#include "providers/map_palette.h"
#include "providers/map_state_store.h"
#include "providers/precinct_vote_summary.h"
#include "providers/renderable_cell.h"

#include <QList>
#include <QRgb>
#include <QSizeF>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QPainter;

namespace ballotra {

class MapDataStore;

// --- Fixed colours ---------------------------------------------------------------------------
// kNegativeSwingGrey and kRampWhite come with the swing rules from providers/map_palette.h.
inline constexpr QRgb kNoDataGrey = 0xFF333333;
inline constexpr QRgb kTransparent = 0x00000000;
inline constexpr QRgb kMapBackground = 0xFF1A1A2E;
// White at alpha 0.25 and 0.45.
inline constexpr QRgb kHoverHighlight = 0x40FFFFFF;
inline constexpr QRgb kSelectionHighlight = 0x73FFFFFF;
// The hatching over a county or district that its precincts cover only in part.
inline constexpr QRgb kPartialHatch = 0xB3202020;

// The order in which layers are drawn, bottom first.
inline constexpr std::array<LayerType, 5> kLayerPaintOrder = {
    LayerType::state, LayerType::county, LayerType::congressionalDistrict, LayerType::precinct, LayerType::custom};

// --- Colour rules ----------------------------------------------------------------------------
// mixColor and comparisonSwingColor: providers/map_palette.h.
// White up to a share of 50 %, the full colour from 75 %, linear between:
// mix(white, colour, clamp((share − 0.5) × 4, 0, 1)). Without a colour the ramp runs to the
// no-data grey.
QRgb strengthColor(std::optional<QRgb> color, double share);
// The candidate-strength ramp fitted to a candidate: white at 0%, the full colour at `top`
// (a share above 0), linear between.
QRgb fittedStrengthColor(std::optional<QRgb> color, double share, double top);
// The best share of `candidateId` over the regions of `layer` with at least one vote; 0 when
// none. UI thread.
double candidateBestShare(const MapDataStore &data, LayerType layer, const QString &candidateId);
// The top of the fitted candidate ramp for what the stores show: the chosen candidate's best
// share in the filled layer while singleCandidateOpacity is shown with the fitted scale;
// none otherwise (or when the best share is 0). UI thread.
std::optional<double> candidateScaleTopFor(const MapDataStore &data, const MapStateStore &mapState);
// singleCandidateOpacity and both comparison modes: fills that start from white, under
// which borders are drawn dark.
bool hasLightFills(FillMode mode);

struct LayerStroke {
    QRgb color = 0;
    double nominalWidth = 0; // logical pixels at the recorded zoom
};
// The border of a layer in light-fill or other modes. For custom the colour is the default,
// white; each custom cell's own group colour replaces it.
LayerStroke layerStroke(LayerType layer, bool lightFills);
// The base dot radius of winnerDotDensity in logical pixels at zoom 1: leaderVotes × the
// layer's factor, clamped to [2, 40].
double dotBaseRadius(LayerType layer, qint64 leaderVotes);

// The comparison fill of a region from its shares (fractions 0 to 1) of the compared parties
// now and in the compared election; `before` gives none when the region has no counterpart
// with votes there. No ComparisonSpec, no counterpart for partyA, or (two-party mode) no partyB, no
// colorB or no counterpart for partyB: the no-data grey.
QRgb comparisonFillColor(FillMode mode, const std::optional<ComparisonSpec> &spec,
                         const std::function<std::optional<double>(const QString &party)> &before,
                         const std::function<double(const QString &party)> &now);

// --- Painter ---------------------------------------------------------------------------------
class BaseMapPainter {
public:
    explicit BaseMapPainter(const MapDataStore &dataStore) : store(&dataStore) {}

    const MapDataStore *store;
    // The layers to draw (drawn in kLayerPaintOrder).
    QList<LayerType> layers;
    FillMode fillMode = FillMode::none;
    // The candidate of singleCandidateOpacity.
    std::optional<QString> candidateId;
    // The candidate ramp fitted to this share (see fittedStrengthColor); none: 50% to 75%.
    std::optional<double> candidateScaleTop;
    // The comparison of the two comparison modes; none draws them in the no-data grey.
    std::optional<ComparisonSpec> comparison;
    // The focused congressional district: while the store has focus precincts, fills are
    // clipped to this district's fill path (borders never are).
    std::optional<qint64> focusDistrictId;
    // The zoom the drawing is made for (a zoom bucket; 1 unzoomed).
    double zoomScale = 1;
    // Party colours (and so the ramps and the swing colours built from them) go through this
    // palette; the fixed greys and white do not.
    MapPalette palette = MapPalette::standard;
    bool drawFills = true;
    bool drawBorders = true;

    // Draws the layers onto `painter` (whose transform maps logical pixels of a canvas of
    // `size` to the device) at full detail. Reads the store on the calling thread.
    void paint(QPainter &painter, const QSizeF &size) const;

    // The same drawing as a picture in map units; replay it under fitTransform(size).
    // UI thread (reads the store). Empty while loading or without bounds.
    MapPicture record(const QSizeF &size) const;

    // --- The rules, one region at a time (UI thread) -------------------------------------
    // The fill of a region in the current fill mode; transparent for none and dot density,
    // and for a region without votes while a district is focused.
    // A county or district with no precinct at all is no-data grey (transparent while a
    // district is focused).
    QRgb fillColorFor(LayerType layer, const RenderableCell &cell) const;
    // The region's precincts cover less than MapDataStore::kFullCoverage of it: its fill is
    // hatched.
    bool isPartlyCovered(LayerType layer, qint64 id) const;
    // The strength of the region's leader (share 0.5 when the total is below 1).
    QRgb marginColor(const PrecinctVoteSummary &summary) const;
    // The party colour of a candidate in the painter's palette; none when unknown.
    std::optional<QRgb> partyColorFor(const std::optional<QString> &candidateId) const;
    // strengthColor with the party colour of `candidateId`.
    QRgb strengthColorFor(const std::optional<QString> &candidateId, double share) const;
    QRgb comparisonFillFor(LayerType layer, const RenderableCell &cell, const PrecinctVoteSummary &summary) const;

    struct Dot {
        QPointF center; // map units
        double baseRadius = 0; // logical pixels at zoom 1 (before √zoom)
        QRgb color = 0;
    };
    // The vote dot of a region in winnerDotDensity, or none when the region has no summary
    // or its leader has no votes. Centred on the projected stored centre, else on the
    // centre of the cell's bounds.
    std::optional<Dot> dotFor(LayerType layer, const RenderableCell &cell) const;

private:
    void recordLayer(MapPicture &picture, LayerType layer, const QSizeF &size, double tx, double ty,
                     double fitScale) const;
    // The region's share of a party in the compared election; none without a counterpart.
    std::optional<double> comparisonShareFor(LayerType layer, const RenderableCell &cell, const QString &party) const;
    // The summary's share of a party's candidates now.
    double partyShareIn(const PrecinctVoteSummary &summary, const QString &party) const;
};

// The map-units-to-canvas transform of a painter: MapTransform::fitInView(bounds, size) as a
// QTransform (translate by the offsets, then scale).
QTransform fitTransform(const QRectF &bounds, const QSizeF &size);

} // namespace ballotra
