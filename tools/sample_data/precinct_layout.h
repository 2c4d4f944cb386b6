#pragma once
// Precincts of one state: a Voronoi diagram of each county's seeds, clipped to the county, noded
// together with every county outline into one planar partition (so precincts on both sides of a
// county line share its vertices), with pieces that hold no seed folded into a neighbour of the
// same county, a few precincts joined across a county line, and the borders inside counties
// given deterministic wiggles.

#include "geometry.h"
#include "planar_partition.h"

#include <cstdint>
#include <vector>

namespace ballotra::sample {

class GeosContext;

struct LayoutOptions {
    // Mean number of vertices added inside each precinct border within a county (0 keeps the
    // Voronoi edges straight). Shorter borders get fewer, longer ones more.
    int wigglePoints = 4;
    // When positive, replaces wigglePoints: enough points are added (spread over the borders as
    // wigglePoints would spread them) that precinct outlines hold about this many points on average.
    int targetVertices = 0;
    // Largest sideways offset of a border's first added vertex, as a fraction of the border's length.
    double wiggleAmplitude = 0.14;
    // How many precincts are formed by joining two precincts on either side of a county line.
    int twoCountyPrecincts = 1;
    std::uint64_t seed = 1;
};

struct PrecinctLayout {
    PlanarPartition partition;
    std::vector<int> faceCounty;   // per face: county index, or -1 outside every county
    std::vector<int> facePrecinct; // per face: precinct index, or -1

    // Per precinct, ordered by main county, then from north to south, then west to east.
    std::vector<std::vector<int>> precinctCounties; // county indices; the one with most of its area first
    std::vector<MultiPolygon> precinctShapes;
    std::vector<double> precinctAreaKm2;
    std::vector<Point> precinctCentres;             // inside the precinct
    std::vector<std::vector<int>> precinctNeighbours; // precincts sharing a border, ascending

    std::vector<MultiPolygon> countyShapes; // outlines of the counties as cut by the partition

    int precinctCount() const { return static_cast<int>(precinctShapes.size()); }

    // Outlines of groups of precincts (groupOfPrecinct[p] in [0, groupCount), or -1), made of the
    // same vertices as the precincts themselves.
    std::vector<MultiPolygon> groupShapes(const std::vector<int> &groupOfPrecinct, int groupCount) const;
};

// Builds the layout for counties (their outlines) and seeds (per county). Throws on GEOS failure.
PrecinctLayout buildPrecinctLayout(GeosContext &geos, const std::vector<MultiPolygon> &counties,
                                   const std::vector<std::vector<Point>> &seeds, const LayoutOptions &options);

// A point inside the shape: its centroid when that lies inside, else GEOS's point on surface.
Point interiorCentre(GeosContext &geos, const MultiPolygon &shape);

} // namespace ballotra::sample
