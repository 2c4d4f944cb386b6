// The HTTPS client against a real nginx: statuses, ranges, streamed bodies, certificate and
// redirect refusals, the stall timer and a forced close; the same for whole-file transfers.

#include "core/net/blocking_wait.h"
#include "core/net/file_transfer.h"
#include "core/net/http_client.h"

#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ballotra::net {
namespace {

using test::NginxServer;
using test::RawBackend;

// Deterministic letters a to z, so a shifted, cut or wrongly ranged body fails the comparison. For
// example i = 0 gives 'a', i = 1 gives 'h', and i = 251 gives (1757 + 1) % 26 = 16, which is 'q';
// the i / 251 term shifts the 26-letter cycle every 251 bytes.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

// What fetch saw: the response, the body bytes read so far, and the error message, which stays
// empty only if no HttpError was thrown.
struct Fetched {
    HttpResponse response;
    QByteArray body;
    QString error;
};

// A file that cannot be opened reads as empty, so a missing target compares equal to an empty
// expectation.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT here only returns from this helper; the calling test keeps running with the
// failure recorded.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// received and total keep 0 and -1 when the error comes before the transfer has run.
struct Transferred {
    FileTransferResult result;
    qint64 received = 0;
    qint64 total = -1;
    QString error;
};

// One whole-file transfer run to its end on a thread of its own, as the program runs it, or the
// error that ended it. This thread serves its events meanwhile (the raw backend lives here).
Transferred transfer(HttpClient &client, const QString &url, qint64 offset, const QString &path) {
    Transferred transferred;
    try {
        // fileTransfer itself can throw HttpError, which the outer catch records the same way as a
        // failure inside run().
        const FileTransfer running = client.fileTransfer(QUrl(url), offset, path, TransferLimits{});
        // Atomic because the worker sets it and this thread polls it.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                transferred.result = running.run();
            } catch (const HttpError &error) {
                transferred.error = error.message();
            }
            // Set last, after the result or the error has been stored.
            done = true;
        });
        // Pumping this thread's events keeps the objects that live here, the raw backend among
        // them, able to serve the request the worker is waiting on; the short sleep keeps the loop
        // from spinning.
        while (!done) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
        // Joined before the progress counters and the fields set by the worker are read.
        worker.join();
        // Read after run() has ended, so these are the final progress figures the tests compare
        // with the file size.
        transferred.received = running.control()->received;
        transferred.total = running.control()->total;
    } catch (const HttpError &error) {
        transferred.error = error.message();
    }
    return transferred;
}

// One GET read to its end, or the error that ended it.
Fetched fetch(HttpClient &client, const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers = {}) {
    Fetched fetched;
    try {
        // The headers must be awaited before any body chunk is asked for.
        std::unique_ptr<HttpStream> stream = client.get(QUrl(url), headers);
        QCoro::Task<HttpResponse> answering = stream->response();
        fetched.response = blockingWait(answering);
        while (true) {
            QCoro::Task<QByteArray> reading = stream->next();
            const QByteArray chunk = blockingWait(reading);
            // An empty chunk marks the end of the body.
            if (chunk.isEmpty()) {
                break;
            }
            fetched.body += chunk;
        }
    } catch (const HttpError &error) {
        // Whatever was already stored stays, so a body cut short still shows its status and the
        // bytes that came before the error.
        fetched.error = error.message();
    }
    return fetched;
}

// One nginx and one raw backend are shared by every test in the suite. Each test builds its own
// HttpClient against them.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Served files: a 300000-byte pattern for whole, ranged and resumed reads, and a 5-byte
        // file for redirects and small limits.
        server = new NginxServer;
        server->put(QStringLiteral("data/file.bin"), pattern(300000));
        server->put(QStringLiteral("data/small.txt"), "hello");
        // Answers raw requests by their path. nginx reaches it through the /backend/ location,
        // whose proxy_pass ends in a slash, so a request for /backend/stall arrives here as GET
        // /stall.
        backend = new RawBackend([](const QByteArray &request) -> QByteArray {
            if (request.startsWith("GET /stall")) {
                return QByteArray(); // never answers
            }
            if (request.startsWith("GET /cut")) {
                // Promises 5000 bytes, sends 2000 and closes, so the client sees a 200 and then a
                // body that ends too early.
                return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n") +
                       pattern(2000);
            }
            // Its Content-Range says the part starts at byte 0 whatever offset was asked for.
            if (request.startsWith("GET /fromstart")) {
                // Answers any range with the file from its first byte.
                return QByteArrayLiteral("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\n"
                                         "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
            }
            // Every other path gets an empty 404.
            return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        // proxy_buffering off passes the backend's bytes on as they come. The 60 s read timeout is
        // far above the client's 700 ms stall timer and the 300 ms close, so nginx does not end a
        // stalled request first.
        const QString extra = QStringLiteral(
                                  "    location /tohttp/ { return 302 http://127.0.0.1:{PORT}/data/small.txt; }\n"
                                  "    location /tohttps/ { return 302 https://127.0.0.1:{PORT}/data/small.txt; }\n"
                                  "    location /backend/ { proxy_pass http://127.0.0.1:%1/; proxy_buffering off;"
                                  " proxy_read_timeout 60s; }\n")
                                  .arg(backend->port());
        // Kept rather than asserted here, so that SetUp fails every test with the server's error
        // message.
        started = server->start(extra);
    }
    // Runs once after the whole suite. Clearing the pointers leaves nothing pointing at deleted
    // objects.
    static void TearDownTestSuite() {
        delete server;
        delete backend;
        server = nullptr;
        backend = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << server->error().toStdString(); }

    // Options that trust the test CA. The stall time defaults to 30 s and is shortened only by the
    // stall tests.
    HttpOptions trusted(std::chrono::milliseconds stall = 30s) const {
        return HttpOptions{server->caFile(), stall};
    }
    QString url(const QString &path) const { return server->baseUrl() + path; }

    // Requests that must fail before any body is taken: untrusted servers and less safe
    // addresses.
    struct Refusal {
        const char *name;
        HttpOptions options;
        QString url;
        // An empty string is contained in any message, so an empty expected only requires that
        // some error occurred.
        const char *expected; // part of the error
    };
    // Used by both the streamed and the whole-file refusal tests. Only the plain http case checks
    // the message text. An empty CA path leaves the system certificates alone, which do not trust
    // the test CA.
    std::vector<Refusal> refusals() const {
        return {
            {"system CAs only", HttpOptions{QString(), 30s}, url(QStringLiteral("data/small.txt")), ""},
            {"wrong CA", HttpOptions{server->otherCaFile(), 30s}, url(QStringLiteral("data/small.txt")), ""},
            {"host name mismatch", trusted(), QStringLiteral("https://localhost:%1/data/small.txt").arg(server->port()), ""},
            {"redirect to http", trusted(), url(QStringLiteral("tohttp/x")), ""},
            {"plain http", trusted(), QStringLiteral("http://127.0.0.1:%1/data/small.txt").arg(server->port()), "https"},
        };
    }

    // Static so that SetUpTestSuite and TearDownTestSuite, which run without a fixture object, can
    // reach them.
    static inline NginxServer *server = nullptr;
    static inline RawBackend *backend = nullptr;
    static inline bool started = false;
};

TEST_F(HttpClientTest, StreamsAWholeBodyAndAnswersHead) {
    HttpClient client(trusted());
    const Fetched whole = fetch(client, url(QStringLiteral("data/file.bin")));
    EXPECT_TRUE(whole.error.isEmpty()) << whole.error.toStdString();
    EXPECT_EQ(whole.response.status, 200);
    EXPECT_EQ(whole.response.contentLength, 300000);
    EXPECT_EQ(whole.body, pattern(300000));

    // HEAD gives the status and length with no body to read.
    QCoro::Task<HttpResponse> heading = client.head(QUrl(url(QStringLiteral("data/file.bin"))));
    const HttpResponse head = blockingWait(heading);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength, 300000);
}

TEST_F(HttpClientTest, RangesStatusesAndAServerThatIgnoresRange) {
    struct Case {
        const char *name;
        QString path;
        qint64 offset;
        int status;
        QByteArray body;
        const char *contentRange;
    };
    const QByteArray file = pattern(300000);
    // A 206 carries the tail from the offset, a server ignoring Range sends the whole file with a
    // 200, and 404 and 416 are answers rather than errors.
    const Case cases[] = {
        {"range", QStringLiteral("data/file.bin"), 1000, 206, file.mid(1000), "bytes 1000-299999/300000"},
        {"range ignored", QStringLiteral("norange/data/file.bin"), 1000, 200, file, nullptr},
        {"missing", QStringLiteral("data/none.bin"), 0, 404, QByteArray(), nullptr},
        {"past the end", QStringLiteral("data/file.bin"), 400000, 416, QByteArray(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client for each case, so no connection or state carries over between cases.
        HttpClient client(trusted());
        QList<QPair<QByteArray, QByteArray>> headers;
        if (c.offset > 0) {
            // Only sent for a nonzero offset, so the missing case asks for the whole file.
            headers.append({QByteArrayLiteral("Range"), rangeFrom(c.offset)});
        }
        const Fetched fetched = fetch(client, url(c.path), headers);
        EXPECT_TRUE(fetched.error.isEmpty()) << fetched.error.toStdString();
        EXPECT_EQ(fetched.response.status, c.status);
        // Bodies of 404 and 416 answers are not compared.
        if (c.status < 300) {
            EXPECT_EQ(fetched.body, c.body);
        }
        // Content-Range is only checked on the 206 case, where it must name the bytes from the
        // offset to the end.
        if (c.contentRange != nullptr) {
            EXPECT_EQ(fetched.response.header("content-range").value_or(QByteArray()), QByteArray(c.contentRange));
        }
    }
}

TEST_F(HttpClientTest, RefusesUntrustedServersAndLessSafeRedirects) {
    for (const Refusal &c : refusals()) {
        SCOPED_TRACE(c.name);
        HttpClient client(c.options);
        const Fetched fetched = fetch(client, c.url);
        // Each refusal must end in an error before any body byte arrives.
        EXPECT_FALSE(fetched.error.isEmpty());
        EXPECT_TRUE(fetched.body.isEmpty());
        EXPECT_TRUE(fetched.error.contains(QString::fromLatin1(c.expected))) << fetched.error.toStdString();
    }
    // A redirect that keeps https is followed.
    HttpClient client(trusted());
    const Fetched followed = fetch(client, url(QStringLiteral("tohttps/x")));
    EXPECT_TRUE(followed.error.isEmpty()) << followed.error.toStdString();
    EXPECT_EQ(followed.response.status, 200);
    EXPECT_EQ(followed.body, QByteArray("hello"));
}

// The stall path never answers, so the 700 ms timer must end the request. The cut path gets its
// 200 header, then fails with fewer than 5000 body bytes.
TEST_F(HttpClientTest, AStalledServerFailsAfterTheStallTimeAndACutBodyFails) {
    HttpClient stalled(trusted(700ms));
    const Fetched stall = fetch(stalled, url(QStringLiteral("backend/stall")));
    EXPECT_TRUE(stall.error.contains(QStringLiteral("no data received"))) << stall.error.toStdString();

    HttpClient cut(trusted());
    const Fetched partial = fetch(cut, url(QStringLiteral("backend/cut")));
    EXPECT_EQ(partial.response.status, 200);
    EXPECT_FALSE(partial.error.isEmpty());
    EXPECT_LT(partial.body.size(), 5000);
}

TEST_F(HttpClientTest, CloseEndsARunningRequestAtOnceAndRefusesLaterOnes) {
    HttpClient client(trusted());
    // The timer fires on this thread while fetch waits on the stalled backend. Close must end that
    // request at once, and any request after it must be refused with the same message.
    QTimer::singleShot(300ms, &client, [&client] { client.close(); });
    const Fetched fetched = fetch(client, url(QStringLiteral("backend/stall")));
    EXPECT_EQ(fetched.error, QStringLiteral("request closed"));
    const Fetched later = fetch(client, url(QStringLiteral("data/small.txt")));
    EXPECT_EQ(later.error, QStringLiteral("request closed"));
}

TEST_F(HttpClientTest, GetAllRefusesABodyOverItsLimit) {
    HttpClient client(trusted());
    // The limit is the most body bytes getAll accepts: 5 bytes fit in 10, while 300000 bytes over
    // a limit of 1000 must throw.
    QCoro::Task<QPair<HttpResponse, QByteArray>> small = client.getAll(QUrl(url(QStringLiteral("data/small.txt"))), 10);
    EXPECT_EQ(blockingWait(small).second, QByteArray("hello"));
    QCoro::Task<QPair<HttpResponse, QByteArray>> large = client.getAll(QUrl(url(QStringLiteral("data/file.bin"))), 1000);
    EXPECT_THROW(blockingWait(large), HttpError);
}

TEST_F(HttpClientTest, FileTransfersAppendOnA206ReplaceOnA200AndLeaveOtherAnswersAlone) {
    struct Case {
        const char *name;
        QString path;
        QByteArray before; // the file before; its size is the offset asked for
        int status;
        QByteArray after;
        qint64 written;
    };
    const QByteArray file = pattern(300000);
    // written counts only the bytes of this transfer. Resuming at 1000 writes 299000 and appends
    // them. A 200 replaces the file, even one holding 1000 unrelated bytes. A 404, or a 416 for a
    // 300100-byte file past the 300000-byte end, writes nothing and leaves the file untouched.
    const Case cases[] = {
        {"new file", QStringLiteral("data/file.bin"), QByteArray(), 200, file, 300000},
        {"resumed", QStringLiteral("data/file.bin"), file.left(1000), 206, file, 299000},
        {"range ignored", QStringLiteral("norange/data/file.bin"), QByteArray(1000, 'z'), 200, file, 300000},
        {"missing", QStringLiteral("data/none.bin"), file.left(10), 404, file.left(10), 0},
        {"past the end", QStringLiteral("data/file.bin"), pattern(300100), 416, pattern(300100), 0},
        {"redirect kept on https", QStringLiteral("tohttps/x"), QByteArray(), 200, "hello", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so no case sees another's file.
        test::TempDir dir;
        const QString target = dir.file(QStringLiteral("file.tmp"));
        // An empty before means no file at all, not an empty one.
        if (!c.before.isEmpty()) {
            writeFile(target, c.before);
        }
        HttpClient client(trusted());
        // The size of the file already there is the offset asked for.
        const Transferred done = transfer(client, url(c.path), c.before.size(), target);
        EXPECT_TRUE(done.error.isEmpty()) << done.error.toStdString();
        EXPECT_EQ(done.result.response.status, c.status);
        EXPECT_EQ(done.result.written, c.written);
        EXPECT_EQ(readFile(target), c.after);
        if (c.status == 200 || c.status == 206) {
            // What the progress shows: the whole file, resumed bytes included.
            EXPECT_EQ(done.received, c.after.size());
            EXPECT_EQ(done.total, c.after.size());
        }
    }
}

TEST_F(HttpClientTest, FileTransfersRefuseWhatStreamedRequestsRefuseAndWriteNothing) {
    std::vector<Refusal> cases = refusals();
    // A 700 ms stall time must show up in the message as 0.7 s.
    cases.push_back({"stalled server", trusted(700ms), url(QStringLiteral("backend/stall")), "no data received for 0.7 s"});
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString target = dir.file(QStringLiteral("file.tmp"));
        HttpClient client(c.options);
        const Transferred done = transfer(client, c.url, 0, target);
        EXPECT_FALSE(done.error.isEmpty());
        EXPECT_TRUE(done.error.contains(QString::fromLatin1(c.expected))) << done.error.toStdString();
        // A refused transfer must not even create the target file.
        EXPECT_FALSE(QFileInfo::exists(target));
    }

    // A CA file with no certificate in it is an error, not the system's certificates alone.
    test::TempDir dir;
    const QString notPem = dir.file(QStringLiteral("empty.pem"));
    writeFile(notPem, "not a certificate");
    HttpClient client(HttpOptions{notPem, 30s});
    const Transferred done = transfer(client, url(QStringLiteral("data/small.txt")), 0, dir.file(QStringLiteral("file.tmp")));
    EXPECT_TRUE(done.error.contains(QStringLiteral("no CA certificate"))) << done.error.toStdString();
}

TEST_F(HttpClientTest, AFileTransferCutShortOrMisplacedKeepsItsBytesAndOneThatCannotWriteSaysWhere) {
    test::TempDir dir;
    HttpClient client(trusted());
    const QString target = dir.file(QStringLiteral("cut.tmp"));
    // The backend closes after 2000 of the promised 5000 bytes.
    const Transferred cut = transfer(client, url(QStringLiteral("backend/cut")), 0, target);
    EXPECT_FALSE(cut.error.isEmpty());
    EXPECT_EQ(readFile(target), pattern(2000)); // kept for a resumed attempt

    // A part that does not start where the file ends is not appended.
    const QString partial = dir.file(QStringLiteral("partial.tmp"));
    writeFile(partial, "hel");
    // The existing 3 bytes ask for offset 3, but the answer's range starts at 0, so the transfer
    // must fail and leave the file as it was.
    const Transferred misplaced = transfer(client, url(QStringLiteral("backend/fromstart")), 3, partial);
    EXPECT_EQ(misplaced.error, QStringLiteral("the server resumed at byte 0 instead of 3"));
    EXPECT_EQ(readFile(partial), QByteArray("hel"));

    const QString nowhere = dir.file(QStringLiteral("no/such/folder/file.tmp"));
    const Transferred unwritable = transfer(client, url(QStringLiteral("data/small.txt")), 0, nowhere);
    // The error must begin with the path that could not be written.
    EXPECT_TRUE(unwritable.error.startsWith(QStringLiteral("cannot write ") + nowhere)) << unwritable.error.toStdString();
}

TEST_F(HttpClientTest, CloseStopsARunningFileTransferAndRefusesLaterOnes) {
    test::TempDir dir;
    HttpClient client(trusted());
    // Run directly rather than through transfer(): this thread only sleeps and pumps no events,
    // which the stall path does not need since it never answers.
    const FileTransfer stalled = client.fileTransfer(QUrl(url(QStringLiteral("backend/stall"))), 0, dir.file(QStringLiteral("a.tmp")), TransferLimits{});
    QString error;
    std::thread worker([&] {
        try {
            stalled.run();
        } catch (const HttpError &failure) {
            error = failure.message();
        }
    });
    std::this_thread::sleep_for(300ms);
    // Called from this thread while run() is blocked on the worker. run() must then throw "request
    // closed", and join returns only after it has.
    client.close();
    worker.join();
    EXPECT_EQ(error, QStringLiteral("request closed"));
    const Transferred later = transfer(client, url(QStringLiteral("data/small.txt")), 0, dir.file(QStringLiteral("b.tmp")));
    EXPECT_EQ(later.error, QStringLiteral("request closed"));
}

} // namespace
} // namespace ballotra::net
