#pragma once
// Reader for the us-atlas TopoJSON topology (counties, states): decodes the quantized,
// delta-encoded arcs with the topology's transform and stitches them into rings.

#include "geometry.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ballotra::sample {

struct AtlasFeature {
    std::string id;   // FIPS code as written in the file: "42" for a state, "42001" for a county
    std::string name; // properties.name
    MultiPolygon shape; // degrees, snapped to the 1e-6 grid, shells counter-clockwise
};

struct Atlas {
    std::vector<AtlasFeature> states;   // in file order
    std::vector<AtlasFeature> counties; // in file order
};

// Decodes one TopoJSON geometry object ("Polygon", "MultiPolygon"; anything else, null included,
// gives an empty shape) of the given topology. Arc index i >= 0 is arc i; a negative index ~i is
// arc i reversed. Consecutive arcs of a ring share their joining point, which is kept once.
// Throws std::runtime_error for an arc index outside the topology.
MultiPolygon decodeTopoGeometry(const nlohmann::json &topology, const nlohmann::json &geometry);

// Reads the "states" and "counties" objects of a topology. Throws std::runtime_error (or a
// nlohmann::json exception) when the file cannot be read or lacks those objects.
Atlas parseAtlas(const nlohmann::json &topology);
Atlas readAtlas(const std::string &path);

} // namespace ballotra::sample
