// The HTTPS client against a real nginx: statuses, ranges, streamed bodies, certificate and
// redirect refusals, the stall timer and a forced close.

#include "core/net/blocking_wait.h"
#include "core/net/http_client.h"

#include "support/nginx_server.h"

#include <QCoroTask>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ballotra::net {
namespace {

using test::NginxServer;
using test::RawBackend;

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

struct Fetched {
    HttpResponse response;
    QByteArray body;
    QString error;
};

// One GET read to its end, or the error that ended it.
Fetched fetch(HttpClient &client, const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers = {}) {
    Fetched fetched;
    try {
        std::unique_ptr<HttpStream> stream = client.get(QUrl(url), headers);
        QCoro::Task<HttpResponse> answering = stream->response();
        fetched.response = blockingWait(answering);
        while (true) {
            QCoro::Task<QByteArray> reading = stream->next();
            const QByteArray chunk = blockingWait(reading);
            if (chunk.isEmpty()) {
                break;
            }
            fetched.body += chunk;
        }
    } catch (const HttpError &error) {
        fetched.error = error.message();
    }
    return fetched;
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new NginxServer;
        server->put(QStringLiteral("data/file.bin"), pattern(300000));
        server->put(QStringLiteral("data/small.txt"), "hello");
        backend = new RawBackend([](const QByteArray &request) -> QByteArray {
            if (request.startsWith("GET /stall")) {
                return QByteArray(); // never answers
            }
            if (request.startsWith("GET /cut")) {
                return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n") +
                       pattern(2000);
            }
            return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        const QString extra = QStringLiteral(
                                  "    location /tohttp/ { return 302 http://127.0.0.1:{PORT}/data/small.txt; }\n"
                                  "    location /tohttps/ { return 302 https://127.0.0.1:{PORT}/data/small.txt; }\n"
                                  "    location /backend/ { proxy_pass http://127.0.0.1:%1/; proxy_buffering off;"
                                  " proxy_read_timeout 60s; }\n")
                                  .arg(backend->port());
        started = server->start(extra);
    }
    static void TearDownTestSuite() {
        delete server;
        delete backend;
        server = nullptr;
        backend = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << server->error().toStdString(); }

    HttpOptions trusted(std::chrono::milliseconds stall = 30s) const {
        return HttpOptions{server->caFile(), stall};
    }
    QString url(const QString &path) const { return server->baseUrl() + path; }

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
    const Case cases[] = {
        {"range", QStringLiteral("data/file.bin"), 1000, 206, file.mid(1000), "bytes 1000-299999/300000"},
        {"range ignored", QStringLiteral("norange/data/file.bin"), 1000, 200, file, nullptr},
        {"missing", QStringLiteral("data/none.bin"), 0, 404, QByteArray(), nullptr},
        {"past the end", QStringLiteral("data/file.bin"), 400000, 416, QByteArray(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(trusted());
        QList<QPair<QByteArray, QByteArray>> headers;
        if (c.offset > 0) {
            headers.append({QByteArrayLiteral("Range"), rangeFrom(c.offset)});
        }
        const Fetched fetched = fetch(client, url(c.path), headers);
        EXPECT_TRUE(fetched.error.isEmpty()) << fetched.error.toStdString();
        EXPECT_EQ(fetched.response.status, c.status);
        if (c.status < 300) {
            EXPECT_EQ(fetched.body, c.body);
        }
        if (c.contentRange != nullptr) {
            EXPECT_EQ(fetched.response.header("content-range").value_or(QByteArray()), QByteArray(c.contentRange));
        }
    }
}

TEST_F(HttpClientTest, RefusesUntrustedServersAndLessSafeRedirects) {
    struct Case {
        const char *name;
        HttpOptions options;
        QString url;
        const char *expected; // part of the error
    };
    const Case cases[] = {
        {"system CAs only", HttpOptions{QString(), 30s}, url(QStringLiteral("data/small.txt")), ""},
        {"wrong CA", HttpOptions{server->otherCaFile(), 30s}, url(QStringLiteral("data/small.txt")), ""},
        {"host name mismatch", trusted(), QStringLiteral("https://localhost:%1/data/small.txt").arg(server->port()), ""},
        {"redirect to http", trusted(), url(QStringLiteral("tohttp/x")), ""},
        {"plain http", trusted(), QStringLiteral("http://127.0.0.1:%1/data/small.txt").arg(server->port()), "https"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(c.options);
        const Fetched fetched = fetch(client, c.url);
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
    QTimer::singleShot(300ms, &client, [&client] { client.close(); });
    const Fetched fetched = fetch(client, url(QStringLiteral("backend/stall")));
    EXPECT_EQ(fetched.error, QStringLiteral("request closed"));
    const Fetched later = fetch(client, url(QStringLiteral("data/small.txt")));
    EXPECT_EQ(later.error, QStringLiteral("request closed"));
}

TEST_F(HttpClientTest, GetAllRefusesABodyOverItsLimit) {
    HttpClient client(trusted());
    QCoro::Task<QPair<HttpResponse, QByteArray>> small = client.getAll(QUrl(url(QStringLiteral("data/small.txt"))), 10);
    EXPECT_EQ(blockingWait(small).second, QByteArray("hello"));
    QCoro::Task<QPair<HttpResponse, QByteArray>> large = client.getAll(QUrl(url(QStringLiteral("data/file.bin"))), 1000);
    EXPECT_THROW(blockingWait(large), HttpError);
}

} // namespace
} // namespace ballotra::net
