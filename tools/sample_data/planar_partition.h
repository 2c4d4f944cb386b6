#pragma once
// A planar subdivision built from noded line work: the lines are split into chains (maximal
// paths between vertices of degree other than two), each chain has a face on either side, and
// the faces are the bounded cells of the arrangement. Regions (groups of faces) are turned back
// into polygons by walking only the chains between different regions, so every region drawn
// from one partition uses exactly the vertices of its neighbours along common borders.
//
// The face structure is fixed when the partition is built; the interior points of a chain may be
// replaced afterwards (see setChainPoints) as long as chains keep from crossing each other.

#include "geometry.h"

#include <vector>

namespace ballotra::sample {

class PlanarPartition {
public:
    struct Chain {
        int from = -1; // vertex index of points.front()
        int to = -1;   // vertex index of points.back() (equal to from for a closed loop)
        std::vector<Point> points;
    };

    // Builds the partition of lines that meet only at shared vertices with exactly equal
    // coordinates (the output of a noding union). Dangling line ends are pruned. Cost
    // O(n log n) in the number of segments; deterministic for the same input order.
    static PlanarPartition build(const std::vector<std::vector<Point>> &lines);

    int faceCount() const { return static_cast<int>(faceShell_.size()); }
    int chainCount() const { return static_cast<int>(chains_.size()); }
    const Chain &chain(int c) const { return chains_[static_cast<std::size_t>(c)]; }
    const Point &vertex(int v) const { return vertices_[static_cast<std::size_t>(v)]; }
    int vertexCount() const { return static_cast<int>(vertices_.size()); }

    // Face on the left of chain c in its stored direction, or -1 for the unbounded outside.
    int leftFace(int c) const { return face_[2 * static_cast<std::size_t>(c)]; }
    int rightFace(int c) const { return face_[2 * static_cast<std::size_t>(c) + 1]; }

    // The chains around face f (each once, in boundary order: shell first, then holes).
    std::vector<int> chainsOfFace(int f) const;
    // The face's current outline: shell counter-clockwise, holes clockwise.
    Polygon facePolygon(int f) const;

    // Replaces the points of chain c; the first and last point must stay those of its vertices.
    void setChainPoints(int c, std::vector<Point> points);

    // Outlines of regions: regionOfFace[f] in [0, regionCount) or -1 for faces in no region.
    // Chains with the same region on both sides are dropped; the rest are chained into rings.
    // Shells are counter-clockwise, holes clockwise and attached to the shell that encloses them.
    std::vector<MultiPolygon> regionShapes(const std::vector<int> &regionOfFace, int regionCount) const;

private:
    Ring ringFrom(int startHalfEdge, const std::vector<int> &nextOf) const;
    void appendHalfEdge(Ring &ring, int h) const;
    int origin(int h) const;

    std::vector<Point> vertices_;
    std::vector<Chain> chains_;
    std::vector<int> next_; // per half-edge (2c: along chain c, 2c+1: against it)
    std::vector<int> face_; // per half-edge, -1 outside
    std::vector<int> faceShell_;             // per face: a half-edge of its shell cycle
    std::vector<std::vector<int>> faceHoles_; // per face: a half-edge of each hole cycle
};

} // namespace ballotra::sample
