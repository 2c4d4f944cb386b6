// `cmake --install` of this build into a DESTDIR staging folder: the programs, the .desktop
// file, the AppStream metadata and the icon theme files land where a Linux desktop looks for
// them, agree with each other, and the installed program runs.

#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace ballotra::test {
namespace {

// kAppId is the base name of the .desktop, metainfo and icon files, and also the Icon value the
// desktop file is expected to carry.
const QString kAppId = QStringLiteral(BALLOTRA_APP_ID);

struct ProcessRun {
    int exitCode = -1;
    QString output;
};

// Runs a program to completion with stdout and stderr merged into one output. A run still going
// after 120 seconds is killed and returned with exit code -1 and a note naming the program. A
// crash also gives -1, so callers checking for 0 treat both as failures.
ProcessRun run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ProcessRun result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + program;
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// One staged install for all the tests of this file.
class InstallLayout : public ::testing::Test {
protected:
    // The install runs once for the whole suite, into a fresh TempDir passed as DESTDIR, so files
    // land under that folder's usr rather than in /usr itself. The result is stored rather than
    // asserted here, so that each test can report the failure.
    static void SetUpTestSuite() {
        stage_ = new TempDir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), stage_->path());
        install_ = new ProcessRun(run(QStringLiteral(BALLOTRA_CMAKE_COMMAND),
                               {QStringLiteral("--install"), QStringLiteral(BALLOTRA_BUILD_DIR), QStringLiteral("--prefix"),
                                QStringLiteral("/usr")},
                               env));
    }
    static void TearDownTestSuite() {
        delete install_;
        delete stage_;
    }
    // Every test stops at once if the shared install failed, showing the install output.
    void SetUp() override { ASSERT_EQ(install_->exitCode, 0) << install_->output.toStdString(); }

    // Maps a path relative to the /usr prefix into the staging folder, where DESTDIR together with
    // --prefix /usr put it.
    static QString staged(const QString &path) { return stage_->path() + QStringLiteral("/usr/") + path; }

    // The suite owns both pointers: SetUpTestSuite creates them and TearDownTestSuite deletes
    // them.
    static inline TempDir *stage_ = nullptr;
    static inline ProcessRun *install_ = nullptr;
};

TEST_F(InstallLayout, EveryFileLandsInItsUsualPlace) {
    struct Case {
        QString path;
        bool executable;
    };
    std::vector<Case> cases = {
        {QStringLiteral("bin/ballotra"), true},
        {QStringLiteral("bin/ballotra-import"), true},
        {QStringLiteral("share/applications/") + kAppId + QStringLiteral(".desktop"), false},
        {QStringLiteral("share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml"), false},
        {QStringLiteral("share/icons/hicolor/scalable/apps/") + kAppId + QStringLiteral(".svg"), false},
    };
    // Adds one PNG for each hicolor size this test expects the build to install.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        cases.push_back({QStringLiteral("share/icons/hicolor/%1x%1/apps/").arg(size) + kAppId + QStringLiteral(".png"), false});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QFileInfo file(staged(c.path));
        ASSERT_TRUE(file.isFile());
        EXPECT_GT(file.size(), 0);
        // The flag is checked both ways: the programs must be executable and the data files must
        // not be.
        EXPECT_EQ(file.isExecutable(), c.executable);
        if (c.path.endsWith(QLatin1String(".png"))) {
            // The folder name is the image's real size.
            const int size = c.path.section(QLatin1Char('/'), 3, 3).section(QLatin1Char('x'), 0, 0).toInt();
            EXPECT_EQ(QImage(file.filePath()).size(), QSize(size, size));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(staged(QStringLiteral("bin/ballotra_icon_tool")))) << "build tools stay out";
}

TEST_F(InstallLayout, TheDesktopFileNamesTheInstalledProgramAndIcon) {
    // QSettings reads the .desktop file in INI format, which is enough for the plain keys checked
    // here.
    QSettings desktop(staged(QStringLiteral("share/applications/") + kAppId + QStringLiteral(".desktop")),
                      QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(desktop.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(desktop.value(QStringLiteral("Name")).toString(), QStringLiteral("Ballotra"));
    // Only the first space-separated word of Exec is taken as the program name; the rest are its
    // arguments.
    const QString exec = desktop.value(QStringLiteral("Exec")).toString().section(QLatin1Char(' '), 0, 0);
    EXPECT_TRUE(QFileInfo(staged(QStringLiteral("bin/") + exec)).isExecutable()) << exec.toStdString();
    const QString icon = desktop.value(QStringLiteral("Icon")).toString();
    EXPECT_EQ(icon, kAppId);
    // The 48x48 PNG checks that an icon file exists under exactly the name Icon gives.
    EXPECT_TRUE(QFileInfo::exists(staged(QStringLiteral("share/icons/hicolor/48x48/apps/") + icon + QStringLiteral(".png"))));
}

TEST_F(InstallLayout, TheInstalledProgramsRun) {
    // The staged binaries are run from the staging folder, so they must start without the build
    // tree; the version output must begin with the program name.
    const ProcessRun version = run(staged(QStringLiteral("bin/ballotra")), {QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0) << version.output.toStdString();
    EXPECT_TRUE(version.output.startsWith(QLatin1String("Ballotra "))) << version.output.toStdString();
    const ProcessRun importHelp = run(staged(QStringLiteral("bin/ballotra-import")), {QStringLiteral("--help")});
    EXPECT_EQ(importHelp.exitCode, 0) << importHelp.output.toStdString();
}

TEST_F(InstallLayout, TheDesktopFileAndMetadataPassTheFreedesktopValidators) {
    struct Case {
        const char *tool;
        QStringList args;
    };
    const Case cases[] = {
        {"desktop-file-validate", {staged(QStringLiteral("share/applications/") + kAppId + QStringLiteral(".desktop"))}},
        {"appstreamcli",
         {QStringLiteral("validate"), QStringLiteral("--no-net"),
          staged(QStringLiteral("share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml"))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        // Each validator is looked up on PATH, and a missing one counts as a failure, not a skip,
        // before the loop moves on to the next tool.
        const QString tool = QStandardPaths::findExecutable(QString::fromLatin1(c.tool));
        if (tool.isEmpty()) {
            ADD_FAILURE() << c.tool << " is missing: scripts/setup installs it";
            continue;
        }
        const ProcessRun result = run(tool, c.args);
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        // The output is also searched for "error" in any letter case, so a zero exit code alone
        // does not pass.
        EXPECT_FALSE(result.output.contains(QLatin1String("error"), Qt::CaseInsensitive)) << result.output.toStdString();
    }
}

} // namespace
} // namespace ballotra::test
