#pragma once
// What the chart panel plots: one point per region of the filled layer, with the two values
// of the chosen axes, its votes and the colour the map paints it in, and the sums of a brushed
// set of regions.
//
// The values come from RegionDataTable (the same numbers as the export and `regions --json`);
// shares are fractions (0 to 1), margins fractions, totals vote counts. A region without a
// value on one of the axes (no votes; no counterpart in the compared election) has no point.
//
// UI thread (reads the stores); a ChartData is a plain value afterwards.

#include "models/layer_type.h"
#include "providers/precinct_vote_summary.h"
#include "providers/region_data_export.h"
#include "providers/region_party_votes.h"

#include <QHash>
#include <QList>
#include <QRgb>
#include <QSet>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace ballotra {

class MapDataStore;
class MapStateStore;

enum class ChartMeasure {
    shareNow,      // a party's share in this election
    shareBefore,   // a party's share in the compared election
    margin,        // the leader's margin: (leader − runner-up) / total
    totalVotes,    // votes in this election
    totalBefore,   // votes in the compared election
    turnoutChange, // (total − total before) / total before
    shift,         // the comparison's shift, as the map colours it
};

struct ChartAxis {
    ChartMeasure measure = ChartMeasure::margin;
    QString party; // shareNow, shareBefore
    // The words the window shows ("DEM share", "Total votes").
    QString label() const;
    // Plotted on a logarithmic scale (vote counts).
    bool logarithmic() const { return measure == ChartMeasure::totalVotes || measure == ChartMeasure::totalBefore; }
    // Shares, margins and shifts read as percentages.
    bool percent() const { return !logarithmic(); }
    // A stable identifier for the settings ("shareNow:DEM", "margin").
    QString key() const;
    static std::optional<ChartAxis> fromKey(const QString &key);

    friend bool operator==(const ChartAxis &, const ChartAxis &) = default;
};

struct ChartPoint {
    qint64 id = 0;
    double x = 0;
    double y = 0;
    qint64 votes = 0;
    QRgb color = 0;
    QString name;
};

struct ChartData {
    LayerType layer = LayerType::county;
    bool comparing = false;
    ChartAxis x;
    ChartAxis y;
    std::vector<ChartPoint> points;
    // The value of the whole state on the x axis (the histogram's mark); none without one.
    std::optional<double> stateX;
    // Axes the data offer, in menu order.
    QList<ChartAxis> axes;
    // The table the points come from (numbers only).
    RegionDataTable table;
};

// The axes offered: share of each party now, margin, total votes; while comparing also the
// share of each compared party before, votes before, turnout change and shift.
QList<ChartAxis> availableChartAxes(const MapDataStore &data, bool comparing);
// The default axes: comparing, party A's share before (x) and now (y); otherwise margin (x)
// and total votes (y).
std::pair<ChartAxis, ChartAxis> defaultChartAxes(const std::optional<ComparisonSpec> &comparison);

// The value of a row on an axis; none when the row has none.
std::optional<double> chartValue(const MapDataStore &data, const RegionDataTable &table, const RegionDataRow &row,
                                 const ChartAxis &axis);

// The points of the stores' filled layer for these axes (each an axis of `axes`, else the
// defaults), coloured as the map paints them. UI thread.
ChartData buildChartData(const MapDataStore &data, const MapStateStore &mapState, std::optional<ChartAxis> x,
                         std::optional<ChartAxis> y);

// The regions of a brush and their results summed over their precincts (each once, in the
// layer's order), exactly as a custom group of those precincts would be: this election's
// votes with the aggregation's rules, and while comparing the compared votes placed in those
// precincts (the sum a group's comparison shows).
struct BrushSummary {
    int regions = 0;
    std::vector<qint64> precincts;
    std::optional<PrecinctVoteSummary> summary;
    // The compared election's votes in those precincts (comparing only; none without any).
    std::optional<RegionPartyVotes> compared;
    // Party (or, without one, candidate) name → share of the total, largest first.
    std::vector<std::pair<QString, double>> shares;
    // "312 precincts: DEM 54.1%, REP 44.2%".
    QString text(LayerType layer) const;
};
// Reads the store untracked-or-tracked as the caller runs it; cost: the brushed regions'
// precinct lists and their summaries (no pass over the whole layer). The chart's line and the
// inspector ask for the same brush one after the other: the last result is kept (UI thread)
// and given again while the brush, the store's data, custom and comparison versions and the
// focus are the same.
BrushSummary summarizeBrush(const MapDataStore &data, LayerType layer, const QSet<qint64> &regionIds,
                            bool comparing = false);

// The plural noun of a layer's regions ("precincts", "counties", "districts", "groups").
QString regionNoun(LayerType layer, int count);

} // namespace ballotra
