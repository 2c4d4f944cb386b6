#pragma once
// How a group of precincts is made up: the counties and congressional districts it holds
// whole, and how many of its precincts lie outside all of them.

#include "models/geo_cell.h"

#include <QList>

namespace ballotra {

struct GroupComposition {
    // Regions all of whose precincts are in the group, sorted by name (code-unit order). A
    // region with no precincts, or without a cell in the loaded data, is never listed.
    QList<GeoCell> wholeCounties;
    QList<GeoCell> wholeDistricts;
    // Precincts of the group in none of the whole counties and whole districts.
    qint64 remainingPrecincts = 0;
    qint64 totalPrecincts = 0;

    friend bool operator==(const GroupComposition &, const GroupComposition &) = default;
};

} // namespace ballotra
