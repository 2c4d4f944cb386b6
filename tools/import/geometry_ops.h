#pragma once
// The GEOS work of an import: making boundaries valid, unions of precincts into counties,
// districts and the state, a point inside a boundary, and the WKB the databases store.

#include "import_model.h"

#include <optional>
#include <string>
#include <vector>

namespace ballotra::importer {

// The polygonal part of `geometry`, repaired with make-valid when it is invalid (reported as a
// note with `where`); null when nothing with an area remains (also reported).
GeosContext::Geom validPolygonal(GeosContext &geos, GeosContext::Geom geometry, const std::string &where, ImportReport &report);

// The union of the given polygonal geometries. Boundaries that share their edges exactly (a
// clean precinct map) take the fast coverage union; anything else the general union.
GeosContext::Geom unionOf(GeosContext &geos, const std::vector<const GEOSGeometry *> &parts);

// The outline of polygons that share their edges exactly, as the precincts of one map do:
// every edge used by two of them (once in each direction) is interior; the edges used once are
// stitched into rings (at a vertex where the outline touches itself, the ring turns so that
// each ring stays simple), counter-clockwise rings are shells and clockwise ones holes. Costs
// one hash lookup per edge, against a general union's noding and overlay. None when the parts
// are not such a coverage (an edge used twice in one direction, rings that do not close, or an
// area that differs from the parts' sum), for the caller to take the general union instead.
// `parts` must have shells counter-clockwise and holes clockwise (normaliseOrientation).
std::optional<sample::MultiPolygon> sharedEdgeOutline(const std::vector<const sample::MultiPolygon *> &parts);

// A point inside the geometry (its centroid when that lies inside, else a point on its surface).
Point pointInside(GeosContext &geos, const GEOSGeometry *geometry);
// The same for a geometry whose rings are at hand (`shape`, the same polygons): the centroid
// and the test whether it lies inside are worked out on the rings, without GEOS.
Point pointInside(GeosContext &geos, const sample::MultiPolygon &shape, const GEOSGeometry *geometry);

// Little-endian 2-D WKB of the polygonal geometry: a Polygon or a MultiPolygon, shells
// counter-clockwise, holes clockwise; "" for an empty geometry.
std::string wkbOf(GeosContext &geos, const GEOSGeometry *geometry);

} // namespace ballotra::importer
