// `ballotra layers list|import|export`: the custom layers of one election and state database,
// and assignment files (CSV, GeoJSON) in the forms redistricting tools exchange.

#include "core/database/database_helper.h"
#include "modules/cli/command_line.h"
#include "modules/cli/custom_layer_cli.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSaveFile>
#include <QEventLoop>

#include <nlohmann/json.hpp>

namespace ballotra::cli {

namespace {

using Json = nlohmann::ordered_json;

// Prefix on every error line from this command.
const QString kCommand = QStringLiteral("ballotra layers: ");

// Optionals tell an option left out from one given empty. input holds the one positional argument
// after the action, which only import accepts.
struct LayersOptions {
    QString action;
    QString election;
    QString db;
    std::optional<QString> name;
    std::optional<QString> format;
    std::optional<QString> output;
    std::optional<QString> contest;
    std::optional<QString> input;
    std::optional<QString> encoding;
    bool json = false;
};

// How many warnings a command prints before it only counts the rest.
constexpr qsizetype kShownWarnings = 10;

// The action must be the first argument. "--election E list" is refused because its first argument
// starts with '-'.
std::optional<LayersOptions> parseOptions(const QStringList &args, QString &error) {
    LayersOptions options;
    if (args.isEmpty() || args.first().startsWith(QLatin1Char('-'))) {
        error = QStringLiteral("name an action: list, import or export");
        return std::nullopt;
    }
    options.action = args.first();
    if (options.action != QLatin1String("list") && options.action != QLatin1String("import") &&
        options.action != QLatin1String("export")) {
        error = QStringLiteral("unknown action ") + options.action + QStringLiteral(" (actions: list, import, export)");
        return std::nullopt;
    }
    // "--json" is the only flag. "--json=x" carries a value, skips this branch and is refused
    // below as an unknown option.
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> value;
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        if (name == QLatin1String("--json") && !value) {
            options.json = true;
            continue;
        }
        // An argument not starting with '-', or "-" alone, is the input path, and a second such
        // argument is refused. Option values never arrive here, because args[++i] below consumes
        // them.
        if (!name.startsWith(QLatin1Char('-')) || name == QLatin1String("-")) {
            if (options.input) {
                error = QStringLiteral("one input file only (") + *options.input + QStringLiteral(", ") + name +
                        QStringLiteral(")");
                return std::nullopt;
            }
            options.input = name;
            continue;
        }
        static const QStringList withValue = {QStringLiteral("--election"), QStringLiteral("--db"),
                                              QStringLiteral("--name"),     QStringLiteral("--format"),
                                              QStringLiteral("-o"),         QStringLiteral("--output"),
                                              QStringLiteral("--contest"),  QStringLiteral("--encoding")};
        // As in export, every remaining option takes the next argument verbatim when no "=value"
        // was given.
        if (!withValue.contains(name)) {
            error = QStringLiteral("unknown option ") + args[i];
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = name + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            value = args[++i];
        }
        if (name == QLatin1String("--election")) {
            options.election = *value;
        } else if (name == QLatin1String("--db")) {
            options.db = *value;
        } else if (name == QLatin1String("--name")) {
            options.name = *value;
        } else if (name == QLatin1String("--format")) {
            options.format = *value;
        } else if (name == QLatin1String("--contest")) {
            options.contest = *value;
        } else if (name == QLatin1String("--encoding")) {
            options.encoding = *value;
        } else {
            // The only names left here are -o and --output.
            options.output = *value;
        }
    }
    // Both are required for every action, because the layers belong to one election's state
    // database.
    if (options.election.isEmpty() || options.db.isEmpty()) {
        error = QStringLiteral("--election and --db are required");
        return std::nullopt;
    }
    // Import needs both a layer name and a file to read.
    if (options.action == QLatin1String("import") && (!options.name || !options.input)) {
        error = QStringLiteral("import needs --name NAME and an input file");
        return std::nullopt;
    }
    // The encoding is checked whatever the action, even though only a CSV import reads it.
    if (options.encoding && !textEncodingNamed(*options.encoding)) {
        error = QStringLiteral("unknown encoding ") + *options.encoding + QStringLiteral(" (encodings: utf8, latin1)");
        return std::nullopt;
    }
    // For import, --format is optional and otherwise guessed from the file's suffix. Export
    // requires it below.
    if (options.action == QLatin1String("import") && options.format && *options.format != QLatin1String("csv") &&
        *options.format != QLatin1String("geojson")) {
        error = QStringLiteral("unknown format ") + *options.format + QStringLiteral(" (formats: csv, geojson)");
        return std::nullopt;
    }
    if (options.action == QLatin1String("export")) {
        if (!options.name || !options.format || !options.output) {
            error = QStringLiteral("export needs --name NAME, --format csv|geojson and -o OUT");
            return std::nullopt;
        }
        if (*options.format != QLatin1String("csv") && *options.format != QLatin1String("geojson")) {
            error = QStringLiteral("unknown format ") + *options.format + QStringLiteral(" (formats: csv, geojson)");
            return std::nullopt;
        }
    }
    // Only import takes a positional argument; a stray file name after list or export is a usage
    // error.
    if (options.action != QLatin1String("import") && options.input) {
        error = QStringLiteral("unexpected argument ") + *options.input;
        return std::nullopt;
    }
    return options;
}

// QSaveFile writes to a temporary file and replaces `path` only on commit(). An open failure, a
// short write or a failed commit returns false with the file's error string, and commit() is
// skipped once an earlier step fails.
bool writeFile(const QString &path, const QByteArray &bytes, QString &error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

// Groups report their precinct count, not the ids, so the JSON list stays small.
Json layerJson(const CustomLayer &layer) {
    Json groups = Json::array();
    for (const GroupCell &group : layer.groups) {
        groups.push_back(Json{{"id", group.id},
                              {"title", group.title.toStdString()},
                              {"color", colorText(group.color).toStdString()},
                              {"precincts", group.precinctIds.size()}});
    }
    return Json{{"id", layer.id}, {"name", layer.name.toStdString()}, {"groups", std::move(groups)}};
}

// After parsing, the election must be among the local ones and the database among its non-national
// sub-items. That sub-item is selected, a CustomLayerStore is built on it and waited for, and then
// the action runs. Exit codes are 0 done, 1 failed, 2 wrong options.
int runLayers(const QStringList &args, QTextStream &out, QTextStream &err) {
    QString error;
    const std::optional<LayersOptions> parsed = parseOptions(args, error);
    if (!parsed) {
        err << kCommand << error << "\n";
        return kExitUsage;
    }
    const LayersOptions &options = *parsed;

    // loadLocalDatabases is called before the list of local elections is read, so the check below
    // runs against the databases on disk.
    ElectionStore elections;
    elections.loadLocalDatabases();
    if (!elections.localElections().peek().contains(options.election)) {
        err << kCommand << "unknown election " << options.election << " (local elections: "
            << elections.localElections().peek().join(QStringLiteral(", ")) << ")\n";
        return kExitUsage;
    }
    std::optional<ElectionSubItem> item;
    QStringList available;
    // National sub-items and those without a database name are skipped. The remaining names are
    // gathered for the error message, and the one equal to --db is kept.
    for (const ElectionSubItem &candidate : elections.subItemsByElection().peek().value(options.election)) {
        if (!candidate.isNational && candidate.dbName) {
            available << *candidate.dbName;
            if (candidate.dbName == options.db) {
                item = candidate;
            }
        }
    }
    if (!item) {
        err << kCommand << "unknown state database " << options.db << " in " << options.election
            << " (state databases: " << available.join(QStringLiteral(", ")) << ")\n";
        return kExitUsage;
    }
    // The sub-item is selected on the election store before the layer store is built on it.
    // QCoro::waitFor then runs an event loop until the layers have loaded.
    elections.selectSubItem(options.election, *item);
    MapStateStore mapState;
    CustomLayerStore layers(elections, mapState);
    QCoro::waitFor(layers.whenLoaded());
    // Prints the store's notice when it has one. It runs once after loading, and again after a
    // failed import.
    const auto reportNotice = [&] {
        if (layers.notice().peek()) {
            err << kCommand << *layers.notice().peek() << "\n";
        }
    };
    reportNotice();

    if (options.action == QLatin1String("list")) {
        const QList<CustomLayer> &all = layers.customLayers().peek();
        // JSON output is indented by two spaces; no layers print as "[]".
        if (options.json) {
            Json list = Json::array();
            for (const CustomLayer &layer : all) {
                list.push_back(layerJson(layer));
            }
            out << QString::fromStdString(list.dump(2)) << "\n";
            return kExitOk;
        }
        // In text form, each layer's precinct count is the sum over its groups. Groups of 3 and 4
        // precincts print "(2 groups, 7 precincts)".
        if (all.isEmpty()) {
            out << "No custom layers for " << options.election << " - " << options.db << "\n";
        }
        for (const CustomLayer &layer : all) {
            qint64 precincts = 0;
            for (const GroupCell &group : layer.groups) {
                precincts += static_cast<qint64>(group.precinctIds.size());
            }
            out << "#" << layer.id << " " << layer.name << " (" << layer.groups.size() << " groups, " << precincts
                << " precincts)\n";
            for (const GroupCell &group : layer.groups) {
                out << "  #" << group.id << " " << group.title << " " << colorText(group.color) << " "
                    << group.precinctIds.size() << " precincts\n";
            }
        }
        return kExitOk;
    }

    if (options.action == QLatin1String("import")) {
        // The whole input is read into memory before parsing.
        QFile file(*options.input);
        if (!file.open(QIODevice::ReadOnly)) {
            err << kCommand << "cannot read " << *options.input << ": " << file.errorString() << "\n";
            return kExitFailure;
        }
        const QByteArray bytes = file.readAll();
        // An explicit --format wins. Otherwise a ".geojson" or ".json" suffix in any case means
        // GeoJSON: "Plan.JSON" is GeoJSON, while "plan.csv" or a name without a suffix is read as
        // CSV.
        const bool isGeoJson = options.format ? *options.format == QLatin1String("geojson")
                                              : options.input->endsWith(QLatin1String(".geojson"), Qt::CaseInsensitive) ||
                                                    options.input->endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
        AssignmentFile assignments;
        // The state database's precincts are read inside the try, and a std::exception from that
        // reading exits with 1. GeoJSON gets the result of precinctsInStateDb, the CSV reader gets
        // precinctIdsInStateDb and the chosen encoding, utf8 by default.
        try {
            const QString path =
                elections.databases().databasePath(options.election, options.db).value_or(QString());
            if (isGeoJson) {
                assignments = readLayerGeoJson(bytes, precinctsInStateDb(path));
            } else {
                assignments = readAssignmentCsv(bytes, precinctIdsInStateDb(path),
                                                textEncodingNamed(options.encoding.value_or(QStringLiteral("utf8")))
                                                    .value_or(TextEncoding::utf8));
            }
        } catch (const std::exception &failure) {
            err << kCommand << "cannot read the precincts of " << options.db << ": " << failure.what() << "\n";
            return kExitFailure;
        }
        // At most kShownWarnings warnings are printed, then a count. With 14 warnings, 10 lines
        // are printed, then "4 more warnings (14 in all)".
        for (qsizetype i = 0; i < assignments.warnings.size() && i < kShownWarnings; ++i) {
            err << *options.input << ": " << assignments.warnings[i] << "\n";
        }
        if (assignments.warnings.size() > kShownWarnings) {
            err << *options.input << ": " << (assignments.warnings.size() - kShownWarnings) << " more warnings ("
                << assignments.warnings.size() << " in all)\n";
        }
        // An error refuses the whole file. The latin1 hint is added only for a CSV read without
        // --encoding whose error mentions "not UTF-8".
        if (assignments.error) {
            err << kCommand << *options.input << ": " << *assignments.error;
            if (!isGeoJson && !options.encoding && assignments.error->contains(QLatin1String("not UTF-8"))) {
                err << " (--encoding latin1)";
            }
            err << "; nothing imported\n";
            return kExitFailure;
        }
        // The name is compared trimmed and case-sensitively with existing layers. This check runs
        // after the file is parsed, so file errors are reported first.
        for (const CustomLayer &layer : layers.customLayers().peek()) {
            if (layer.name == options.name->trimmed()) {
                err << kCommand << "a layer named \"" << layer.name << "\" already exists (#" << layer.id
                    << "); choose another --name\n";
                return kExitFailure;
            }
        }
        // A name of only spaces trims to empty and is a usage error. That check comes after the
        // file has already been read.
        const QString name = options.name->trimmed();
        if (name.isEmpty()) {
            err << kCommand << "--name must not be blank\n";
            return kExitUsage;
        }
        // importLayer returns the new layer or nothing. whenWritesDone is also awaited before the
        // result is checked and the command returns.
        const std::optional<CustomLayer> layer = QCoro::waitFor(layers.importLayer(name, assignments.groups));
        QCoro::waitFor(layers.whenWritesDone());
        // A failure names the custom layer file being in use when fileInUse reports it. Otherwise
        // the store's notice is printed before the generic message.
        if (!layer) {
            if (layers.fileInUse()) {
                err << kCommand
                    << "could not store the layer: the custom layer file is in use by another Ballotra; close it "
                       "and try again\n";
            } else {
                reportNotice();
                err << kCommand << "could not store the layer\n";
            }
            return kExitFailure;
        }
        // rows counts the precincts the file assigned; the group count and id come from the stored
        // layer.
        out << "Imported " << assignments.rows << " precincts in " << layer->groups.size() << " groups as layer \""
            << layer->name << "\" (#" << layer->id << ")\n";
        return kExitOk;
    }

    // export
    const std::optional<CustomLayer> layer = customLayerNamed(layers, *options.name, error);
    // customLayerNamed fails when no layer, or more than one, has the name. Its message goes to
    // stderr with exit 1.
    if (!layer) {
        err << kCommand << error << "\n";
        return kExitFailure;
    }
    QByteArray bytes;
    // The CSV needs only the layer itself. GeoJSON also needs the map data store, for each group's
    // outline and vote totals.
    if (*options.format == QLatin1String("csv")) {
        bytes = writeAssignmentCsv(*layer);
    } else {
        // The data store is built on the same election, map state and layer stores, then waited
        // on. A load error exits with 1.
        MapDataStore data(elections, mapState, layers);
        data.waitUntilIdle();
        if (data.lastError()) {
            err << kCommand << "could not load " << options.db << ": " << *data.lastError() << "\n";
            return kExitFailure;
        }
        // Each contest with the label is selected and waited for in turn, so when labels repeat
        // the last one stays selected. No match is a usage error, exit 2.
        if (options.contest) {
            bool found = false;
            for (const ElectionContest &contest : data.contests().peek()) {
                if (contest.label() == *options.contest) {
                    data.setContest(contest);
                    data.waitUntilIdle();
                    found = true;
                }
            }
            if (!found) {
                err << kCommand << "no contest labelled \"" << *options.contest << "\" in " << options.db << "\n";
                return kExitUsage;
            }
        }
        // After the layer's cells are published, the layer is fetched again from the store by id
        // rather than taken from the copy found before activation.
        activateAndWaitForCells(layers, data, layer->id);
        bytes = writeLayerGeoJson(*layers.layerById(layer->id), data);
    }
    // writeFile replaces OUT only once every byte is written and committed.
    if (!writeFile(*options.output, bytes, error)) {
        err << kCommand << "cannot write " << *options.output << ": " << error << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

// Waits for the store to load, then matches names exactly and case-sensitively. A second match
// fails at once. With layers "A" and "B", asking for "C" gives: no custom layer named "C" (layers:
// "A", "B").
std::optional<CustomLayer> customLayerNamed(CustomLayerStore &layers, const QString &name, QString &error) {
    QCoro::waitFor(layers.whenLoaded());
    std::optional<CustomLayer> found;
    QStringList names;
    for (const CustomLayer &layer : layers.customLayers().peek()) {
        names << QLatin1Char('"') + layer.name + QLatin1Char('"');
        if (layer.name == name) {
            if (found) {
                error = QStringLiteral("more than one layer is named \"") + name + QStringLiteral("\"");
                return std::nullopt;
            }
            found = layer;
        }
    }
    if (!found) {
        error = QStringLiteral("no custom layer named \"") + name + QStringLiteral("\" (layers: ") +
                (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))) + QStringLiteral(")");
    }
    return found;
}

// Records customVersion before activating, then runs an event loop until a Reaction sees it rise.
// The quit is queued, so a Reaction that fires before loop.exec() starts still ends the loop once
// it runs. The loop has no other exit and no timeout.
void activateAndWaitForCells(CustomLayerStore &layers, MapDataStore &data, qint64 layerId) {
    const qint64 before = data.customVersion().peek();
    layers.setActiveLayer(layerId);
    QEventLoop loop;
    reactive::Reaction watch([&] {
        if (data.customVersion().get() > before) {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    });
    loop.exec();
}

// Unlike export, the synopsis is a single line. details spell out the actions, the options and
// both import formats.
CliCommand layersCommand() {
    return CliCommand{
        QStringLiteral("layers"),
        QStringLiteral("list|import|export --election E --db FILE [--json] [--name NAME] "
                       "[--format csv|geojson] [--encoding utf8|latin1] [-o OUT] [--contest LABEL] [IN]"),
        QStringLiteral("list custom layers, import a layer from an assignment CSV or GeoJSON, export a layer as CSV "
                       "or GeoJSON"),
        runLayers,
        QStringLiteral(
            "Actions:\n"
            "  list                  the layers of the election and state database, with their\n"
            "                        groups, colours and precinct counts (--json for JSON)\n"
            "  import --name NAME IN a new layer NAME from IN (CSV, or GeoJSON for a .geojson or\n"
            "                        .json file or --format geojson); nothing is stored when the\n"
            "                        file is refused\n"
            "  export --name NAME --format csv|geojson -o OUT\n"
            "                        the layer as an assignment CSV or as GeoJSON (one feature per\n"
            "                        group with its merged outline and vote totals; --contest\n"
            "                        LABEL picks the contest whose votes it carries)\n"
            "\n"
            "Options:\n"
            "  --election E          the local election (as `ballotra list` names it)\n"
            "  --db FILE             its state database, for example PA.db\n"
            "  --encoding utf8|latin1  the text encoding of an imported CSV (default utf8; a file\n"
            "                        that is not UTF-8 is refused, naming the line)\n"
            "\n"
            "Assignment CSV: a header row, then one row per precinct.\n"
            "  precinct_id           the precinct's id in the state database\n"
            "  group                 the group's title; one group per title, in order of first row\n"
            "  color                 optional: #RRGGBB, or #AARRGGBB (alpha first)\n"
            "  Columns may come in any order; others are ignored. A row with an empty precinct_id\n"
            "  names a group without precincts. Rows with an unknown or repeated precinct are\n"
            "  skipped with a warning (the first ten are printed, then a count).\n"
            "\n"
            "GeoJSON import: a FeatureCollection; each feature's property \"group\" (or \"title\")\n"
            "names its group, \"color\" its colour, and \"precinct_ids\" (a list) or \"precinct_id\"\n"
            "its precincts. A feature without ids takes the precincts whose centre lies inside its\n"
            "Polygon or MultiPolygon (longitude/latitude). A layer exported as GeoJSON imports back.\n"
            "\n"
            "Exit codes: 0 done, 1 failed (file refused, layer not stored), 2 wrong options.\n")};
}

} // namespace ballotra::cli
