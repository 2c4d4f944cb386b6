#pragma once
// Runs a command of the command line in this process, as `ballotra NAME ARGS…` would, and keeps
// what it printed.

#include "modules/cli/command_line.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

namespace ballotra::test {

struct CommandRun {
    int code = -1;
    QString out;
    QString err;
};

// A name that is no command fails the test and gives code -1.
inline CommandRun runCliCommand(const QString &name, const QStringList &args) {
    CommandRun run;
    const cli::CliCommand *command = cli::findCommand(name);
    if (command == nullptr) {
        ADD_FAILURE() << "no command " << name.toStdString();
        return run;
    }
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.code = command->run(args, out, err);
    out.flush();
    err.flush();
    return run;
}

} // namespace ballotra::test
