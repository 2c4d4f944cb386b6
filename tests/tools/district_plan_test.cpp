/*
 * Checks that planDistricts gives every precinct of a grid-shaped input a district number in
 * range, and that each district comes out as one connected piece whose total weight is close to
 * the mean. makeGrid builds the DistrictInput (weights, centres, symmetric neighbour lists)
 * together with a map from cell coordinates to precinct number, so tests can find a given cell.
 * piecesOf keeps only the neighbour edges inside one district, runs borderComponents on them and
 * counts the distinct labels among that district's precincts. The island test appends a precinct
 * with no neighbours and checks that it lands with the grid's nearest corner cell.
 */
#include "district_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <set>

using namespace ballotra::sample;

namespace {

// Precincts on a grid (0.01 degree cells), 4-connected, where `keep` says which cells exist.
struct Grid {
    DistrictInput input;
    // Only kept cells appear here, so a missing key marks a hole in the grid.
    std::map<std::pair<int, int>, int> index;
};

Grid makeGrid(int width, int height, const std::function<bool(int, int)> &keep, const std::function<double(int, int)> &weight) {
    Grid g;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!keep(x, y)) continue;
            // Numbers go to kept cells in row-major order, so each number is also that cell's
            // position in weight and centre.
            g.index[{x, y}] = static_cast<int>(g.input.weight.size());
            g.input.weight.push_back(weight(x, y));
            // Cell (3, 2) sits at longitude -89.97 and latitude 40.02.
            g.input.centre.push_back({-90 + 0.01 * x, 40 + 0.01 * y});
        }
    }
    g.input.neighbours.resize(g.input.weight.size());
    for (const auto &[cell, i] : g.index) {
        // Each cell looks only east and south and writes the edge both ways, so every adjacency is
        // listed exactly once in each list; for example, cells 0 and 1 get 0→1 and 1→0.
        for (auto [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
            auto it = g.index.find({cell.first + dx, cell.second + dy});
            if (it == g.index.end()) continue;
            g.input.neighbours[static_cast<std::size_t>(i)].push_back(it->second);
            g.input.neighbours[static_cast<std::size_t>(it->second)].push_back(i);
        }
    }
    return g;
}

// Number of pieces of one district through the neighbour lists.
int piecesOf(const DistrictInput &input, const std::vector<int> &district, int d) {
    // Precincts outside d keep empty lists here, so their labels are ignored by the filter below.
    std::vector<std::vector<int>> within(input.neighbours.size());
    for (std::size_t i = 0; i < input.neighbours.size(); ++i) {
        if (district[i] != d) continue;
        for (int j : input.neighbours[i]) {
            if (district[static_cast<std::size_t>(j)] == d) within[i].push_back(j);
        }
    }
    const auto component = borderComponents(within);
    std::set<int> pieces;
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (district[i] == d) pieces.insert(component[i]);
    }
    return static_cast<int>(pieces.size());
}

} // namespace

TEST(DistrictPlan, DistrictsAreContiguousAndBalanced) {
    struct Case {
        const char *what;
        Grid grid;
        int districts;
    };
    const Case cases[] = {
        {"even square", makeGrid(24, 24, [](int, int) { return true; }, [](int, int) { return 100.0; }), 4},
        {"heavy west side", makeGrid(30, 20, [](int, int) { return true; }, [](int x, int) { return x < 6 ? 500.0 : 100.0; }), 5},
        {"concave U shape", makeGrid(30, 30, [](int x, int y) { return !(x >= 8 && x < 22 && y >= 6); }, [](int x, int y) { return 80.0 + (x * 7 + y * 3) % 40; }), 3},
        {"one district", makeGrid(10, 10, [](int, int) { return true; }, [](int, int) { return 1.0; }), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto district = planDistricts(c.grid.input, c.districts);
        ASSERT_EQ(district.size(), c.grid.input.weight.size());
        std::vector<double> weight(static_cast<std::size_t>(c.districts), 0);
        for (std::size_t i = 0; i < district.size(); ++i) {
            ASSERT_GE(district[i], 0);
            ASSERT_LT(district[i], c.districts);
            weight[static_cast<std::size_t>(district[i])] += c.grid.input.weight[i];
        }
        const double mean = std::accumulate(weight.begin(), weight.end(), 0.0) / c.districts;
        const double largest = *std::max_element(c.grid.input.weight.begin(), c.grid.input.weight.end());
        for (int d = 0; d < c.districts; ++d) {
            // Tolerance is the larger of 1% of the mean and the heaviest precinct. For the heavy
            // west side case, 120·500 + 480·100 = 108000 over 5 districts gives a mean of 21600,
            // 1% is 216, so 500 applies.
            EXPECT_EQ(piecesOf(c.grid.input, district, d), 1) << "district " << d;
            EXPECT_NEAR(weight[static_cast<std::size_t>(d)], mean, std::max(mean * 0.01, largest)) << "district " << d;
        }
    }
}

TEST(DistrictPlan, AnIslandJoinsTheDistrictOfItsNearestShore) {
    Grid g = makeGrid(20, 20, [](int, int) { return true; }, [](int, int) { return 10.0; });
    // An island just east of the north-east corner, touching nothing.
    g.input.weight.push_back(10.0);
    // Column 21 is two cells past the grid's last column (19), so cell (19, 19) is the nearest
    // precinct, 0.02 degrees away.
    g.input.centre.push_back({-90 + 0.01 * 21, 40 + 0.01 * 19});
    // An empty list keeps neighbours as long as weight and gives the island no edges.
    g.input.neighbours.emplace_back();
    const auto district = planDistricts(g.input, 2);
    const int island = static_cast<int>(g.input.weight.size()) - 1;
    const int shore = g.index.at({19, 19});
    EXPECT_EQ(district[static_cast<std::size_t>(island)], district[static_cast<std::size_t>(shore)]);
}
