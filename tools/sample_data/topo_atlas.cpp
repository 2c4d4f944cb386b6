/*
 * Turns a TopoJSON topology into polygons. decodeArcs first converts every shared arc into snapped
 * degree points. Each geometry's nested arc-index lists are then stitched into rings, rings into
 * polygons (the first ring is the shell, later ones are holes) and polygons into a MultiPolygon
 * whose orientation is normalised. readAtlas parses the file, and parseAtlas decodes the arcs once
 * and reuses them for both the states and counties objects.
 */
#include "topo_atlas.h"

#include <fstream>
#include <stdexcept>

namespace ballotra::sample {

namespace {

using Json = nlohmann::json;

// Decodes every arc of the topology into absolute degree coordinates.
std::vector<std::vector<Point>> decodeArcs(const Json &topology) {
    // These are identity defaults: without a "transform" member, positions are read as absolute
    // degrees.
    double kx = 1, ky = 1, tx = 0, ty = 0;
    const bool quantized = topology.contains("transform");
    if (quantized) {
        const Json &t = topology.at("transform");
        kx = t.at("scale").at(0).get<double>();
        ky = t.at("scale").at(1).get<double>();
        tx = t.at("translate").at(0).get<double>();
        ty = t.at("translate").at(1).get<double>();
    }
    std::vector<std::vector<Point>> arcs;
    const Json &rawArcs = topology.at("arcs");
    arcs.reserve(rawArcs.size());
    for (const Json &rawArc : rawArcs) {
        std::vector<Point> arc;
        arc.reserve(rawArc.size());
        if (quantized) {
            // Quantized positions are deltas from the previous position, and the running sums
            // restart at zero for each arc. For example, [[100,50],[3,-2]] gives 100,50 and then
            // 103,48, each of which is then scaled by kx, ky and shifted by tx, ty.
            long long x = 0, y = 0;
            for (const Json &pos : rawArc) {
                x += pos.at(0).get<long long>();
                y += pos.at(1).get<long long>();
                arc.push_back(snapToGrid(Point{static_cast<double>(x) * kx + tx, static_cast<double>(y) * ky + ty}));
            }
        } else {
            for (const Json &pos : rawArc) {
                arc.push_back(snapToGrid(Point{pos.at(0).get<double>(), pos.at(1).get<double>()}));
            }
        }
        arcs.push_back(std::move(arc));
    }
    return arcs;
}

Ring stitchRing(const std::vector<std::vector<Point>> &arcs, const Json &indices) {
    Ring ring;
    for (const Json &rawIndex : indices) {
        const long long index = rawIndex.get<long long>();
        const bool reversed = index < 0;
        // The bitwise complement maps a negative index back to its arc: -1 selects arc 0 reversed,
        // and -3 selects arc 2 reversed.
        const long long arcIndex = reversed ? ~index : index;
        // The check is made after the complement, so the error message shows the index as written
        // in the file.
        if (arcIndex < 0 || arcIndex >= static_cast<long long>(arcs.size())) {
            throw std::runtime_error("TopoJSON arc index out of range: " + std::to_string(index));
        }
        const std::vector<Point> &arc = arcs[static_cast<std::size_t>(arcIndex)];
        const std::size_t n = arc.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point &p = reversed ? arc[n - 1 - k] : arc[k];
            if (k == 0 && !ring.empty()) continue; // joining point, already the ring's last
            ring.push_back(p);
        }
    }
    // A closing point equal to the first point is dropped, so rings are stored open.
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    // Quantization can collapse neighbouring points into one; keep each point once.
    Ring cleaned;
    cleaned.reserve(ring.size());
    for (const Point &p : ring) {
        if (cleaned.empty() || !(cleaned.back() == p)) cleaned.push_back(p);
    }
    while (cleaned.size() > 1 && cleaned.front() == cleaned.back()) cleaned.pop_back();
    return cleaned;
}

Polygon stitchPolygon(const std::vector<std::vector<Point>> &arcs, const Json &rings) {
    Polygon polygon;
    bool first = true;
    for (const Json &ringIndices : rings) {
        Ring ring = stitchRing(arcs, ringIndices);
        if (first) {
            polygon.shell = std::move(ring);
            first = false;
        } else if (ring.size() >= 3) {
            polygon.holes.push_back(std::move(ring));
        }
    }
    return polygon;
}

MultiPolygon decodeWithArcs(const std::vector<std::vector<Point>> &arcs, const Json &geometry) {
    MultiPolygon shape;
    const auto typeIt = geometry.find("type");
    // A missing or non-string "type", such as a null geometry, leaves the type empty, so neither
    // branch runs and the shape stays empty.
    const std::string type = (typeIt != geometry.end() && typeIt->is_string()) ? typeIt->get<std::string>() : std::string();
    if (type == "Polygon") {
        Polygon p = stitchPolygon(arcs, geometry.at("arcs"));
        if (p.shell.size() >= 3) shape.push_back(std::move(p));
    } else if (type == "MultiPolygon") {
        for (const Json &rings : geometry.at("arcs")) {
            Polygon p = stitchPolygon(arcs, rings);
            if (p.shell.size() >= 3) shape.push_back(std::move(p));
        }
    }
    normaliseOrientation(shape);
    return shape;
}

std::vector<AtlasFeature> readObject(const std::vector<std::vector<Point>> &arcs, const Json &object) {
    std::vector<AtlasFeature> features;
    for (const Json &geometry : object.at("geometries")) {
        AtlasFeature f;
        const Json &id = geometry.at("id");
        // Numeric ids are kept as their JSON text, so 42 becomes "42".
        f.id = id.is_string() ? id.get<std::string>() : id.dump();
        if (geometry.contains("properties") && geometry.at("properties").contains("name")) {
            f.name = geometry.at("properties").at("name").get<std::string>();
        }
        f.shape = decodeWithArcs(arcs, geometry);
        features.push_back(std::move(f));
    }
    return features;
}

} // namespace

// Every call decodes every arc of the topology again; parseAtlas avoids this by decoding once for
// all its features.
MultiPolygon decodeTopoGeometry(const Json &topology, const Json &geometry) {
    return decodeWithArcs(decodeArcs(topology), geometry);
}

Atlas parseAtlas(const Json &topology) {
    const auto arcs = decodeArcs(topology);
    Atlas atlas;
    atlas.states = readObject(arcs, topology.at("objects").at("states"));
    atlas.counties = readObject(arcs, topology.at("objects").at("counties"));
    return atlas;
}

Atlas readAtlas(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open atlas file " + path);
    // A malformed file makes Json::parse throw nlohmann's parse error rather than
    // std::runtime_error.
    const Json topology = Json::parse(in);
    return parseAtlas(topology);
}

} // namespace ballotra::sample
