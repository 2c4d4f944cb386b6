/*
 * Splits weighted precincts with a neighbour graph into a given number of districts of near-equal
 * weight. Planner projects centres to kilometres at the mean latitude and links disconnected
 * pieces of the graph to the largest one. run then cuts recursively at weighted medians, refines
 * with a balanced power diagram, makes districts contiguous and moves border precincts until
 * weights are within tolerance. Every stage rewrites the shared per-precinct district_ vector;
 * refine and rebalance read centres that updateCentres must set first. borderComponents labels the
 * graph's connected pieces, and planDistricts runs a Planner.
 */
#include "district_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ballotra::sample {

namespace {

using Graph = std::vector<std::vector<int>>;

// Holds a reference to the input's weights, so the input must outlive the planner; planDistricts
// builds and runs it within one expression.
class Planner {
public:
    // A district count below 1 becomes 1.
    Planner(const DistrictInput &input, int count) : weight_(input.weight), count_(std::max(1, count)) {
        const std::size_t n = weight_.size();
        double meanLat = 0;
        for (const Point &p : input.centre) meanLat += p.y;
        meanLat = n > 0 ? meanLat / static_cast<double>(n) : 0;
        x_.resize(n);
        y_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A flat projection: longitude is scaled by the cosine of the mean latitude, so at a
            // mean of 60° one degree of longitude counts half of one at the equator.
            x_[i] = input.centre[i].x * kKmPerDegLonEquator * std::cos(meanLat * kDegToRad);
            y_[i] = input.centre[i].y * kKmPerDegLat;
        }
        // A copy, so linkIslands can add edges without touching the input.
        graph_ = input.neighbours;
        linkIslands();
        district_.assign(n, 0);
        total_ = std::accumulate(weight_.begin(), weight_.end(), 0.0);
        // The weight each district aims for: a total of 900 over 3 districts gives 300.
        target_ = total_ / count_;
    }

    std::vector<int> run() {
        // With one district or no precincts, every precinct stays in district 0.
        if (count_ == 1 || weight_.empty()) return district_;
        std::vector<int> all(weight_.size());
        std::iota(all.begin(), all.end(), 0);
        bisect(all, count_, 0);
        // Saved before refine, which can leave a district with no precincts.
        const std::vector<int> firstCut = district_;
        refine();
        // A district that the refinement emptied cannot grow back; keep the first cut then.
        std::vector<int> members(static_cast<std::size_t>(count_), 0);
        for (int d : district_) ++members[static_cast<std::size_t>(d)];
        if (std::find(members.begin(), members.end(), 0) != members.end()) district_ = firstCut;
        // Runs before rebalance because rebalance only moves precincts whose district stays
        // connected, a test an already split district fails for every precinct.
        makeContiguous();
        rebalance();
        return district_;
    }

private:
    // Squared distance in km² from precinct v to the point (cx, cy).
    double dist2(std::size_t v, double cx, double cy) const { return (x_[v] - cx) * (x_[v] - cx) + (y_[v] - cy) * (y_[v] - cy); }

    // Links every piece that touches nothing to the nearest precinct of the piece holding the
    // most precincts, so that islands can join a district.
    void linkIslands() {
        const std::size_t n = weight_.size();
        const std::vector<int> component = borderComponents(graph_);
        const int components = n > 0 ? *std::max_element(component.begin(), component.end()) + 1 : 0;
        // No precincts or a single connected piece needs no links.
        if (components <= 1) return;
        std::vector<int> sizes(static_cast<std::size_t>(components), 0);
        for (int c : component) ++sizes[static_cast<std::size_t>(c)];
        // The component with the most precincts; max_element picks the lowest index on a tie.
        const int mainland = static_cast<int>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
        // Each other component gets one edge, between its precinct and the mainland precinct that
        // lie closest, found by comparing every such pair.
        for (int c = 0; c < components; ++c) {
            if (c == mainland) continue;
            double best = -1;
            int from = -1, to = -1;
            for (std::size_t i = 0; i < n; ++i) {
                if (component[i] != c) continue;
                for (std::size_t j = 0; j < n; ++j) {
                    if (component[j] != mainland) continue;
                    const double d = dist2(i, x_[j], y_[j]);
                    if (best < 0 || d < best) {
                        best = d;
                        from = static_cast<int>(i);
                        to = static_cast<int>(j);
                    }
                }
            }
            // Added in both directions so the graph stays symmetric.
            graph_[static_cast<std::size_t>(from)].push_back(to);
            graph_[static_cast<std::size_t>(to)].push_back(from);
        }
    }

    // First cut: halves split at the weighted median along the most compact of twelve directions.
    void bisect(const std::vector<int> &members, int count, int first) {
        // A single district, or one precinct or none, takes the number `first`.
        if (count <= 1 || members.size() <= 1) {
            for (int v : members) district_[static_cast<std::size_t>(v)] = first;
            return;
        }
        // Side A gets half the districts rounded down and that share of the weight: 5 districts
        // split as 2 and 3, with targetA = total × 2/5.
        const int countA = count / 2;
        double total = 0;
        for (int v : members) total += weight_[static_cast<std::size_t>(v)];
        const double targetA = total * countA / count;
        double bestScore = -1;
        std::vector<int> bestOrder;
        std::size_t bestPrefix = 0;
        // Twelve directions 15° apart over half a turn; the opposite directions would only reverse
        // the order.
        for (int k = 0; k < 12; ++k) {
            const double angle = k * 3.141592653589793 / 12;
            const double ux = std::cos(angle), uy = std::sin(angle);
            std::vector<int> order(members);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return x_[static_cast<std::size_t>(a)] * ux + y_[static_cast<std::size_t>(a)] * uy < x_[static_cast<std::size_t>(b)] * ux + y_[static_cast<std::size_t>(b)] * uy;
            });
            // A precinct joins side A while A's weight plus half of it stays under targetA: with
            // targetA 50 and weights 30, 30, 0 + 15 < 50 and then 30 + 15 < 50, so both join and A
            // holds 60.
            double acc = 0;
            std::size_t prefix = 0;
            while (prefix < order.size() && acc + weight_[static_cast<std::size_t>(order[prefix])] / 2 < targetA) acc += weight_[static_cast<std::size_t>(order[prefix++])];
            // Sum of the weighted moments of inertia of the two sides about their centres.
            double score = 0;
            // For each side, Σw·r² − |Σw·p|²/Σw is the weighted sum of squared distances to the
            // side's weighted centre; weights are floored at 1e-9 so zero-weight precincts still
            // count. The lowest sum marks the most compact split.
            for (const auto &[from, to] : {std::pair<std::size_t, std::size_t>{0, prefix}, std::pair<std::size_t, std::size_t>{prefix, order.size()}}) {
                double w = 0, wx = 0, wy = 0, wrr = 0;
                for (std::size_t i = from; i < to; ++i) {
                    const auto v = static_cast<std::size_t>(order[i]);
                    const double vw = std::max(weight_[v], 1e-9);
                    w += vw;
                    wx += vw * x_[v];
                    wy += vw * y_[v];
                    wrr += vw * (x_[v] * x_[v] + y_[v] * y_[v]);
                }
                if (w > 0) score += wrr - (wx * wx + wy * wy) / w;
            }
            // The first direction is always taken; on equal scores the earlier direction stays.
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                bestOrder = std::move(order);
                bestPrefix = prefix;
            }
        }
        const std::vector<int> a(bestOrder.begin(), bestOrder.begin() + static_cast<long>(bestPrefix));
        const std::vector<int> b(bestOrder.begin() + static_cast<long>(bestPrefix), bestOrder.end());
        // Side A takes district numbers first..first+countA-1, side B the numbers after them.
        bisect(a, countA, first);
        bisect(b, count - countA, first + countA);
    }

    // Weighted mean position of each district. With weights floored at 1e-9 any district with a
    // member gets a centre; an empty one keeps its previous centre, or 0 from the first resize.
    void updateCentres() {
        std::vector<double> w(static_cast<std::size_t>(count_), 0), wx(static_cast<std::size_t>(count_), 0), wy(static_cast<std::size_t>(count_), 0);
        for (std::size_t v = 0; v < weight_.size(); ++v) {
            const auto d = static_cast<std::size_t>(district_[v]);
            const double vw = std::max(weight_[v], 1e-9);
            w[d] += vw;
            wx[d] += vw * x_[v];
            wy[d] += vw * y_[v];
        }
        cx_.resize(static_cast<std::size_t>(count_));
        cy_.resize(static_cast<std::size_t>(count_));
        for (std::size_t d = 0; d < w.size(); ++d) {
            if (w[d] > 0) {
                cx_[d] = wx[d] / w[d];
                cy_[d] = wy[d] / w[d];
            }
        }
    }

    // Compact districts: each precinct goes to the centre with the smallest squared distance
    // minus that district's offset; offsets grow for light districts and shrink for heavy ones
    // (a balanced power diagram), and the centres follow their districts.
    void refine() {
        updateCentres();
        std::vector<double> offset(static_cast<std::size_t>(count_), 0);
        // A fixed 300 passes with no convergence test.
        for (int iteration = 0; iteration < 300; ++iteration) {
            std::vector<double> w(static_cast<std::size_t>(count_), 0);
            double spread = 0, spreadWeight = 0;
            for (std::size_t v = 0; v < weight_.size(); ++v) {
                int best = 0;
                double bestCost = 0;
                for (int d = 0; d < count_; ++d) {
                    // Ties go to the lowest district index.
                    const double cost = dist2(v, cx_[static_cast<std::size_t>(d)], cy_[static_cast<std::size_t>(d)]) - offset[static_cast<std::size_t>(d)];
                    if (d == 0 || cost < bestCost) {
                        best = d;
                        bestCost = cost;
                    }
                }
                district_[v] = best;
                w[static_cast<std::size_t>(best)] += weight_[v];
                spread += weight_[v] * dist2(v, cx_[static_cast<std::size_t>(best)], cy_[static_cast<std::size_t>(best)]);
                spreadWeight += weight_[v];
            }
            // Offsets move in steps of a fiftieth of the mean squared distance to the centres.
            const double step = 0.02 * spread / std::max(spreadWeight, 1e-9);
            for (int d = 0; d < count_; ++d) {
                // Each offset moves by the district's relative shortfall clamped to [-1, 1]: with
                // target 300, a district of 240 gains 0.2 step and one of 700 loses a full step.
                offset[static_cast<std::size_t>(d)] += step * std::clamp((target_ - w[static_cast<std::size_t>(d)]) / target_, -1.0, 1.0);
            }
            // Centres follow their districts every 20 passes up to pass 199, ten times in all; the
            // last 100 passes adjust only the offsets around fixed centres.
            if (iteration % 20 == 19 && iteration < 200) updateCentres();
        }
    }

    // The connected pieces of district d, found by depth-first search over edges between its own
    // precincts.
    std::vector<std::vector<int>> piecesOf(int d) const {
        std::vector<std::vector<int>> pieces;
        std::vector<char> seen(weight_.size(), 0);
        for (std::size_t s = 0; s < weight_.size(); ++s) {
            if (district_[s] != d || seen[s]) continue;
            pieces.emplace_back();
            std::vector<int> stack{static_cast<int>(s)};
            seen[s] = 1;
            while (!stack.empty()) {
                const int v = stack.back();
                stack.pop_back();
                pieces.back().push_back(v);
                for (int w : graph_[static_cast<std::size_t>(v)]) {
                    if (district_[static_cast<std::size_t>(w)] == d && !seen[static_cast<std::size_t>(w)]) {
                        seen[static_cast<std::size_t>(w)] = 1;
                        stack.push_back(w);
                    }
                }
            }
        }
        return pieces;
    }

    // Every piece of a district but its heaviest joins the neighbouring district it touches most.
    void makeContiguous() {
        // At most 100 rounds; each reassigns every non-heaviest piece and stops once a round
        // changes nothing.
        for (int round = 0; round < 100; ++round) {
            bool changed = false;
            for (int d = 0; d < count_; ++d) {
                auto pieces = piecesOf(d);
                if (pieces.size() <= 1) continue;
                std::size_t heaviest = 0;
                std::vector<double> pw(pieces.size(), 0);
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    for (int v : pieces[i]) pw[i] += weight_[static_cast<std::size_t>(v)];
                    // Heaviest by weight; on equal weight the piece with more precincts.
                    if (pw[i] > pw[heaviest] || (pw[i] == pw[heaviest] && pieces[i].size() > pieces[heaviest].size())) heaviest = i;
                }
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    if (i == heaviest) continue;
                    // Counts edges, not precincts, into each other district.
                    std::vector<int> touches(static_cast<std::size_t>(count_), 0);
                    for (int v : pieces[i]) {
                        for (int w : graph_[static_cast<std::size_t>(v)]) {
                            if (district_[static_cast<std::size_t>(w)] != d) ++touches[static_cast<std::size_t>(district_[static_cast<std::size_t>(w)])];
                        }
                    }
                    const int to = static_cast<int>(std::max_element(touches.begin(), touches.end()) - touches.begin());
                    // A piece with no edge into another district stays where it is.
                    if (touches[static_cast<std::size_t>(to)] == 0) continue;
                    for (int v : pieces[i]) district_[static_cast<std::size_t>(v)] = to;
                    changed = true;
                }
            }
            if (!changed) return;
        }
    }

    // Whether district d stays connected once `removed` leaves it; false when nothing would be
    // left, so rebalance never empties a district.
    bool staysConnectedWithout(int removed) const {
        const int d = district_[static_cast<std::size_t>(removed)];
        int start = -1, members = 0;
        for (std::size_t v = 0; v < weight_.size(); ++v) {
            if (district_[v] == d && static_cast<int>(v) != removed) {
                if (start < 0) start = static_cast<int>(v);
                ++members;
            }
        }
        if (start < 0) return false;
        std::vector<char> seen(weight_.size(), 0);
        std::vector<int> stack{start};
        seen[static_cast<std::size_t>(start)] = 1;
        int reached = 0;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            ++reached;
            for (int w : graph_[static_cast<std::size_t>(v)]) {
                if (w != removed && district_[static_cast<std::size_t>(w)] == d && !seen[static_cast<std::size_t>(w)]) {
                    seen[static_cast<std::size_t>(w)] = 1;
                    stack.push_back(w);
                }
            }
        }
        return reached == members;
    }

    // Moves border precincts from heavy districts to lighter neighbours until every district is
    // within 0.2% of the target, or no single move helps any more.
    void rebalance() {
        updateCentres();
        // Allowed deviation: 0.2% of the target, 0.6 for a target of 300.
        const double tolerance = 0.002 * target_;
        // Marks districts for which no move was found; any successful move clears all marks, since
        // it may open new moves.
        std::vector<char> stuck(static_cast<std::size_t>(count_), 0);
        // Capped at 50,000 single moves.
        for (int step = 0; step < 50000; ++step) {
            std::vector<double> w(static_cast<std::size_t>(count_), 0);
            for (std::size_t v = 0; v < weight_.size(); ++v) w[static_cast<std::size_t>(district_[v])] += weight_[v];
            int worst = -1;
            for (int d = 0; d < count_; ++d) {
                // The district furthest from the target among those outside tolerance and not
                // marked stuck.
                if (stuck[static_cast<std::size_t>(d)] || std::abs(w[static_cast<std::size_t>(d)] - target_) <= tolerance) continue;
                if (worst < 0 || std::abs(w[static_cast<std::size_t>(d)] - target_) > std::abs(w[static_cast<std::size_t>(worst)] - target_)) worst = d;
            }
            if (worst < 0) return;
            const bool heavy = w[static_cast<std::size_t>(worst)] > target_;
            const double excess = std::abs(w[static_cast<std::size_t>(worst)] - target_);
            // Candidate moves: a precinct on the border between the worst district and a
            // neighbour that is lighter (when giving) or heavier (when taking).
            std::vector<std::pair<double, std::pair<int, int>>> moves; // cost, (precinct, to)
            // With target 300, a district of 320 giving to a neighbour of 290 has excess 20: a
            // precinct of weight 25 passes (25 ≤ 40 and 25 < 30) and leaves 295 and 315, while one
            // of 30 fails because the pair would just swap to 320 and 290.
            for (std::size_t v = 0; v < weight_.size(); ++v) {
                const int from = district_[v];
                for (int u : graph_[v]) {
                    const int to = district_[static_cast<std::size_t>(u)];
                    if (to == from) continue;
                    const bool fits = heavy ? (from == worst && w[static_cast<std::size_t>(to)] < w[static_cast<std::size_t>(from)])
                                            : (to == worst && w[static_cast<std::size_t>(from)] > w[static_cast<std::size_t>(to)]);
                    // Only moves that shrink the sum of squared deviations, so the loop ends.
                    if (!fits || weight_[v] <= 0 || weight_[v] > 2 * excess ||
                        weight_[v] >= w[static_cast<std::size_t>(from)] - w[static_cast<std::size_t>(to)]) continue;
                    // How much farther the precinct lies from the receiving centre than from its
                    // own; ascending order tries the most compact move first.
                    const double cost = dist2(v, cx_[static_cast<std::size_t>(to)], cy_[static_cast<std::size_t>(to)]) -
                                        dist2(v, cx_[static_cast<std::size_t>(from)], cy_[static_cast<std::size_t>(from)]);
                    moves.push_back({cost, {static_cast<int>(v), to}});
                }
            }
            std::sort(moves.begin(), moves.end());
            bool moved = false;
            for (const auto &[cost, move] : moves) {
                // A move that would split or empty the giving district is skipped.
                if (!staysConnectedWithout(move.first)) continue;
                district_[static_cast<std::size_t>(move.first)] = move.second;
                moved = true;
                break;
            }
            if (moved) {
                std::fill(stuck.begin(), stuck.end(), 0);
            } else {
                stuck[static_cast<std::size_t>(worst)] = 1;
            }
        }
    }

    // Refers to the input's weights; nothing here copies them.
    const std::vector<double> &weight_;
    int count_;
    std::vector<double> x_, y_; // km
    Graph graph_;
    // The district index of each precinct, the state every stage rewrites.
    std::vector<int> district_;
    std::vector<double> cx_, cy_;
    double total_ = 0, target_ = 0;
};

} // namespace

// Labels each precinct with its connected component by iterative depth-first search; labels count
// from 0 in the order of each component's lowest precinct index.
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
    return Planner(input, districtCount).run();
}

} // namespace ballotra::sample
