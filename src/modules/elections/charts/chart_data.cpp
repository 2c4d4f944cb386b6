/*
 * Turns the map stores into scatter-chart data and brush summaries. ChartAxis names a measure,
 * with a party for the share measures, and converts to and from a string key. availableChartAxes
 * lists the measures open for the current data. buildChartData checks the requested axes, builds a
 * region table, evaluates each row with chartValue and colours each point as the map does.
 * summarizeBrush sums the votes of selected regions and caches the last result in a memo keyed by
 * the store's version counters.
 */
#include "modules/elections/charts/chart_data.h"

#include "modules/elections/map/base_map_painter.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ballotra {

QString ChartAxis::label() const {
    switch (measure) {
    case ChartMeasure::shareNow:
        return party + QStringLiteral(" share");
    case ChartMeasure::shareBefore:
        return party + QStringLiteral(" share before");
    case ChartMeasure::margin:
        return QStringLiteral("Leader's margin");
    case ChartMeasure::totalVotes:
        return QStringLiteral("Total votes");
    case ChartMeasure::totalBefore:
        return QStringLiteral("Total votes before");
    case ChartMeasure::turnoutChange:
        return QStringLiteral("Turnout change");
    case ChartMeasure::shift:
        return QStringLiteral("Shift");
    }
    return {};
}

QString ChartAxis::key() const {
    // The names are indexed by the enum's value, so their order must follow ChartMeasure's order.
    static const char *names[] = {"shareNow", "shareBefore", "margin", "totalVotes", "totalBefore", "turnoutChange",
                                  "shift"};
    QString text = QString::fromLatin1(names[int(measure)]);
    if (measure == ChartMeasure::shareNow || measure == ChartMeasure::shareBefore) {
        // Share keys append a colon and the party, such as "shareNow:" followed by the party name;
        // the other keys are the bare name.
        text += QLatin1Char(':') + party;
    }
    return text;
}

// Splits at the first colon and tries each measure, comparing the name part of its key. A share
// name is accepted only with a party, and any other name only without one, so "margin:x" and a
// bare "shareNow" both give nullopt.
std::optional<ChartAxis> ChartAxis::fromKey(const QString &key) {
    const qsizetype colon = key.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? key : key.left(colon);
    const QString party = colon < 0 ? QString() : key.mid(colon + 1);
    for (int i = 0; i <= int(ChartMeasure::shift); ++i) {
        ChartAxis axis{ChartMeasure(i), party};
        if (axis.key().section(QLatin1Char(':'), 0, 0) == name) {
            const bool needsParty = axis.measure == ChartMeasure::shareNow || axis.measure == ChartMeasure::shareBefore;
            if (needsParty == !party.isEmpty()) {
                return axis;
            }
        }
    }
    return std::nullopt;
}

QList<ChartAxis> availableChartAxes(const MapDataStore &data, bool comparing) {
    QList<ChartAxis> axes;
    QStringList parties;
    // Parties keep the order partyCandidateIds holds them in, which sets the order of the share
    // axes.
    for (const auto &entry : data.partyCandidateIds().peek()) {
        parties << entry.first;
    }
    for (const QString &party : parties) {
        axes << ChartAxis{ChartMeasure::shareNow, party};
    }
    if (comparing) {
        // Comparison parties are sorted by name, so those absent from this election follow
        // alphabetically.
        QStringList before = data.comparisonParties().peek().values();
        std::sort(before.begin(), before.end());
        // Parties of this election first, in their order, then the others.
        QStringList ordered;
        for (const QString &party : parties) {
            if (before.contains(party)) {
                ordered << party;
            }
        }
        for (const QString &party : before) {
            if (!ordered.contains(party)) {
                ordered << party;
            }
        }
        for (const QString &party : ordered) {
            axes << ChartAxis{ChartMeasure::shareBefore, party};
        }
    }
    // Margin and total votes are offered in every case; the total before, turnout change and shift
    // are offered only while comparing.
    axes << ChartAxis{ChartMeasure::margin, {}} << ChartAxis{ChartMeasure::totalVotes, {}};
    if (comparing) {
        axes << ChartAxis{ChartMeasure::totalBefore, {}} << ChartAxis{ChartMeasure::turnoutChange, {}}
             << ChartAxis{ChartMeasure::shift, {}};
    }
    return axes;
}

std::pair<ChartAxis, ChartAxis> defaultChartAxes(const std::optional<ComparisonSpec> &comparison) {
    // With a comparison, the defaults are party A's share before (x) against its share now (y);
    // otherwise margin against total votes.
    if (comparison) {
        return {ChartAxis{ChartMeasure::shareBefore, comparison->partyA},
                ChartAxis{ChartMeasure::shareNow, comparison->partyA}};
    }
    return {ChartAxis{ChartMeasure::margin, {}}, ChartAxis{ChartMeasure::totalVotes, {}}};
}

std::optional<double> chartValue(const MapDataStore &data, const RegionDataTable &table, const RegionDataRow &row,
                                 const ChartAxis &axis) {
    // A row has votes only with a summary whose total is positive, which keeps the share and
    // turnout divisions away from zero.
    const bool hasVotes = row.summary && row.summary->total > 0;
    switch (axis.measure) {
    case ChartMeasure::shareNow:
        return hasVotes ? std::optional<double>(data.partyShareIn(*row.summary, axis.party)) : std::nullopt;
    case ChartMeasure::shareBefore:
        return row.compared && row.compared->total > 0 ? std::optional<double>(row.compared->shareOf(axis.party))
                                                       : std::nullopt;
    case ChartMeasure::margin:
        return row.margin();
    case ChartMeasure::totalVotes:
        return hasVotes ? std::optional<double>(double(row.summary->total)) : std::nullopt;
    case ChartMeasure::totalBefore:
        return row.compared && row.compared->total > 0 ? std::optional<double>(double(row.compared->total))
                                                       : std::nullopt;
    case ChartMeasure::turnoutChange:
        if (!hasVotes || !row.compared || row.compared->total <= 0) {
            return std::nullopt;
        }
        // A relative change: 1200 votes now against 1000 before gives 0.2.
        return double(row.summary->total - row.compared->total) / double(row.compared->total);
    case ChartMeasure::shift:
        return hasVotes ? row.shift(table.twoParty) : std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The state's own value on an axis, from the same sums the rows use.
std::optional<double> stateValue(const MapDataStore &data, const RegionDataTable &table, const ChartAxis &axis) {
    // A pseudo-row for the whole state, so that chartValue measures the state exactly as it
    // measures region rows.
    RegionDataRow state;
    state.summary = data.stateVoteSummary();
    // The runner-up count is the largest among all entries except the leader's, which is skipped
    // once: with votes 500, 300 and 200 and the 500 as leader, it gives 300.
    if (state.summary && state.summary->leaderId) {
        bool leaderSeen = false;
        for (const auto &[candidate, votes] : state.summary->votes) {
            if (candidate == *state.summary->leaderId && !leaderSeen) {
                leaderSeen = true;
                continue;
            }
            state.runnerUpVotes = std::max(state.runnerUpVotes, votes);
        }
    }
    // Comparison fields are filled only when the table compares. Before shares come from the
    // comparison totals in view, current shares from the state summary, and party B's share only
    // in two-party tables.
    if (table.comparison) {
        if (const std::optional<ComparisonStateTotals> totals = data.comparisonTotalsInView()) {
            state.compared = totals->votes;
            state.shareABefore = totals->votes.shareOf(table.comparison->partyA);
            if (table.twoParty) {
                state.shareBBefore = totals->votes.shareOf(*table.comparison->partyB);
            }
        }
        if (state.summary) {
            state.shareA = data.partyShareIn(*state.summary, table.comparison->partyA);
            if (table.twoParty) {
                state.shareB = data.partyShareIn(*state.summary, *table.comparison->partyB);
            }
        }
    }
    return chartValue(data, table, state, axis);
}

} // namespace

ChartData buildChartData(const MapDataStore &data, const MapStateStore &mapState, std::optional<ChartAxis> x,
                         std::optional<ChartAxis> y) {
    ChartData chart;
    const FillMode mode = mapState.fillMode().peek();
    // The comparison is resolved only in a comparison fill mode; otherwise spec stays empty and no
    // before measures are offered.
    const std::optional<ComparisonSpec> spec =
        isComparisonFillMode(mode) ? data.resolveComparison().spec : std::optional<ComparisonSpec>();
    chart.comparing = spec.has_value();
    chart.layer = mapState.filledLayer().peek();
    chart.axes = availableChartAxes(data, chart.comparing);
    const auto [defaultX, defaultY] = defaultChartAxes(spec);
    // A requested axis is kept only when it is among the available axes; otherwise the default
    // takes its place.
    chart.x = x && chart.axes.contains(*x) ? *x : defaultX;
    chart.y = y && chart.axes.contains(*y) ? *y : defaultY;
    chart.table = regionDataTable(data, chart.layer, spec, mode, RegionDataDetail::numbers);
    chart.stateX = stateValue(data, chart.table, chart.x);

    // The painter is configured with the map state's layer, fill mode, candidate, comparison,
    // focus and palette, so each point takes the colour its region has on the map.
    BaseMapPainter painter(data);
    painter.layers = {chart.layer};
    painter.fillMode = mode;
    painter.candidateId = mapState.selectedCandidateId().peek();
    painter.comparison = spec;
    painter.focusDistrictId = mapState.focusDistrictId().peek();
    painter.palette = mapState.palette().peek();
    // Custom groups have their own cell map. Other layers take the per-layer map, which is empty
    // for a layer with no entry.
    const RenderableCellMap cells =
        chart.layer == LayerType::custom ? data.customCellsById().peek() : data.cellsByLayer().peek().value(chart.layer);
    const QHash<qint64, QColor> &groupColors = data.customCellColors().peek();

    chart.points.reserve(chart.table.rows.size());
    for (const RegionDataRow &row : chart.table.rows) {
        const std::optional<double> vx = chartValue(data, chart.table, row, chart.x);
        const std::optional<double> vy = chartValue(data, chart.table, row, chart.y);
        // Rows missing either value, or whose values are NaN or infinite, are left out of the
        // chart.
        if (!vx || !vy || !std::isfinite(*vx) || !std::isfinite(*vy)) {
            continue;
        }
        ChartPoint point;
        point.id = row.id;
        point.x = *vx;
        point.y = *vy;
        point.votes = row.total();
        point.name = row.name;
        // The colour falls back in steps: the region's map fill, then the leader's margin colour,
        // then, for custom groups, the group's own colour. An alpha of 0 means the previous step
        // gave no colour.
        QRgb color = kTransparent;
        if (const RenderableCell *cell = cells.find(row.id)) {
            color = painter.fillColorFor(chart.layer, *cell);
        }
        if (qAlpha(color) == 0 && row.summary) {
            // Fill modes without fills (none, dot density): the leader's strength, as the dots.
            color = painter.marginColor(*row.summary);
        }
        if (chart.layer == LayerType::custom && qAlpha(color) == 0 && groupColors.contains(row.id)) {
            color = groupColors.value(row.id).rgba();
        }
        // Alpha is forced to 255, so every point is drawn opaque whichever step gave its colour.
        point.color = color | 0xFF000000u;
        chart.points.push_back(std::move(point));
    }
    return chart;
}

// Singular only for a count of exactly one; zero and negative counts take the plural.
QString regionNoun(LayerType layer, int count) {
    const bool one = count == 1;
    switch (layer) {
    case LayerType::state:
        return one ? QStringLiteral("state") : QStringLiteral("states");
    case LayerType::county:
        return one ? QStringLiteral("county") : QStringLiteral("counties");
    case LayerType::congressionalDistrict:
        return one ? QStringLiteral("district") : QStringLiteral("districts");
    case LayerType::precinct:
        return one ? QStringLiteral("precinct") : QStringLiteral("precincts");
    case LayerType::custom:
        return one ? QStringLiteral("group") : QStringLiteral("groups");
    }
    return {};
}

namespace {

// What the last brush was summed from, and its summary.
struct BrushMemo {
    const MapDataStore *data = nullptr;
    LayerType layer = LayerType::county;
    QSet<qint64> ids;
    bool comparing = false;
    qint64 dataVersion = -1;
    qint64 customVersion = -1;
    qint64 comparisonVersion = -1;
    std::optional<QSet<qint64>> focus;
    std::optional<QSet<QString>> focusCandidates;
    // The cached result, left out of operator== because it is not part of the key.
    BrushSummary summary;

    // Compares everything the sum depends on: the store's address, the layer, the comparison flag,
    // the three version counters, the id set and both focus sets.
    friend bool operator==(const BrushMemo &a, const BrushMemo &b) {
        return a.data == b.data && a.layer == b.layer && a.comparing == b.comparing &&
               a.dataVersion == b.dataVersion && a.customVersion == b.customVersion &&
               a.comparisonVersion == b.comparisonVersion && a.ids == b.ids && a.focus == b.focus &&
               a.focusCandidates == b.focusCandidates;
    }
};

// One memo for the whole program, holding only the last brush, so alternating between two
// selections recomputes the sum each time.
BrushMemo &lastBrush() {
    static BrushMemo memo;
    return memo;
}

BrushSummary sumBrush(const MapDataStore &data, LayerType layer, const QSet<qint64> &regionIds, bool comparing);

} // namespace

BrushSummary summarizeBrush(const MapDataStore &data, LayerType layer, const QSet<qint64> &regionIds,
                            bool comparing) {
    // An empty selection bypasses the memo and its tracked reads, and returns a zero-region
    // summary at once.
    if (regionIds.isEmpty()) {
        return sumBrush(data, layer, regionIds, comparing);
    }
    // Read as the sum reads them, so that a caller that tracks its reads follows them too.
    BrushMemo key{&data,
                  layer,
                  regionIds,
                  comparing,
                  data.dataVersion().get(),
                  data.customVersion().get(),
                  data.comparisonVersion().get(),
                  data.focusPrecincts().get(),
                  data.focusCandidateIds().get(),
                  {}};
    // A match means nothing the sum depends on has changed, so the cached summary is returned as
    // it is.
    BrushMemo &memo = lastBrush();
    if (memo == key) {
        return memo.summary;
    }
    key.summary = sumBrush(data, layer, regionIds, comparing);
    // The connection is made when the memo moves to a different store. It has no context object,
    // so it stays until that store emits destroyed.
    if (memo.data != &data) {
        // Forgotten with its store, so that a store made later at the same address starts afresh.
        QObject::connect(&data, &QObject::destroyed, [store = &data] {
            if (lastBrush().data == store) {
                lastBrush() = BrushMemo();
            }
        });
    }
    memo = std::move(key);
    return memo.summary;
}

namespace {

BrushSummary sumBrush(const MapDataStore &data, LayerType layer, const QSet<qint64> &regionIds, bool comparing) {
    BrushSummary brush;
    brush.regions = int(regionIds.size());
    if (regionIds.isEmpty()) {
        return brush;
    }
    // The regions in the layer's order, then the union of their precincts, once each.
    const RenderableCellMap cells =
        layer == LayerType::custom ? data.customCellsById().peek() : data.cellsByLayer().peek().value(layer);
    // Regions are sorted by their cell's index in the layer's cell array, so a set yields
    // precincts in the layer's order whatever order the QSet iterates in. Ids without a cell are
    // dropped.
    std::vector<std::pair<std::size_t, qint64>> ordered;
    ordered.reserve(std::size_t(regionIds.size()));
    const RenderableCell *first = cells.cells().empty() ? nullptr : &cells.cells()[0];
    for (const qint64 id : regionIds) {
        if (const RenderableCell *cell = cells.find(id)) {
            ordered.emplace_back(std::size_t(cell - first), id);
        }
    }
    std::sort(ordered.begin(), ordered.end());
    brush.precincts.reserve(ordered.size());
    if (layer == LayerType::precinct) {
        // A precinct with a cell stands for itself.
        for (const auto &entry : ordered) {
            brush.precincts.push_back(entry.second);
        }
    } else {
        // seen keeps a precinct that belongs to two brushed regions from entering the list twice,
        // so its votes are summed once.
        QSet<qint64> seen;
        for (const auto &entry : ordered) {
            for (const qint64 precinct : data.precinctIdsOfCell(layer, entry.second)) {
                if (!seen.contains(precinct)) {
                    seen.insert(precinct);
                    brush.precincts.push_back(precinct);
                }
            }
        }
    }
    // Votes are summed over the precinct list, and while comparing, the earlier election's votes
    // placed in the same precincts are summed too.
    brush.summary = data.aggregateVotesOf(brush.precincts);
    if (comparing) {
        brush.compared = data.comparisonVotesPlacedIn(brush.precincts);
    }
    // No shares without a positive total; text then reports "no votes".
    if (!brush.summary || brush.summary->total <= 0) {
        return brush;
    }
    const QHash<QString, QString> &partyIds = data.candidatePartyIds().peek();
    const PartiesById &parties = data.parties().peek();
    QHash<QString, QString> names;
    for (const Candidate &candidate : data.candidates().peek()) {
        names.insert(candidate.id, candidate.name);
    }
    InsertionOrderedMap<QString, qint64> byParty;
    for (const auto &[candidate, votes] : brush.summary->votes) {
        const Party *party = nullptr;
        if (const auto partyId = partyIds.constFind(candidate); partyId != partyIds.cend()) {
            party = parties.find(*partyId);
        }
        // Candidates are grouped under their party's name. One without a known party counts under
        // its own name, or under its id when its name is missing too. Parties with the same name
        // merge.
        byParty[party ? party->name : names.value(candidate, candidate)] += votes;
    }
    for (const auto &[party, votes] : byParty) {
        brush.shares.emplace_back(party, double(votes) / double(brush.summary->total));
    }
    // A stable sort, highest share first: equal shares keep the order in which their parties first
    // appeared.
    std::stable_sort(brush.shares.begin(), brush.shares.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    return brush;
}

} // namespace

QString BrushSummary::text(LayerType layer) const {
    if (regions == 0) {
        return {};
    }
    // The C locale keeps number formatting the same on every system, giving text such as "12
    // counties: A 51.3%, B 44.0%".
    QString head = QLocale::c().toString(regions) + QLatin1Char(' ') + regionNoun(layer, regions);
    if (shares.empty()) {
        return head + QStringLiteral(": no votes");
    }
    QStringList parts;
    // At most the three largest shares are listed, each to one decimal: 0.5134 becomes 51.3%.
    for (std::size_t i = 0; i < shares.size() && i < 3; ++i) {
        parts << shares[i].first + QLatin1Char(' ') + QLocale::c().toString(shares[i].second * 100, 'f', 1) +
                     QLatin1Char('%');
    }
    return head + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

} // namespace ballotra
