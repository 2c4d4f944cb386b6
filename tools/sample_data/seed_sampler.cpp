/*
 * Places precinct seed points inside counties so that their spacing follows a density field: a
 * base of 1 plus a Gaussian bump around each urban centre. allocateSeeds shares a total among
 * counties by sampled area times mean density, and placeSeeds then fills each county by rejection
 * sampling against the density, while a grid rejects points closer than the local spacing. Each
 * county draws from its own Rng, built from the seed and the county index, so its points do not
 * depend on how many draws other counties made.
 */
#include "seed_sampler.h"

#include "random.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ballotra::sample {

// Centres farther than six radii are skipped, since exp(-36) adds nothing visible. Example: one
// radius from a centre of weight 4, d = 1 + 4·e^-1 ≈ 2.47.
double DensityModel::operator()(const Point &p) const {
    double d = 1.0;
    for (const UrbanCentre &c : centres_) {
        const double km = distanceKm(p, c.at);
        const double z = km / c.radiusKm;
        if (z < 6) d += c.weight * std::exp(-z * z);
    }
    return d;
}

namespace {

struct CountyDensity {
    double areaKm2 = 0;
    double meanDensity = 1;
    double maxDensity = 1;
};

// Estimates area, mean and peak density from 600 Halton points (bases 2 and 3) over the bounding
// box, keeping those inside the shape; no Rng is used, so repeated calls agree. If none land
// inside, the centroid's density stands for both mean and peak.
CountyDensity sampleCounty(const MultiPolygon &shape, const DensityModel &density) {
    CountyDensity cd;
    cd.areaKm2 = areaKm2(shape);
    const Box box = boundsOf(shape);
    double sum = 0;
    int inside = 0;
    for (std::uint32_t i = 1; i <= 600; ++i) {
        const Point p{box.minX + (box.maxX - box.minX) * halton(i, 2), box.minY + (box.maxY - box.minY) * halton(i, 3)};
        if (!shapeContains(shape, p)) continue;
        const double d = density(p);
        sum += d;
        cd.maxDensity = std::max(cd.maxDensity, d);
        ++inside;
    }
    if (inside > 0) {
        cd.meanDensity = sum / inside;
    } else {
        cd.meanDensity = density(centroidOf(shape));
        cd.maxDensity = cd.meanDensity;
    }
    return cd;
}

// A uniform grid over a county's bounding box in kilometres, for near-neighbour checks.
class SeedGrid {
public:
    // Distances are measured in kilometres, with longitude scaled by the cosine of the box's mid
    // latitude.
    SeedGrid(const Box &box, double cellKm) : box_(box), cellKm_(cellKm) {
        const double midLat = (box.minY + box.maxY) / 2;
        kmPerLon_ = kKmPerDegLonEquator * std::cos(midLat * kDegToRad);
        nx_ = std::max(1, static_cast<int>(std::ceil((box.maxX - box.minX) * kmPerLon_ / cellKm)) + 1);
        ny_ = std::max(1, static_cast<int>(std::ceil((box.maxY - box.minY) * kKmPerDegLat / cellKm)) + 1);
        // Keep the grid bounded for very small spacings in large counties.
        while (static_cast<long long>(nx_) * ny_ > 4'000'000) {
            cellKm_ *= 2;
            nx_ = (nx_ + 1) / 2;
            ny_ = (ny_ + 1) / 2;
        }
        cells_.resize(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_));
    }

    double kmX(const Point &p) const { return (p.x - box_.minX) * kmPerLon_; }
    double kmY(const Point &p) const { return (p.y - box_.minY) * kKmPerDegLat; }

    // Scans every cell within ceil(minKm / cellKm_) of p's cell, so any stored seed nearer than
    // minKm is found; points outside the box clamp to edge cells.
    bool isFree(const Point &p, double minKm, const std::vector<Point> &seeds) const {
        const double x = kmX(p), y = kmY(p);
        const int cx = cellX(x), cy = cellY(y);
        const int reach = static_cast<int>(std::ceil(minKm / cellKm_));
        for (int j = std::max(0, cy - reach); j <= std::min(ny_ - 1, cy + reach); ++j) {
            for (int i = std::max(0, cx - reach); i <= std::min(nx_ - 1, cx + reach); ++i) {
                for (int s : cells_[static_cast<std::size_t>(j) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(i)]) {
                    const double dx = kmX(seeds[static_cast<std::size_t>(s)]) - x;
                    const double dy = kmY(seeds[static_cast<std::size_t>(s)]) - y;
                    if (dx * dx + dy * dy < minKm * minKm) return false;
                }
            }
        }
        return true;
    }

    // index must be the point's position in the seeds vector later passed to isFree.
    void add(const Point &p, int index) {
        cells_[static_cast<std::size_t>(cellY(kmY(p))) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(cellX(kmX(p)))].push_back(index);
    }

private:
    int cellX(double x) const { return std::clamp(static_cast<int>(x / cellKm_), 0, nx_ - 1); }
    int cellY(double y) const { return std::clamp(static_cast<int>(y / cellKm_), 0, ny_ - 1); }

    Box box_;
    double cellKm_;
    double kmPerLon_ = 1;
    int nx_ = 1, ny_ = 1;
    std::vector<std::vector<int>> cells_;
};

std::vector<Point> placeInCounty(const MultiPolygon &shape, int count, const CountyDensity &cd, const DensityModel &density,
                                 Rng &rng) {
    std::vector<Point> seeds;
    if (count <= 0) return seeds;
    const Box box = boundsOf(shape);
    // The area floor keeps the spacing positive for a degenerate shape.
    const double areaPerSeed = std::max(cd.areaKm2, 1e-6) / count;
    // Local spacing: the side of the area one seed covers where the density is d.
    auto spacingAt = [&](double d) { return std::sqrt(areaPerSeed * cd.meanDensity / d); };
    const double densityCap = cd.maxDensity * 1.25;
    // Cells are sized from the tightest spacing, the one at densityCap, with a 0.01 km floor.
    SeedGrid grid(box, std::max(0.01, 0.65 * spacingAt(densityCap)));
    double factor = 0.65;
    // Up to 12 rounds; each shrinks the spacing factor by 0.8 (0.65, 0.52, 0.416, ...) so crowded
    // counties can still reach their count.
    for (int round = 0; round < 12 && static_cast<int>(seeds.size()) < count; ++round) {
        const long long attempts = 60LL * count + 200;
        for (long long a = 0; a < attempts && static_cast<int>(seeds.size()) < count; ++a) {
            const Point p{rng.uniform(box.minX, box.maxX), rng.uniform(box.minY, box.maxY)};
            // Drawn before the containment test, so every attempt consumes exactly three draws.
            const double acceptance = rng.uniform();
            if (!shapeContains(shape, p)) continue;
            const double d = density(p);
            // Accepts with probability d / densityCap; the cap is 1.25 times the sampled peak
            // because Halton sampling can miss the true peak.
            if (acceptance * densityCap > d) continue;
            if (!grid.isFree(p, factor * spacingAt(d), seeds)) continue;
            grid.add(p, static_cast<int>(seeds.size()));
            seeds.push_back(p);
        }
        factor *= 0.8;
    }
    // A county too thin for its share still gets its seeds, anywhere inside.
    for (int guard = 0; static_cast<int>(seeds.size()) < count && guard < 1'000'000; ++guard) {
        const Point p{rng.uniform(box.minX, box.maxX), rng.uniform(box.minY, box.maxY)};
        if (shapeContains(shape, p)) seeds.push_back(p);
    }
    // Snapping can merge close points; the sort by x then y brings equal points together for
    // unique, so the result can be shorter than count.
    for (Point &p : seeds) p = snapToGrid(p);
    std::sort(seeds.begin(), seeds.end(), [](const Point &a, const Point &b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    return seeds;
}

} // namespace

// Every county starts with one seed, so the counts sum to max(total, n); the rest go by largest
// remainder. Example: total 13, three equal masses: free 10, quotas 3.33, counts 4,4,4, and the
// leftover seed goes to the first county by stable order: 5,4,4.
std::vector<int> allocateSeeds(const std::vector<MultiPolygon> &counties, const DensityModel &density, int total) {
    const std::size_t n = counties.size();
    std::vector<double> mass(n);
    for (std::size_t i = 0; i < n; ++i) {
        const CountyDensity cd = sampleCounty(counties[i], density);
        mass[i] = cd.areaKm2 * cd.meanDensity;
    }
    const double sum = std::accumulate(mass.begin(), mass.end(), 0.0);
    std::vector<int> counts(n, 1);
    // With no counties or no mass, each county gets one seed whatever the total.
    if (n == 0 || sum <= 0) return counts;
    const int free = std::max(0, total - static_cast<int>(n));
    std::vector<double> remainder(n);
    int given = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double quota = free * mass[i] / sum;
        const int whole = static_cast<int>(std::floor(quota));
        counts[i] += whole;
        given += whole;
        remainder[i] = quota - whole;
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
    for (std::size_t k = 0; given < free; ++k, ++given) ++counts[order[k % n]];
    return counts;
}

// counts needs an entry per county; sampleCounty is recomputed here and matches allocateSeeds
// because it is deterministic.
std::vector<std::vector<Point>> placeSeeds(const std::vector<MultiPolygon> &counties, const std::vector<int> &counts,
                                           const DensityModel &density, std::uint64_t seed) {
    std::vector<std::vector<Point>> seeds(counties.size());
    for (std::size_t i = 0; i < counties.size(); ++i) {
        Rng rng(hashCombine(seed, i));
        seeds[i] = placeInCounty(counties[i], counts[i], sampleCounty(counties[i], density), density, rng);
    }
    return seeds;
}

} // namespace ballotra::sample
