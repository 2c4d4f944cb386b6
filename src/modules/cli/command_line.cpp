/*
 * Keeps the table of window-less commands, builds the help text for the whole program and for one
 * command, and filters Qt log output while a command runs. commands() builds the list from
 * allCommands() on first use and returns that same vector afterwards, so the pointers findCommand
 * hands out stay valid. usageText and commandUsageText are assembled from each CliCommand's name,
 * synopsis, summary and details, and asksForHelp scans a command's own arguments.
 * installCommandMessageHandler stores the verbose flag and the handler it replaces in
 * function-local statics, and commandMessageHandler reads both on every message.
 */
#include "modules/cli/command_line.h"

#include <QtGlobal>

#include <cstdio>

namespace ballotra::cli {

// Each command lives in its own file beside this one and is listed here.
std::vector<CliCommand> allCommands();

// The static is initialised on the first call only, thread-safely by C++ rules. Every later call
// returns the same vector, which is why findCommand may return addresses of its elements.
const std::vector<CliCommand> &commands() {
    static const std::vector<CliCommand> list = allCommands();
    return list;
}

// Linear search by exact, case-sensitive name, returning a pointer into the static list or
// nullptr. When two commands share a name, the first in list order wins.
const CliCommand *findCommand(const QString &name) {
    for (const CliCommand &command : commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

QString usageText() {
    QString text = QStringLiteral(
        "Usage: ballotra [--data-dir DIR] [--catalog-url URL] [--ca-file FILE.pem] [--verbose]\n"
        "               [command [options]]\n"
        "\n"
        "Explore U.S. election results precinct by precinct on a map.\n"
        "Without a command, opens the main window.\n"
        "\n"
        "Options:\n"
        "  --data-dir DIR  keep the program's files in DIR/Ballotra instead of the\n"
        "                  per-user application folder (also BALLOTRA_DATA_DIR)\n"
        "  --verbose       with a command: also print the program's debug log on stderr\n"
        "  --catalog-url URL  the catalog server's https address for this run\n"
        "                  (also BALLOTRA_CATALOG_BASE_URL or the Settings tab)\n"
        "  --ca-file FILE.pem  a CA certificate trusted beside the system's\n"
        "                  (also BALLOTRA_CA_FILE or the Settings tab)\n"
        "  --version       print the version and exit\n"
        "  --help          print this help and exit\n");
    // The Commands section appears only when at least one command exists. Each entry puts the name
    // and synopsis on one line and the summary, indented six spaces, on the next.
    if (!commands().empty()) {
        text += QStringLiteral("\nCommands:\n");
        for (const CliCommand &command : commands()) {
            text += QStringLiteral("  %1 %2\n      %3\n").arg(command.name, command.synopsis, command.summary);
        }
        text += QStringLiteral("\n'ballotra <command> --help' describes one command.\n");
    }
    return text;
}

// Summaries are written starting lower-case for the list. Here the first character is upper-cased
// and a full stop is added, so "write one layer's regions…" reads "Write one layer's regions….".
// The isEmpty guard keeps summary[0] from indexing an empty string.
QString commandUsageText(const CliCommand &command) {
    QString summary = command.summary;
    if (!summary.isEmpty()) {
        summary[0] = summary[0].toUpper();
    }
    QString text = QStringLiteral("Usage: ballotra [--data-dir DIR] [--verbose] %1 %2\n\n%3.\n")
                       .arg(command.name, command.synopsis, summary);
    // Details are set off by a blank line and given a trailing newline when they lack one, so
    // "Global options:" always starts after a blank line of its own.
    if (!command.details.isEmpty()) {
        text += QLatin1Char('\n') + command.details;
        if (!text.endsWith(QLatin1Char('\n'))) {
            text += QLatin1Char('\n');
        }
    }
    text += QStringLiteral("\nGlobal options:\n"
                           "  --data-dir DIR  keep the program's files in DIR/Ballotra\n"
                           "  --verbose       also print the program's debug log on stderr\n"
                           "  --help          print this help and exit\n");
    return text;
}

// Only whole arguments match, so "--help=x" does not count. Scanning stops at "--", after which
// everything is an operand: "cmd -- --help" returns false, while "cmd -h" returns true.
bool asksForHelp(const QStringList &args) {
    for (const QString &arg : args) {
        if (arg == QLatin1String("--")) {
            return false;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            return true;
        }
    }
    return false;
}

namespace {

// The verbose flag is shared by installCommandMessageHandler, which sets it, and
// commandMessageHandler, which reads it on every message.
bool &verboseFlag() {
    static bool verbose = false;
    return verbose;
}

// Holds the handler that was installed before commandMessageHandler. It stays null until
// installCommandMessageHandler stores one.
QtMessageHandler &previousHandler() {
    static QtMessageHandler previous = nullptr;
    return previous;
}

// Debug lines are dropped unless verbose; warnings and worse always pass. A stored previous
// handler receives the message unchanged. Otherwise the line is formatted with qFormatLogMessage,
// which honours Qt's message pattern, then written to stderr and flushed at once.
void commandMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtDebugMsg && !verboseFlag()) {
        return;
    }
    if (QtMessageHandler previous = previousHandler()) {
        previous(type, context, message);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void installCommandMessageHandler(bool verbose) {
    verboseFlag() = verbose;
    // qInstallMessageHandler returns the handler it replaced. On a second call that is
    // commandMessageHandler itself, and storing it would make the handler call itself without end,
    // so the first stored handler is kept; only the verbose flag changes.
    QtMessageHandler previous = qInstallMessageHandler(commandMessageHandler);
    if (previous != commandMessageHandler) {
        previousHandler() = previous;
    }
}

} // namespace ballotra::cli
