// The catalog under faults and hostile input: a misbehaving HTTPS server of the tests' own
// (hostile_server.py) for cut, endless, encoded, slow and wrongly ranged bodies and changed
// files; a file-size limit for a full disk; strace for a kill between two steps; and the
// `publish` command fed folders that would make it destroy or leak files. Every case asserts
// the bytes of the files before and after.

#include "core/platform/app_paths.h"
#include "modules/cli/command_line.h"
#include "providers/credential_store.h"
#include "providers/election_store.h"
#include "core/net/blocking_wait.h"

#include "support/cli_run.h"
#include "support/hostile_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

using namespace ballotra;

namespace {

using Json = nlohmann::ordered_json;

using Outcome = test::CommandRun;

// Same helper as in the commands test: runs one CLI command and returns its code and output.
Outcome runCommand(const QString &name, const QStringList &args) { return test::runCliCommand(name, args); }

// An unreadable or missing file reads as an empty array, which the tests use as "nothing there".
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders and replaces any earlier content. The ASSERT returns from this helper
// only, so a caller keeps running after a failed open; only the failure is recorded.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Lower-case hex SHA-256, the form used both in the manifests this fixture writes and in its
// comparisons.
QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A small but real state database (a precincts table), about `kib` KiB, different per seed.
QByteArray stateDb(int seed, int kib = 256) {
    // The database is built in a temporary file and then read back as bytes. The inner scope
    // closes the database before readAll, so the committed pages are on disk.
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("s.db"));
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // One transaction with synchronous off keeps building a few hundred rows fast.
        db.exec("PRAGMA synchronous = OFF");
        db.exec("BEGIN");
        db.exec("CREATE TABLE precincts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB)");
        db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)");
        // Each row carries a 1000-byte random blob, so kib rows give roughly kib KiB. For example,
        // stateDb(4, 1024) is about 1 MiB. The seed in the names keeps the rows of different seeds
        // apart.
        SQLite::Statement insert(db, "INSERT INTO precincts (name, boundary) VALUES (?, randomblob(1000))");
        for (int i = 0; i < kib; ++i) {
            insert.bind(1, QStringLiteral("P%1-%2").arg(seed).arg(i).toStdString());
            insert.exec();
            insert.reset();
        }
        db.exec("COMMIT");
    }
    return readAll(path);
}

// Limits the size of every file this process writes (a full disk as far as writes go) for
// the life of the object; SIGXFSZ is ignored so a write fails with EFBIG instead.
class FileSizeLimit {
public:
    // Saves the current limit and the SIGXFSZ handler first, so the destructor can put both back.
    // Only the soft limit is lowered and the hard limit stays, so raising it again later is
    // allowed. FileSizeLimit(0) makes any write that extends a file fail.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the signal handler, so a write past the limit can no longer
    // raise SIGXFSZ once the default handler is back.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

// One file to serve. withDigest and withSize choose whether its manifest entry lists sha256 and
// size, so a case can test a download with either check missing.
struct Published {
    QString file;
    QByteArray bytes;
    bool withDigest = true;
    bool withSize = true;
};

class CatalogFaultsTest : public ::testing::Test {
protected:
    // The hostile server is built on the nginx object, which supplies the certificates. started is
    // true only when both set up.
    static void SetUpTestSuite() {
        nginx = new test::NginxServer;
        hostile = new test::HostileServer(*nginx);
        started = nginx->makeCertificates() && hostile->start();
    }
    // The hostile server is deleted first because it was built from the nginx object.
    static void TearDownTestSuite() {
        delete hostile;
        delete nginx;
        hostile = nullptr;
        nginx = nullptr;
    }
    // Downloads go to the hostile server, which is trusted through the CA file made by nginx.
    void SetUp() override {
        ASSERT_TRUE(started) << hostile->error().toStdString() << nginx->error().toStdString();
        AppPaths::setSupportDirOverride(data.path());
        qputenv("BALLOTRA_CATALOG_BASE_URL", (hostile->baseUrl() + QStringLiteral("cat/")).toUtf8());
        qputenv("BALLOTRA_CA_FILE", nginx->caFile().toUtf8());
    }
    void TearDown() override {
        qunsetenv("BALLOTRA_CATALOG_BASE_URL");
        qunsetenv("BALLOTRA_CA_FILE");
        AppPaths::setSupportDirOverride(QString());
        // Removes everything served under cat, so no earlier test's manifest or files remain.
        QDir(QDir(hostile->root()).filePath(QStringLiteral("cat"))).removeRecursively();
    }

    // Serves one election with these files and a manifest listing them (versioned when a
    // version is given, as an array otherwise).
    void serve(const QString &election, const QList<Published> &files, std::optional<qint64> version = std::nullopt,
               const QString &description = QStringLiteral("Published")) {
        // Each entry's URL percent-encodes the election ("Gen 2040" becomes "Gen%202040") but not
        // the file name.
        Json dbs = Json::array();
        for (const Published &p : files) {
            hostile->put(QStringLiteral("cat/%1/%2").arg(election, p.file), p.bytes);
            Json db = Json::object();
            db["name"] = p.file.toStdString();
            const QString address = hostile->baseUrl() + QStringLiteral("cat/") +
                                    QString::fromLatin1(QUrl::toPercentEncoding(election)) + QLatin1Char('/') + p.file;
            db["url"] = address.toStdString();
            if (p.withSize) {
                db["size"] = p.bytes.size();
            }
            if (p.withDigest) {
                db["sha256"] = sha256(p.bytes).toStdString();
            }
            dbs.push_back(db);
        }
        Json manifest;
        // Versioned form: {"version": n, "<election>": [...]}. Otherwise it is a one-element array
        // whose object also carries name and description.
        if (version) {
            manifest = Json::object();
            manifest["version"] = *version;
            manifest[election.toStdString()] = dbs;
        } else {
            Json item = Json::object();
            item["name"] = election.toStdString();
            item["description"] = description.toStdString();
            item["dbs"] = dbs;
            manifest = Json::array({item});
        }
        // The manifest is put last and lists only this election, so after each call the catalog
        // describes just these files.
        hostile->put(QStringLiteral("cat/new_elections.json"), QByteArray::fromStdString(manifest.dump(2)));
    }
    // Modes are set per served path. An empty mode is used to go back to a normal answer.
    void setMode(const QString &election, const QString &file, const QString &mode) {
        hostile->setMode(QStringLiteral("cat/%1/%2").arg(election, file), mode);
    }
    QString local(const QString &relative) const {
        return QDir(data.path()).filePath(QStringLiteral("Ballotra/Databases/") + relative);
    }
    // Static so the static member functions and lambdas of the tests can call it.
    static Outcome download(const QString &election) {
        return runCommand(QStringLiteral("download"), {QStringLiteral("--election"), election});
    }

    static inline test::NginxServer *nginx = nullptr;
    static inline test::HostileServer *hostile = nullptr;
    static inline bool started = false;
    test::TempDir data;
};

// --- Transfers -------------------------------------------------------------------------------

TEST_F(CatalogFaultsTest, NoTransferFaultEverInstallsAWrongFileAndEachSaysWhy) {
    // Each case serves a fresh PA.db, then runs one download per step. A step's mode shapes the
    // server's answer, and its Before action changes the server or the partial file first.
    const QString election = QStringLiteral("Gen 2040");
    enum class Before { Nothing, ChangeServerFile, GrowPartial, GarbagePartial };
    struct Step {
        QString mode;
        Before before = Before::Nothing;
    };
    struct Case {
        const char *name;
        bool withDigest;
        bool withSize;
        std::vector<Step> steps;
        int finalCode;
        bool installed;            // the right bytes are in place at the end
        const char *message;       // in the last run's error output
    };
    // A case whose message is "" puts no condition on the error text, since every string contains
    // the empty string.
    const Case cases[] = {
        {"an endless body stops at the published size", false, true, {{QStringLiteral("endless")}}, 1, false,
         "more than the"},
        {"a false 2 GiB length is refused before writing", false, true, {{QStringLiteral("liar")}}, 1, false,
         "announces 2147483648 bytes"},
        {"a body cut short without a length", false, true, {{QStringLiteral("cut:100000")}}, 1, false,
         "sent 100000 of the"},
        {"a gzip-encoded body", false, true, {{QStringLiteral("gzip")}}, 1, false, "encoded (gzip)"},
        {"a 206 without Content-Range starts over", false, true,
         {{QStringLiteral("cutlen:100000")}, {QStringLiteral("range-no-cr")}}, 0, true, "without saying which part"},
        {"a resume after the server's file changed takes the new file", false, true,
         {{QStringLiteral("cutlen:100000")}, {QString(), Before::ChangeServerFile}}, 0, true, ""},
        {"a 206 at the wrong byte starts over once and says why", false, true,
         {{QStringLiteral("cutlen:100000")}, {QStringLiteral("wrong-start:10")}}, 0, true,
         "resumed at byte 99990 instead of 100000"},
        {"a partial file longer than the file (416) starts over", true, false,
         {{QStringLiteral("cutlen:100000")}, {QString(), Before::GrowPartial}}, 0, true,
         "longer than the server's file"},
        {"a leftover partial file does not hide an installed, verified file", true, true,
         {{QString()}, {QString(), Before::GarbagePartial}}, 0, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no local Databases folder, so no earlier case's partial or
        // installed file remains.
        QDir(local(QString())).removeRecursively();
        // The bytes are rebuilt each case because the ChangeServerFile step replaces them with the
        // second seed's file.
        QByteArray bytes = stateDb(1);
        serve(election, {{QStringLiteral("PA.db"), bytes, c.withDigest, c.withSize}});
        Outcome outcome;
        for (const Step &step : c.steps) {
            if (step.before == Before::ChangeServerFile) {
                bytes = stateDb(2); // the same size, other bytes, a new validator
                serve(election, {{QStringLiteral("PA.db"), bytes, c.withDigest, c.withSize}});
            } else if (step.before == Before::GrowPartial) {
                // Adds 300000 bytes to the partial file left by the cut first run, making it
                // longer than the served file, so the resume request cannot be satisfied.
                QFile partial(local(election + QStringLiteral("/PA.db.tmp")));
                ASSERT_TRUE(partial.open(QIODevice::Append));
                partial.write(QByteArray(300000, 'x'));
            } else if (step.before == Before::GarbagePartial) {
                // The first step installed PA.db normally. A 5000-byte junk .tmp is now put beside
                // it.
                writeFile(local(election + QStringLiteral("/PA.db.tmp")), QByteArray(5000, 'g'));
                // The next start still lists the installed file.
                ElectionStore store;
                store.loadLocalDatabases();
                const QList<ElectionSubItem> items = store.subItemsByElection().peek().value(election);
                EXPECT_TRUE(std::any_of(items.cbegin(), items.cend(),
                                        [](const ElectionSubItem &item) { return item.dbName == QStringLiteral("PA.db"); }))
                    << "a leftover partial file hides the installed one";
            }
            // Set before every run, so a step with an empty mode gets a normal answer.
            setMode(election, QStringLiteral("PA.db"), step.mode);
            outcome = download(election);
            // Whatever happened, a file in place holds the server's bytes, and a partial file
            // never grows past the published size.
            const QString installed = local(election + QStringLiteral("/PA.db"));
            // These checks run after every step, not only the last. A missing .tmp reads as size 0
            // in QFileInfo, so the size check passes.
            if (QFileInfo::exists(installed)) {
                EXPECT_EQ(sha256(readAll(installed)), sha256(bytes)) << outcome.err.toStdString();
            }
            EXPECT_LE(QFileInfo(installed + QStringLiteral(".tmp")).size(), bytes.size());
        }
        EXPECT_EQ(outcome.code, c.finalCode) << outcome.err.toStdString();
        EXPECT_EQ(QFileInfo::exists(local(election + QStringLiteral("/PA.db"))), c.installed) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.message))) << outcome.err.toStdString();
        if (c.installed) {
            // A successful install must not leave its partial file behind.
            EXPECT_FALSE(QFileInfo::exists(local(election + QStringLiteral("/PA.db.tmp"))));
        }
        // The server is suite-wide, so the file goes back to normal answers after each case.
        setMode(election, QStringLiteral("PA.db"), QString());
    }
}

// Under "liar" with a published size, no byte may be written. The EXPECT_LE against 0 passes when
// the .tmp is missing or empty.
TEST_F(CatalogFaultsTest, AFalseLengthWritesNoByteAtAll) {
    const QByteArray bytes = stateDb(3);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes, false, true}});
    setMode(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("liar"));
    const Outcome outcome = download(QStringLiteral("E"));
    EXPECT_EQ(outcome.code, 1);
    EXPECT_LE(QFileInfo(local(QStringLiteral("E/PA.db.tmp"))).size(), 0);
}

// Two real processes share one data folder. The 1 MiB file in slow mode keeps the first transfer
// running while the second starts 300 ms later.
TEST_F(CatalogFaultsTest, ASecondProcessDownloadingTheSameFileSaysSoAndNothingIsMixed) {
    QByteArray bytes = stateDb(4, 1024);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes, false, true}});
    setMode(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("slow:500000"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BALLOTRA_CATALOG_BASE_URL"), hostile->baseUrl() + QStringLiteral("cat/"));
    env.insert(QStringLiteral("BALLOTRA_CA_FILE"), nginx->caFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // --data-dir is passed because the setSupportDirOverride of this process does not reach child
    // processes.
    const QStringList args = {QStringLiteral("--data-dir"), data.path(), QStringLiteral("download"), QStringLiteral("--election"),
                              QStringLiteral("E")};
    QProcess first;
    QProcess second;
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(BALLOTRA_EXECUTABLE), args);
        ASSERT_TRUE(p->waitForStarted(10000));
        QTest::qWait(300);
    }
    // The second one may already have ended during the pause above (it refuses at once), and
    // waitForFinished says false for a process that has already finished.
    for (QProcess *p : {&first, &second}) {
        ASSERT_TRUE(p->state() == QProcess::NotRunning || p->waitForFinished(60000));
        ASSERT_EQ(p->exitStatus(), QProcess::NormalExit);
    }
    const QString errors = QString::fromUtf8(first.readAllStandardError() + second.readAllStandardError());
    EXPECT_EQ(sha256(readAll(local(QStringLiteral("E/PA.db")))), sha256(bytes)) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("being downloaded by another Ballotra process"))) << errors.toStdString();
    // Exit codes summing to 1 means one process ended with 0 and the other with 1, whichever order
    // they finished in. The installed file must still equal the served bytes.
    EXPECT_EQ(first.exitCode() + second.exitCode(), 1) << errors.toStdString();
}

TEST_F(CatalogFaultsTest, ASlowDripFailsWithinItsLimitsAndSaysSo) {
    const QByteArray bytes = stateDb(5, 64);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes}});
    // A minimumRate of 1000 measured over a one-second window, and a 3 s deadline. drip:0.2
    // delivers 5 bytes a second, far below that rate.
    net::HttpOptions options;
    options.caFile = nginx->caFile();
    options.minimumRate = 1000;
    options.rateWindow = std::chrono::seconds(1);
    options.deadline = std::chrono::seconds(3);

    // The manifest, one byte every 0.2 s (it would take minutes).
    hostile->setMode(QStringLiteral("cat/new_elections.json"), QStringLiteral("drip:0.2"));
    {
        ElectionStore store;
        store.setHttpOptions(options);
        QElapsedTimer timer;
        timer.start();
        // blockingWait runs the catalog load to its end here. false means the fetch failed.
        QCoro::Task<bool> loading = store.loadCatalog();
        EXPECT_FALSE(blockingWait(loading));
        // Either limit may end the fetch first, so both messages are accepted, with a bound well
        // under the minutes a full drip would take.
        EXPECT_LT(timer.elapsed(), 20000);
        EXPECT_TRUE(store.catalogFetchError().peek().contains(QStringLiteral("too slow")) ||
                    store.catalogFetchError().peek().contains(QStringLiteral("no complete answer within")))
            << store.catalogFetchError().peek().toStdString();
    }
    // The manifest goes back to normal so the second half can load the catalog and only the
    // database file drips.
    hostile->setMode(QStringLiteral("cat/new_elections.json"), QString());

    // A database file, the same.
    setMode(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("drip:0.2"));
    ElectionStore store;
    store.setHttpOptions(options);
    QCoro::Task<bool> loading = store.loadCatalog();
    ASSERT_TRUE(blockingWait(loading));
    QElapsedTimer timer;
    timer.start();
    // E is the only served election, so the first remote election is E. Its error is then looked
    // up under that name in downloadErrors.
    QCoro::Task<> downloading = store.downloadElection(store.remoteElections().peek().first());
    blockingWait(downloading);
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(store.downloadErrors().peek().value(QStringLiteral("E")).contains(QStringLiteral("too slow")))
        << store.downloadErrors().peek().value(QStringLiteral("E")).toStdString();
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("E/PA.db"))));
}

// --- Upgrades --------------------------------------------------------------------------------

TEST_F(CatalogFaultsTest, AnUpgradeToANameDifferingOnlyInCaseKeepsTheLocalNameAndItsNewBytes) {
    // Version 2 renames the file to pa.db. The upgrade of PA.db must leave exactly one .db, still
    // named PA.db, holding the second file's bytes.
    const QByteArray first = stateDb(6);
    const QByteArray second = stateDb(7);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), first}}, 1);
    ASSERT_EQ(download(QStringLiteral("E")).code, 0);
    serve(QStringLiteral("E"), {{QStringLiteral("pa.db"), second}}, 2);
    const Outcome upgraded =
        runCommand(QStringLiteral("upgrade"), {QStringLiteral("--election"), QStringLiteral("E"), QStringLiteral("--db"), QStringLiteral("PA.db")});
    EXPECT_EQ(upgraded.code, 0) << upgraded.err.toStdString();
    EXPECT_EQ(QDir(local(QStringLiteral("E"))).entryList({QStringLiteral("*.db")}, QDir::Files), QStringList{QStringLiteral("PA.db")});
    EXPECT_EQ(sha256(readAll(local(QStringLiteral("E/PA.db")))), sha256(second));
}

// Version 5 is installed, then the server goes back to version 4 with other bytes. check-updates
// must list nothing, and upgrade must fail and keep the newer file.
TEST_F(CatalogFaultsTest, AnOlderManifestIsNeverOfferedNorInstalled) {
    const QByteArray older = stateDb(8);
    const QByteArray newer = stateDb(9);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), newer}}, 5);
    ASSERT_EQ(download(QStringLiteral("E")).code, 0);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), older}}, 4);
    const Outcome check = runCommand(QStringLiteral("check-updates"), {QStringLiteral("--json")});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();
    EXPECT_EQ(Json::parse(check.out.toStdString()), Json::array()) << check.out.toStdString();
    const Outcome upgraded =
        runCommand(QStringLiteral("upgrade"), {QStringLiteral("--election"), QStringLiteral("E"), QStringLiteral("--db"), QStringLiteral("PA.db")});
    EXPECT_NE(upgraded.code, 0);
    EXPECT_EQ(sha256(readAll(local(QStringLiteral("E/PA.db")))), sha256(newer));

    // Even with the cache gone, the version recorded with the file holds.
    QFile::remove(local(QStringLiteral("new_elections.json")));
    const Outcome again = runCommand(QStringLiteral("check-updates"), {QStringLiteral("--json")});
    EXPECT_EQ(Json::parse(again.out.toStdString()), Json::array()) << again.out.toStdString();
}

TEST_F(CatalogFaultsTest, AKillBetweenTheStepsOfAnUpgradeIsCompletedAtTheNextStart) {
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const QByteArray first = stateDb(10);
    const QByteArray second = stateDb(11);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), first}}, 1);
    ASSERT_EQ(download(QStringLiteral("E")).code, 0);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), second}}, 2);

    // The upgrade is killed as it renames anything onto or from PA.db.
    const QString target = local(QStringLiteral("E/PA.db"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess upgrade;
    upgrade.setProcessEnvironment(env);
    // -P limits tracing to syscalls on PA.db's path, and the inject rule sends SIGKILL at the
    // first rename, renameat or renameat2 on it. -o /dev/null discards the trace, and -f also
    // follows child processes.
    upgrade.start(QStringLiteral("strace"),
                  {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), target,
                   QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
                   QStringLiteral("inject=rename,renameat,renameat2:signal=KILL"), QStringLiteral(BALLOTRA_EXECUTABLE),
                   QStringLiteral("--data-dir"), data.path(), QStringLiteral("upgrade"), QStringLiteral("--election"), QStringLiteral("E"),
                   QStringLiteral("--db"), QStringLiteral("PA.db")});
    ASSERT_TRUE(upgrade.waitForFinished(60000));
    const QString log = QString::fromUtf8(upgrade.readAllStandardError());
    // "upgraded" in the log means the command finished, so the kill never happened and the rest of
    // the test would prove nothing.
    ASSERT_FALSE(log.contains(QStringLiteral("upgraded"))) << "the kill did not happen: " << log.toStdString();

    // The next start finds the verified staged file and completes the upgrade.
    {
        // Building a store and loading local databases stands for the next start. It must finish
        // the interrupted upgrade: second bytes in PA.db and no PA.db.update left.
        ElectionStore store;
        store.loadLocalDatabases();
    }
    EXPECT_EQ(sha256(readAll(target)), sha256(second)) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".update")));

    // A staged file that is not recorded, or whose bytes differ from the record, is removed and
    // the installed file stays.
    struct Leftover {
        const char *name;
        bool recorded;
        QByteArray bytes;
    };
    // One leftover has no record at all. The other is recorded with the first file's digest, but
    // its 7 bytes are "garbage", so the size matches and the digest does not.
    const Leftover leftovers[] = {{"not recorded", false, first}, {"other bytes than recorded", true, QByteArray("garbage")}};
    for (const Leftover &leftover : leftovers) {
        SCOPED_TRACE(leftover.name);
        writeFile(target + QStringLiteral(".update"), leftover.bytes);
        if (leftover.recorded) {
            QFile versions(local(QStringLiteral("E/versions.json")));
            ASSERT_TRUE(versions.open(QIODevice::ReadOnly));
            Json records = Json::parse(versions.readAll().toStdString());
            versions.close();
            // The record is keyed by the staged file's name, PA.db.update, with a size equal to
            // the leftover's.
            records["PA.db.update"] = Json{{"sha256", sha256(first).toStdString()}, {"size", leftover.bytes.size()}, {"modified", 0}};
            writeFile(local(QStringLiteral("E/versions.json")), QByteArray::fromStdString(records.dump(2)));
        }
        {
            ElectionStore store;
            store.loadLocalDatabases();
        }
        EXPECT_EQ(sha256(readAll(target)), sha256(second));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".update")));
    }
}

// --- A full disk -----------------------------------------------------------------------------

TEST_F(CatalogFaultsTest, AFullDiskLeavesEverySmallFileAsItWasAndFailsNamingIt) {
    // Version 1 is downloaded first, so the manifest cache, versions.json and meta.json all exist
    // before any case tries to rewrite them.
    const QByteArray bytes = stateDb(12);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes}}, 1);
    ASSERT_EQ(download(QStringLiteral("E")).code, 0);
    const QString cache = local(QStringLiteral("new_elections.json"));
    const QString versions = local(QStringLiteral("E/versions.json"));
    const QString meta = local(QStringLiteral("E/meta.json"));
    ASSERT_TRUE(QFileInfo::exists(cache));
    ASSERT_TRUE(QFileInfo::exists(versions));
    ASSERT_TRUE(QFileInfo::exists(meta));

    struct Case {
        const char *name;
        std::function<void()> before;
        QString command;
        QStringList args;
        QString file;
    };
    const Case cases[] = {
        {"the manifest cache", [&] { serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes}}, 2); }, QStringLiteral("catalog"), {},
         cache},
        {"versions.json",
         [&] {
             // A changed modification time makes the check take the digest again and rewrite the record.
             serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes}}, 1); // the version already cached
             const QByteArray path = QFile::encodeName(local(QStringLiteral("E/PA.db")));
             utimbuf times{1000000000, 1000000000};
             // A fixed time, different from the one the download left.
             utime(path.constData(), &times);
         },
         QStringLiteral("check-updates"), {}, versions},
        {"meta.json", [&] { serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), bytes}}, std::nullopt, QStringLiteral("New text")); },
         QStringLiteral("download"), {QStringLiteral("--election"), QStringLiteral("E")}, meta},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const QByteArray before = readAll(c.file);
        ASSERT_FALSE(before.isEmpty());
        Outcome outcome;
        {
            // The limit covers only the command, so reading the before bytes and the checks
            // afterwards are not affected.
            FileSizeLimit full(0);
            outcome = runCommand(c.command, c.args);
        }
        EXPECT_NE(outcome.code, 0) << outcome.out.toStdString();
        // The error must name the file that could not be written, it must still hold its earlier
        // bytes, and no *.part file may be left beside it.
        EXPECT_TRUE(outcome.err.contains(QFileInfo(c.file).fileName())) << outcome.err.toStdString();
        EXPECT_EQ(readAll(c.file), before);
        const QStringList parts = QDir(QFileInfo(c.file).absolutePath()).entryList({QStringLiteral("*.part")}, QDir::Files);
        EXPECT_TRUE(parts.isEmpty()) << parts.join(QLatin1Char(' ')).toStdString();
    }

    // The kept sign-in, the same.
    const QString session = data.file(QStringLiteral("Ballotra/account/session"));
    // The stored sign-in is tested the same way. writeNow must throw under the limit, and readNow
    // must still give the first token.
    FileCredentialStore store(session);
    store.writeNow(QStringLiteral("first-token"));
    {
        FileSizeLimit full(0);
        EXPECT_THROW(store.writeNow(QStringLiteral("second-token")), std::runtime_error);
    }
    EXPECT_EQ(store.readNow(), std::optional<QString>(QStringLiteral("first-token")));
}

// --- publish ---------------------------------------------------------------------------------

TEST_F(CatalogFaultsTest, PublishRefusesAnOutputHoldingAnInputAndFilesThatAreNotElectionDatabases) {
    // Only DE.db is valid input. link-to-parent is a symbolic link back to the source root, so an
    // output path can reach the election's parent through it.
    test::TempDir source;
    const QString election = source.file(QStringLiteral("DE"));
    const QByteArray de = stateDb(13, 16);
    writeFile(source.file(QStringLiteral("DE/DE.db")), de);
    QFile::link(source.path(), source.file(QStringLiteral("link-to-parent")));

    struct Case {
        const char *name;
        std::function<void()> prepare;
        QString out;
        const char *message;
    };
    const QString sourcePath = source.path();
    const auto extra = [&](const QString &name, const QByteArray &bytes) { writeFile(source.file(QStringLiteral("DE/") + name), bytes); };
    // The first three cases pick an output that holds or lies inside the election folder. The rest
    // add one bad .db to DE and publish into publishRoot/out.
    const Case cases[] = {
        {"output is the election's parent", [] {}, sourcePath, "holds or lies inside the election folder"},
        {"output reaches the parent through a link", [] {}, source.file(QStringLiteral("link-to-parent")),
         "holds or lies inside the election folder"},
        {"output inside the election", [] {}, source.file(QStringLiteral("DE/out")), "holds or lies inside the election folder"},
        {"a link that leaves the folder",
         [&] {
             writeFile(source.file(QStringLiteral("secret.key")), "PRIVATE KEY");
             // leak.db is a link inside the election pointing to a file outside it. It must be
             // refused, and it is also checked that it is not copied.
             QFile::link(source.file(QStringLiteral("secret.key")), source.file(QStringLiteral("DE/leak.db")));
         },
         QString(), "leak.db is a link that leads outside"},
        {"a FIFO", [&] { ::mkfifo(QFile::encodeName(source.file(QStringLiteral("DE/pipe.db"))).constData(), 0600); }, QString(),
         "pipe.db is not a regular file"},
        {"a text file", [&] { extra(QStringLiteral("notes.db"), "just some text, not a database at all........"); }, QString(),
         "notes.db is not a readable SQLite database"},
        {"a truncated database", [&] { extra(QStringLiteral("cut.db"), stateDb(14, 64).left(40000)); }, QString(), "cut.db is"},
        {"a database without the election tables",
         [&] {
             SQLite::Database db(source.file(QStringLiteral("DE/empty.db")).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE other (x)");
         },
         QString(), "empty.db is not an election database (it has no precincts table)"},
    };
    test::TempDir publishRoot;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // An empty out in a case means the default output, a fresh folder outside the source.
        const QString out = c.out.isEmpty() ? publishRoot.file(QStringLiteral("out")) : c.out;
        const Outcome outcome = runCommand(QStringLiteral("publish"), {QStringLiteral("--base-url"), QStringLiteral("https://x.example/cat"),
                                                                        QStringLiteral("-o"), out, election});
        EXPECT_NE(outcome.code, 0);
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.message))) << outcome.err.toStdString();
        EXPECT_EQ(readAll(source.file(QStringLiteral("DE/DE.db"))), de) << "the input is untouched";
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("new_elections.json"))));
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("DE/leak.db"))));
        // Each case leaves only its own refused file behind; the next case adds another.
        for (const QString &name : QDir(election).entryList({QStringLiteral("*.db")}, QDir::Files | QDir::System)) {
            // The listing includes QDir::System so special files such as the FIFO are listed too
            // and get removed. Only DE.db remains for the next case.
            if (name != QLatin1String("DE.db")) {
                QFile::remove(QDir(election).filePath(name));
            }
        }
    }
    // Clean, the same folder publishes.
    const Outcome good = runCommand(QStringLiteral("publish"), {QStringLiteral("--base-url"), QStringLiteral("https://x.example/cat"),
                                                                 QStringLiteral("-o"), publishRoot.file(QStringLiteral("out")), election});
    EXPECT_EQ(good.code, 0) << good.err.toStdString();
    EXPECT_EQ(readAll(publishRoot.file(QStringLiteral("out/DE/DE.db"))), de);
}

// --- Clear messages --------------------------------------------------------------------------

TEST_F(CatalogFaultsTest, AFailedCatalogFetchSaysWhyInItsOwnMessage) {
    // Each case changes the environment or a server mode, so the loop calls SetUp() again before
    // the next case to restore the env variables and the support folder.
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), stateDb(15, 8)}});
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *message;
    };
    const Case cases[] = {
        {"404", [] { hostile->setMode(QStringLiteral("cat/new_elections.json"), QStringLiteral("status:404")); }, "404"},
        {"untrusted certificate", [] { qputenv("BALLOTRA_CA_FILE", nginx->otherCaFile().toUtf8()); }, "certificate"},
        {"unknown host", [] { qputenv("BALLOTRA_CATALOG_BASE_URL", "https://no-such-host.invalid/"); }, "no-such-host.invalid"},
        {"no catalog set", [] { qunsetenv("BALLOTRA_CATALOG_BASE_URL"); }, "no catalog address is set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Clears the 404 mode a previous case may have set, so only this case's prepare decides
        // the failure.
        hostile->setMode(QStringLiteral("cat/new_elections.json"), QString());
        c.prepare();
        const Outcome outcome = runCommand(QStringLiteral("catalog"), {});
        EXPECT_EQ(outcome.code, 1);
        // The match ignores case. The error must give its own reason rather than point to another
        // message.
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.message), Qt::CaseInsensitive)) << outcome.err.toStdString();
        EXPECT_FALSE(outcome.err.contains(QStringLiteral("see the message above")));
    }
    hostile->setMode(QStringLiteral("cat/new_elections.json"), QString());
}

// AK.db answers 404 and PA.db is served normally. The command exits 1, names AK.db with its
// reason, and still installs PA.db.
TEST_F(CatalogFaultsTest, OneFailingFileNeitherStopsTheOthersNorLeavesAnEmptyElection) {
    const QByteArray good = stateDb(16, 16);
    serve(QStringLiteral("E"), {{QStringLiteral("AK.db"), stateDb(17, 16)}, {QStringLiteral("PA.db"), good}});
    setMode(QStringLiteral("E"), QStringLiteral("AK.db"), QStringLiteral("status:404"));
    const Outcome partly = download(QStringLiteral("E"));
    EXPECT_EQ(partly.code, 1);
    EXPECT_TRUE(partly.err.contains(QStringLiteral("AK.db: not downloaded: the server answered 404"))) << partly.err.toStdString();
    EXPECT_EQ(readAll(local(QStringLiteral("E/PA.db"))), good);

    // Nothing at all: no empty election is left behind, and the command says so.
    serve(QStringLiteral("F"), {{QStringLiteral("PA.db"), good}});
    setMode(QStringLiteral("F"), QStringLiteral("PA.db"), QStringLiteral("status:404"));
    const Outcome nothing = download(QStringLiteral("F"));
    EXPECT_EQ(nothing.code, 1);
    EXPECT_TRUE(nothing.err.contains(QStringLiteral("nothing of F could be downloaded"))) << nothing.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("F"))));
    const Outcome list = runCommand(QStringLiteral("list"), {});
    EXPECT_FALSE(list.out.contains(QStringLiteral("F"))) << list.out.toStdString();

    // Every entry refused as unsafe: nothing downloaded, and it says so.
    hostile->put(QStringLiteral("cat/new_elections.json"),
                 R"([{"name":"G","dbs":[{"url":")" + hostile->baseUrl().toUtf8() + R"(cat/G/..%2F..%2Fevil.db"}]}])");
    const Outcome unsafe = download(QStringLiteral("G"));
    EXPECT_EQ(unsafe.code, 1);
    EXPECT_TRUE(unsafe.err.contains(QStringLiteral("nothing of G could be downloaded"))) << unsafe.err.toStdString();
}

TEST_F(CatalogFaultsTest, UpgradingACurrentFileSaysItIsUpToDate) {
    // Version 1 is downloaded and the server still offers version 1, so upgrade has nothing newer
    // and must say so with exit 0.
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), stateDb(18, 16)}}, 1);
    ASSERT_EQ(download(QStringLiteral("E")).code, 0);
    const Outcome outcome =
        runCommand(QStringLiteral("upgrade"), {QStringLiteral("--election"), QStringLiteral("E"), QStringLiteral("--db"), QStringLiteral("PA.db")});
    EXPECT_EQ(outcome.code, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("already up to date"))) << outcome.out.toStdString();
}

TEST_F(CatalogFaultsTest, ACatalogElectionNamedLikeALocalOneNeverReplacesTheLocalFiles) {
    const QByteArray mine = stateDb(19, 16);
    // E exists locally with its own PA.db and a meta.json that has candidates and parties, before
    // the catalog offers an election also named E.
    writeFile(local(QStringLiteral("E/PA.db")), mine);
    const QByteArray richMeta =
        R"({"name":"E","description":"Mine","candidates":[{"id":"1","name":"A","party_id":"DEM"}],"parties":[{"id":"DEM","name":"Democratic"}],"dbs":[]})";
    writeFile(local(QStringLiteral("E/meta.json")), richMeta);
    serve(QStringLiteral("E"), {{QStringLiteral("PA.db"), stateDb(20, 16)}});
    // The download must refuse with exit 1. The local PA.db bytes and meta.json's single candidate
    // and party must stay as they were.
    const Outcome outcome = download(QStringLiteral("E"));
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("did not come from this catalog entry"))) << outcome.err.toStdString();
    EXPECT_EQ(readAll(local(QStringLiteral("E/PA.db"))), mine);
    const Json meta = Json::parse(readAll(local(QStringLiteral("E/meta.json"))).toStdString());
    EXPECT_EQ(meta["candidates"].size(), 1u) << meta.dump();
    EXPECT_EQ(meta["parties"].size(), 1u) << meta.dump();
}

} // namespace
