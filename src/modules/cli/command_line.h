#pragma once
// Commands of the `ballotra` executable that run without a window
// (`ballotra [--data-dir DIR] <command> [options]`).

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
};

// Every command, in the order --help lists them.
const std::vector<CliCommand> &commands();
const CliCommand *findCommand(const QString &name);

// The text of `ballotra --help`.
QString usageText();

} // namespace ballotra::cli
