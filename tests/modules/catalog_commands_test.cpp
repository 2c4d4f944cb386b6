// The catalog commands end to end: `publish` writes a catalog that a real nginx serves, and
// `catalog`, `download`, `check-updates` and `upgrade` work from it, with their exit codes.

#include "core/platform/app_paths.h"
#include "modules/cli/command_line.h"

#include "support/cli_run.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace ballotra;

namespace {

using Json = nlohmann::ordered_json;

using Outcome = test::CommandRun;

// Runs one CLI command by name through the shared test helper and returns its Outcome, whose code,
// out and err the tests check.
Outcome runCommand(const QString &name, const QStringList &args) { return test::runCliCommand(name, args); }

// Creates the parent folders, then opens or creates the database at path and runs sql in it. The
// Database object is destroyed when the function returns, so the file is closed and complete
// before a later publish or readAll reads it.
void writeDb(const QString &path, const std::string &sql) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

// A state database needs its precincts table to be published.
const std::string kPrecincts = "CREATE TABLE precincts (id INTEGER PRIMARY KEY, name TEXT, boundary BLOB);";

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty expected bytes instead of failing the test at this point.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One nginx server serves every test of the suite. Each test gets its own data folder, used as the
// app's support directory, and its own source folder for the elections to publish.
class CatalogCommandsTest : public ::testing::Test {
protected:
    // The server is started only once. A failed start is stored in started, and each test's SetUp
    // reports it, so this method never throws.
    static void SetUpTestSuite() {
        server = new test::NginxServer;
        started = server->start();
    }
    // Runs after the last test of the suite; resetting the pointer keeps a later read of server
    // from reaching a deleted object.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Env variables are read by the commands, so they are set before any test body runs a command.
    void SetUp() override {
        // ASSERT inside SetUp ends this test before its body, with the server's own error as the
        // message.
        ASSERT_TRUE(started) << server->error().toStdString();
        AppPaths::setSupportDirOverride(data.path());
        // The catalog address ends in cat/, the folder under the server root that publish() writes
        // into, so nginx serves what was just published.
        qputenv("BALLOTRA_CATALOG_BASE_URL", (server->baseUrl() + QStringLiteral("cat/")).toUtf8());
        qputenv("BALLOTRA_CA_FILE", server->caFile().toUtf8());
        // Two elections: "Gen 2040" with a national database naming Ohio, and "Mid 2042".
        writeDb(source.file(QStringLiteral("Gen 2040/National.db")),
                "CREATE TABLE states (id, name, boundary BLOB, center_lat REAL, center_lon REAL, db_name, vote_summary);"
                "INSERT INTO states (id, name, db_name) VALUES (39, 'Ohio', 'OH.db');");
        // OH.db gets an empty meta table and the precincts table. Its display name "Ohio" comes
        // from the National.db row whose db_name is OH.db, while Vermont's name below comes from
        // its own meta row.
        writeDb(source.file(QStringLiteral("Gen 2040/OH.db")), "CREATE TABLE meta (key, value); " + kPrecincts);
        writeDb(source.file(QStringLiteral("Mid 2042/VT.db")),
                "CREATE TABLE meta (key, value); INSERT INTO meta VALUES ('state_name', 'Vermont'); " + kPrecincts);
        // The name "old name" differs from the folder name on purpose. The first test expects "Gen
        // 2040" in the manifest, so the published name follows the folder, while description and
        // parties come from this file.
        QFile meta(source.file(QStringLiteral("Gen 2040/meta.json")));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        meta.write(R"({"name":"old name","description":"General","candidates":[],"parties":[{"id":"DEM","name":"Democratic"}],"dbs":[]})");
    }
    // Env variables and the support-dir override are cleared so the next test starts clean.
    // Deleting cat under the server root means each test begins with no published catalog.
    void TearDown() override {
        qunsetenv("BALLOTRA_CATALOG_BASE_URL");
        qunsetenv("BALLOTRA_CA_FILE");
        AppPaths::setSupportDirOverride(QString());
        QDir(QDir(server->root()).filePath(QStringLiteral("cat"))).removeRecursively();
    }
    // Publishes both source elections, Gen 2040 first and then Mid 2042, into cat under the server
    // root with base URL <server>/cat. Extra options go before the folders, for example
    // {"--version", "4"}.
    Outcome publish(const QStringList &extra) {
        return runCommand(QStringLiteral("publish"),
                          QStringList{QStringLiteral("--base-url"), server->baseUrl() + QStringLiteral("cat"), QStringLiteral("-o"),
                                      QDir(server->root()).filePath(QStringLiteral("cat"))} +
                              extra +
                              QStringList{source.file(QStringLiteral("Gen 2040")), source.file(QStringLiteral("Mid 2042"))});
    }
    // Where a downloaded file lands, for example local("Gen 2040/OH.db") is
    // <data>/Ballotra/Databases/Gen 2040/OH.db.
    QString local(const QString &relative) const { return QDir(data.path()).filePath(QStringLiteral("Ballotra/Databases/") + relative); }

    static inline test::NginxServer *server = nullptr;
    static inline bool started = false;
    test::TempDir data;
    test::TempDir source;
};

// Without --version the manifest is an array with one object per election, in the order the
// folders were given.
TEST_F(CatalogCommandsTest, PublishWritesADeterministicCatalogAndRefusesUnsafeInput) {
    const Outcome first = publish({});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const QString manifestPath = QDir(server->root()).filePath(QStringLiteral("cat/new_elections.json"));
    const QByteArray text = readAll(manifestPath);
    const Json manifest = Json::parse(text.constData());
    ASSERT_TRUE(manifest.is_array());
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0]["name"], "Gen 2040");
    EXPECT_EQ(manifest[0]["description"], "General");
    EXPECT_EQ(manifest[0]["parties"][0]["id"], "DEM");
    // The National database is expected first in the election's dbs and Ohio second.
    const Json &oh = manifest[0]["dbs"][1];
    EXPECT_EQ(oh["name"], "Ohio");
    // The space in the folder name is percent-encoded in the URL: "Gen 2040" becomes "Gen%202040".
    EXPECT_EQ(oh["url"], QString(server->baseUrl() + QStringLiteral("cat/Gen%202040/OH.db")).toStdString());
    const QByteArray ohBytes = readAll(source.file(QStringLiteral("Gen 2040/OH.db")));
    // Size and sha256 must describe the source bytes exactly, because download checks the served
    // file against them.
    EXPECT_EQ(oh["size"], ohBytes.size());
    EXPECT_EQ(oh["sha256"], QCryptographicHash::hash(ohBytes, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(manifest[0]["dbs"][0]["name"], "National");
    EXPECT_EQ(manifest[1]["dbs"][0]["name"], "Vermont");
    EXPECT_EQ(readAll(QDir(server->root()).filePath(QStringLiteral("cat/Gen 2040/OH.db"))), ohBytes);

    // Publishing the same input again has to produce the same manifest bytes, so a republish does
    // not show up as a change.
    ASSERT_EQ(publish({}).code, 0);
    EXPECT_EQ(readAll(manifestPath), text); // same input, same bytes

    // With --version 4 the manifest becomes an object holding "version": 4 plus one db array per
    // election, keyed by the election name.
    ASSERT_EQ(publish({QStringLiteral("--version"), QStringLiteral("4")}).code, 0);
    const Json versioned = Json::parse(readAll(manifestPath).constData());
    EXPECT_EQ(versioned["version"], 4);
    EXPECT_TRUE(versioned["Mid 2042"].is_array());

    struct Refused {
        const char *name;
        QStringList args;
        int code;
    };
    // An input folder named CON, a Windows device name, for the second refused case.
    QDir().mkpath(source.file(QStringLiteral("CON")));
    // An http base URL and a call with no folder are expected to exit with 2. The CON folder is
    // expected to exit with 1.
    const Refused refused[] = {
        {"http base", {QStringLiteral("--base-url"), QStringLiteral("http://x.example/"), QStringLiteral("-o"), data.file(QStringLiteral("o")), source.file(QStringLiteral("Mid 2042"))}, 2},
        {"device name", {QStringLiteral("--base-url"), QStringLiteral("https://x.example/"), QStringLiteral("-o"), data.file(QStringLiteral("o")), source.file(QStringLiteral("CON"))}, 1},
        {"no folder", {QStringLiteral("--base-url"), QStringLiteral("https://x.example/"), QStringLiteral("-o"), data.file(QStringLiteral("o"))}, 2},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(runCommand(QStringLiteral("publish"), r.args).code, r.code);
        // No refusal may leave a manifest in the output folder o.
        EXPECT_FALSE(QFileInfo::exists(data.file(QStringLiteral("o/new_elections.json"))));
    }
}

// A versioned catalog used to carry db lists only, so a downloaded election's meta.json had no
// candidates and no parties (a grey map and "Unknown (?)" in the window).
TEST_F(CatalogCommandsTest, AVersionedCatalogCarriesCandidatesAndPartiesToTheDownloadedElection) {
    // Truncate discards the meta.json that SetUp wrote before the richer one is written. close()
    // flushes it before publish reads it.
    QFile meta(source.file(QStringLiteral("Gen 2040/meta.json")));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
    meta.write(R"({"name":"Gen 2040","description":"General of 2040",
        "candidates":[{"id":"c1","office":"President","name":"Ada Lovelace","party_id":"DEM"},
                      {"id":"c2","office":"President","name":"Charles Babbage","party_id":"REP"}],
        "parties":[{"id":"DEM","name":"Democratic","color":4278190335},{"id":"REP","name":"Republican","color":4294901760}],
        "dbs":[]})");
    meta.close();
    ASSERT_EQ(publish({QStringLiteral("--version"), QStringLiteral("3")}).code, 0);

    const Outcome listed = runCommand(QStringLiteral("catalog"), {QStringLiteral("--json")});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const Json records = Json::parse(listed.out.toStdString());
    // The versioned catalog holds "version" plus two election keys, and the listing has exactly
    // two records, so the version key is not listed as an election.
    ASSERT_EQ(records.size(), 2u) << listed.out.toStdString(); // the records key is no election
    // Records come out in descending name order, so Mid 2042 is at index 0 and Gen 2040 at index
    // 1.
    EXPECT_EQ(records[1]["name"], "Gen 2040");
    EXPECT_EQ(records[1]["description"], "General of 2040");
    EXPECT_EQ(records[0]["description"], "Mid 2042 elections"); // no meta.json: the object form's own text

    // The downloaded election's local meta.json must hold the candidates, parties and description
    // published in the versioned catalog.
    const Outcome downloaded = runCommand(QStringLiteral("download"), {QStringLiteral("--election"), QStringLiteral("Gen 2040")});
    ASSERT_EQ(downloaded.code, 0) << downloaded.err.toStdString();
    const Json local = Json::parse(readAll(this->local(QStringLiteral("Gen 2040/meta.json"))).constData());
    ASSERT_EQ(local["candidates"].size(), 2u) << local.dump(2);
    EXPECT_EQ(local["candidates"][0]["name"], "Ada Lovelace");
    EXPECT_EQ(local["candidates"][1]["party_id"], "REP");
    ASSERT_EQ(local["parties"].size(), 2u) << local.dump(2);
    // The u suffix is needed because 4294901760 is beyond the signed 32-bit range.
    EXPECT_EQ(local["parties"][1]["color"], 4294901760u);
    EXPECT_EQ(local["description"], "General of 2040");

    // The catalog's own keys cannot be taken by an election of a versioned catalog.
    for (const char *taken : {"version", "elections"}) {
        SCOPED_TRACE(taken);
        // Each pass makes a source folder named after one of the catalog's own keys and gives it a
        // valid VT.db. Publishing it with --version 5 must exit 1 with "taken" in the error and
        // write no manifest.
        const QString folder = source.file(QString::fromLatin1(taken));
        writeDb(QDir(folder).filePath(QStringLiteral("VT.db")), kPrecincts);
        const Outcome refused = runCommand(QStringLiteral("publish"),
                                           {QStringLiteral("--base-url"), QStringLiteral("https://x.example/"), QStringLiteral("--version"),
                                            QStringLiteral("5"), QStringLiteral("-o"), data.file(QStringLiteral("o")), folder});
        EXPECT_EQ(refused.code, 1);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("taken"))) << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(data.file(QStringLiteral("o/new_elections.json"))));
    }
}

TEST_F(CatalogCommandsTest, CatalogDownloadCheckAndUpgradeWorkFromAPublishedCatalog) {
    // A versioned catalog, the object form, which the upgrade steps later compare against.
    ASSERT_EQ(publish({QStringLiteral("--version"), QStringLiteral("1")}).code, 0);

    const Outcome listed = runCommand(QStringLiteral("catalog"), {QStringLiteral("--json")});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const Json records = Json::parse(listed.out.toStdString());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["name"], "Mid 2042"); // object form: names in descending order

    struct Case {
        const char *name;
        QStringList args;
        int code;
    };
    // The cases run in order. Unknown election and unknown --db exit 2. "one file" installs OH.db
    // only, and "whole election" then adds National.db beside it.
    const Case cases[] = {
        {"unknown election", {QStringLiteral("--election"), QStringLiteral("None")}, 2},
        {"unknown file", {QStringLiteral("--election"), QStringLiteral("Gen 2040"), QStringLiteral("--db"), QStringLiteral("XX.db")}, 2},
        {"one file", {QStringLiteral("--election"), QStringLiteral("Gen 2040"), QStringLiteral("--db"), QStringLiteral("OH.db")}, 0},
        {"whole election", {QStringLiteral("--election"), QStringLiteral("Gen 2040")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runCommand(QStringLiteral("download"), c.args);
        EXPECT_EQ(outcome.code, c.code) << outcome.err.toStdString();
    }
    // The downloaded OH.db is byte for byte the source file.
    EXPECT_EQ(readAll(local(QStringLiteral("Gen 2040/OH.db"))), readAll(source.file(QStringLiteral("Gen 2040/OH.db"))));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("Gen 2040/National.db"))));

    // A file changed on the server without a new catalog fails its digest check.
    QFile tampered(QDir(server->root()).filePath(QStringLiteral("cat/Mid 2042/VT.db")));
    // Appending to the served VT.db without publishing again leaves the manifest's size and sha256
    // stale. The download must exit 1 and install no VT.db.
    ASSERT_TRUE(tampered.open(QIODevice::Append));
    tampered.write("tampered");
    tampered.close();
    const Outcome bad = runCommand(QStringLiteral("download"), {QStringLiteral("--election"), QStringLiteral("Mid 2042")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("Mid 2042/VT.db"))));

    // A changed database published under a higher version is found and upgraded.
    writeDb(source.file(QStringLiteral("Gen 2040/OH.db")), "CREATE TABLE extra (x);");
    // writeDb opens the existing OH.db and adds a table, which changes its bytes. Republishing as
    // version 2 must make check-updates report exactly that one file. National.db is unchanged,
    // and Mid 2042 was never installed.
    ASSERT_EQ(publish({QStringLiteral("--version"), QStringLiteral("2")}).code, 0);
    const Outcome check = runCommand(QStringLiteral("check-updates"), {QStringLiteral("--json")});
    ASSERT_EQ(check.code, 0) << check.err.toStdString();
    const Json marks = Json::parse(check.out.toStdString());
    ASSERT_EQ(marks.size(), 1u) << check.out.toStdString();
    EXPECT_EQ(marks[0]["election"], "Gen 2040");
    EXPECT_EQ(marks[0]["db"], "OH.db");

    const QStringList upgradeArgs = {QStringLiteral("--election"), QStringLiteral("Gen 2040"), QStringLiteral("--db"), QStringLiteral("OH.db")};
    // The first upgrade installs the new bytes. Running it again exits 0 and prints "already up to
    // date".
    EXPECT_EQ(runCommand(QStringLiteral("upgrade"), upgradeArgs).code, 0);
    EXPECT_EQ(readAll(local(QStringLiteral("Gen 2040/OH.db"))), readAll(source.file(QStringLiteral("Gen 2040/OH.db"))));
    const Outcome again = runCommand(QStringLiteral("upgrade"), upgradeArgs);
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.out.contains(QStringLiteral("already up to date"))) << again.out.toStdString();
}

} // namespace
