// `ballotra export --election E --db FILE --layer LAYER [--custom-layer NAME] [--contest LABEL]
//                  [--fill MODE --compare-election E [--compare-contest LABEL] --party-a ID
//                  [--party-b ID]] [--format csv|geojson|gpkg] -o OUT`:
// loads a database through the same stores as the map and writes one row per region of a
// layer, with its results (and the comparison's columns), to a CSV, GeoJSON or GeoPackage file.

#include "modules/cli/command_line.h"
#include "modules/cli/comparison_options.h"
#include "modules/cli/loaded_map.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/region_data_export.h"

#include <QDir>

#include <algorithm>
#include <memory>
#include <optional>

namespace ballotra::cli {

namespace {

// Prefix on every error line, so stderr names the command that failed.
const QString kCommand = QStringLiteral("ballotra export: ");

// Everything the export needs. The county default of layer never reaches the export on its own,
// because parseOptions requires an explicit --layer.
struct ExportOptions {
    // The database, contest, comparison and custom layer.
    MapLoadRequest map;
    LayerType layer = LayerType::county;
    std::optional<RegionDataFormat> format;
    QString output;
};

// Options may come in any order. "--name=value" is split at the first '=' only for names starting
// with "--", so "--db=PA.db" gives name "--db" and value "PA.db". "-o=out.csv" is not split and is
// refused as unknown. Every option takes a value; there are no flags.
std::optional<ExportOptions> parseOptions(const QStringList &args, QString &error) {
    ExportOptions options;
    bool hasLayer = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> value;
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        static const QStringList withValue = {QStringLiteral("--election"), QStringLiteral("--db"),
                                              QStringLiteral("--contest"),  QStringLiteral("--layer"),
                                              QStringLiteral("--custom-layer"), QStringLiteral("--format"),
                                              QStringLiteral("-o"),         QStringLiteral("--output"),
                                              QStringLiteral("--fill")};
        // Unknown names are refused before any value is consumed, so the message quotes the
        // argument exactly as typed.
        if (!withValue.contains(name) && !isComparisonOption(name)) {
            error = QStringLiteral("unknown option ") + args[i];
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            // The next argument is taken verbatim even if it starts with "-": "--db --layer" gives
            // db the value "--layer".
            value = args[++i];
        }
        if (isComparisonOption(name)) {
            setComparisonOption(options.map.comparison, name, *value);
        } else if (name == QLatin1String("--fill")) {
            // Each fill mode's label is compared exactly with the value. The check below refuses
            // the value while fill is still unset.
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
        } else if (name == QLatin1String("--db")) {
            options.map.db = *value;
        } else if (name == QLatin1String("--contest")) {
            options.map.contest = *value;
        } else if (name == QLatin1String("--layer")) {
            // The layer is matched by layerTypeName, exactly and case-sensitively, against every
            // layer type.
            const auto match = std::find_if(kAllLayerTypes.begin(), kAllLayerTypes.end(),
                                            [&](LayerType layer) { return layerTypeName(layer) == *value; });
            if (match == kAllLayerTypes.end()) {
                error = QStringLiteral("unknown layer %1 (layers: state, county, congressionalDistrict, precinct, "
                                       "custom)")
                            .arg(*value);
                return std::nullopt;
            }
            options.layer = *match;
            hasLayer = true;
        } else if (name == QLatin1String("--custom-layer")) {
            options.map.customLayer = *value;
        } else if (name == QLatin1String("--format")) {
            options.format = regionDataFormatNamed(*value);
            if (!options.format) {
                error = QStringLiteral("unknown format %1 (formats: csv, geojson, gpkg)").arg(*value);
                return std::nullopt;
            }
        } else {
            // The only names left here are -o and --output.
            options.output = *value;
        }
    }
    // Required options are checked after the loop, so they may appear in any order. A repeated
    // option keeps its last value.
    if (options.map.election.isEmpty() || options.map.db.isEmpty() || options.output.isEmpty() || !hasLayer) {
        error = QStringLiteral("--election, --db, --layer and -o are required");
        return std::nullopt;
    }
    // Refuses "--layer custom" without a layer name, and a custom layer name given with any other
    // layer.
    if ((options.layer == LayerType::custom) != options.map.customLayer.has_value()) {
        error = QStringLiteral("--layer custom and --custom-layer NAME go together");
        return std::nullopt;
    }
    // Without --format, the format comes from the output path: a recognised suffix picks it,
    // anything else is a usage error.
    if (!options.format) {
        options.format = regionDataFormatForPath(options.output);
        if (!options.format) {
            error = QStringLiteral("cannot tell the format of %1: give --format csv, geojson or gpkg").arg(options.output);
            return std::nullopt;
        }
    }
    return options;
}

// Bad options give exit code 2. LoadedMap::load prints its own errors and chooses the exit code.
// After that, the comparison is resolved and the file is written, with failures giving 1.
int runExport(const QStringList &args, QTextStream &out, QTextStream &err) {
    QString error;
    const std::optional<ExportOptions> parsed = parseOptions(args, error);
    if (!parsed) {
        err << kCommand << error << "\n";
        return kExitUsage;
    }
    const ExportOptions &options = *parsed;

    int loadExit = kExitOk;
    // LoadedMap::load sets loadExit on failure, and that code is returned as it stands.
    const std::unique_ptr<LoadedMap> map = LoadedMap::load(options.map, kCommand, err, loadExit);
    if (!map) {
        return loadExit;
    }
    MapDataStore &store = map->data();
    MapStateStore &mapState = map->mapState();

    // The comparison is resolved from the loaded stores. Its spec, which may be absent, is passed
    // with the state store's fill mode to prepareRegionDataExport.
    const ComparisonSelection comparison = store.resolveComparison();
    const RegionDataExport prepared =
        prepareRegionDataExport(store, options.layer, comparison.spec, mapState.fillMode().peek(), *options.format);
    // writeRegionData returns a message on failure and nothing on success.
    if (const std::optional<QString> failed = writeRegionData(prepared, options.output)) {
        err << kCommand << *failed << "\n";
        return kExitFailure;
    }
    // The summary line goes to stdout with the path in native separators, for example "Wrote 67
    // county rows to out.csv (csv)".
    out << "Wrote " << prepared.rows << " " << layerTypeName(options.layer) << " rows to "
        << QDir::toNativeSeparators(options.output) << " (" << regionDataFormatName(*options.format) << ")\n";
    return kExitOk;
}

} // namespace

// The synopsis continuation lines start with nine spaces, the width of "  export " as usageText
// prints it, so the options line up under the first line.
CliCommand exportCommand() {
    return CliCommand{
        QStringLiteral("export"),
        QStringLiteral("--election E --db FILE --layer LAYER [--custom-layer NAME] [--contest LABEL]\n"
                       "         [--fill MODE --compare-election E [--compare-contest LABEL] --party-a ID "
                       "[--party-b ID]]\n"
                       "         [--format csv|geojson|gpkg] -o OUT"),
        QStringLiteral("write one layer's regions and results to a CSV, GeoJSON or GeoPackage file"),
        runExport,
        QStringLiteral("Options:\n"
                       "  --election E          the local election (its folder's name)\n"
                       "  --db FILE             the database to load (National for the national map)\n"
                       "  --layer LAYER         precinct, county, congressionalDistrict, custom (or state)\n"
                       "  --custom-layer NAME   the custom layer written with --layer custom\n"
                       "  --contest LABEL       the contest, by its label\n"
                       "  --fill MODE           singlePartyComparison or 2-partyComparison adds the\n"
                       "                        comparison's columns (with the options below)\n"
                       "  --compare-election E  compare with this election\n"
                       "  --compare-contest L   the compared contest, by its label\n"
                       "  --party-a ID          the party whose share is compared\n"
                       "  --party-b ID          the second party (2-partyComparison)\n"
                       "  --format F            csv, geojson or gpkg (default: from the suffix of OUT)\n"
                       "  -o OUT                the file written (replaced only once complete)\n"
                       "Columns: id, name, county, district, one per candidate (named by the candidate),\n"
                       "total, leader, margin (0 to 1); comparing: compared total, compared <party>,\n"
                       "<A> share, <A> share before (and B), shift. GeoJSON and GeoPackage carry each\n"
                       "region's outline in longitude/latitude (WGS 84).\n")};
}

} // namespace ballotra::cli
