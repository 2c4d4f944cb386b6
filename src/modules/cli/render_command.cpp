// `ballotra render`: draws the map of a local election's database to a PNG or SVG file, as
// the map canvas shows it for the given choices, without opening a window.

#include "core/geometry/map_transform.h"
#include "models/layer_type.h"
#include "modules/cli/command_line.h"
#include "modules/cli/comparison_options.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_export.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <optional>

namespace ballotra::cli {

namespace {

// Used for the image when --size is not given, so a render with no --size is 1200 by 750 pixels.
constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 750;
// Larger images are refused rather than allocated (8192 × 8192 × 4 bytes is 256 MiB).
constexpr int kMaxSide = 8192;
// Five minutes in milliseconds. waitIdle starts a fresh deadline on each call, so each load step
// in runRender gets its own five minutes rather than sharing one budget.
constexpr int kLoadTimeoutMs = 300000;

// Holds the parsed command line. Each optional field left empty means runRender never calls the
// matching setter, so the stores keep whatever value they already had for it.
struct RenderOptions {
    QString election;
    QString db;
    std::optional<QString> contest;
    std::optional<FillMode> fill;
    std::optional<QList<LayerType>> layers;
    std::optional<LayerType> filledLayer;
    std::optional<QString> candidate;
    std::optional<qint64> focusDistrict;
    ComparisonOptions comparison;
    QSize size{kDefaultWidth, kDefaultHeight};
    QString output;
    // The legend's card in the light or the dark theme; none leaves it out.
    std::optional<LegendStyle> legend;
    std::optional<MapPalette> palette;
    // Swing arrows above the map (comparison modes only).
    bool arrows = false;
};

// Thrown only by parseOptions and caught in runRender, which prints its message and returns
// kExitUsage.
class UsageError {
public:
    explicit UsageError(QString text) : message(std::move(text)) {}
    QString message;
};

// Linear search with an exact, case-sensitive match on layerTypeName. It returns nullopt when no
// layer has that name, and the caller turns that into a usage error.
std::optional<LayerType> layerNamed(const QString &name) {
    for (const LayerType layer : kAllLayerTypes) {
        if (layerTypeName(layer) == name) {
            return layer;
        }
    }
    return std::nullopt;
}

// Joins every layer name with ", " for error messages and the help text, so both always list the
// current set of layers.
QString layerNames() {
    QStringList names;
    for (const LayerType layer : kAllLayerTypes) {
        names << layerTypeName(layer);
    }
    return names.join(QStringLiteral(", "));
}

QString fillModeNames() {
    QStringList names;
    for (const FillMode mode : kAllFillModes) {
        names << fillModeLabel(mode);
    }
    return names.join(QStringLiteral(", "));
}

// Every option except --arrows takes the following argument as its value. A repeated option
// overwrites the earlier value, so "--size 800x600 --size 400x300" ends with 400x300. The checks
// after the loop run only once every argument has been read.
RenderOptions parseOptions(const QStringList &args) {
    RenderOptions options;
    bool haveElection = false;
    bool haveDb = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &option = args[i];
        if (option == QLatin1String("--arrows")) {
            options.arrows = true;
            continue;
        }
        // If the last argument is a dash option, it is missing its value. If it is a bare word, it
        // is reported as unexpected. A bare word in the middle is read as an option name and ends
        // in "unknown option" instead.
        if (i + 1 >= args.size()) {
            throw UsageError(args[i].startsWith(QLatin1Char('-')) ? option + QStringLiteral(" needs a value")
                                                                  : QStringLiteral("unexpected argument ") + option);
        }
        // Advancing i here consumes the value, so it is never read as an option even when it
        // starts with '-'.
        const QString value = args[++i];
        // Comparison options are tested first and handed to setComparisonOption; they are applied
        // only later, by applyComparison in runRender.
        if (isComparisonOption(option)) {
            setComparisonOption(options.comparison, option, value);
        } else if (option == QLatin1String("--election")) {
            options.election = value;
            haveElection = true;
        } else if (option == QLatin1String("--db")) {
            options.db = value;
            haveDb = true;
        } else if (option == QLatin1String("--contest")) {
            options.contest = value;
        } else if (option == QLatin1String("--fill")) {
            for (const FillMode mode : kAllFillModes) {
                if (fillModeLabel(mode) == value) {
                    options.fill = mode;
                }
            }
            if (!options.fill) {
                throw UsageError(QStringLiteral("unknown fill mode \"%1\" (one of: %2)").arg(value, fillModeNames()));
            }
        } else if (option == QLatin1String("--layers")) {
            QList<LayerType> layers;
            // Empty parts are skipped and names are trimmed, and duplicates keep only their first
            // place. For example, "a, b,,a" gives [a, b]. An empty value still sets an empty list.
            for (const QString &name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const std::optional<LayerType> layer = layerNamed(name.trimmed());
                if (!layer) {
                    throw UsageError(QStringLiteral("unknown layer \"%1\" (one of: %2)").arg(name, layerNames()));
                }
                if (!layers.contains(*layer)) {
                    layers << *layer;
                }
            }
            options.layers = layers;
        } else if (option == QLatin1String("--filled-layer")) {
            // Unlike --layers, the value is not trimmed, so " a" does not match the layer named
            // "a".
            options.filledLayer = layerNamed(value);
            if (!options.filledLayer) {
                throw UsageError(QStringLiteral("unknown layer \"%1\" (one of: %2)").arg(value, layerNames()));
            }
        } else if (option == QLatin1String("--candidate")) {
            options.candidate = value;
        } else if (option == QLatin1String("--focus-district")) {
            bool ok = false;
            // Any id that parses as a number is accepted here. runRender later checks it against
            // the congressional districts that were actually loaded.
            const qint64 id = value.toLongLong(&ok);
            if (!ok) {
                throw UsageError(QStringLiteral("--focus-district needs a district id, not \"%1\"").arg(value));
            }
            options.focusDistrict = id;
        } else if (option == QLatin1String("--size")) {
            // Lowercasing lets "800X600" work. "800x600" splits into 800 and 600. "800" gives a
            // single part, so both flags stay false and the option fails. "0x10" fails the lower
            // bound.
            const QStringList parts = value.toLower().split(QLatin1Char('x'));
            bool okW = false;
            bool okH = false;
            const int w = parts.size() == 2 ? parts[0].toInt(&okW) : 0;
            const int h = parts.size() == 2 ? parts[1].toInt(&okH) : 0;
            if (!okW || !okH || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
                throw UsageError(
                    QStringLiteral("--size needs WIDTHxHEIGHT, each from 1 to %1, not \"%2\"").arg(kMaxSide).arg(value));
            }
            options.size = QSize(w, h);
        } else if (option == QLatin1String("--legend")) {
            // "none" leaves legend unset, which is the same as not passing --legend at all.
            if (value == QLatin1String("light")) {
                options.legend = LegendStyle::light();
            } else if (value == QLatin1String("dark")) {
                options.legend = LegendStyle::dark();
            } else if (value != QLatin1String("none")) {
                throw UsageError(QStringLiteral("--legend needs light, dark or none, not \"%1\"").arg(value));
            }
        } else if (option == QLatin1String("--palette")) {
            options.palette = mapPaletteNamed(value);
            if (!options.palette) {
                throw UsageError(QStringLiteral("--palette needs standard or colorBlindSafe, not \"%1\"").arg(value));
            }
        } else if (option == QLatin1String("-o") || option == QLatin1String("--output")) {
            options.output = value;
        } else {
            throw UsageError(QStringLiteral("unknown option ") + option);
        }
    }
    // These checks run after the loop so that options may come in any order.
    if (!haveElection || !haveDb) {
        throw UsageError(QStringLiteral("--election and --db are required"));
    }
    if (options.output.isEmpty()) {
        throw UsageError(QStringLiteral("-o OUT.png or -o OUT.svg is required"));
    }
    // Swing arrows exist only for the comparison fill modes, so --arrows without such a --fill is
    // refused here, before any database is loaded.
    if (options.arrows && (!options.fill || !isComparisonFillMode(*options.fill))) {
        throw UsageError(QStringLiteral("--arrows needs a comparison --fill (singlePartyComparison or 2-partyComparison)"));
    }
    // The suffix is lowercased, so "OUT.PNG" passes. A name with no suffix is refused.
    const QString suffix = QFileInfo(options.output).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        throw UsageError(QStringLiteral("the output must end in .png or .svg: ") + options.output);
    }
    return options;
}

// Turns the event loop until the store has no load running or waiting.
bool waitIdle(const MapDataStore &data) {
    QDeadlineTimer deadline(kLoadTimeoutMs);
    // The condition is checked before the deadline, so a store that is already idle returns true
    // at once. processEvents blocks for at most 50 ms waiting for events, so the loop sleeps
    // instead of spinning. The function returns false only when loading is still running after the
    // timeout.
    while (data.isBusy() || data.pendingSelection()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Scans the election's items and returns the first match. An item with no entry for the election
// gives an empty list and so nullopt. The national item matches "National.db" or "National"
// whatever its dbName is. Every other item must have a dbName exactly equal to db.
std::optional<ElectionSubItem> findItem(const ElectionStore &elections, const QString &election, const QString &db) {
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(election)) {
        const bool national = item.isNational && (db == QLatin1String("National.db") || db == QLatin1String("National"));
        if (national || item.dbName == db) {
            return item;
        }
    }
    return std::nullopt;
}

// The steps run in a fixed order: load, contest, layers, filled layer, fill, comparison,
// candidate, focus district, palette, then export. Each check sees the state left by the steps
// before it. Every failure, including load failures, returns kExitUsage.
int runRender(const QStringList &args, QTextStream &out, QTextStream &err) {
    const auto fail = [&](const QString &message) {
        err << "ballotra render: " << message << "\n";
        return kExitUsage;
    };
    RenderOptions options;
    try {
        options = parseOptions(args);
    } catch (const UsageError &error) {
        return fail(error.message);
    }

    // This fills localElections and subItemsByElection, which the two lookups below read.
    ElectionStore elections;
    elections.loadLocalDatabases();
    if (!elections.localElections().peek().contains(options.election)) {
        const QStringList known = elections.localElections().peek();
        return fail(QStringLiteral("no local election \"%1\" (local: %2)")
                        .arg(options.election, known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", "))));
    }
    const std::optional<ElectionSubItem> item = findItem(elections, options.election, options.db);
    if (!item) {
        QStringList files;
        // The list of choices for the error message shows the national item as National.db and
        // every other item by its dbName, or as empty when it has none.
        for (const ElectionSubItem &candidate : elections.subItemsByElection().peek().value(options.election)) {
            files << (candidate.isNational ? QStringLiteral("National.db") : candidate.dbName.value_or(QString()));
        }
        return fail(QStringLiteral("\"%1\" holds no database \"%2\" (databases: %3)")
                        .arg(options.election, options.db, files.join(QStringLiteral(", "))));
    }

    // CustomLayerStore and MapDataStore take the stores declared before them. Declaring them in
    // this order means those stores are built first and destroyed last.
    MapStateStore mapState;
    CustomLayerStore customLayers(elections, mapState);
    MapDataStore data(elections, mapState, customLayers);
    elections.selectSubItem(options.election, *item);
    // Waits out any load that selecting the item starts, so that contests, layers and bounds are
    // read only once they are ready.
    if (!waitIdle(data)) {
        return fail(QStringLiteral("loading %1 of %2 did not finish").arg(options.db, options.election));
    }
    if (data.lastError()) {
        return fail(QStringLiteral("cannot load %1 of %2: %3").arg(options.db, options.election, *data.lastError()));
    }

    if (options.contest) {
        std::optional<ElectionContest> chosen;
        QStringList labels;
        // Every label is collected for the error message. If several contests share a label, the
        // last one that matches is chosen.
        for (const ElectionContest &contest : data.contests().peek()) {
            labels << contest.label();
            if (contest.label() == *options.contest) {
                chosen = contest;
            }
        }
        if (!chosen) {
            return fail(QStringLiteral("no contest \"%1\" in %2 (contests: %3)")
                            .arg(*options.contest, options.db, labels.join(QStringLiteral(", "))));
        }
        data.setContest(*chosen);
        // Switching the contest may start another load, so the code waits and checks lastError
        // again before going on.
        if (!waitIdle(data)) {
            return fail(QStringLiteral("switching to %1 did not finish").arg(*options.contest));
        }
        if (data.lastError()) {
            return fail(QStringLiteral("cannot switch to %1: %2").arg(*options.contest, *data.lastError()));
        }
    }

    if (options.layers) {
        // On the national map, counties and precincts load when shown.
        mapState.setVisibleLayers(*options.layers);
        if (!waitIdle(data)) {
            return fail(QStringLiteral("loading the layers of %1 of %2 did not finish").arg(options.db, options.election));
        }
        if (data.lastError()) {
            return fail(QStringLiteral("cannot load the layers of %1 of %2: %3").arg(options.db, options.election, *data.lastError()));
        }
    }
    if (options.filledLayer) {
        // The filled layer must be among the visible layers: those set by --layers, or the store's
        // own layers when --layers is absent.
        if (!mapState.visibleLayers().peek().contains(*options.filledLayer)) {
            return fail(QStringLiteral("--filled-layer %1 is not among the layers drawn").arg(layerTypeName(*options.filledLayer)));
        }
        mapState.setFilledLayer(*options.filledLayer);
    }
    if (options.fill) {
        mapState.setFillMode(*options.fill);
    }
    // This runs after the fill mode is set. A returned message means the comparison was refused,
    // and it is printed as the failure.
    if (const std::optional<QString> refused = applyComparison(options.comparison, options.fill, data, mapState)) {
        return fail(*refused);
    }
    if (options.candidate) {
        bool known = false;
        QStringList ids;
        // The candidates come from the contest now shown, that is, after the contest switch and
        // the comparison have been applied.
        for (const Candidate &candidate : data.candidates().peek()) {
            ids << candidate.id;
            known = known || candidate.id == *options.candidate;
        }
        if (!known) {
            return fail(QStringLiteral("no candidate \"%1\" in the contest shown (candidates: %2)")
                            .arg(*options.candidate, ids.join(QStringLiteral(", "))));
        }
        mapState.setSelectedCandidateId(*options.candidate);
    }
    if (options.focusDistrict) {
        const CellsByLayer &cells = data.cellsByLayer().peek();
        // If no congressional districts are loaded, value() yields an empty container, so every id
        // fails this test.
        if (!cells.value(LayerType::congressionalDistrict).contains(*options.focusDistrict)) {
            return fail(QStringLiteral("no congressional district with id %1 in %2").arg(*options.focusDistrict).arg(options.db));
        }
        mapState.setFocusDistrictId(*options.focusDistrict);
    }

    // With no bounds there is nothing to fit into the image, so the render stops here.
    const std::optional<QRectF> &bounds = data.bounds().peek();
    if (!bounds) {
        return fail(QStringLiteral("%1 of %2 has no regions to draw").arg(options.db, options.election));
    }

    if (options.palette) {
        mapState.setPalette(*options.palette);
    }
    // prepareMapExport can also return nothing; that case is reported with the same no-regions
    // message.
    const std::optional<MapExportJob> job = prepareMapExport(data, mapState, options.output, options.size, options.legend, options.arrows);
    if (!job) {
        return fail(QStringLiteral("%1 of %2 has no regions to draw").arg(options.db, options.election));
    }
    // writeMapExport returns an error message on failure and nothing on success.
    if (const std::optional<QString> error = writeMapExport(*job)) {
        return fail(*error);
    }
    // On success, only the output path is written to out.
    out << options.output << "\n";
    return kExitOk;
}

} // namespace

// Registers the command's name, usage line, summary, handler and help. The help text is built at
// run time from fillModeNames and layerNames, so it lists the same names the parser accepts.
CliCommand renderCommand() {
    return CliCommand{
        QStringLiteral("render"),
        QStringLiteral("--election E --db FILE [--contest LABEL] [--fill MODE] [--layers L1,L2] [--filled-layer L]\n"
                       "         [--candidate ID] [--focus-district ID] [--size WxH] [--legend light|dark|none]\n"
                       "         [--palette standard|colorBlindSafe] -o OUT.png|OUT.svg\n"
                       "         [--compare-election E [--compare-contest LABEL] --party-a ID [--party-b ID] [--arrows]]"),
        QStringLiteral("draw the map of a local election's database to a PNG or SVG file"), runRender,
        QStringLiteral("Options:\n"
                       "  --election E          the local election (its folder's name)\n"
                       "  --db FILE             the database to draw (National.db for the national map)\n"
                       "  --contest LABEL       the contest shown, by its label\n"
                       "  --fill MODE           the fill mode, as the Fill menu names it:\n"
                       "                        ") + fillModeNames() + QStringLiteral("\n"
                       "  --layers L1,L2        the layers drawn: ") + layerNames() + QStringLiteral("\n"
                       "                        (with National.db, county and precinct draw those of\n"
                       "                        every state database of the election here)\n"
                       "  --filled-layer L      the layer that gets the fill\n"
                       "  --candidate ID        the candidate of singleCandidateOpacity\n"
                       "  --focus-district ID   only this congressional district (US House contests)\n"
                       "  --size WxH            the image size (default 1200x750, at most 8192 a side)\n"
                       "  --legend THEME        draw the legend in the bottom-left corner, in the light or\n"
                       "                        dark theme's colours (default none)\n"
                       "  --palette P           standard (the parties' colours, default) or colorBlindSafe\n"
                       "  -o, --output OUT      the file written: OUT.png or OUT.svg\n"
                       "  --compare-election E  compare with this election (with a comparison --fill)\n"
                       "  --compare-contest L   the compared contest, by its label\n"
                       "  --party-a ID          the party whose share is compared\n"
                       "  --party-b ID          the second party (2-partyComparison)\n"
                       "  --arrows              draw the swing arrows of the comparison above the map\n")};
}

} // namespace ballotra::cli
