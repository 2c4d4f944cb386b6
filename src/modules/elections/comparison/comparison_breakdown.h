#pragma once
// What the comparison views show, computed from the stores (tracked reads): the swing
// headline of a region or of the state, and the side-by-side breakdown of a region's party
// votes in both elections, as inspector lines.

#include "models/layer_type.h"
#include "modules/elections/inspector/inspector_model.h"
#include "providers/comparison_spec.h"
#include "providers/map_palette.h"
#include "providers/precinct_vote_summary.h"
#include "providers/region_party_votes.h"

#include <optional>

namespace ballotra {

class MapDataStore;

// Without `earlier`: "<A> share change" (single-party) or "Advancing party" (two-party) over
// a large "—". Otherwise dA = A's share now − A's share then. Single-party: the value dA in
// the swing colour of colorA. Two-party: dB likewise; A advances when dA ≥ dB; title
// "Advancing party: <name>", the advancing party's change in its colour (colorA when colorB
// is none), and "<A> − <B> margin <dA − dB>". The value's colour is the map's swing colour,
// with 0xFF616161 for a loss. The party colours are taken in `palette`, as on the map.
SwingHeadlineData swingHeadline(const MapDataStore &data, const ComparisonSpec &spec,
                                const PrecinctVoteSummary &summary, const std::optional<RegionPartyVotes> &earlier,
                                const QString &comparedLabel, MapPalette palette);

// The headline, then this election's group and the compared election's group (or "No
// counterpart for this <layer> in <compared label>."). Parties: those with votes now in
// their order, then those with votes only then; sorted by votes now, then by votes then,
// largest first. Party colours (the headline's too) are taken in `palette`, as on the map.
void appendComparisonBreakdown(InspectorLines &out, const MapDataStore &data, const ComparisonSpec &spec,
                               LayerType layer, qint64 regionId, const PrecinctVoteSummary &summary,
                               const QString &thisLabel, const QString &comparedLabel, MapPalette palette);

} // namespace ballotra
