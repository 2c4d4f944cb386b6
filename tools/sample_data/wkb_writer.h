#pragma once
// Little-endian 2-D WKB for outlines: a Polygon for a shape of one polygon, a MultiPolygon
// otherwise. Rings are written closed (first point repeated at the end).

#include "geometry.h"

#include <string>

namespace ballotra::sample {

// Bytes of the WKB; an empty shape gives an empty string (stored as NULL by the writers).
std::string toWkb(const MultiPolygon &shape);

// Number of points the WKB of the shape holds (closing points included).
std::size_t wkbPointCount(const MultiPolygon &shape);

} // namespace ballotra::sample
