#pragma once
// HTTPS requests for the catalog file server, awaited from coroutines on the UI thread.
//
// One HttpClient per operation (a manifest fetch, one download, one upgrade): its requests
// share a connection pool, and close() ends every request of the client at once, which is how
// a download is cancelled. Safety rules that hold for every request:
//   - certificates are checked the platform's way; an extra CA file (PEM) may be trusted in
//     addition to the system's, never instead of them, and no TLS error is ever ignored;
//   - redirects are followed only when they do not lower security (https -> http is refused);
//   - bodies are handed out chunk by chunk (a bounded read buffer), never held whole;
//   - a request that receives no byte for `stallTimeout` fails, and so does one that brings
//     fewer than `minimumRate` bytes a second over any `rateWindow` (a server that drips one
//     byte every few seconds is as stuck as a silent one); a long transfer that keeps moving
//     at a usable rate is never cut;
//   - getAll() (small documents such as the manifest) also ends at `deadline`, whatever the rate.
// The body is asked for as it is ("Accept-Encoding: identity"), so Content-Length and ranges
// count the bytes of the file; a body that arrives encoded anyway is refused.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace ballotra::net {

// A transfer that failed: network, TLS, stall, refused redirect, or a closed client.
// `what()` is UTF-8.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct HttpOptions {
    // A PEM file of CA certificates trusted beside the system's; empty for none.
    QString caFile;
    // A request that receives nothing for this long fails.
    std::chrono::milliseconds stallTimeout{30000};
    // A request that brings fewer than `minimumRate` bytes a second, measured over each
    // `rateWindow`, fails ("too slow").
    qint64 minimumRate = 1024;
    std::chrono::milliseconds rateWindow{30000};
    // The longest a whole small document (getAll) may take, connection included.
    std::chrono::milliseconds deadline{120000};

    // The program settings' values: "caFile" (environment BALLOTRA_CA_FILE).
    static HttpOptions fromSettings();
};

// The status line and the headers of a response.
struct HttpResponse {
    int status = 0;
    // Content-Length, or -1 when the server sent none.
    qint64 contentLength = -1;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The value of a header (case-insensitive name); none when absent.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

class HttpClient;
class FileTransfer;
struct TransferControl;

// What a file transfer may bring, decided before the first byte is written.
struct TransferLimits {
    // The file's published size, when the catalog gives one: an answer announcing another
    // size is refused, and a body that runs past it is stopped.
    std::optional<qint64> expectedSize;
    // Without a published size, the most a file may have; a larger Content-Length is
    // refused before anything is written, and a body that runs past it is stopped.
    qint64 ceiling = qint64(2) << 30;
    // The ETag (or else Last-Modified) the partial file was started with; a resumed request
    // sends it as If-Range, so a server whose file changed answers with the whole new file.
    // Empty: no resume without it (the caller then starts at 0).
    QByteArray validator;

    qint64 limit() const { return expectedSize ? *expectedSize : ceiling; }
};

// One GET: first its response head, then its body chunk by chunk. Owned by the coroutine that
// reads it; destroying it aborts the request.
class HttpStream : public QObject {
    Q_OBJECT
public:
    ~HttpStream() override;

    // Waits for the status line and headers. Throws HttpError on failure.
    QCoro::Task<HttpResponse> response();
    // The next piece of the body; an empty array at the end of a complete body. Throws
    // HttpError on failure (a connection closed before Content-Length bytes arrived included).
    QCoro::Task<QByteArray> next();

private:
    friend class HttpClient;
    HttpStream(HttpClient *client, QNetworkReply *reply);
    struct Activity;
    Activity activity();
    void wake();
    void failIfBroken();

    QPointer<HttpClient> client_;
    QPointer<QNetworkReply> reply_;
    std::coroutine_handle<> waiting_;
    QTimer stallTimer_;
    QTimer rateTimer_;
    qint64 bytesInWindow_ = 0;
    bool stalled_ = false;
    bool tooSlow_ = false;
    bool headReady_ = false;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(HttpOptions options = HttpOptions::fromSettings(), QObject *parent = nullptr);
    ~HttpClient() override;

    // HEAD: the response head. Throws HttpError on failure.
    QCoro::Task<HttpResponse> head(QUrl url);
    // GET with extra request headers (for example "Range").
    std::unique_ptr<HttpStream> get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // GET of a whole body of at most `limit` bytes (larger ones fail). Throws HttpError.
    QCoro::Task<QPair<HttpResponse, QByteArray>> getAll(QUrl url, qint64 limit);
    // A GET of `url` into the file at `path`, from byte `offset` on (a range request when it
    // is above 0), to be run on a worker (see file_transfer.h). Closing this client stops it.
    // Throws HttpError when the client is closed or the address is not https.
    FileTransfer fileTransfer(const QUrl &url, qint64 offset, const QString &path, const TransferLimits &limits);

    // Aborts every running request of this client at once; their waits fail with "request
    // closed", and later requests fail the same way. Safe to call more than once.
    void close();
    bool isClosed() const { return closed_; }
    const HttpOptions &options() const { return options_; }

private:
    friend class HttpStream;
    QNetworkReply *send(const QUrl &url, const QByteArray &verb,
                        const QList<QPair<QByteArray, QByteArray>> &headers);

    HttpOptions options_;
    QNetworkAccessManager *manager_ = nullptr;
    QSet<QNetworkReply *> running_;
    std::vector<std::weak_ptr<TransferControl>> transfers_;
    std::optional<QByteArray> trustedPem_; // the extra CA file, read once
    bool closed_ = false;
};

// "bytes=<offset>-".
QByteArray rangeFrom(qint64 offset);
// Throws HttpError when the response's body is encoded (gzip, br, ...) instead of the bytes.
void requireIdentityEncoding(const HttpResponse &response);

} // namespace ballotra::net
