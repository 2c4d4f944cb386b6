#pragma once
// The GEOS work of an import: making boundaries valid, unions of precincts into counties,
// districts and the state, a point inside a boundary, and the WKB the databases store.

#include "import_model.h"

#include <string>
#include <vector>

namespace ballotra::importer {

// The polygonal part of `geometry`, repaired with make-valid when it is invalid (reported as a
// note with `where`); null when nothing with an area remains (also reported).
GeosContext::Geom validPolygonal(GeosContext &geos, GeosContext::Geom geometry, const std::string &where, ImportReport &report);

// The union of the given polygonal geometries. Boundaries that share their edges exactly (a
// clean precinct map) take the fast coverage union; anything else the general union.
GeosContext::Geom unionOf(GeosContext &geos, const std::vector<const GEOSGeometry *> &parts);

// A point inside the geometry (its centroid when that lies inside, else a point on its surface).
Point pointInside(GeosContext &geos, const GEOSGeometry *geometry);

// Little-endian 2-D WKB of the polygonal geometry: a Polygon or a MultiPolygon, shells
// counter-clockwise, holes clockwise; "" for an empty geometry.
std::string wkbOf(GeosContext &geos, const GEOSGeometry *geometry);

} // namespace ballotra::importer
