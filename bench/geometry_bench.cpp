// Geometry kernels on a synthetic state: a 200 x 100 grid of precinct-like polygons of 100
// vertices each (20,000 cells, 2 million vertices), neighbours sharing their border vertices as
// precinct maps cut from one source do. Borders wobble so that cells are not rectangles.
//
// Every kernel is paired with a baseline run on the same input in the same run, and the figures
// printed at the end are ratios of CPU time per iteration:
//   decode + project   vs a plain pass that reads every double of the blobs
//   path building      vs building the same paths point by point (moveTo / lineTo)
//   hit test           vs a linear scan over all cells (box test, then path test)
//   group outline      vs a pass that only computes the vertex key of every vertex
//   index build        vs decoding and projecting the same cells
//
// Run: build/<preset>/bench/geometry_bench [--benchmark_filter=...] [--benchmark_repetitions=N]

#include "core/geometry/geometry_parser.h"
#include "core/geometry/map_projection.h"
#include "core/geometry/region_outline.h"
#include "core/geometry/spatial_index.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace ballotra::geometry;

namespace {

constexpr int kGridCols = 200;
constexpr int kGridRows = 100;
constexpr int kSide = 25; // vertices per side: 100 per ring, 101 with the closing point
// Each cell spans 0.05 degrees on a side, so the grid covers 10 degrees of longitude and 5 of
// latitude north-east of (kWest, kSouth).
constexpr double kCellDegrees = 0.05;
constexpr double kWest = -104;
constexpr double kSouth = 36;
constexpr int kDecodeCells = 2000; // one mid-sized state's precincts per decode iteration
constexpr int kGroupCols = 25;     // 25 x 20 = 500 precincts in the outlined group
constexpr int kGroupRows = 20;

// The linear-scan baseline tests exactly these two fields per cell: the box first, then the fill
// path. SpatialIndex::build and hitTest take the same vector.
struct Cell {
    QPainterPath fillPath;
    QRectF bounds;
};

// A lattice vertex; its position depends only on the lattice indices, so neighbours agree exactly.
void latticePoint(int gx, int gy, double &lon, double &lat) {
    // The lattice spacing is 0.05 / 25 = 0.002 degrees. The sine and cosine offsets move a point
    // by at most 0.3 of a step, less than half the spacing, so points keep their order along every
    // lattice row and column.
    const double step = kCellDegrees / kSide;
    lon = kWest + gx * step + 0.3 * step * std::sin(gy * 0.37 + gx * 0.11);
    lat = kSouth + gy * step + 0.3 * step * std::cos(gx * 0.23 - gy * 0.07);
}

// Writes v as 4 bytes, least significant first.
void appendU32(QByteArray &out, std::uint32_t v) {
    char buf[4];
    qToLittleEndian(v, buf);
    out.append(buf, 4);
}

void appendF64(QByteArray &out, double v) {
    std::uint64_t bits;
    // memcpy reads the double's bit pattern without an aliasing cast. Its 8 bytes are then written
    // least significant first, as the blob's header declares.
    std::memcpy(&bits, &v, sizeof bits);
    char buf[8];
    qToLittleEndian(bits, buf);
    out.append(buf, 8);
}

// Little-endian 2-D polygon of one closed ring around grid cell (col, row).
QByteArray cellBlob(int col, int row) {
    // The ring walks the border of lattice square (x0..x1, y0..y1): east along y0, north along x1,
    // west along y1, then south along x0. Each side adds kSide points, starting at its corner, for
    // 4 * 25 = 100 points. The closing copy of the first point makes 101. Neighbouring cells walk
    // the same lattice indices along a shared side, so their border coordinates are bit-identical.
    std::vector<std::pair<int, int>> ring;
    const int x0 = col * kSide, y0 = row * kSide, x1 = x0 + kSide, y1 = y0 + kSide;
    for (int gx = x0; gx < x1; ++gx) ring.emplace_back(gx, y0);
    for (int gy = y0; gy < y1; ++gy) ring.emplace_back(x1, gy);
    for (int gx = x1; gx > x0; --gx) ring.emplace_back(gx, y1);
    for (int gy = y1; gy > y0; --gy) ring.emplace_back(x0, gy);
    ring.push_back(ring.front());

    QByteArray blob;
    // The header is one byte-order byte plus three uint32 fields (geometry type, ring count, point
    // count), 13 bytes in all. Each point then takes 16 bytes: 13 + 101 * 16 = 1629 bytes per
    // cell.
    blob.reserve(13 + static_cast<qsizetype>(ring.size()) * 16);
    blob.append('\x01');
    appendU32(blob, 3);
    appendU32(blob, 1);
    appendU32(blob, static_cast<std::uint32_t>(ring.size()));
    for (const auto &[gx, gy] : ring) {
        double lon, lat;
        latticePoint(gx, gy, lon, lat);
        appendF64(blob, lon);
        appendF64(blob, lat);
    }
    return blob;
}

// Shared by every benchmark and never changed after construction. blobs, coords and cells run in
// parallel, row-major, so index row * kGridCols + col names the same cell in each.
struct State {
    std::vector<QByteArray> blobs; // row-major over the grid
    MapProjection projection;
    std::vector<GeoCoordData> coords;
    std::vector<Cell> cells;
    QRectF bounds;
    SpatialIndex index;
    std::vector<QPointF> probes;
    std::vector<GeoCoordData> group;
    std::int64_t vertices = 0;       // over all cells
    std::int64_t decodeVertices = 0; // over the first kDecodeCells
    std::int64_t groupVertices = 0;
};

const State &state() {
    // A function-local static is built once, on first call. Every benchmark calls state() before
    // its timed loop, so building 20,000 cells never counts toward a benchmark's time.
    static const State s = [] {
        State st;
        for (int row = 0; row < kGridRows; ++row) {
            for (int col = 0; col < kGridCols; ++col) {
                st.blobs.push_back(cellBlob(col, row));
            }
        }
        // One projection fitted to the whole grid's extent is used for every cell, and also by
        // BM_DecodeProject and the all-cells baseline.
        st.projection = MapProjection::forExtent(kSouth, kSouth + kGridRows * kCellDegrees, kWest,
                                                 kWest + kGridCols * kCellDegrees);
        for (std::size_t i = 0; i < st.blobs.size(); ++i) {
            GeoCoordData c = GeometryParser::parseWkbToCoords(QByteArrayView(st.blobs[i]), st.projection);
            const GeoPathData paths = GeometryParser::coordsToPath(c);
            st.cells.push_back({paths.fillPath, paths.bounds});
            // A default QRectF is null, so the first cell's bounds seed the union instead of being
            // joined with an empty rectangle.
            st.bounds = st.bounds.isNull() ? paths.bounds : st.bounds.united(paths.bounds);
            // value(0) gives an empty polygon when the parser produced no outer ring, so such a
            // cell adds 0 vertices rather than failing.
            const std::int64_t n = c.outerRings.value(0).size();
            st.vertices += n;
            if (i < static_cast<std::size_t>(kDecodeCells)) {
                st.decodeVertices += n;
            }
            st.coords.push_back(std::move(c));
        }
        // Built only after every cell and the final union bounds exist, because build takes both.
        st.index = SpatialIndex::build(st.cells, st.bounds);
        // A fixed seed makes the 4096 probes identical in every run and the same for both hit-test
        // benchmarks. Points near the grid's wobbling outer border can fall outside every cell,
        // which the hit_rate counters report.
        QRandomGenerator rng(7);
        for (int i = 0; i < 4096; ++i) {
            st.probes.emplace_back(st.bounds.left() + rng.generateDouble() * st.bounds.width(),
                                   st.bounds.top() + rng.generateDouble() * st.bounds.height());
        }
        // Rows 40-59 and columns 80-104 form one contiguous 25 x 20 block of 500 cells. Their
        // coordinates are copied out, so outlineOf gets a plain vector.
        for (int row = 40; row < 40 + kGroupRows; ++row) {
            for (int col = 80; col < 80 + kGroupCols; ++col) {
                const GeoCoordData &c = st.coords[static_cast<std::size_t>(row * kGridCols + col)];
                st.group.push_back(c);
                st.groupVertices += c.outerRings.value(0).size();
            }
        }
        return st;
    }();
    return s;
}

// --- Decoding ------------------------------------------------------------------------------------

void BM_ReadEveryDouble_Baseline(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        double sum = 0;
        for (int i = 0; i < kDecodeCells; ++i) {
            const QByteArray &blob = s.blobs[static_cast<std::size_t>(i)];
            // Skips the 13-byte header. The loop condition p + 8 <= end stops before any partial
            // double at the end.
            const char *p = blob.constData() + 13;
            const char *end = blob.constData() + blob.size();
            for (; p + 8 <= end; p += 8) {
                double v;
                std::memcpy(&v, p, 8);
                sum += v;
            }
        }
        // The sum feeds DoNotOptimize, so the compiler cannot drop the reads.
        benchmark::DoNotOptimize(sum);
    }
    bs.SetItemsProcessed(bs.iterations() * s.decodeVertices);
}

void BM_Decode_EmptyProjection(benchmark::State &bs) {
    const State &s = state();
    // A default-constructed projection, against BM_DecodeProject's fitted one on the same blobs.
    // The gap between the two times is the cost of the projection held in State.
    const MapProjection none;
    for (auto _ : bs) {
        for (int i = 0; i < kDecodeCells; ++i) {
            GeoCoordData c = GeometryParser::parseWkbToCoords(QByteArrayView(s.blobs[static_cast<std::size_t>(i)]), none);
            benchmark::DoNotOptimize(c);
        }
    }
    bs.SetItemsProcessed(bs.iterations() * s.decodeVertices);
}

void BM_DecodeProject(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        for (int i = 0; i < kDecodeCells; ++i) {
            GeoCoordData c =
                GeometryParser::parseWkbToCoords(QByteArrayView(s.blobs[static_cast<std::size_t>(i)]), s.projection);
            benchmark::DoNotOptimize(c);
        }
    }
    bs.SetItemsProcessed(bs.iterations() * s.decodeVertices);
}

// --- Paths ---------------------------------------------------------------------------------------

void BM_PathsPointByPoint_Baseline(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        for (int i = 0; i < kDecodeCells; ++i) {
            const GeoCoordData &c = s.coords[static_cast<std::size_t>(i)];
            // Builds the same pair of paths per cell as two QPainterPaths, an odd-even fill and an
            // outline. Both get one moveTo and then a lineTo per remaining vertex.
            QPainterPath fill;
            QPainterPath outline;
            fill.setFillRule(Qt::OddEvenFill);
            for (const QPolygonF &ring : c.outerRings) {
                fill.moveTo(ring.first());
                outline.moveTo(ring.first());
                for (qsizetype k = 1; k < ring.size(); ++k) {
                    fill.lineTo(ring[k]);
                    outline.lineTo(ring[k]);
                }
                fill.closeSubpath();
                outline.closeSubpath();
            }
            benchmark::DoNotOptimize(fill);
            benchmark::DoNotOptimize(outline);
        }
    }
    bs.SetItemsProcessed(bs.iterations() * s.decodeVertices);
}

void BM_CoordsToPath(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        for (int i = 0; i < kDecodeCells; ++i) {
            GeoPathData paths = GeometryParser::coordsToPath(s.coords[static_cast<std::size_t>(i)]);
            benchmark::DoNotOptimize(paths);
        }
    }
    bs.SetItemsProcessed(bs.iterations() * s.decodeVertices);
}

// --- Hit testing over 20,000 cells ---------------------------------------------------------------

void BM_HitTestLinearScan_Baseline(benchmark::State &bs) {
    const State &s = state();
    std::size_t i = 0;
    int found = 0;
    for (auto _ : bs) {
        // The mask 4095 cycles through the 4096 probes without a modulo, so each iteration times
        // exactly one lookup.
        const QPointF &p = s.probes[i++ & 4095];
        int hit = -1;
        // Cells are tested in storage order. The scan stops at the first cell whose half-open box
        // and path both contain p, and a miss tests all 20,000 cells.
        for (std::size_t k = 0; k < s.cells.size(); ++k) {
            if (SpatialIndex::containsHalfOpen(s.cells[k].bounds, p) && s.cells[k].fillPath.contains(p)) {
                hit = static_cast<int>(k);
                break;
            }
        }
        found += hit >= 0;
        benchmark::DoNotOptimize(hit);
    }
    bs.counters["hit_rate"] = static_cast<double>(found) / static_cast<double>(bs.iterations());
}

void BM_HitTestIndex(benchmark::State &bs) {
    const State &s = state();
    std::size_t i = 0;
    int found = 0;
    for (auto _ : bs) {
        const int hit = s.index.hitTest(s.probes[i++ & 4095], s.cells);
        found += hit >= 0;
        benchmark::DoNotOptimize(hit);
    }
    bs.counters["hit_rate"] = static_cast<double>(found) / static_cast<double>(bs.iterations());
}

void BM_DecodeProjectAllCells_Baseline(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        for (const QByteArray &blob : s.blobs) {
            GeoCoordData c = GeometryParser::parseWkbToCoords(QByteArrayView(blob), s.projection);
            benchmark::DoNotOptimize(c);
        }
    }
    // Counts every vertex of all cells, against BM_IndexBuild, which counts cells.
    bs.SetItemsProcessed(bs.iterations() * s.vertices);
}

void BM_IndexBuild(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        SpatialIndex index = SpatialIndex::build(s.cells, s.bounds);
        benchmark::DoNotOptimize(index);
    }
    bs.SetItemsProcessed(bs.iterations() * static_cast<std::int64_t>(s.cells.size()));
}

// --- Outline of a 500-precinct group -------------------------------------------------------------

void BM_KeyEveryVertex_Baseline(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        std::uint64_t acc = 0;
        for (const GeoCoordData &c : s.group) {
            for (const QPolygonF &ring : c.outerRings) {
                for (const QPointF &p : ring) {
                    // XOR folds every key into one value that DoNotOptimize keeps live. This pass
                    // only computes a key for each group vertex once.
                    acc ^= RegionOutline::pointKey(p.x(), p.y());
                }
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    bs.SetItemsProcessed(bs.iterations() * s.groupVertices);
}

void BM_OutlineOf500(benchmark::State &bs) {
    const State &s = state();
    for (auto _ : bs) {
        QPainterPath outline = RegionOutline::outlineOf(s.group);
        benchmark::DoNotOptimize(outline);
    }
    bs.SetItemsProcessed(bs.iterations() * s.groupVertices);
}

// Unit only sets how times are displayed. RatioReporter divides it back out, so ratios never mix
// units.
BENCHMARK(BM_ReadEveryDouble_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_EmptyProjection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathsPointByPoint_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoordsToPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HitTestLinearScan_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HitTestIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeProjectAllCells_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyEveryVertex_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutlineOf500)->Unit(benchmark::kMicrosecond);

// Console output as usual, plus the CPU time per iteration of every benchmark (the median when run
// with repetitions, else the mean of its runs) for the ratio table. CPU time rather than wall time:
// the build machine is shared, and a baseline and its kernel must not be compared across
// different amounts of preemption.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Called once per benchmark with its runs, plus aggregates when repetitions are requested.
    // Only the median aggregate is kept. Plain runs are summed with a count, so timeOf can fall
    // back to their mean.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            // CPU time per iteration comes in the run's unit; dividing by that unit's multiplier
            // gives seconds. For example, 250 microseconds divided by 1e6 gives 0.00025 s.
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians_[name] = seconds;
                }
            } else {
                // The first plain run of a name creates its entry as {0, 0}; the binding refers
                // into the map, so the updates stay.
                auto &[sum, count] = sums_[name];
                sum += seconds;
                ++count;
            }
        }
    }

    // A ratio above 1 means the kernel took more CPU time per iteration than its baseline.
    void printRatios() const {
        struct Pair {
            const char *what;
            const char *measured;
            const char *baseline;
        };
        const Pair pairs[] = {
            {"decode, empty projection   / read every double", "BM_Decode_EmptyProjection", "BM_ReadEveryDouble_Baseline"},
            {"decode + project           / read every double", "BM_DecodeProject", "BM_ReadEveryDouble_Baseline"},
            {"paths with addPolygon      / point by point", "BM_CoordsToPath", "BM_PathsPointByPoint_Baseline"},
            {"paths with addPolygon      / read every double", "BM_CoordsToPath", "BM_ReadEveryDouble_Baseline"},
            {"hit test, index            / linear scan of 20,000", "BM_HitTestIndex", "BM_HitTestLinearScan_Baseline"},
            {"index build, 20,000 cells  / decode + project them", "BM_IndexBuild", "BM_DecodeProjectAllCells_Baseline"},
            {"outline of 500 precincts   / key every vertex", "BM_OutlineOf500", "BM_KeyEveryVertex_Baseline"},
        };
        std::printf("\nRatios of CPU time per iteration, same input, same run:\n");
        for (const Pair &p : pairs) {
            const double measured = timeOf(p.measured);
            const double baseline = timeOf(p.baseline);
            // A time of 0 means the benchmark was filtered out or never ran. Such a pair prints
            // nothing rather than dividing by zero.
            if (measured > 0 && baseline > 0) {
                std::printf("  %-52s %10.4g\n", p.what, measured / baseline);
            }
        }
        std::fflush(stdout);
    }

private:
    double timeOf(const std::string &name) const {
        if (const auto it = medians_.find(name); it != medians_.end()) {
            return it->second;
        }
        const auto it = sums_.find(name);
        // Returns 0 for a name with no median and no plain runs, which printRatios treats as
        // absent.
        return it == sums_.end() || it->second.second == 0 ? 0 : it->second.first / it->second.second;
    }

    std::map<std::string, double> medians_;
    std::map<std::string, std::pair<double, int>> sums_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize consumes the benchmark's own flags. Any argument left over makes this true, and
    // main exits 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed only after every benchmark has run, because the ratios need the times the reporter
    // collected for both members of each pair.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
