#include "modules/app/application.h"

#include "modules/app/app_icon.h"
#include "modules/app/selection_memory.h"
#include "modules/app/window_memory.h"

#include "core/platform/app_paths.h"
#include "modules/auth/desktop_account_store.h"
#include "core/platform/memory_reuse.h"
#include "core/platform/pending_wake_ups.h"
#include "core/platform/vector_state.h"
#include "modules/cli/command_line.h"
#include "modules/elections/download_quit_guard.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/auth_store.h"
#include "providers/stores.h"

#include "providers/election_store.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSettings>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace ballotra {

namespace {

struct ParsedArgs {
    QString dataDir;
    QString catalogUrl;
    QString caFile;
    bool help = false;
    bool version = false;
    bool verbose = false;
    QString command;
    QStringList commandArgs;
    QString error;
};

// The program's arguments without its own name. On Windows they come from the UTF-16
// command line, as QCoreApplication::arguments() reads them (no application object exists
// yet): argv holds them in the ANSI code page, which loses every character outside it.
QStringList commandLineArguments(int argc, char **argv) {
    QStringList args;
#ifdef Q_OS_WIN
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 1; i < count; ++i) {
            args << QString::fromWCharArray(wide[i]);
        }
        LocalFree(wide);
        return args;
    }
#endif
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    return args;
}

ParsedArgs parseArgs(int argc, char **argv) {
    ParsedArgs parsed;
    const QStringList args = commandLineArguments(argc, argv);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--data-dir")) {
            if (i + 1 >= args.size()) {
                parsed.error = QStringLiteral("--data-dir needs a folder");
                return parsed;
            }
            parsed.dataDir = args[++i];
        } else if (arg.startsWith(QLatin1String("--data-dir="))) {
            parsed.dataDir = arg.mid(int(qstrlen("--data-dir=")));
        } else if (arg == QLatin1String("--verbose")) {
            // Global, also after the command's name: no command has an option of that name.
            parsed.verbose = true;
        } else if (arg == QLatin1String("--catalog-url") || arg == QLatin1String("--ca-file")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                parsed.error = arg + QStringLiteral(" needs a value");
                return parsed;
            }
            (arg == QLatin1String("--catalog-url") ? parsed.catalogUrl : parsed.caFile) = args[++i];
        } else if (!parsed.command.isEmpty()) {
            parsed.commandArgs << arg;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            parsed.help = true;
        } else if (arg == QLatin1String("--version")) {
            parsed.version = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Options that the platform or Qt understands (-platform, -style, ...) pass on.
            if (arg == QLatin1String("-platform") || arg == QLatin1String("-style") ||
                arg == QLatin1String("-qwindowgeometry")) {
                ++i;
            } else if (!arg.startsWith(QLatin1String("-qml")) && arg != QLatin1String("-reverse")) {
                parsed.error = QStringLiteral("unknown option: ") + arg;
                return parsed;
            }
        } else {
            parsed.command = arg;
        }
    }
    if (parsed.dataDir.isEmpty() && args.contains(QLatin1String("--data-dir="))) {
        parsed.error = QStringLiteral("--data-dir needs a folder");
    }
    return parsed;
}

void setIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Ballotra"));
    QCoreApplication::setApplicationName(QStringLiteral("Ballotra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BALLOTRA_VERSION_TEXT));
}

int runCommand(const cli::CliCommand &command, const QStringList &args, bool verbose, int &argc, char **argv) {
    if (cli::asksForHelp(args)) {
        QTextStream(stdout) << cli::commandUsageText(command);
        return cli::kExitOk;
    }
    cli::installCommandMessageHandler(verbose);
    // Commands draw without a window: the offscreen platform unless one is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    }
    QGuiApplication app(argc, argv);
    // Ends, before the application object goes, the steps the command's stores left waiting.
    const platform::FinishStepsOnExit finishSteps;
    // The platform's start-up may leave the upper vector state dirty on this thread.
    platform::clearUpperVectorState();
    setIdentity();
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = command.run(args, out, err);
    out.flush();
    err.flush();
    return code;
}

} // namespace

int runApplication(int argc, char **argv, const HostHooks &hooks) {
    platform::keepFreedMemoryForReuse();
    const ParsedArgs parsed = parseArgs(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (!parsed.error.isEmpty()) {
        err << "ballotra: " << parsed.error << "\n\n" << cli::usageText();
        return cli::kExitUsage;
    }
    if (parsed.help) {
        out << cli::usageText();
        return cli::kExitOk;
    }
    if (parsed.version) {
        out << "Ballotra " << BALLOTRA_VERSION_TEXT << "\n";
        return cli::kExitOk;
    }
    // The catalog options replace the settings for this run (see ProgramSettings).
    if (!parsed.catalogUrl.isEmpty()) {
        const QString base = parsed.catalogUrl.endsWith(QLatin1Char('/')) ? parsed.catalogUrl
                                                                           : parsed.catalogUrl + QLatin1Char('/');
        qputenv("BALLOTRA_CATALOG_BASE_URL", base.toUtf8());
    }
    if (!parsed.caFile.isEmpty()) {
        qputenv("BALLOTRA_CA_FILE", QFileInfo(parsed.caFile).absoluteFilePath().toUtf8());
    }
    if (!parsed.dataDir.isEmpty()) {
        AppPaths::setSupportDirOverride(parsed.dataDir);
    } else {
        AppPaths::applyEnvironmentOverride();
    }
    if (!parsed.command.isEmpty()) {
        const cli::CliCommand *command = cli::findCommand(parsed.command);
        if (command == nullptr) {
            err << "ballotra: unknown command: " << parsed.command << "\n\n" << cli::usageText();
            return cli::kExitUsage;
        }
        out.flush();
        err.flush();
        return runCommand(*command, parsed.commandArgs, parsed.verbose, argc, argv);
    }

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // Ends, after the stores below are gone, the steps they left waiting on the network.
    const platform::FinishStepsOnExit finishSteps;
    platform::clearUpperVectorState();
    setIdentity();
    QGuiApplication::setDesktopFileName(QStringLiteral(BALLOTRA_APP_ID));

    // Settings first: nothing is shown before the theme mode is known.
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load();
    Stores stores(std::move(settings));
    stores.setAuth(createDesktopAccountStore(stores.appSettings().preferences()));
    // The catalog store starts its periodic update check as soon as it exists.
    stores.election().startUpdateChecks();
    // The election and database viewed last open again.
    const SelectionMemory selectionMemory(stores.election(), stores.appSettings().preferences());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Ballotra"));
    window.setObjectName(QStringLiteral("mainWindow"));
    // No fixed minimum here: the layout gives the window the content's minimum size, which
    // MainShell keeps at a usable floor.
    window.setGeometry(10, 10, 1200, 750);
    window.setWindowIcon(appIcon());
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BallotraApp(stores, &window));
    // Closing the window while a download runs asks first.
    window.installEventFilter(new DownloadQuitGuard(stores.election(), &window));
    window.winId(); // creates the native window
    if (window.windowHandle() == nullptr) {
        err << "ballotra: the main window could not be created\n";
        return 1;
    }
    if (hooks.windowCreated) {
        hooks.windowCreated(&window);
    }
    // The size and place of the last run, kept on a screen of this one.
    QSettings *preferences = stores.appSettings().preferences();
    const bool maximized = WindowMemory::restoreGeometry(window, preferences);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window,
                     [&window, preferences] { WindowMemory::saveGeometry(window, preferences); });
    if (maximized) {
        window.showMaximized();
    } else {
        window.show();
    }
    const int code = app.exec();
    return code;
}

} // namespace ballotra
