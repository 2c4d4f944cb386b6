// `ballotra list [--json]`: the local election library as the elections list shows it.

#include "modules/cli/command_line.h"
#include "providers/election_store.h"

#include <nlohmann/json.hpp>

namespace ballotra::cli {

namespace {

// Builds one sub-item's JSON object with keys kept in insertion order; dbName and stateId become
// null when their optionals are empty.
nlohmann::ordered_json itemJson(const ElectionSubItem &item) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = item.name.toStdString();
    object["isNational"] = item.isNational;
    object["dbName"] = item.dbName ? nlohmann::ordered_json(item.dbName->toStdString()) : nlohmann::ordered_json(nullptr);
    object["stateId"] = item.stateId ? nlohmann::ordered_json(*item.stateId) : nlohmann::ordered_json(nullptr);
    return object;
}

// A two-space indent marks sub-items under their election; the state id only appears inside the
// parentheses, so an item with a state id but no dbName prints its name alone.
QString itemLine(const ElectionSubItem &item) {
    QString line = QStringLiteral("  ") + item.name;
    if (item.dbName) {
        line += QStringLiteral(" (") + *item.dbName;
        if (item.stateId) {
            line += QStringLiteral(", state id %1").arg(*item.stateId);
        }
        line += QLatin1Char(')');
    }
    return line;
}

int runList(const QStringList &args, QTextStream &out, QTextStream &err) {
    bool asJson = false;
    // Any argument other than --json is a usage error, caught before the library is scanned;
    // repeating --json is harmless.
    for (const QString &arg : args) {
        if (arg == QLatin1String("--json")) {
            asJson = true;
        } else {
            err << "ballotra list: unknown option " << arg << "\n";
            return kExitUsage;
        }
    }

    // The same scan as the elections list, built-in databases included. The store's own
    // queued scan never runs: no event loop turns before it is destroyed.
    ElectionStore store;
    // Runs the scan synchronously here, filling both lists read below.
    store.loadLocalDatabases();
    const QStringList &elections = store.localElections().peek();
    const SubItemsByElection &items = store.subItemsByElection().peek();

    if (asJson) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &election : elections) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["name"] = election.toStdString();
            nlohmann::ordered_json array = nlohmann::ordered_json::array();
            // Each election becomes {"name", "items"}, with its sub-items in the order the store
            // lists them.
            for (const ElectionSubItem &item : items.value(election)) {
                array.push_back(itemJson(item));
            }
            entry["items"] = std::move(array);
            list.push_back(std::move(entry));
        }
        // Two-space indentation, followed by one newline so the output ends cleanly.
        out << QString::fromStdString(list.dump(2)) << "\n";
        return kExitOk;
    }
    // Text form: each election name flush left, its sub-items on indented lines beneath.
    for (const QString &election : elections) {
        out << election << "\n";
        for (const ElectionSubItem &item : items.value(election)) {
            out << itemLine(item) << "\n";
        }
    }
    return kExitOk;
}

} // namespace

// Registers the command's name, usage, summary, runList as its handler and the option help text.
CliCommand listCommand() {
    return CliCommand{QStringLiteral("list"), QStringLiteral("[--json]"),
                      QStringLiteral("print the local elections and their databases"), runList,
                      QStringLiteral("Options:\n"
                                     "  --json   print JSON instead of text\n")};
}

} // namespace ballotra::cli
