#include "district_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ballotra::sample {

namespace {

using Graph = std::vector<std::vector<int>>;

// Components of the subgraph induced by the members flagged in `inSide`.
std::vector<std::vector<int>> componentsOf(const Graph &graph, const std::vector<int> &members, const std::vector<char> &inSide) {
    std::vector<std::vector<int>> components;
    std::vector<char> seen(graph.size(), 0);
    std::vector<int> stack;
    for (int start : members) {
        if (!inSide[static_cast<std::size_t>(start)] || seen[static_cast<std::size_t>(start)]) continue;
        components.emplace_back();
        stack.push_back(start);
        seen[static_cast<std::size_t>(start)] = 1;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            components.back().push_back(v);
            for (int w : graph[static_cast<std::size_t>(v)]) {
                if (inSide[static_cast<std::size_t>(w)] && !seen[static_cast<std::size_t>(w)]) {
                    seen[static_cast<std::size_t>(w)] = 1;
                    stack.push_back(w);
                }
            }
        }
    }
    return components;
}

struct Bisector {
    const Graph &graph;
    const std::vector<double> &weight;
    std::vector<double> x, y; // km
    std::vector<int> district;
    std::vector<char> side;    // scratch: 1 for side A
    std::vector<char> member;  // scratch: in the set being split

    double weightOf(const std::vector<int> &set) const {
        double w = 0;
        for (int v : set) w += weight[static_cast<std::size_t>(v)];
        return w;
    }

    // Moves whole components until both sides are connected: every component but the heaviest
    // of a side joins the other side (it touches nothing else of its own side).
    void makeContiguous(const std::vector<int> &members) {
        for (int guard = 0; guard < 10000; ++guard) {
            std::vector<char> inA(graph.size(), 0), inB(graph.size(), 0);
            for (int v : members) (side[static_cast<std::size_t>(v)] ? inA : inB)[static_cast<std::size_t>(v)] = 1;
            auto compA = componentsOf(graph, members, inA);
            auto compB = componentsOf(graph, members, inB);
            if (compA.size() <= 1 && compB.size() <= 1) return;
            // Move the lightest stray component of either side.
            const std::vector<int> *lightest = nullptr;
            double lightestWeight = 0;
            for (auto *comps : {&compA, &compB}) {
                if (comps->size() <= 1) continue;
                std::size_t heaviest = 0;
                for (std::size_t i = 1; i < comps->size(); ++i) {
                    if (weightOf((*comps)[i]) > weightOf((*comps)[heaviest])) heaviest = i;
                }
                for (std::size_t i = 0; i < comps->size(); ++i) {
                    if (i == heaviest) continue;
                    const double w = weightOf((*comps)[i]);
                    if (lightest == nullptr || w < lightestWeight || (w == lightestWeight && (*comps)[i].size() < lightest->size())) {
                        lightest = &(*comps)[i];
                        lightestWeight = w;
                    }
                }
            }
            for (int v : *lightest) side[static_cast<std::size_t>(v)] = static_cast<char>(!side[static_cast<std::size_t>(v)]);
        }
    }

    bool staysConnectedWithout(const std::vector<int> &members, int removed) {
        std::vector<char> inSide(graph.size(), 0);
        const char s = side[static_cast<std::size_t>(removed)];
        int count = 0;
        for (int v : members) {
            if (side[static_cast<std::size_t>(v)] == s && v != removed) {
                inSide[static_cast<std::size_t>(v)] = 1;
                ++count;
            }
        }
        if (count == 0) return false;
        return componentsOf(graph, members, inSide).size() == 1;
    }

    // Moves border precincts from the heavier side to the lighter one, nearest to the cut first,
    // while that brings the sides closer to the target without splitting the giving side.
    void rebalance(const std::vector<int> &members, double targetA, double ux, double uy) {
        const double total = weightOf(members);
        for (int step = 0; step < 4000; ++step) {
            double wA = 0;
            for (int v : members) {
                if (side[static_cast<std::size_t>(v)]) wA += weight[static_cast<std::size_t>(v)];
            }
            const double excess = wA - targetA; // > 0: A gives
            if (std::abs(excess) <= total * 0.002) return;
            const char giver = excess > 0 ? 1 : 0;
            // Border precincts of the giving side, closest to the cut line first.
            std::vector<std::pair<double, int>> border;
            for (int v : members) {
                if (side[static_cast<std::size_t>(v)] != giver) continue;
                bool touches = false;
                for (int w : graph[static_cast<std::size_t>(v)]) {
                    if (member[static_cast<std::size_t>(w)] && side[static_cast<std::size_t>(w)] != giver) touches = true;
                }
                if (!touches) continue;
                const double along = x[static_cast<std::size_t>(v)] * ux + y[static_cast<std::size_t>(v)] * uy;
                border.push_back({giver ? -along : along, v});
            }
            std::sort(border.begin(), border.end());
            bool moved = false;
            for (const auto &[key, v] : border) {
                const double w = weight[static_cast<std::size_t>(v)];
                if (w <= 0 || w > 2 * std::abs(excess)) continue;
                if (!staysConnectedWithout(members, v)) continue;
                side[static_cast<std::size_t>(v)] = static_cast<char>(!giver);
                moved = true;
                break;
            }
            if (!moved) return;
        }
    }

    void split(const std::vector<int> &members, int count, int first) {
        if (count <= 1 || members.size() <= 1) {
            for (int v : members) district[static_cast<std::size_t>(v)] = first;
            return;
        }
        const int countA = count / 2;
        const double total = weightOf(members);
        const double targetA = total * countA / count;
        for (int v : members) member[static_cast<std::size_t>(v)] = 1;

        // The straight cut, among twelve directions, that crosses the fewest borders.
        double bestUx = 1, bestUy = 0;
        long bestCut = -1;
        std::vector<int> bestOrder;
        std::size_t bestPrefix = 0;
        for (int k = 0; k < 12; ++k) {
            const double angle = k * 3.141592653589793 / 12;
            const double ux = std::cos(angle), uy = std::sin(angle);
            std::vector<int> order(members);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return x[static_cast<std::size_t>(a)] * ux + y[static_cast<std::size_t>(a)] * uy < x[static_cast<std::size_t>(b)] * ux + y[static_cast<std::size_t>(b)] * uy;
            });
            double acc = 0;
            std::size_t prefix = 0;
            while (prefix < order.size() && acc + weight[static_cast<std::size_t>(order[prefix])] / 2 < targetA) acc += weight[static_cast<std::size_t>(order[prefix++])];
            for (std::size_t i = 0; i < order.size(); ++i) side[static_cast<std::size_t>(order[i])] = i < prefix ? 1 : 0;
            long cut = 0;
            for (int v : members) {
                for (int w : graph[static_cast<std::size_t>(v)]) {
                    if (member[static_cast<std::size_t>(w)] && v < w && side[static_cast<std::size_t>(v)] != side[static_cast<std::size_t>(w)]) ++cut;
                }
            }
            if (bestCut < 0 || cut < bestCut) {
                bestCut = cut;
                bestUx = ux;
                bestUy = uy;
                bestOrder = std::move(order);
                bestPrefix = prefix;
            }
        }
        for (std::size_t i = 0; i < bestOrder.size(); ++i) side[static_cast<std::size_t>(bestOrder[i])] = i < bestPrefix ? 1 : 0;
        makeContiguous(members);
        rebalance(members, targetA, bestUx, bestUy);

        std::vector<int> a, b;
        for (int v : members) (side[static_cast<std::size_t>(v)] ? a : b).push_back(v);
        for (int v : members) member[static_cast<std::size_t>(v)] = 0;
        split(a, countA, first);
        split(b, count - countA, first + countA);
    }
};

} // namespace

std::vector<int> borderComponents(const std::vector<std::vector<int>> &neighbours) {
    std::vector<int> component(neighbours.size(), -1);
    int next = 0;
    std::vector<int> stack;
    for (std::size_t start = 0; start < neighbours.size(); ++start) {
        if (component[start] >= 0) continue;
        component[start] = next;
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            for (int w : neighbours[static_cast<std::size_t>(v)]) {
                if (component[static_cast<std::size_t>(w)] < 0) {
                    component[static_cast<std::size_t>(w)] = next;
                    stack.push_back(w);
                }
            }
        }
        ++next;
    }
    return component;
}

std::vector<int> planDistricts(const DistrictInput &input, int districtCount) {
    const std::size_t n = input.weight.size();
    std::vector<double> x(n), y(n);
    double meanLat = 0;
    for (const Point &p : input.centre) meanLat += p.y;
    meanLat = n > 0 ? meanLat / static_cast<double>(n) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = input.centre[i].x * kKmPerDegLonEquator * std::cos(meanLat * kDegToRad);
        y[i] = input.centre[i].y * kKmPerDegLat;
    }

    // Link every piece that touches nothing to the nearest precinct of the piece holding the most
    // precincts, so that islands can join a district.
    Graph graph = input.neighbours;
    const std::vector<int> component = borderComponents(graph);
    const int components = n > 0 ? *std::max_element(component.begin(), component.end()) + 1 : 0;
    if (components > 1) {
        std::vector<int> sizes(static_cast<std::size_t>(components), 0);
        for (int c : component) ++sizes[static_cast<std::size_t>(c)];
        const int mainland = static_cast<int>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
        for (int c = 0; c < components; ++c) {
            if (c == mainland) continue;
            double best = -1;
            int from = -1, to = -1;
            for (std::size_t i = 0; i < n; ++i) {
                if (component[i] != c) continue;
                for (std::size_t j = 0; j < n; ++j) {
                    if (component[j] != mainland) continue;
                    const double d = (x[i] - x[j]) * (x[i] - x[j]) + (y[i] - y[j]) * (y[i] - y[j]);
                    if (best < 0 || d < best) {
                        best = d;
                        from = static_cast<int>(i);
                        to = static_cast<int>(j);
                    }
                }
            }
            graph[static_cast<std::size_t>(from)].push_back(to);
            graph[static_cast<std::size_t>(to)].push_back(from);
        }
    }

    Bisector bisector{graph, input.weight, std::move(x), std::move(y), std::vector<int>(n, 0), std::vector<char>(n, 0), std::vector<char>(n, 0)};
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 0);
    bisector.split(all, std::max(1, districtCount), 0);
    return bisector.district;
}

} // namespace ballotra::sample
