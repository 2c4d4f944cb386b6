#pragma once
// Commands of the `ballotra` executable that run without a window
// (`ballotra [--data-dir DIR] [--verbose] <command> [options]`).
//
// Every command answers `--help` (or `-h`) with its own usage and exit code 0, without
// running. A command prints only its output (stdout) and its errors (stderr): the program's
// debug log lines reach stderr only with `--verbose`; warnings always do.

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <vector>

namespace ballotra::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CliCommand {
    QString name;
    QString synopsis; // one line: the options after the command's name
    QString summary;  // one line: what it does
    // Runs with the command's own arguments (after its name). A Qt application object
    // exists; the command may run an event loop. Returns the process's exit code.
    std::function<int(const QStringList &args, QTextStream &out, QTextStream &err)> run;
    // Further lines of the command's own --help (its options), or empty.
    QString details = {};
};

// Every command, in the order --help lists them.
const std::vector<CliCommand> &commands();
const CliCommand *findCommand(const QString &name);

// The text of `ballotra --help`.
QString usageText();
// The text of `ballotra <command> --help`.
QString commandUsageText(const CliCommand &command);
// Whether the command's arguments ask for its help.
bool asksForHelp(const QStringList &args);

// Installs the message handler of a command run: debug lines are dropped unless `verbose`;
// every other message goes to stderr as usual.
void installCommandMessageHandler(bool verbose);

} // namespace ballotra::cli
