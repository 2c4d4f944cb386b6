// The catalog side of the election store against a real nginx: the manifest and its cache,
// downloads (ranges, resume, cut and stalled transfers, cancel, duplicates, digests) and
// upgrades.

#include "core/net/blocking_wait.h"
#include "core/platform/pending_wake_ups.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"

#include "core/database/sqlite_fixture.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace ballotra {
namespace {

using test::LogCapture;
using test::NginxServer;
using test::RawBackend;

// Builds deterministic filler of lowercase letters so each test can compare exact bytes and
// digests. The seed shifts every byte, so different seeds give different files and different
// SHA-256 values. For seed 0, byte 0 is 'a' and byte 1 is 'h' (1*7 = 7). For seed 3, byte 0 is
// 'd'.
QByteArray pattern(qsizetype size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char('a' + (i * 7 + i / 251 + seed) % 26);
    }
    return bytes;
}

// Gives a lowercase hex digest, the same form the tests place in RemoteDbItem::sha256 and compare
// against DbVersionRecord::sha256.
QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A missing or unreadable file reads as an empty array, so comparing it with non-empty expected
// content fails instead of throwing.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits (running the event loop) until `done` holds or 60 s passed.
template <typename Fn>
bool waitUntil(Fn done) {
    // The timer bounds the loop at 60000 ms. Returning false lets callers wrap it in ASSERT_TRUE
    // or EXPECT_TRUE rather than hang.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) {
            return false;
        }
        // Processing events is what moves the store's network replies and coroutines forward while
        // the test waits. The short sleep keeps the poll from spinning at full speed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Bytes of the "resumable" file behind the raw backend.
const QByteArray kBackendFile = pattern(6000, 3);

// One server and one raw backend are shared by the whole suite, started once in SetUpTestSuite.
// Each test gets a fresh temporary folder, DatabaseHelper and ElectionStore.
class CatalogStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The raw backend answers each request with the exact bytes returned here, so tests can
        // send malformed or incomplete HTTP that the file server would not produce. It records
        // each request so tests can inspect the headers the store sent.
        backend = new RawBackend([](const QByteArray &request) -> QByteArray {
            lastBackendRequest() = request;
            // An empty answer sends nothing, so the client waits with no data. The stall tests
            // rely on this.
            if (request.startsWith("GET /stall")) {
                return QByteArray();
            }
            const qsizetype range = request.indexOf("Range: bytes=");
            if (request.startsWith("GET /cut") || request.startsWith("GET /nocontentrange")) {
                if (range >= 0) {
                    // The offset is the number after "Range: bytes=" (13 characters) and before
                    // the dash. For "Range: bytes=2500-" the offset is 2500, the body is the last
                    // 3500 bytes, and /cut names them as "bytes 2500-5999/6000".
                    const qint64 offset = request.mid(range + 13, request.indexOf('-', range) - range - 13).toLongLong();
                    // /cut names its part; /nocontentrange does not (which is refused).
                    const QByteArray rest = kBackendFile.mid(offset);
                    const QByteArray named = request.startsWith("GET /cut")
                                                 ? "Content-Range: bytes " + QByteArray::number(offset) + "-5999/6000\r\n"
                                                 : QByteArray();
                    return QByteArrayLiteral("HTTP/1.1 206 Partial Content\r\n") + named + "Content-Length: " +
                           QByteArray::number(rest.size()) + "\r\nConnection: close\r\n\r\n" + rest;
                }
                // Without a Range header, /cut announces 6000 bytes but sends only 2500 before
                // closing, so the client sees a body cut short.
                if (request.startsWith("GET /cut")) {
                    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n") +
                           kBackendFile.left(2500);
                }
                // /nocontentrange answers a plain request with the whole file and the ETag "v1",
                // so a restarted download can complete.
                return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n") +
                       kBackendFile;
            }
            // A HEAD answer carries only the 6000-byte length and no body.
            if (request.startsWith("HEAD ")) {
                return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\nConnection: close\r\n\r\n");
            }
            // Every other path gets a 404 with an empty body.
            return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        server = new NginxServer;
        // /slow/ serves the same root limited to 150k per second, so large files stay in transfer
        // long enough to cancel. /backend/ forwards to the raw backend. Buffering is off so cut
        // and stalled bodies reach the client as they are. The 60 s read timeout outlasts the
        // store's own stall timers used in these tests.
        const QString extra = QStringLiteral("    location /slow/ { alias %1/; limit_rate 150k; }\n"
                                             "    location /backend/ { proxy_pass http://127.0.0.1:%2/;"
                                             " proxy_buffering off; proxy_read_timeout 60s; }\n")
                                  .arg(server->root())
                                  .arg(backend->port());
        // The result is kept rather than asserted here. SetUp then fails every test with the
        // server's error text if the start failed.
        started = server->start(extra);
    }
    static void TearDownTestSuite() {
        delete server;
        delete backend;
        server = nullptr;
        backend = nullptr;
    }
    // A function-local static lets the capture-less backend lambda record the latest request. Only
    // the last request is kept, so tests clear it before the request they check.
    static QByteArray &lastBackendRequest() {
        static QByteArray request;
        return request;
    }

    void SetUp() override {
        ASSERT_TRUE(started) << server->error().toStdString();
        // The catalog base URL comes from this variable. TearDown unsets it so a test that changes
        // it cannot affect the next one.
        qputenv("BALLOTRA_CATALOG_BASE_URL", server->baseUrl().toUtf8());
        store = std::make_unique<ElectionStore>(helper);
        store->setHttpOptions(net::HttpOptions{server->caFile(), 30s});
        store->loadLocalDatabases();
        // The manifest is removed from the served root so each test starts with a 404 for it,
        // unless the test serves its own.
        QFile::remove(QDir(server->root()).filePath(QStringLiteral("new_elections.json")));
    }
    void TearDown() override {
        if (store) {
            // The store can already be null because a test may reset it. Otherwise the test waits
            // for the store's operations to drain before destroying it, and fails if they do not
            // finish within 60 s.
            EXPECT_TRUE(waitUntil([this] { return store->runningOperations() == 0; }));
        }
        store.reset();
        qunsetenv("BALLOTRA_CATALOG_BASE_URL");
    }

    void serveManifest(const QByteArray &text) const { server->put(QStringLiteral("new_elections.json"), text); }
    QString url(const QString &path) const { return server->baseUrl() + path; }
    QString local(const QString &relative) const { return QDir(helper.dbDir()).filePath(relative); }

    // Runs a store coroutine to completion on the calling thread.
    void run(QCoro::Task<> task) { blockingWait(task); }
    void fetch() { run(store->fetchRemoteElections()); }

    // Size and digest are set only when content is given. With std::nullopt they keep their
    // defaults, which the download tests treat as an entry without a digest to verify.
    static RemoteDbItem db(const QString &name, const QString &address, const std::optional<QByteArray> &content) {
        RemoteDbItem item;
        item.name = name;
        item.url = address;
        if (content) {
            item.size = content->size();
            item.sha256 = sha256(*content);
        }
        return item;
    }
    static RemoteElectionItem election(const QString &name, QList<RemoteDbItem> dbs) {
        RemoteElectionItem item;
        item.name = name;
        item.dbs = std::move(dbs);
        return item;
    }

    // Static inline members hold the suite-wide server, backend and start result across every test
    // in the fixture.
    static inline NginxServer *server = nullptr;
    static inline RawBackend *backend = nullptr;
    static inline bool started = false;

    test::TempDir temp;
    // This member is declared after temp because its initializer calls temp.file. Reordering the
    // two would use temp before it is constructed.
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")), temp.file(QStringLiteral("none"))}};
    std::unique_ptr<ElectionStore> store;
};

TEST_F(CatalogStoreTest, AdoptsOnlyAStrictlyNewerManifestAndPublishesEveryFetch) {
    const QString cache = local(QStringLiteral("new_elections.json"));
    // Each step serves one manifest and records the log line expected for it, the version expected
    // in the cache afterwards, and the first election expected in the published list.
    struct Step {
        const char *manifest;
        const char *logged; // nullptr: no adoption line
        qint64 cachedVersion; // -1: no cache
        const char *shown;  // the first election published
    };
    // Only a strictly higher version is adopted and cached. An unversioned array is shown but not
    // cached. Version 7 again, and then version 5, are still published but leave the cache at 7.
    // Version 8.6 is adopted and read back as version 8.
    const Step steps[] = {
        {R"([{"name":"2020","dbs":[]}])", nullptr, -1, "2020"},
        {R"({"version":7,"2022":[]})", "Manifest version none → 7", 7, "2022"},
        {R"({"version":7,"2023":[]})", nullptr, 7, "2023"},
        {R"({"version":5,"2019":[]})", nullptr, 7, "2019"},
        {R"({"version":8.6,"2024":[],"2016":[]})", "Manifest version 7 → 8", 8, "2024"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.manifest);
        serveManifest(step.manifest);
        LogCapture log;
        fetch();
        EXPECT_EQ(log.has(QStringLiteral("Manifest version")), step.logged != nullptr) << log.dump();
        if (step.logged != nullptr) {
            EXPECT_TRUE(log.lines().contains(QString::fromUtf8(step.logged))) << log.dump();
        }
        // Whatever happens to the cache, every successful fetch replaces the published list and
        // clears the loading flag.
        ASSERT_FALSE(store->remoteElections().peek().isEmpty());
        EXPECT_EQ(store->remoteElections().peek().first().name, QString::fromUtf8(step.shown));
        EXPECT_FALSE(store->isLoadingRemote().peek());
        const std::optional<json::Json> cached = store->readCachedManifest();
        EXPECT_EQ(cached.has_value(), step.cachedVersion >= 0);
        if (cached) {
            EXPECT_EQ(RemoteElectionItem::manifestVersionOf(*cached), step.cachedVersion);
        }
    }
    // Two-space indent.
    EXPECT_TRUE(readAll(cache).contains("\n  \"version\": 8.6")) << readAll(cache).toStdString();

    // A fresh store shows the cache at start, before any fetch.
    ElectionStore fresh(helper);
    fresh.loadCachedManifest();
    // The version 8.6 manifest holds two elections, 2024 and 2016, and the test expects 2024
    // first.
    ASSERT_EQ(fresh.remoteElections().peek().size(), 2);
    EXPECT_EQ(fresh.remoteElections().peek().first().name, QStringLiteral("2024"));
}

TEST_F(CatalogStoreTest, FailedFetchesKeepTheCatalogAndSayWhy) {
    // A one-election catalog is set up first. Each failure below must leave exactly this list in
    // place.
    serveManifest(R"([{"name":"2020","dbs":[]}])");
    fetch();
    ASSERT_EQ(store->remoteElections().peek().size(), 1);

    struct Case {
        const char *name;
        QByteArray manifest; // empty: no file (404)
        const char *logged;
    };
    // 100 opening brackets followed by 100 closing ones nest 100 levels, past the 64-level limit
    // named in the expected message.
    QByteArray deep(100, '[');
    deep += QByteArray(100, ']');
    // (16 << 20) + 10 is 16777226 characters inside the string, so the body exceeds 16 MiB by a
    // few bytes.
    QByteArray huge = "[\"" + QByteArray((16 << 20) + 10, 'x') + "\"]";
    const Case cases[] = {
        {"missing", QByteArray(), "Error fetching remote manifest: the catalog server answered 404 (not found)"},
        {"not JSON", "{not json", "Error fetching remote manifest: "},
        {"bad UTF-8", "[\"\xff\xfe\"]", "Error fetching remote manifest: "},
        {"too deep", deep, "Error fetching remote manifest: the manifest is nested deeper than 64 levels"},
        {"too large", huge, "Error fetching remote manifest: response larger than"},
        {"wrong shape", "\"text\"", "Error fetching remote manifest: Unrecognised elections manifest: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty manifest in the table means the file is removed, so the server answers 404.
        if (c.manifest.isEmpty()) {
            QFile::remove(QDir(server->root()).filePath(QStringLiteral("new_elections.json")));
        } else {
            serveManifest(c.manifest);
        }
        LogCapture log;
        fetch();
        // Only the message prefix is checked for the parse errors, because their detail text is
        // not pinned by these cases.
        EXPECT_TRUE(log.has(QString::fromUtf8(c.logged))) << log.dump();
        ASSERT_EQ(store->remoteElections().peek().size(), 1);
        EXPECT_EQ(store->remoteElections().peek().first().name, QStringLiteral("2020"));
    }
}

// A fetch still waiting for the server when its store goes away (the program closing, say)
// ends once the wake-ups of its closed client are delivered, without the store, and says why.
TEST_F(CatalogStoreTest, AFetchStillWaitingWhenItsStoreGoesEndsOnceItsWakeUpsAreDelivered) {
    // The catalog base points at the backend's /stall path, so the manifest request gets no
    // answer.
    qputenv("BALLOTRA_CATALOG_BASE_URL", url(QStringLiteral("backend/stall/")).toUtf8());
    lastBackendRequest().clear();
    LogCapture log;
    // Turning remote mode on starts a manifest fetch. The wait below confirms the request reached
    // the backend.
    store->setRemoteMode(true);
    ASSERT_TRUE(waitUntil([] { return lastBackendRequest().startsWith("GET /stall/new_elections.json"); }));
    EXPECT_TRUE(store->isLoadingRemote().peek());
    store.reset();
    // Destroying the store alone does not end the waiting fetch. Its error is logged only when the
    // pending wake-ups are delivered.
    EXPECT_FALSE(log.has(QStringLiteral("Error fetching remote manifest: request closed"))) << log.dump();
    platform::deliverPendingWakeUps();
    EXPECT_TRUE(log.has(QStringLiteral("Error fetching remote manifest: request closed"))) << log.dump();
}

TEST_F(CatalogStoreTest, AHostileManifestWritesNothingOutsideTheDatabasesFolder) {
    const QByteArray content = pattern(500);
    server->put(QStringLiteral("good/CA.db"), content);
    const QString good = url(QStringLiteral("good/CA.db"));
    // Built by concatenation: the percent signs must reach the server as they are.
    const QByteArray base = server->baseUrl().toUtf8();
    const QByteArray safe = good.toUtf8();
    // Election names "..", "../escape", "a%2Fb", "CON" and "lpt1.db" are each expected to be
    // refused. The "good" election carries one safe database URL and four whose file names decode
    // to parent steps, ".." itself, a Windows device name or a backslash. Only the safe one is
    // expected to remain.
    const QByteArray manifest = "[\n"
                                "{\"name\":\"..\",\"dbs\":[\"" + safe + "\"]},\n"
                                "{\"name\":\"../escape\",\"dbs\":[\"" + safe + "\"]},\n"
                                "{\"name\":\"a%2Fb\",\"dbs\":[\"" + safe + "\"]},\n"
                                "{\"name\":\"CON\",\"dbs\":[\"" + safe + "\"]},\n"
                                "{\"name\":\"lpt1.db\",\"dbs\":[\"" + safe + "\"]},\n"
                                "{\"name\":\"good\",\"dbs\":[\"" + safe + "\",\"" + base + "..%2F..%2Fevil.db\",\"" +
                                base + "%2e%2e\",\"" + base + "nul.db\",\"" + base + "a%5Cb.db\"]}\n]";
    serveManifest(manifest);
    LogCapture log;
    fetch();
    ASSERT_EQ(store->remoteElections().peek().size(), 1) << log.dump();
    const RemoteElectionItem kept = store->remoteElections().peek().first();
    EXPECT_EQ(kept.name, QStringLiteral("good"));
    ASSERT_EQ(kept.dbs.size(), 1);
    EXPECT_TRUE(log.has(QStringLiteral("Skipping election with an unsafe name"))) << log.dump();

    // Records made by hand with unsafe names are refused by the engine as well.
    run(store->downloadElection(election(QStringLiteral(".."), {db(QStringLiteral("x"), good, content)})));
    run(store->downloadSingleDb(QStringLiteral("good"), db(QStringLiteral("x"), url(QStringLiteral("a/..%2F..%2Fx.db")), content)));
    run(store->downloadElection(election(QStringLiteral("good"), kept.dbs)));
    EXPECT_EQ(readAll(local(QStringLiteral("good/CA.db"))), content);
    // The temporary root must hold only the application folder, so nothing was written beside it.
    const QStringList outside = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(outside, QStringList({QStringLiteral("Ballotra")}));
    const QStringList inside = QDir(helper.dbDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Taking a prefix of the expected list as long as the actual one accepts either just "good" or
    // "good" plus the manifest cache. For one entry the expectation becomes {"good"}.
    EXPECT_EQ(inside, QStringList({QStringLiteral("good"), QStringLiteral("new_elections.json")}).mid(0, inside.size()));
    // A path such as "../x.db" resolving out of the databases folder would land here.
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("x.db"))));
}

TEST_F(CatalogStoreTest, DownloadsAWholeElectionVerifiedAndListsIt) {
    const QByteArray national = pattern(40000, 1);
    const QByteArray ca = pattern(250000, 2);
    const QByteArray tx = pattern(1234, 5);
    server->put(QStringLiteral("2030/National.db"), national);
    server->put(QStringLiteral("2030/CA.db"), ca);
    server->put(QStringLiteral("2030/TX.db"), tx);
    const RemoteElectionItem item = election(QStringLiteral("2030"), {
        db(QStringLiteral("National"), url(QStringLiteral("2030/National.db")), national),
        db(QStringLiteral("California"), url(QStringLiteral("2030/CA.db")), ca),
        db(QStringLiteral("Texas"), url(QStringLiteral("2030/TX.db")), std::nullopt), // no digest: not verified
    });
    QList<double> fractions;
    // The autorun runs again on every change to the election progress map and records each
    // fraction for "2030". It is disposed right after the download so later changes are not
    // recorded.
    reactive::ReactionHandle watch = reactive::autorun([&] {
        const QMap<QString, double> &progress = store->electionDownloadProgress().get();
        if (progress.contains(QStringLiteral("2030"))) {
            fractions.append(progress.value(QStringLiteral("2030")));
        }
    });
    run(store->downloadElection(item));
    watch->dispose();

    EXPECT_EQ(readAll(local(QStringLiteral("2030/National.db"))), national);
    EXPECT_EQ(readAll(local(QStringLiteral("2030/CA.db"))), ca);
    EXPECT_EQ(readAll(local(QStringLiteral("2030/TX.db"))), tx);
    EXPECT_TRUE(store->localElections().peek().contains(QStringLiteral("2030")));
    EXPECT_TRUE(store->isElectionDownloaded(item));
    // After a completed download, every piece of per-download state is cleared: the downloading
    // set, both progress maps and the active paths.
    EXPECT_TRUE(store->downloadingElections().peek().isEmpty());
    EXPECT_TRUE(store->electionDownloadProgress().peek().isEmpty());
    EXPECT_TRUE(store->dbDownloadProgress().peek().isEmpty());
    EXPECT_TRUE(store->activeDownloadPaths().peek().isEmpty());
    ASSERT_FALSE(fractions.isEmpty());
    // Progress may repeat but never go down, and it ends at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(fractions.cbegin(), fractions.cend()));
    EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
    // The installed files are recorded with their digest and source, so the next update check
    // need not read them again and a later download knows they came from the catalog.
    const QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(local(QStringLiteral("2030")));
    EXPECT_EQ(records.value(QStringLiteral("CA.db")).sha256, sha256(ca));
    EXPECT_EQ(records.value(QStringLiteral("TX.db")).sha256, sha256(tx));
    // The database without a digest is still recorded with the digest of what arrived, and with
    // the catalog URL as its source.
    EXPECT_EQ(records.value(QStringLiteral("TX.db")).source, item.dbs[2].url);

    // Present files whose size the server confirms are kept, without a new transfer.
    const qint64 before = QFileInfo(local(QStringLiteral("2030/CA.db"))).lastModified().toMSecsSinceEpoch();
    // The pause makes sure a rewrite would show a later modification time than the one saved
    // above.
    QThread::msleep(20);
    // California is already present with the size the catalog states, so this call is expected to
    // leave the file untouched.
    run(store->downloadSingleDb(QStringLiteral("2030"), item.dbs[1]));
    EXPECT_EQ(QFileInfo(local(QStringLiteral("2030/CA.db"))).lastModified().toMSecsSinceEpoch(), before);
}

TEST_F(CatalogStoreTest, ResumesPartialFilesWhateverTheServerAnswers) {
    const QByteArray file = pattern(300000, 7);
    server->put(QStringLiteral("r/CA.db"), file);
    struct Case {
        const char *name;
        QString address;
        QByteArray expected;
        QByteArray partial;  // the .tmp before the download
        bool done;           // the file ends in place
        QByteArray leftPartial; // the .tmp afterwards when not done
    };
    // nginx's validator for the file: its Last-Modified.
    const QString served = QDir(server->root()).filePath(QStringLiteral("r/CA.db"));
    // The validator file has to hold nginx's Last-Modified value for the served file. It is
    // formatted in the C locale so the day and month names are English, as in HTTP dates, whatever
    // the system locale.
    const QByteArray lastModified =
        QLocale::c().toString(QFileInfo(served).lastModified().toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    struct Resume {
        const char *name;
        QString address;
        QByteArray expected;
        QByteArray partial;   // the .tmp before the download
        QByteArray validator; // beside it; empty for none
        bool done;            // the file ends in place
        QByteArray leftPartial; // the .tmp afterwards when not done
        bool resumed;         // the last request asked for a range
    };
    // Resuming happens only with a matching validator and a partial no longer than the file. A 206
    // without Content-Range is retried from the start. A 404 leaves the partial as it was. A
    // partial of 300100 bytes for a 300000-byte file starts over. Cases with filler 'z' bytes
    // still end with the exact file.
    const Resume cases[] = {
        {"206 with content-range", url(QStringLiteral("r/CA.db")), file, file.left(1000), lastModified, true, {}, true},
        {"server ignores Range", url(QStringLiteral("norange/r/CA.db")), file, QByteArray(1000, 'z'), lastModified, true, {}, true},
        {"no validator: starts over", url(QStringLiteral("r/CA.db")), file, QByteArray(1000, 'z'), QByteArray(), true, {}, false},
        {"206 without content-range: starts over", url(QStringLiteral("backend/nocontentrange/CA.db")), kBackendFile,
         kBackendFile.left(1000), "\"v1\"", true, {}, false},
        {"404", url(QStringLiteral("r/missing/CA.db")), file, file.left(10), lastModified, false, file.left(10), true},
        {"longer than the file: starts over", url(QStringLiteral("r/CA.db")), file, pattern(300100, 7), lastModified, true, {}, false},
    };
    for (const Resume &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = local(QStringLiteral("r/CA.db"));
        QFile::remove(target);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The .tmp beside the target is the partial download the store picks up. The validator
        // next to it decides whether a range request is sent.
        test::writeFile(target + QStringLiteral(".tmp"), c.partial);
        // A validator left by the previous case is removed first so only this case's one is
        // present.
        QFile::remove(target + QStringLiteral(".tmp.validator"));
        if (!c.validator.isEmpty()) {
            test::writeFile(target + QStringLiteral(".tmp.validator"), c.validator);
        }
        lastBackendRequest().clear();
        RemoteDbItem item = db(QStringLiteral("California"), c.address, c.expected);
        run(store->downloadSingleDb(QStringLiteral("r"), item));
        if (c.done) {
            EXPECT_EQ(readAll(target), c.expected);
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tmp")));
        } else {
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_EQ(readAll(target + QStringLiteral(".tmp")), c.leftPartial);
        }
        // Only requests through the raw backend are recorded, so whether a range was asked for is
        // checked just for backend addresses.
        if (c.address.contains(QStringLiteral("backend"))) {
            EXPECT_EQ(lastBackendRequest().contains("Range: bytes="), c.resumed) << lastBackendRequest().toStdString();
        }
        // The partial is removed so the next case starts with only its own.
        QFile::remove(target + QStringLiteral(".tmp"));
    }
}

TEST_F(CatalogStoreTest, ACutBodyStaysForTheNextAttemptWhichFinishesIt) {
    // /cut sends 2500 of the announced 6000 bytes on a plain request, so the first attempt cannot
    // finish.
    const RemoteDbItem item = db(QStringLiteral("Ohio"), url(QStringLiteral("backend/cut/OH.db")), kBackendFile);
    const QString target = local(QStringLiteral("cut/OH.db"));
    LogCapture log;
    run(store->downloadSingleDb(QStringLiteral("cut"), item));
    EXPECT_FALSE(QFileInfo::exists(target));
    // The kept partial must be non-empty and shorter than 6000 bytes.
    const qint64 partial = QFileInfo(target + QStringLiteral(".tmp")).size();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, kBackendFile.size());

    run(store->downloadSingleDb(QStringLiteral("cut"), item));
    EXPECT_EQ(readAll(target), kBackendFile);
    // The second attempt asks for a range starting at the kept size (for 2500 bytes, "Range:
    // bytes=2500-"). It sends the first response's ETag in If-Range, and the backend's 206
    // completes the file.
    EXPECT_TRUE(lastBackendRequest().contains(QStringLiteral("Range: bytes=%1-").arg(partial).toUtf8()));
    EXPECT_TRUE(lastBackendRequest().contains("If-Range: \"v1\"")) << lastBackendRequest().toStdString();
}

TEST_F(CatalogStoreTest, AStalledTransferFailsByTheStallTimer) {
    // A 700 ms stall timer is far below the 60 s proxy read timeout, so the store's timer is what
    // ends the transfer.
    store->setHttpOptions(net::HttpOptions{server->caFile(), 700ms});
    LogCapture log;
    run(store->downloadSingleDb(QStringLiteral("stall"), db(QStringLiteral("Ohio"), url(QStringLiteral("backend/stall/OH.db")), std::nullopt)));
    EXPECT_TRUE(log.has(QStringLiteral("Error downloading single DB stall/"))) << log.dump();
    EXPECT_TRUE(log.dump().find("no data received") != std::string::npos) << log.dump();
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("stall/OH.db"))));
}

TEST_F(CatalogStoreTest, CertificateAndRedirectFailuresNeverWriteTheFile) {
    const QByteArray content = pattern(800);
    server->put(QStringLiteral("tls/CA.db"), content);
    struct Case {
        const char *name;
        QString caFile;
        QString address;
    };
    // One case uses a CA that the store is told to trust but which is not the server's. The other
    // uses the right CA with "localhost" as the host name.
    const Case cases[] = {
        {"wrong CA", server->otherCaFile(), url(QStringLiteral("tls/CA.db"))},
        {"host name mismatch", server->caFile(), QStringLiteral("https://localhost:%1/tls/CA.db").arg(server->port())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->setHttpOptions(net::HttpOptions{c.caFile, 30s});
        LogCapture log;
        run(store->downloadSingleDb(QStringLiteral("tls"), db(QStringLiteral("California"), c.address, content)));
        EXPECT_TRUE(log.has(QStringLiteral("Error downloading single DB tls/"))) << log.dump();
        EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("tls/CA.db"))));
    }
}

TEST_F(CatalogStoreTest, ADigestMismatchLeavesThePreviousFileUntouched) {
    const QByteArray published = pattern(5000, 1);
    const QByteArray previous = pattern(100, 2);
    server->put(QStringLiteral("dg/CA.db"), published);
    const QString target = local(QStringLiteral("dg/CA.db"));
    test::writeFile(target, previous);
    RemoteDbItem item = db(QStringLiteral("California"), url(QStringLiteral("dg/CA.db")), published);
    // The digest is replaced by one that the published bytes cannot match, so verification fails
    // after the transfer.
    item.sha256 = sha256("something else");
    LogCapture log;
    run(store->downloadSingleDb(QStringLiteral("dg"), item));
    EXPECT_TRUE(log.has(QStringLiteral("Error downloading single DB dg/"))) << log.dump();
    // The local file did not come from this catalog entry, so it is kept whatever the server sends.
    EXPECT_TRUE(log.dump().find("did not come from this catalog entry") != std::string::npos) << log.dump();
    EXPECT_EQ(readAll(target), previous);
    // The rejected download leaves no .tmp behind.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tmp")));
}

TEST_F(CatalogStoreTest, CancelDuringTheThirdFileKeepsTheFirstTwoAndRemovesTheRest) {
    const QByteArray first = pattern(2000, 1);
    const QByteArray second = pattern(3000, 2);
    // 3 << 20 is 3145728 bytes. At the slow location's 150k per second it cannot finish within the
    // 10 s bound checked after the cancel.
    const QByteArray third = pattern(3 << 20, 3); // about 20 s at the slow location's rate
    server->put(QStringLiteral("cx/National.db"), first);
    server->put(QStringLiteral("cx/CA.db"), second);
    server->put(QStringLiteral("cx/TX.db"), third);
    const RemoteElectionItem item = election(QStringLiteral("cx"), {
        db(QStringLiteral("National"), url(QStringLiteral("cx/National.db")), first),
        db(QStringLiteral("California"), url(QStringLiteral("cx/CA.db")), second),
        db(QStringLiteral("Texas"), url(QStringLiteral("slow/cx/TX.db")), third),
    });
    const QString thirdKey = ElectionStore::downloadKey(QStringLiteral("cx"), item.dbs[2].url);
    QCoro::Task<> download = store->downloadElection(item);
    // The wait lasts until the third file has reported some progress, so the cancel lands during
    // its transfer, after the first two are in place.
    ASSERT_TRUE(waitUntil([&] { return store->dbDownloadProgress().peek().value(thirdKey) > 0.0; }));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("cx/TX.db.tmp"))));

    QElapsedTimer clock;
    clock.start();
    LogCapture log;
    run(store->cancelElectionDownload(QStringLiteral("cx")));
    blockingWait(download);
    // The whole cancel, including the end of the download task, must take under 10 s.
    EXPECT_LT(clock.elapsed(), 10000); // not the rest of the transfer
    EXPECT_EQ(readAll(local(QStringLiteral("cx/National.db"))), first);
    EXPECT_EQ(readAll(local(QStringLiteral("cx/CA.db"))), second);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("cx/TX.db"))));
    // The partial file stays for the next download; Discard removes it.
    EXPECT_EQ(QDir(local(QStringLiteral("cx"))).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList{QStringLiteral("TX.db.tmp")});
    // Only TX.db.tmp remains, so discarding partial downloads must remove it without touching the
    // finished databases.
    EXPECT_TRUE(store->hasPartialDownloads(QStringLiteral("cx")));
    store->discardPartialDownloads(QStringLiteral("cx"));
    EXPECT_TRUE(QDir(local(QStringLiteral("cx"))).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
    EXPECT_EQ(readAll(local(QStringLiteral("cx/CA.db"))), second);
    EXPECT_TRUE(store->downloadingElections().peek().isEmpty());
    EXPECT_TRUE(store->electionDownloadProgress().peek().isEmpty());
    EXPECT_TRUE(store->dbDownloadProgress().peek().isEmpty());
    EXPECT_TRUE(log.has(QStringLiteral("Download cancelled for cx/"))) << log.dump();

    // With no database left, cancelling keeps the folder for its partial file, and discarding
    // it removes the folder.
    const QString only = ElectionStore::downloadKey(QStringLiteral("cy"), url(QStringLiteral("slow/cx/TX.db")));
    // Election "cy" has only the slow file, so when cancelled its folder holds nothing but the
    // partial.
    QCoro::Task<> alone = store->downloadElection(election(QStringLiteral("cy"), {db(QStringLiteral("Texas"), url(QStringLiteral("slow/cx/TX.db")), third)}));
    ASSERT_TRUE(waitUntil([&] { return store->dbDownloadProgress().peek().value(only) > 0.0; }));
    run(store->cancelElectionDownload(QStringLiteral("cy")));
    blockingWait(alone);
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("cy/TX.db.tmp"))));
    store->discardPartialDownloads(QStringLiteral("cy"));
    // Discarding the only partial also removes the now-empty election folder.
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("cy"))));
}

TEST_F(CatalogStoreTest, ASecondDownloadOfTheSameFileIsRefusedAndASingleCancelEndsIt) {
    const QByteArray big = pattern(2 << 20, 4);
    server->put(QStringLiteral("dup/TX.db"), big);
    const RemoteDbItem item = db(QStringLiteral("Texas"), url(QStringLiteral("slow/dup/TX.db")), big);
    const QString key = ElectionStore::downloadKey(QStringLiteral("dup"), item.url);
    LogCapture log;
    QCoro::Task<> first = store->downloadSingleDb(QStringLiteral("dup"), item);
    // The wait lasts until the first transfer is registered as active, so the second call below
    // meets a running download of the same file.
    ASSERT_TRUE(waitUntil([&] { return store->activeDownloadPaths().peek().size() == 1; }));
    run(store->downloadSingleDb(QStringLiteral("dup"), item));
    EXPECT_TRUE(log.has(QStringLiteral("Download already active for "))) << log.dump();
    // The refused duplicate adds no second active path.
    EXPECT_EQ(store->activeDownloadPaths().peek().size(), 1);

    // The cancel waits for bytes in the .tmp so there is a partial to keep.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(local(QStringLiteral("dup/TX.db.tmp"))).size() > 0; }));
    run(store->cancelSingleDbDownload(QStringLiteral("dup"), item));
    blockingWait(first);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("dup/TX.db"))));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("dup/TX.db.tmp")))) << "kept for the next download";
    store->discardPartialDownloads(QStringLiteral("dup"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("dup/TX.db.tmp"))));
    // After the cancel and discard, no progress entry for the file's key is left behind.
    EXPECT_FALSE(store->dbDownloadProgress().peek().contains(key));
}

TEST_F(CatalogStoreTest, ChecksMarkChangedFilesAndUpgradesVerifyBeforeReplacing) {
    // A local state file under an older name; the catalog publishes a newer one as "OH.db".
    const QByteArray old = pattern(3000, 1);
    const QByteArray newer = pattern(4000, 2);
    // The local database's name differs from the published OH.db, so the check has to match the
    // two by their catalog entry rather than by file name.
    test::writeFile(local(QStringLiteral("up/meta.json")), R"({"name":"up","dbs":[]})");
    test::writeFile(local(QStringLiteral("up/oh-2020.db")), old);
    server->put(QStringLiteral("up/OH.db"), newer);
    const QByteArray manifest = QStringLiteral(R"({"version":3,"up":[{"name":"Ohio","url":"%1","size":%2,"sha256":"%3"}]})")
                                    .arg(url(QStringLiteral("up/OH.db")))
                                    .arg(newer.size())
                                    .arg(sha256(newer))
                                    .toUtf8();
    serveManifest(manifest);
    store->loadLocalDatabases();
    run(store->checkForUpdates());
    const QString key = QStringLiteral("up/oh-2020.db");
    // The local file's digest differs from the published one, so the check marks it upgradable
    // under "election/file name". It also records the local digest beside the file.
    ASSERT_TRUE(store->upgradableDbs().peek().contains(key));
    const QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(local(QStringLiteral("up")));
    EXPECT_EQ(records.value(QStringLiteral("oh-2020.db")).sha256, sha256(old));

    // The record is a cache: a record claiming the published digest (same size and time)
    // is believed; touching the file makes the next check read it again.
    QMap<QString, DbVersionRecord> faked = records;
    // The record is forged to claim the published digest while its size and time still match the
    // file. The next check believes it and no longer marks an upgrade.
    faked[QStringLiteral("oh-2020.db")].sha256 = sha256(newer);
    DbVersionFiles::writeAll(local(QStringLiteral("up")), faked);
    run(store->checkForUpdates());
    EXPECT_FALSE(store->upgradableDbs().peek().contains(key));
    {
        QFile file(local(QStringLiteral("up/oh-2020.db")));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Moving the modification time 5 s forward makes the record stale, so the next check reads
        // the file again and finds the old digest.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    run(store->checkForUpdates());
    ASSERT_TRUE(store->upgradableDbs().peek().contains(key));

    // The upgrade refuses a file that does not match, and keeps the old one.
    const ElectionSubItem item = store->subItemsByElection().peek().value(QStringLiteral("up")).first();
    ASSERT_EQ(item.dbName, QStringLiteral("oh-2020.db"));
    store->selectSubItem(QStringLiteral("up"), item);
    // The replacement has the published size of 4000 bytes but different bytes, so only the digest
    // check can reject it.
    server->put(QStringLiteral("up/OH.db"), pattern(4000, 9));
    {
        LogCapture log;
        QCoro::Task<bool> upgrading = store->upgradeDb(QStringLiteral("up"), item);
        // A failed upgrade ends its task with an exception and logs why.
        EXPECT_THROW(blockingWait(upgrading), std::exception);
        EXPECT_TRUE(log.has(QStringLiteral("Upgrade of up/oh-2020.db failed: downloaded file does not match the manifest"))) << log.dump();
    }
    EXPECT_EQ(readAll(local(QStringLiteral("up/oh-2020.db"))), old);
    // The rejected download, kept under the new name with .update, is removed. The old file, its
    // upgradable mark and an empty progress map remain.
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("up/OH.db.update"))));
    EXPECT_TRUE(store->upgradableDbs().peek().contains(key));
    EXPECT_TRUE(store->upgradeProgress().peek().isEmpty());

    // With the right file it replaces the old one, records it and selects it again.
    server->put(QStringLiteral("up/OH.db"), newer);
    QCoro::Task<bool> upgrading = store->upgradeDb(QStringLiteral("up"), item);
    // The second upgrade starts while the first is running. It returns false at once.
    QCoro::Task<bool> second = store->upgradeDb(QStringLiteral("up"), item);
    EXPECT_FALSE(blockingWait(second)); // one upgrade at a time
    EXPECT_TRUE(blockingWait(upgrading));
    EXPECT_EQ(readAll(local(QStringLiteral("up/OH.db"))), newer);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("up/oh-2020.db"))));
    const QMap<QString, DbVersionRecord> after = DbVersionFiles::readAll(local(QStringLiteral("up")));
    // After the upgrade only the new file name is recorded, with the published digest. The
    // selected item follows the file to its new name.
    EXPECT_EQ(after.keys(), QStringList({QStringLiteral("OH.db")}));
    EXPECT_EQ(after.value(QStringLiteral("OH.db")).sha256, sha256(newer));
    EXPECT_TRUE(store->upgradableDbs().peek().isEmpty());
    ASSERT_TRUE(store->selectedSubItem().peek().has_value());
    EXPECT_EQ(store->selectedSubItem().peek()->dbName, QStringLiteral("OH.db"));
}

TEST(DbVersionRecordTest, ReadsOnlyWellFormedDocuments) {
    struct Case {
        const char *text;
        int count;
    };
    // One well-formed entry gives one record, with a fractional modified time of 5.9 read as 5. An
    // empty object, an array, invalid JSON, or any entry with a wrong type or a missing field
    // gives no records at all. One bad entry beside a good one also empties the result.
    const Case cases[] = {
        {R"({"CA.db":{"sha256":"ab","size":10,"modified":5.9}})", 1},
        {R"({})", 0},
        {R"([])", 0},
        {R"({"CA.db":{"sha256":1,"size":10,"modified":5}})", 0},
        {R"({"CA.db":{"sha256":"ab","size":"10","modified":5}})", 0},
        {R"({"CA.db":{"sha256":"ab","size":10}})", 0},
        {R"({"CA.db":{"sha256":"ab","size":10,"modified":5},"TX.db":3})", 0},
        {"not json", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QMap<QString, DbVersionRecord> records = DbVersionRecord::fromDocument(c.text);
        EXPECT_EQ(records.size(), c.count);
        if (c.count == 1) {
            // The expected record has digest "ab", size 10, modified 5, and the last three fields
            // left at their defaults.
            EXPECT_EQ(records.first(), (DbVersionRecord{QStringLiteral("ab"), 10, 5, {}, {}, {}}));
        }
    }
}

} // namespace
} // namespace ballotra
