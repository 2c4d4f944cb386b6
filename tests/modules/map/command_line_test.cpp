// The `ballotra` executable's commands, run as a user runs them: every command's own --help,
// and what a command prints on stdout and stderr with and without --verbose.

#include "map_fixture.h"

#include "modules/cli/command_line.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace ballotra::test {
namespace {

// Outcome of one run of the executable. code stays -1 when the process could not start, did not
// finish in time or did not exit normally, so any check for 0 fails in those cases.
struct CommandResult {
    int code = -1;
    QString out;
    QString err;
};

class CommandLineTest : public ::testing::Test {
protected:
    // Runs before each test and writes both elections under the temporary folder, which run()
    // hands to the executable as its data folder.
    void SetUp() override {
        // "2020" is complete; "Partial" has its description and a state database but no
        // National.db.
        const QString databases = dir.file(QStringLiteral("Ballotra/Databases"));
        writeElection(databases);
        writeDb(databases + QStringLiteral("/Partial/DE.db"), stateSql());
        writeFile(databases + QStringLiteral("/Partial/meta.json"), R"({"name":"Partial","dbs":[]})");
    }

    // Starts the executable and blocks on it, for up to 60 s to start and 300 s to finish. It then
    // reads all of stdout and stderr, decoded as local 8-bit text, once the process has exited.
    CommandResult run(const QStringList &args) const {
        QProcess process;
        process.setProgram(QStringLiteral(BALLOTRA_EXECUTABLE));
        // --data-dir comes first, so that every command reads the fixture's files and the test's
        // own arguments follow it.
        process.setArguments(QStringList{QStringLiteral("--data-dir"), dir.path()} + args);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the executable run without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Without this, a logging configuration in the calling environment could add lines to
        // stderr or hide them, and the tests check stderr for exact absence or presence.
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        // A private runtime folder, so that Qt has nothing to warn about on its own.
        const QString runtime = dir.file(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        // Owner-only access, the permissions Qt expects of a runtime folder.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        process.setProcessEnvironment(environment);
        process.start();
        CommandResult result;
        // On failure, report it, then kill the process and reap it so none is left running. The
        // result keeps code -1 and empty output.
        if (!process.waitForStarted(60000) || !process.waitForFinished(300000)) {
            ADD_FAILURE() << "ballotra did not run: " << process.errorString().toStdString();
            process.kill();
            process.waitForFinished();
            return result;
        }
        // A crash gives -1 rather than whatever exit code the process reports.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    TempDir dir;
};

// Each command is tried with --help, with -h, and with --help placed after another option that has
// a value. Each form must exit 0, print the program's usage line with the command's name and
// synopsis on stdout, and leave stderr empty.
TEST_F(CommandLineTest, EveryCommandAnswersHelpWithItsOwnUsage) {
    ASSERT_FALSE(cli::commands().empty());
    for (const cli::CliCommand &command : cli::commands()) {
        for (const QStringList &args : {QStringList{command.name, QStringLiteral("--help")},
                                        QStringList{command.name, QStringLiteral("-h")},
                                        QStringList{command.name, QStringLiteral("--election"), QStringLiteral("x"),
                                                    QStringLiteral("--help")}}) {
            // Labels any failure with the command line that caused it.
            SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
            const CommandResult result = run(args);
            EXPECT_EQ(result.code, 0);
            EXPECT_TRUE(result.out.startsWith(QStringLiteral("Usage: ballotra ")));
            EXPECT_TRUE(result.out.contains(command.name + QLatin1Char(' ') + command.synopsis)) << result.out.toStdString();
            EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        }
    }
}

// The top-level --help must still list every command and mention --verbose.
TEST_F(CommandLineTest, TheProgramsHelpStillListsTheCommands) {
    const CommandResult result = run({QStringLiteral("--help")});
    EXPECT_EQ(result.code, 0);
    for (const cli::CliCommand &command : cli::commands()) {
        // The two leading spaces and the trailing space keep a command name from matching inside a
        // longer word.
        EXPECT_TRUE(result.out.contains(QStringLiteral("  ") + command.name + QLatin1Char(' ')))
            << command.name.toStdString();
    }
    EXPECT_TRUE(result.out.contains(QStringLiteral("--verbose")));
}

// Loading an election without National.db writes a debug line; only --verbose shows it.
TEST_F(CommandLineTest, DebugLinesReachStderrOnlyWithVerbose) {
    // Listing Partial's counties loads an election with no National.db, which is what produces the
    // debug line.
    const QStringList regions{QStringLiteral("regions"), QStringLiteral("--election"), QStringLiteral("Partial"),
                              QStringLiteral("--db"), QStringLiteral("DE.db"), QStringLiteral("--layer"),
                              QStringLiteral("county")};
    const QString debugLine = QStringLiteral("National.db not downloaded for Partial");

    // The quiet run must still succeed and print the counties, with nothing at all on stderr.
    const CommandResult quiet = run(regions);
    EXPECT_EQ(quiet.code, 0) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("Kent"))) << quiet.out.toStdString();
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();

    // --verbose is tried both before and after the command, so its position must not matter.
    // stdout must stay identical to the quiet run's.
    for (const QStringList &args : {QStringList{QStringLiteral("--verbose")} + regions,
                                    regions + QStringList{QStringLiteral("--verbose")}}) {
        const CommandResult verbose = run(args);
        EXPECT_EQ(verbose.code, 0);
        EXPECT_TRUE(verbose.err.contains(debugLine)) << verbose.err.toStdString();
        EXPECT_EQ(verbose.out, quiet.out) << "the output does not change";
    }

    // A real error still reaches stderr without --verbose.
    const CommandResult failed = run({QStringLiteral("regions"), QStringLiteral("--election"), QStringLiteral("Nowhere"),
                            QStringLiteral("--db"), QStringLiteral("XX.db")});
    // An election that does not exist fails with a nonzero code and a message on stderr even
    // without --verbose, but that message is not the debug line.
    EXPECT_NE(failed.code, 0);
    EXPECT_FALSE(failed.err.isEmpty());
    EXPECT_FALSE(failed.err.contains(QStringLiteral("not downloaded"))) << failed.err.toStdString();
}

} // namespace
} // namespace ballotra::test
