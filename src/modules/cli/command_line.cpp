#include "modules/cli/command_line.h"

namespace ballotra::cli {

// Each command lives in its own file beside this one and is listed here.
std::vector<CliCommand> allCommands();

const std::vector<CliCommand> &commands() {
    static const std::vector<CliCommand> list = allCommands();
    return list;
}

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
        "Usage: ballotra [--data-dir DIR] [--catalog-url URL] [--ca-file FILE.pem] [command [options]]\n"
        "\n"
        "Explore U.S. election results precinct by precinct on a map.\n"
        "Without a command, opens the main window.\n"
        "\n"
        "Options:\n"
        "  --data-dir DIR  keep the program's files in DIR/Ballotra instead of the\n"
        "                  per-user application folder (also BALLOTRA_DATA_DIR)\n"
        "  --catalog-url URL  the catalog server's https address for this run\n"
        "                  (also BALLOTRA_CATALOG_BASE_URL or the Settings tab)\n"
        "  --ca-file FILE.pem  a CA certificate trusted beside the system's\n"
        "                  (also BALLOTRA_CA_FILE or the Settings tab)\n"
        "  --version       print the version and exit\n"
        "  --help          print this help and exit\n");
    if (!commands().empty()) {
        text += QStringLiteral("\nCommands:\n");
        for (const CliCommand &command : commands()) {
            text += QStringLiteral("  %1 %2\n      %3\n").arg(command.name, command.synopsis, command.summary);
        }
    }
    return text;
}

} // namespace ballotra::cli
