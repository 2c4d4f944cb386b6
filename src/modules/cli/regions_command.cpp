// `ballotra regions --election E --db FILE [--contest LABEL] [--layer LAYER] [--id N]
//                   [--focus-district ID] [--custom-layer NAME] [--fill MODE --compare-election E
//                   [--compare-contest LABEL] --party-a ID [--party-b ID]] [--json]`:
// loads a database through the same stores as the map, then prints the regions of one layer
// with their names, bounds (projected map units) and aggregated results.

#include "modules/cli/command_line.h"
#include "modules/cli/comparison_options.h"
#include "modules/cli/loaded_map.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QEventLoop>
#include <QMetaObject>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace ballotra::cli {

namespace {

using Json = nlohmann::ordered_json;

// Prefix of every error line, separator included; also handed to LoadedMap::load, which prints its
// failures straight after it.
const QString kCommand = QStringLiteral("ballotra regions: ");
// Office name that turns on the seat summary; a selected contest with any other office prints no
// seats.
const QString kUsHouse = QStringLiteral("US House");

// Everything the command line asked for: what to load (handed to LoadedMap as is), then what to
// print from it.
struct RegionsOptions {
    // The database, contest, focused district, comparison and custom layer.
    MapLoadRequest map;
    // Empty means the map state's current interactive layer is printed.
    std::optional<LayerType> layer;
    // When set, only the region whose cell id equals this is printed, and no match is a usage
    // error.
    std::optional<qint64> id;
    bool json = false;
};

// Exact, case-sensitive match against each layer's display name; an unknown name gives nullopt.
std::optional<LayerType> layerNamed(const QString &name) {
    for (const LayerType layer : kAllLayerTypes) {
        if (layerTypeName(layer) == name) {
            return layer;
        }
    }
    return std::nullopt;
}

// The valid layer names, in kAllLayerTypes order, for the unknown-layer message.
QStringList layerNames() {
    QStringList names;
    for (const LayerType layer : kAllLayerTypes) {
        names << layerTypeName(layer);
    }
    return names;
}

// Parses the options; on failure writes the reason to `error`.
std::optional<RegionsOptions> parseOptions(const QStringList &args, QString &error) {
    RegionsOptions options;
    bool hasElection = false;
    bool hasDb = false;
    // Accepts both "--name value" and "--name=value"; later occurrences of an option overwrite
    // earlier ones.
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> value;
        // Only a "--" argument with an '=' after its first character is split, e.g.
        // "--db=State.db" gives name "--db" and value "State.db"; an '=' in a following value is
        // left alone.
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        // "--json=anything" skips this branch and then fails as an unknown option, since --json
        // takes no value.
        if (name == QLatin1String("--json") && !value) {
            options.json = true;
            continue;
        }
        // Options that need a value; the comparison options and --fill are recognised separately
        // below.
        static const QStringList withValue = {QStringLiteral("--election"), QStringLiteral("--db"),
                                              QStringLiteral("--contest"), QStringLiteral("--layer"),
                                              QStringLiteral("--layers"), QStringLiteral("--id"), QStringLiteral("--focus-district"),
                                              QStringLiteral("--custom-layer")};
        if (!withValue.contains(name) && !isComparisonOption(name) && name != QLatin1String("--fill")) {
            error = QStringLiteral("unknown option ") + args[i];
            return std::nullopt;
        }
        // The next argument is taken as the value even if it starts with "--", e.g. "--db --json"
        // sets db to "--json".
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            value = args[++i];
        }
        // Parses the current value as a 64-bit integer into `target`; on failure it writes the
        // error and returns false, so the caller must return at once.
        const auto integer = [&](std::optional<qint64> &target) {
            bool ok = false;
            const qint64 number = value->toLongLong(&ok);
            if (!ok) {
                error = name + QStringLiteral(" needs an integer, not ") + *value;
                return false;
            }
            target = number;
            return true;
        };
        if (isComparisonOption(name)) {
            setComparisonOption(options.map.comparison, name, *value);
        } else if (name == QLatin1String("--fill")) {
            // The value must equal a fill mode's label exactly; the loop does not stop at a match.
            for (const FillMode mode : kAllFillModes) {
                if (fillModeLabel(mode) == *value) {
                    options.map.fill = mode;
                }
            }
            if (!options.map.fill) {
                error = QStringLiteral("unknown fill mode ") + *value;
                return std::nullopt;
            }
        } else if (name == QLatin1String("--election")) {
            options.map.election = *value;
            hasElection = true;
        } else if (name == QLatin1String("--db")) {
            options.map.db = *value;
            hasDb = true;
        } else if (name == QLatin1String("--contest")) {
            options.map.contest = *value;
        } else if (name == QLatin1String("--layer") || name == QLatin1String("--layers")) {
            options.layer = layerNamed(*value);
            if (!options.layer) {
                error = QStringLiteral("unknown layer %1 (layers: %2)").arg(*value, layerNames().join(QStringLiteral(", ")));
                return std::nullopt;
            }
        } else if (name == QLatin1String("--custom-layer")) {
            options.map.customLayer = *value;
        } else if (name == QLatin1String("--id")) {
            if (!integer(options.id)) {
                return std::nullopt;
            }
        } else if (!integer(options.map.focusDistrict)) {
            return std::nullopt;
        }
    }
    // Checked after the loop so that the options may come in any order.
    if (!hasElection || !hasDb) {
        error = QStringLiteral("--election and --db are required");
        return std::nullopt;
    }
    // An empty layer compares unequal to custom, so --custom-layer without --layer custom fails,
    // as does --layer custom without a name.
    if ((options.layer == LayerType::custom) != options.map.customLayer.has_value()) {
        error = QStringLiteral("--layer custom and --custom-layer NAME go together");
        return std::nullopt;
    }
    return options;
}

std::string text(const QString &value) { return value.toStdString(); }

// An empty summary becomes JSON null; otherwise candidate ids key the vote counts, and a missing
// leader is null.
Json summaryJson(const std::optional<PrecinctVoteSummary> &summary) {
    if (!summary) {
        return nullptr;
    }
    Json votes = Json::object();
    for (const auto &[candidate, count] : summary->votes) {
        votes[text(candidate)] = count;
    }
    return Json{{"total", summary->total},
                {"leaderId", summary->leaderId ? Json(text(*summary->leaderId)) : Json(nullptr)},
                {"leaderVotes", summary->leaderVotes},
                {"votes", std::move(votes)}};
}

// Renders, e.g., a summary of 120 votes led by A with 70 as "total 120, leader A 70 (A 70, B 50)",
// or "no data" when empty.
QString summaryText(const std::optional<PrecinctVoteSummary> &summary) {
    if (!summary) {
        return QStringLiteral("no data");
    }
    QStringList votes;
    for (const auto &[candidate, count] : summary->votes) {
        votes << candidate + QLatin1Char(' ') + QString::number(count);
    }
    const QString leader = summary->leaderId ? *summary->leaderId + QLatin1Char(' ') + QString::number(summary->leaderVotes)
                                             : QStringLiteral("none");
    return QStringLiteral("total ") + QString::number(summary->total) + QStringLiteral(", leader ") + leader +
           QStringLiteral(" (") + votes.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Same shape for compared party votes, e.g. "total 90 (P1 60, P2 30)", and "no counterpart" when
// the region has none.
QString comparedText(const std::optional<RegionPartyVotes> &votes) {
    if (!votes) {
        return QStringLiteral("no counterpart");
    }
    QStringList byParty;
    for (const auto &[party, count] : votes->votesByParty) {
        byParty << party + QLatin1Char(' ') + QString::number(count);
    }
    return QStringLiteral("total ") + QString::number(votes->total) + QStringLiteral(" (") +
           byParty.join(QStringLiteral(", ")) + QLatin1Char(')');
}

Json stringsJson(const QStringList &values) {
    Json array = Json::array();
    for (const QString &value : values) {
        array.push_back(text(value));
    }
    return array;
}

// Parses, loads through LoadedMap, picks and filters one layer's cells, then prints JSON or text;
// exits with the usage code for bad options, unknown names or an unmatched id.
int runRegions(const QStringList &args, QTextStream &out, QTextStream &err) {
    QString error;
    const std::optional<RegionsOptions> parsed = parseOptions(args, error);
    if (!parsed) {
        err << kCommand << error << "\n";
        return kExitUsage;
    }
    const RegionsOptions &options = *parsed;

    int loadExit = kExitOk;
    const std::unique_ptr<LoadedMap> map = LoadedMap::load(options.map, kCommand, err, loadExit);
    if (!map) {
        return loadExit;
    }
    MapDataStore &store = map->data();
    MapStateStore &mapState = map->mapState();
    const ElectionSubItem &item = map->item();
    // All contest labels in the database, printed so a caller can find a valid --contest value.
    QStringList contestLabels;
    for (const ElectionContest &contest : store.contests().peek()) {
        contestLabels << contest.label();
    }
    // A comparison is in effect only when the store resolves a spec; this gates every comparison
    // field below.
    const bool comparing = store.resolveComparison().spec.has_value();

    // Falls back to whatever layer the map state holds after loading when --layer was not given.
    const LayerType layer = options.layer.value_or(mapState.interactiveLayer().peek());
    // The national map's counties and precincts load when their layer is shown.
    if (item.isNational && (layer == LayerType::county || layer == LayerType::precinct)) {
        // Showing the state layer together with the requested one makes the national map load its
        // counties or precincts, and the wait lets that finish before the cells are read.
        mapState.setVisibleLayers({LayerType::state, layer});
        store.waitUntilIdle();
    }
    // Any layer other than the four named ones reads the custom cells; parseOptions only lets
    // custom through with a custom layer name, which LoadedMap has already activated.
    const RenderableCellList cells = layer == LayerType::state                   ? store.stateCells().peek()
                                     : layer == LayerType::county                ? store.countyCells().peek()
                                     : layer == LayerType::congressionalDistrict ? store.districtCells().peek()
                                     : layer == LayerType::precinct              ? store.precinctCells().peek()
                                                                                 : store.customCells().peek();
    // Points into the local `cells` copy, which outlives every use of these pointers in this
    // function.
    std::vector<const RenderableCell *> shown;
    for (const RenderableCell &cell : cells) {
        if (!options.id || cell.cell.id == *options.id) {
            shown.push_back(&cell);
        }
    }
    // An id is only checked for existence after the layer is known, so the message can name the
    // layer searched.
    if (options.id && shown.empty()) {
        err << kCommand << "no " << layerTypeName(layer) << " region with id " << *options.id << "\n";
        return kExitUsage;
    }

    const std::optional<ElectionContest> &contest = store.selectedContest().peek();
    const std::optional<PrecinctVoteSummary> stateSummary = store.stateVoteSummary();
    // Seats are computed from the state summary only for a US House contest; without a contest or
    // summary the output shows none.
    const std::optional<HouseSeatSummary> seats = contest && contest->office == kUsHouse && stateSummary
                                                      ? std::optional(store.houseSeatsIn(*stateSummary))
                                                      : std::nullopt;

    if (options.json) {
        Json regions = Json::array();
        for (const RenderableCell *cell : shown) {
            const QRectF &b = cell->bounds;
            // Bounds are written as [left, top, right, bottom] in projected map units, in QRectF's
            // orientation.
            Json region = Json{{"id", cell->cell.id},
                               {"name", text(cell->cell.name)},
                               {"bounds", Json::array({b.left(), b.top(), b.right(), b.bottom()})},
                               {"summary", summaryJson(store.aggregateVotesForRegion(layer, cell->cell.id))}};
            // Only precincts list the counties and districts that contain them.
            if (layer == LayerType::precinct) {
                const PrecinctRegions containing = store.regionsOfPrecinct(cell->cell.id);
                region["counties"] = stringsJson(containing.counties);
                region["districts"] = stringsJson(containing.districts);
            }
            if (comparing) {
                region["comparison"] = comparisonVotesJson(store.comparisonVotesFor(layer, cell->cell.id));
            }
            regions.push_back(std::move(region));
        }
        // Stays null unless seats were computed, so "seats" is always present in the document.
        Json seatsJson = nullptr;
        if (seats) {
            Json byParty = Json::object();
            for (const auto &[party, count] : seats->seatsByParty) {
                byParty[text(party)] = count;
            }
            seatsJson = Json{{"totalSeats", seats->totalSeats}, {"seatsByParty", std::move(byParty)}};
        }
        // Keys stay in this insertion order because Json is ordered_json.
        Json document = Json{{"election", text(options.map.election)},
                                   {"db", text(options.map.db)},
                                   {"contest", contest ? Json(text(contest->label())) : Json(nullptr)},
                                   {"contests", stringsJson(contestLabels)},
                                   {"layer", text(layerTypeName(layer))},
                                   {"regions", std::move(regions)},
                                   {"state", summaryJson(stateSummary)},
                                   {"seats", std::move(seatsJson)}};
        if (comparing) {
            const auto &compared = store.comparisonContest().peek();
            const std::optional<ComparisonStateTotals> totals = store.comparisonTotalsInView();
            document["comparisonContest"] = compared ? Json(text(compared->label())) : Json(nullptr);
            document["comparisonTotals"] =
                comparisonVotesJson(totals ? std::optional<RegionPartyVotes>(totals->votes) : std::nullopt);
            // Compared votes that could not be placed on any region of this map, counted in the
            // totals only.
            document["comparisonUnplacedVotes"] = store.comparisonUnplacedVotes().peek();
        }
        out << QString::fromStdString(document.dump(2)) << "\n";
        return kExitOk;
    }

    // Text form: a header, one line per shown region (plus compared and containing lines where
    // they apply), then the state, comparison and seat summaries.
    out << "Election: " << options.map.election << "\n";
    out << "Database: " << options.map.db << " (" << item.name << ")\n";
    out << "Contest: " << (contest ? contest->label() : QStringLiteral("none"));
    if (!contestLabels.isEmpty()) {
        out << " [contests: " << contestLabels.join(QStringLiteral(", ")) << "]";
    }
    out << "\nLayer: " << layerTypeName(layer) << " (" << shown.size() << " regions)\n";
    for (const RenderableCell *cell : shown) {
        const QRectF &b = cell->bounds;
        // Up to 8 significant digits, e.g. 123456.789 prints as 123456.79.
        const auto number = [](double value) { return QString::number(value, 'g', 8); };
        out << "  #" << cell->cell.id << " " << cell->cell.name << "  bounds [" << number(b.left()) << ", "
            << number(b.top()) << ", " << number(b.right()) << ", " << number(b.bottom()) << "]  "
            << summaryText(store.aggregateVotesForRegion(layer, cell->cell.id)) << "\n";
        if (comparing) {
            out << "      compared: " << comparedText(store.comparisonVotesFor(layer, cell->cell.id)) << "\n";
        }
        if (layer == LayerType::precinct) {
            const PrecinctRegions containing = store.regionsOfPrecinct(cell->cell.id);
            out << "      counties: " << containing.counties.join(QStringLiteral(", "))
                << "; districts: " << containing.districts.join(QStringLiteral(", ")) << "\n";
        }
    }
    out << "State: " << summaryText(stateSummary) << "\n";
    if (comparing) {
        const std::optional<ComparisonStateTotals> totals = store.comparisonTotalsInView();
        // An absent path or contest prints as empty text rather than failing.
        out << "Compared: " << store.comparisonDbPath().value_or(QString()) << " "
            << (store.comparisonContest().peek() ? store.comparisonContest().peek()->label() : QString()) << ": "
            << comparedText(totals ? std::optional<RegionPartyVotes>(totals->votes) : std::nullopt) << "\n";
        // Printed only when some compared votes were unplaced; zero prints nothing.
        if (const qint64 unplaced = store.comparisonUnplacedVotes().peek(); unplaced > 0) {
            out << "  " << unplaced << " compared votes could not be placed on this map (counted statewide only)\n";
        }
    }
    if (seats) {
        QStringList byParty;
        for (const auto &[party, count] : seats->seatsByParty) {
            byParty << party + QLatin1Char(' ') + QString::number(count);
        }
        out << "Seats: " << seats->totalSeats << " (" << byParty.join(QStringLiteral(", ")) << ")\n";
    }
    return kExitOk;
}

} // namespace

// Registers the command's name, usage, summary, runRegions as its handler and the option help
// text.
CliCommand regionsCommand() {
    return CliCommand{QStringLiteral("regions"),
                      QStringLiteral("--election E --db FILE [--contest LABEL] [--layer LAYER] [--id N] "
                                     "[--focus-district ID] [--custom-layer NAME] [--json]\n"
                                     "         [--fill MODE --compare-election E [--compare-contest LABEL] "
                                     "--party-a ID [--party-b ID]]"),
                      QStringLiteral("load a database as the map does and print one layer's regions and results"),
                      runRegions,
                      QStringLiteral("Options:\n"
                                     "  --election E          the local election (its folder's name)\n"
                                     "  --db FILE             the database to load (National.db for the national map)\n"
                                     "  --contest LABEL       the contest shown, by its label\n"
                                     "  --layer LAYER         the layer printed (--layers is the same); on the\n"
                                     "                        national map, county and precinct list the regions\n"
                                     "                        of every state database of the election here\n"
                                     "  --id N                only the region with this id\n"
                                     "  --focus-district ID   only this congressional district (US House contests)\n"
                                     "  --custom-layer NAME   the custom layer printed with --layer custom\n"
                                     "  --fill MODE           a comparison fill mode: singlePartyComparison or\n"
                                     "                        2-partyComparison (with the options below)\n"
                                     "  --compare-election E  compare with this election\n"
                                     "  --compare-contest L   the compared contest, by its label\n"
                                     "  --party-a ID          the party whose share is compared\n"
                                     "  --party-b ID          the second party (2-partyComparison)\n"
                                     "  --json                print JSON instead of text; with a comparison it\n"
                                     "                        adds each region's \"comparison\", the state's\n"
                                     "                        \"comparisonTotals\" and \"comparisonUnplacedVotes\"\n"
                                     "                        (compared votes of precincts without a place on\n"
                                     "                        this map, counted statewide only)\n"
                                     "\n"
                                     "A compared precinct counts in the current precinct holding its centre and\n"
                                     "in every county, district and group listing that precinct.\n")};
}

} // namespace ballotra::cli
