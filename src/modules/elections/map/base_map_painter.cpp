/*
 * Turns the cell geometry and vote summaries of a MapDataStore into a MapPicture of fills, vote
 * dots, hatching and borders, and holds the free colour rules those fills use. record checks that
 * the store is not loading and has bounds, fits those bounds into the canvas, optionally clips to
 * a focused district, then calls recordLayer for each chosen layer in kLayerPaintOrder.
 * recordLayer culls cells against the canvas and asks fillColorFor or dotFor for each cell. Those
 * read aggregated summaries from the store and pass party colours through the painter's palette.
 * paint replays the recording onto a QPainter under the same fit.
 */
#include "modules/elections/map/base_map_painter.h"

#include "core/geometry/map_transform.h"
#include "providers/map_data_store.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {

// Dot radius factor per vote of the leader, by layer.
double dotFactor(LayerType layer) {
    switch (layer) {
    case LayerType::state:
        return 0.000005;
    case LayerType::county:
        return 0.0001;
    case LayerType::congressionalDistrict:
        return 0.00005;
    case LayerType::precinct:
        return 0.003;
    case LayerType::custom:
        return 0.0001;
    }
    // A layer value outside the switch gets factor 0, which dotBaseRadius then clamps up to its
    // minimum of 2.
    return 0;
}

// Every path returns one of the store's own cell lists; a value outside the switch falls back to
// the state cells.
const RenderableCellList &cellsOf(const MapDataStore &store, LayerType layer) {
    switch (layer) {
    case LayerType::state:
        return store.stateCells().get();
    case LayerType::county:
        return store.countyCells().get();
    case LayerType::congressionalDistrict:
        return store.districtCells().get();
    case LayerType::precinct:
        return store.precinctCells().get();
    case LayerType::custom:
        return store.customCells().get();
    }
    return store.stateCells().get();
}

} // namespace

// --- Colour rules ----------------------------------------------------------------------------


QRgb strengthColor(std::optional<QRgb> color, double share) {
    // Example: share 0.6 gives t = (0.6 − 0.5) × 4 = 0.4, so the result is 40% of the way from
    // white. A share of 0.5 or below is plain white, and 0.75 or above is the full colour.
    const double t = std::clamp((share - 0.5) * 4, 0.0, 1.0);
    return mixColor(kRampWhite, color.value_or(kNoDataGrey), t);
}


QRgb fittedStrengthColor(std::optional<QRgb> color, double share, double top) {
    // Example: with top 0.4, share 0.3 gives t = 0.75 and share 0.5 clamps to 1. A top of 0 or
    // below gives t = 0, plain white, so nothing is ever divided by zero.
    const double t = top > 0 ? std::clamp(share / top, 0.0, 1.0) : 0.0;
    return mixColor(kRampWhite, color.value_or(kNoDataGrey), t);
}

double candidateBestShare(const MapDataStore &data, LayerType layer, const QString &candidateId) {
    double best = 0;
    for (const RenderableCell &cell : cellsOf(data, layer)) {
        const std::optional<PrecinctVoteSummary> summary = data.aggregateVotesForRegion(layer, cell.cell.id);
        // Regions with no summary or a total under one vote are skipped, so they never divide by
        // zero. A candidate absent from a region's votes counts as 0 there.
        if (!summary || summary->total < 1) {
            continue;
        }
        best = std::max(best, static_cast<double>(summary->votes.value(candidateId, 0)) / static_cast<double>(summary->total));
    }
    return best;
}

std::optional<double> candidateScaleTopFor(const MapDataStore &data, const MapStateStore &mapState) {
    const std::optional<QString> &candidate = mapState.selectedCandidateId().peek();
    // A fitted top applies only when all three hold: single-candidate mode, the fitted scale
    // switched on, and a chosen candidate.
    if (mapState.fillMode().peek() != FillMode::singleCandidateOpacity || !mapState.candidateScaleFitted().peek() ||
        !candidate) {
        return std::nullopt;
    }
    const double best = candidateBestShare(data, mapState.filledLayer().peek(), *candidate);
    // A best share of 0 yields none, so callers fall back to the 50%–75% ramp instead of fitting
    // to a zero top.
    return best > 0 ? std::optional<double>(best) : std::nullopt;
}

bool hasLightFills(FillMode mode) {
    return mode == FillMode::singleCandidateOpacity || mode == FillMode::singlePartyComparison ||
           mode == FillMode::twoPartyComparison;
}

LayerStroke layerStroke(LayerType layer, bool lightFills) {
    switch (layer) {
    case LayerType::state:
        // Only the state, county and precinct borders change with lightFills; district and custom
        // borders are the same in every mode.
        return {lightFills ? 0xFF616161 : 0x8AFFFFFF, 3};
    case LayerType::county:
        return {lightFills ? 0xFF757575 : 0x8AFFFFFF, 0.7};
    case LayerType::congressionalDistrict:
        return {0xFFFFCC00, 1.5};
    case LayerType::precinct:
        return {lightFills ? 0xFF424242 : 0x3DFFFFFF, 0.3};
    case LayerType::custom:
        return {0xFFFFFFFF, 2};
    }
    return {};
}

double dotBaseRadius(LayerType layer, qint64 leaderVotes) {
    // Example: 20 000 leader votes on the county layer give 20 000 × 0.0001 = 2, which is the
    // minimum. 500 000 votes would give 50, clamped to 40.
    return std::clamp(static_cast<double>(leaderVotes) * dotFactor(layer), 2.0, 40.0);
}

QRgb comparisonFillColor(FillMode mode, const std::optional<ComparisonSpec> &spec,
                         const std::function<std::optional<double>(const QString &party)> &before,
                         const std::function<double(const QString &party)> &now) {
    if (!spec) {
        return kNoDataGrey;
    }
    // partyA's earlier share is checked first, so a region without a counterpart is grey in both
    // comparison modes.
    const std::optional<double> beforeA = before(spec->partyA);
    if (!beforeA) {
        return kNoDataGrey;
    }
    const double nowA = now(spec->partyA);
    if (mode == FillMode::singlePartyComparison) {
        // The single-party swing is partyA's share now minus its share then. For example, 0.55 now
        // against 0.50 before is handed on as +0.05.
        return comparisonSwingColor(spec->colorA, kNegativeSwingGrey, nowA - *beforeA);
    }
    if (!spec->partyB || !spec->colorB) {
        return kNoDataGrey;
    }
    const std::optional<double> beforeB = before(*spec->partyB);
    if (!beforeB) {
        return kNoDataGrey;
    }
    const double nowB = now(*spec->partyB);
    // The two-party swing is the change in margin. For example, A 0.52 and B 0.45 now against 0.50
    // and 0.48 before gives 0.07 − 0.02 = +0.05.
    return comparisonSwingColor(spec->colorA, *spec->colorB, (nowA - nowB) - (*beforeA - *beforeB));
}

QTransform fitTransform(const QRectF &bounds, const QSizeF &size) {
    const geometry::MapTransform fit = geometry::MapTransform::fitInView(bounds, size);
    // Scale first, then offset: a map point (x, y) lands at (x·scale + dx, y·scale + dy) on the
    // canvas.
    return QTransform(fit.scale(), 0, 0, fit.scale(), fit.dx(), fit.dy());
}

// --- Painter ---------------------------------------------------------------------------------

void BaseMapPainter::paint(QPainter &painter, const QSizeF &size) const {
    // The emptiness check covers loading and missing bounds, because record returns an empty
    // picture in those cases. A non-empty picture means bounds were present when it was recorded.
    const MapPicture picture = record(size);
    if (picture.isEmpty()) {
        return;
    }
    painter.save();
    // The true argument combines the fit with the painter's existing pixel-to-device transform.
    // save and restore hand the caller's transform back unchanged.
    painter.setTransform(fitTransform(*store->bounds().get(), size), true);
    picture.replay(painter, {});
    painter.restore();
}

MapPicture BaseMapPainter::record(const QSizeF &size) const {
    MapPicture picture;
    const std::optional<QRectF> &bounds = store->bounds().get();
    // The national map reading its states' counties and precincts keeps what it shows.
    if ((store->isLoading().get() && !store->nationalStatesLoading().get()) || !bounds) {
        return picture;
    }
    const geometry::MapTransform fit = geometry::MapTransform::fitInView(*bounds, size);
    const double s = fit.scale();
    // A non-finite or non-positive scale is rejected, because recordLayer divides by it to turn
    // pixels into map units.
    if (!std::isfinite(s) || !(s > 0)) {
        return picture;
    }
    // The clip is set before any layer is recorded, so it applies to all of their fills. A focus
    // id the store cannot find leaves the picture unclipped.
    if (drawFills && store->focusPrecincts().get() && focusDistrictId) {
        if (const std::optional<RenderableCell> district = store->cellAt(LayerType::congressionalDistrict,
                                                                         *focusDistrictId)) {
            picture.setClip(district->fillPath);
        }
    }
    // The loop runs over kLayerPaintOrder rather than `layers`, so the stacking is fixed however
    // `layers` was filled. A layer listed twice is still drawn once.
    for (const LayerType layer : kLayerPaintOrder) {
        if (layers.contains(layer)) {
            recordLayer(picture, layer, size, fit.dx(), fit.dy(), s);
        }
    }
    return picture;
}

void BaseMapPainter::recordLayer(MapPicture &picture, LayerType layer, const QSizeF &size, double tx, double ty,
                                 double fitScale) const {
    const RenderableCellList &cells = cellsOf(*store, layer);
    // The whole country's counties or precincts: states whose database is not here have no
    // data, under the regions of those that are.
    const RenderableCellList &states = store->stateCells().get();
    const bool nationalGaps = drawFills && fillMode != FillMode::none && fillMode != FillMode::winnerDotDensity &&
                              layer != LayerType::state && !states.empty() && store->hasNationalDetail() &&
                              !store->nationalStatesLoading().get();
    if (nationalGaps) {
        // The state cells are added as their own source before this layer's cells, so their grey
        // fills are recorded beneath them.
        const quint32 stateSource = picture.addSource(states);
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (!store->nationalStatesRead().contains(states[i].cell.id)) {
                picture.fillCell(stateSource, i, kNoDataGrey);
            }
        }
    }
    // This check comes after the grey under-layer, so states without data are greyed even when
    // this layer has no cells.
    if (cells.empty()) {
        return;
    }
    const quint32 source = picture.addSource(cells);
    const LayerStroke stroke = layerStroke(layer, hasLightFills(fillMode));
    // Example: fitScale 0.5 and zoomScale 2 give 1 map unit per pixel, so a 3-pixel state border
    // is 3 units wide and dots grow by √2.
    const double unitsPerPixel = 1.0 / (fitScale * zoomScale);
    const double strokeWidth = stroke.nominalWidth * unitsPerPixel;
    const double dotScale = std::sqrt(zoomScale) * unitsPerPixel;
    const bool fills = drawFills && fillMode != FillMode::none;
    const QHash<qint64, QColor> *groupColors = layer == LayerType::custom ? &store->customCellColors().get() : nullptr;

    // The canvas in map units, for culling.
    const double left = -tx / fitScale;
    // These invert canvas = map × fitScale + t. For example, tx = 100 with fitScale 2 gives left =
    // −50, so map x −50 sits at canvas pixel 0.
    const double right = (size.width() - tx) / fitScale;
    const double top = -ty / fitScale;
    const double bottom = (size.height() - ty) / fitScale;

    for (std::size_t i = 0; i < cells.size(); ++i) {
        const RenderableCell &cell = cells[i];
        const QRectF &b = cell.bounds;
        // The comparisons use >= and <=, so a cell whose bounds only touch an edge of the canvas
        // is culled too.
        if (b.left() >= right || b.right() <= left || b.top() >= bottom || b.bottom() <= top) {
            continue;
        }
        if (fills) {
            if (fillMode == FillMode::winnerDotDensity) {
                if (const std::optional<Dot> dot = dotFor(layer, cell)) {
                    picture.dot(dot->center, dot->baseRadius * dotScale, dot->color);
                }
            } else {
                const QRgb color = fillColorFor(layer, cell);
                // A transparent fill skips both the fill and the hatch, but the border below is
                // still recorded.
                if (color != kTransparent) {
                    picture.fillCell(source, i, color);
                    // A county or district that its precincts cover only in part: hatched.
                    if (color != kNoDataGrey && isPartlyCovered(layer, cell.cell.id)) {
                        picture.hatchCell(source, i, kPartialHatch);
                    }
                }
            }
        }
        if (drawBorders) {
            QRgb color = stroke.color;
            // Custom cells use their group's colour instead of the layer stroke colour. A cell
            // whose id has no entry in the group map gets white.
            if (groupColors) {
                const auto it = groupColors->constFind(cell.cell.id);
                color = it != groupColors->cend() ? it->rgba() : 0xFFFFFFFF;
            }
            picture.strokeCell(source, i, color, strokeWidth);
        }
    }
}

bool BaseMapPainter::isPartlyCovered(LayerType layer, qint64 id) const {
    // A region the store reports no coverage for counts as fully covered and is never hatched.
    const std::optional<double> coverage = store->coverageOf(layer, id);
    return coverage && *coverage < MapDataStore::kFullCoverage;
}

QRgb BaseMapPainter::fillColorFor(LayerType layer, const RenderableCell &cell) const {
    if (fillMode == FillMode::none) {
        return kTransparent;
    }
    // A county or district without any precinct has no data of its own.
    if (const std::optional<double> coverage = store->coverageOf(layer, cell.cell.id); coverage && *coverage <= 0) {
        // The region is transparent while the store focuses precincts and grey otherwise. The same
        // rule applies just below to a region with no votes.
        return store->focusPrecincts().get() ? kTransparent : kNoDataGrey;
    }
    const std::optional<PrecinctVoteSummary> summary = store->aggregateVotesForRegion(layer, cell.cell.id);
    // A zero total is handled like a missing summary, so the share divisions below never see a
    // zero total.
    if (!summary || summary->total == 0) {
        return store->focusPrecincts().get() ? kTransparent : kNoDataGrey;
    }
    switch (fillMode) {
    case FillMode::none:
        return kTransparent;
    case FillMode::winnerOpaque:
        return partyColorFor(summary->leaderId).value_or(kNoDataGrey);
    case FillMode::winnerOpacity:
        return marginColor(*summary);
    case FillMode::singleCandidateOpacity: {
        if (!candidateId) {
            return kNoDataGrey;
        }
        const qint64 votes = summary->votes.value(*candidateId, 0);
        const double share = summary->total < 1 ? 0.0 : static_cast<double>(votes) / summary->total;
        // A fitted top switches from the 50%–75% ramp to the ramp that runs from 0 to the top.
        if (candidateScaleTop) {
            return fittedStrengthColor(partyColorFor(candidateId), share, *candidateScaleTop);
        }
        return strengthColorFor(candidateId, share);
    }
    case FillMode::winnerDotDensity:
        return kTransparent;
    case FillMode::singlePartyComparison:
    case FillMode::twoPartyComparison:
        return comparisonFillFor(layer, cell, *summary);
    }
    // Reached only for a FillMode value outside the switch.
    return kNoDataGrey;
}

QRgb BaseMapPainter::marginColor(const PrecinctVoteSummary &summary) const {
    // Example: 600 of 1 000 votes gives share 0.6, which mixes 40% toward the leader's colour. A
    // total under 1 uses 0.5, which is plain white.
    const double share = summary.total < 1 ? 0.5 : static_cast<double>(summary.leaderVotes) / summary.total;
    return strengthColorFor(summary.leaderId, share);
}

std::optional<QRgb> BaseMapPainter::partyColorFor(const std::optional<QString> &id) const {
    const std::optional<QColor> color = store->partyColorForCandidate(id);
    if (!color) {
        return std::nullopt;
    }
    // Only party colours pass through the palette; the fixed greys and white never reach this
    // call.
    return paletteColor(palette, color->rgba());
}

QRgb BaseMapPainter::strengthColorFor(const std::optional<QString> &id, double share) const {
    return strengthColor(partyColorFor(id), share);
}

QRgb BaseMapPainter::comparisonFillFor(LayerType layer, const RenderableCell &cell,
                                       const PrecinctVoteSummary &summary) const {
    // The palette is applied to a copy, so the painter's stored comparison keeps its unmapped
    // colours. A missing colorB stays missing.
    std::optional<ComparisonSpec> spec = comparison;
    if (spec) {
        spec->colorA = paletteColor(palette, spec->colorA);
        if (spec->colorB) {
            spec->colorB = paletteColor(palette, *spec->colorB);
        }
    }
    // The lambdas capture by reference. They run inside comparisonFillColor before this call
    // returns, so layer, cell and summary are still alive when they run.
    return comparisonFillColor(
        fillMode, spec, [&](const QString &party) { return comparisonShareFor(layer, cell, party); },
        [&](const QString &party) { return partyShareIn(summary, party); });
}

std::optional<BaseMapPainter::Dot> BaseMapPainter::dotFor(LayerType layer, const RenderableCell &cell) const {
    const std::optional<PrecinctVoteSummary> summary = store->aggregateVotesForRegion(layer, cell.cell.id);
    // A region whose leader has no votes gets no dot at all rather than a minimum-size one.
    if (!summary || summary->leaderVotes <= 0) {
        return std::nullopt;
    }
    const double share = summary->total < 1 ? 0.5 : static_cast<double>(summary->leaderVotes) / summary->total;
    Dot dot;
    dot.color = strengthColorFor(summary->leaderId, share);
    dot.baseRadius = dotBaseRadius(layer, summary->leaderVotes);
    // The centre is chosen in this order: the placed centre, then the stored longitude and
    // latitude projected into map units, then the middle of the bounds.
    if (cell.placedCenter) {
        dot.center = *cell.placedCenter;
    } else if (cell.cell.centerLon && cell.cell.centerLat) {
        dot.center = store->projection().project(*cell.cell.centerLon, *cell.cell.centerLat);
    } else {
        dot.center = cell.bounds.center();
    }
    return dot;
}

std::optional<double> BaseMapPainter::comparisonShareFor(LayerType layer, const RenderableCell &cell,
                                                       const QString &party) const {
    // The state layer never has a counterpart.
    return store->comparisonShareFor(layer, cell.cell.id, party);
}

double BaseMapPainter::partyShareIn(const PrecinctVoteSummary &summary, const QString &party) const {
    return store->partyShareIn(summary, party);
}

} // namespace ballotra
