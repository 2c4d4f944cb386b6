/*
 * Turns Qt network replies into awaitable HTTPS requests and prepares file transfers that run on a
 * worker. HttpClient::send builds every request (https only, peer verification with an optional
 * extra CA list, identity encoding, no HTTP/2) and records its reply in running_. An HttpStream
 * wraps one reply and parks its reading coroutine in waiting_ until a reply signal or a timer
 * calls wake(), which resumes it later from the event loop. response() and next() both loop the
 * same way: check for breakage, take what is ready, else suspend. close() sets closed_, flags each
 * live TransferControl as cancelled and aborts each running reply, so suspended readers resume and
 * fail in failIfBroken().
 */
#include "core/net/http_client.h"

#include "core/net/file_transfer.h"

#include "core/platform/program_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <utility>

namespace ballotra::net {

namespace {

// The most a reply buffers before the reader takes it: the body never piles up in memory.
constexpr qint64 kReadBuffer = 1 << 20;

// Whether the reply failed below HTTP (no usable response, or a connection lost mid-body);
// an HTTP status such as 404 is not a failure of the transfer.
bool isTransportError(QNetworkReply *reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        return false;
    }
    // Status 0 means no HTTP status line was ever parsed, so any error is a transport one; a
    // refused connection, for example, ends here with true.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        return true;
    }
    // 1-99: connection, TLS, redirect; 101-199: proxy; 301-399: protocol. The 2xx and 4xx
    // ranges only mirror the HTTP status.
    return error < 200 || (error >= 300 && error < 400);
}

// Formats a duration for messages with three significant digits: 30000 ms gives "30", 1500 ms
// gives "1.5".
QString seconds(std::chrono::milliseconds time) {
    const double value = static_cast<double>(time.count()) / 1000.0;
    return QString::number(value, 'g', 3);
}

// Starts from the default configuration so the platform's CA store applies, and forces peer
// verification. A CA file that yields no PEM certificate (missing, unreadable or not PEM) throws,
// so every request fails instead of quietly trusting only the system's CAs.
QSslConfiguration sslConfiguration(const HttpOptions &options) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!options.caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(options.caFile, QSsl::Pem);
        if (extra.isEmpty()) {
            throw HttpError(QStringLiteral("no CA certificate could be read from ") + options.caFile);
        }
        // The extra certificates are appended to the system list, never put in its place.
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    return config;
}

} // namespace

// Only caFile comes from the settings; every other field keeps its default.
HttpOptions HttpOptions::fromSettings() {
    HttpOptions options;
    options.caFile = ProgramSettings::caFile();
    return options;
}

// Linear scan in arrival order, so when a header repeats the first value wins.
std::optional<QByteArray> HttpResponse::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// A missing or blank Content-Encoding passes, as does "identity" in any case with surrounding
// spaces; anything else throws, quoting at most 40 bytes of the value.
void requireIdentityEncoding(const HttpResponse &response) {
    const std::optional<QByteArray> encoding = response.header("content-encoding");
    if (encoding && !encoding->trimmed().isEmpty() && encoding->trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
        throw HttpError(QStringLiteral("the server sent the file encoded (%1) although it was asked for the bytes as they are")
                            .arg(QString::fromLatin1(encoding->trimmed().left(40))));
    }
}

// An open-ended range: offset 1000 gives "bytes=1000-", which asks for everything from byte 1000
// to the end.
QByteArray rangeFrom(qint64 offset) { return QByteArrayLiteral("bytes=") + QByteArray::number(offset) + '-'; }

// --- HttpStream --------------------------------------------------------------------------

struct HttpStream::Activity {
    // await_ready is false, so every wait suspends; storing the handle and starting the stall
    // timer only here means silence is measured per wait, not from the start of the request.
    HttpStream *stream;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        stream->waiting_ = handle;
        stream->stallTimer_.start();
    }
    void await_resume() const noexcept {}
};

// The rate timer runs only when minimumRate is above 0. With 1024 bytes a second and a 30 s
// window, each tick needs at least 30720 bytes read in that window or the reply is aborted with
// tooSlow_ set. The counter is reset on every tick either way.
HttpStream::HttpStream(HttpClient *client, QNetworkReply *reply) : client_(client), reply_(reply) {
    // Each window must bring its share of bytes at the minimum rate.
    rateTimer_.setInterval(client->options().rateWindow);
    connect(&rateTimer_, &QTimer::timeout, this, [this] {
        // client_ is a QPointer and may be gone by then; default options are used in that case.
        const HttpOptions &options = client_ ? client_->options() : HttpOptions{};
        const double seconds = double(options.rateWindow.count()) / 1000.0;
        if (reply_ && !reply_->isFinished() && double(bytesInWindow_) < double(options.minimumRate) * seconds) {
            tooSlow_ = true;
            reply_->abort();
            wake();
        }
        bytesInWindow_ = 0;
    });
    if (client->options().minimumRate > 0) {
        rateTimer_.start();
    }
    // Single-shot and stopped in wake(), so it fires only after a whole stallTimeout passes with a
    // reader waiting and no signal arriving.
    stallTimer_.setSingleShot(true);
    stallTimer_.setInterval(client->options().stallTimeout);
    connect(&stallTimer_, &QTimer::timeout, this, [this] {
        stalled_ = true;
        if (reply_) {
            reply_->abort();
        }
        wake();
    });
    // Any of these four signals resumes the waiting reader; destroyed covers a reply deleted
    // elsewhere, which failIfBroken then reports as "request closed".
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpStream::wake);
    connect(reply, &QNetworkReply::readyRead, this, &HttpStream::wake);
    connect(reply, &QNetworkReply::finished, this, &HttpStream::wake);
    connect(reply, &QObject::destroyed, this, &HttpStream::wake);
}

// Disconnecting first keeps the finished signal emitted by abort() from calling wake() on a stream
// being destroyed. Removing the reply from running_ keeps close() from touching it later. The
// reply is deleted explicitly because the manager was told not to delete replies itself.
HttpStream::~HttpStream() {
    if (reply_) {
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
        if (client_) {
            client_->running_.remove(reply_);
        }
        reply_->deleteLater();
    }
}

HttpStream::Activity HttpStream::activity() { return Activity{this}; }

// Resumes the reader from the event loop, never inside the call that caused the wake (an
// abort from close() emits finished at once, and the reader must not run inside close()).
void HttpStream::wake() {
    // A signal with no suspended reader is dropped; the reader looks at the reply's state itself
    // on its next pass through its loop.
    if (!waiting_) {
        return;
    }
    stallTimer_.stop();
    // Clearing waiting_ before queueing means a second signal arriving before the queued resume
    // cannot resume the same handle twice.
    const std::coroutine_handle<> handle = std::exchange(waiting_, {});
    QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// The first matching reason wins. The timer flags come before the closed check so that a reply
// aborted by a timer reports the timer's reason. A finished reply with only an HTTP error such as
// 404 does not throw.
void HttpStream::failIfBroken() {
    if (tooSlow_) {
        const HttpOptions &options = client_ ? client_->options() : HttpOptions{};
        throw HttpError(QStringLiteral("the transfer was too slow (less than %1 bytes a second for %2 s)")
                            .arg(options.minimumRate)
                            .arg(seconds(options.rateWindow)));
    }
    if (stalled_) {
        throw HttpError(QStringLiteral("no data received for %1 s").arg(seconds(stallTimer_.intervalAsDuration())));
    }
    if (!reply_ || !client_ || client_->isClosed()) {
        throw HttpError(QStringLiteral("request closed"));
    }
    if (reply_->isFinished() && isTransportError(reply_)) {
        throw HttpError(reply_->errorString());
    }
}

QCoro::Task<HttpResponse> HttpStream::response() {
    while (true) {
        // failIfBroken is not called on a healthy stream before the head is read, because it would
        // throw for a finished reply with a transport error even when a status exists (a body cut
        // short), and that head must still be returned.
        if (stalled_ || tooSlow_ || !reply_ || !client_ || client_->isClosed()) {
            failIfBroken();
        }
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.toInt();
        // A redirect that is being followed is not the answer; one that ended the reply is.
        const bool following = code >= 300 && code < 400 && !reply_->isFinished();
        if (status.isValid() && !following) {
            HttpResponse response;
            response.status = code;
            const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
            response.contentLength = length.isValid() ? length.toLongLong() : -1;
            response.headers = reply_->rawHeaderPairs();
            headReady_ = true;
            // A failure after the head (a cut body) shows when the body is read.
            if (!(reply_->isFinished() && isTransportError(reply_) && code >= 300 && code < 400)) {
                co_return response;
            }
        }
        failIfBroken();
        // Finished with neither a status nor a transport error: nothing usable arrived.
        if (reply_->isFinished()) {
            throw HttpError(QStringLiteral("no response"));
        }
        co_await activity();
    }
}

QCoro::Task<QByteArray> HttpStream::next() {
    while (true) {
        if (!stalled_ && !tooSlow_ && reply_ && client_ && !client_->isClosed() && reply_->bytesAvailable() > 0) {
            // Takes at most kReadBuffer bytes per call and counts them toward the current rate
            // window.
            QByteArray chunk = reply_->read(kReadBuffer);
            bytesInWindow_ += chunk.size();
            co_return chunk;
        }
        failIfBroken();
        // Reached only after failIfBroken passed, so a transport failure such as a body cut short
        // throws instead of ending quietly with an empty chunk.
        if (reply_->isFinished()) {
            co_return QByteArray();
        }
        co_await activity();
    }
}

// --- HttpClient --------------------------------------------------------------------------

HttpClient::HttpClient(HttpOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), manager_(new QNetworkAccessManager(this)) {
    // Redirects are followed unless they lower security, so https to http is refused.
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Replies are deleted by HttpStream's destructor instead.
    manager_->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() { close(); }

void HttpClient::close() {
    closed_ = true;
    // Both containers are emptied before iterating, so aborts that emit signals cannot change them
    // mid-loop; transfers that already ended have expired pointers and are skipped.
    for (const std::weak_ptr<TransferControl> &transfer : std::exchange(transfers_, {})) {
        if (const std::shared_ptr<TransferControl> control = transfer.lock()) {
            control->cancelled = true;
        }
    }
    const QSet<QNetworkReply *> running = std::exchange(running_, {});
    for (QNetworkReply *reply : running) {
        reply->abort();
    }
}

QNetworkReply *HttpClient::send(const QUrl &url, const QByteArray &verb,
                                const QList<QPair<QByteArray, QByteArray>> &headers) {
    if (closed_) {
        throw HttpError(QStringLiteral("request closed"));
    }
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        throw HttpError(QStringLiteral("not an https address: ") + url.toDisplayString());
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration(options_));
    // Asking for identity makes Content-Length and ranges count the file's own bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Caller headers are set afterwards, and setRawHeader replaces an existing value, so a
    // caller's header of the same name wins.
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // Any verb other than "HEAD" sends a GET.
    QNetworkReply *reply = verb == "HEAD" ? manager_->head(request) : manager_->get(request);
    // Caps the reply's buffer so Qt stops reading from the socket until the reader has taken bytes
    // out.
    reply->setReadBufferSize(kReadBuffer);
    running_.insert(reply);
    return reply;
}

QCoro::Task<HttpResponse> HttpClient::head(QUrl url) {
    // The stream lives only in this coroutine frame; it is destroyed once the head is returned,
    // which aborts the request.
    std::unique_ptr<HttpStream> stream(new HttpStream(this, send(url, QByteArrayLiteral("HEAD"), {})));
    QCoro::Task<HttpResponse> waiting = stream->response();
    HttpResponse response = co_await waiting;
    co_return response;
}

std::unique_ptr<HttpStream> HttpClient::get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers) {
    return std::unique_ptr<HttpStream>(new HttpStream(this, send(url, QByteArrayLiteral("GET"), headers)));
}

QCoro::Task<QPair<HttpResponse, QByteArray>> HttpClient::getAll(QUrl url, qint64 limit) {
    std::unique_ptr<HttpStream> stream = get(url);
    // Past the deadline the request is aborted; the reader then fails with the reason.
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    const QPointer<HttpStream> watched(stream.get());
    // The stream is the connection's context, so the lambda is dropped along with the stream;
    // `late` lets failLate turn the error caused by the abort into the deadline message.
    connect(&deadline, &QTimer::timeout, stream.get(), [watched, &late] {
        late = true;
        if (watched && watched->reply_) {
            watched->reply_->abort();
        }
    });
    deadline.start(options_.deadline);
    const auto failLate = [&] {
        if (late) {
            throw HttpError(QStringLiteral("no complete answer within %1 s").arg(seconds(options_.deadline)));
        }
    };
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> waiting = stream->response();
        response = co_await waiting;
    } catch (const HttpError &) {
        failLate();
        throw;
    }
    // A Content-Length above the limit fails before any body byte is read; -1 (no length) passes
    // here and is bounded by the loop.
    if (response.contentLength > limit) {
        throw HttpError(QStringLiteral("response larger than %1 bytes").arg(limit));
    }
    requireIdentityEncoding(response);
    QByteArray body;
    while (true) {
        QByteArray chunk;
        try {
            QCoro::Task<QByteArray> reading = stream->next();
            chunk = co_await reading;
        } catch (const HttpError &) {
            failLate();
            throw;
        }
        // Checked after a successful read as well, because an aborted reply can still hand out
        // buffered bytes; the request fails even then.
        failLate();
        if (chunk.isEmpty()) {
            break;
        }
        // The running total is checked before appending: with limit 1000, 900 bytes held and a
        // 200-byte chunk, the request fails.
        if (body.size() + chunk.size() > limit) {
            throw HttpError(QStringLiteral("response larger than %1 bytes").arg(limit));
        }
        body += chunk;
    }
    co_return qMakePair(response, body);
}

FileTransfer HttpClient::fileTransfer(const QUrl &url, qint64 offset, const QString &path, const TransferLimits &limits) {
    if (closed_) {
        throw HttpError(QStringLiteral("request closed"));
    }
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        throw HttpError(QStringLiteral("not an https address: ") + url.toDisplayString());
    }
    // The CA file is read here on the calling thread, once per client, and cached in trustedPem_;
    // the transfer carries its bytes, not the path.
    if (!options_.caFile.isEmpty() && !trustedPem_) {
        QFile file(options_.caFile);
        const QByteArray pem = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (QSslCertificate::fromData(pem, QSsl::Pem).isEmpty()) {
            throw HttpError(QStringLiteral("no CA certificate could be read from ") + options_.caFile);
        }
        trustedPem_ = pem;
    }
    FileTransfer transfer;
    transfer.url_ = url.toEncoded();
    transfer.headers_.append(QByteArrayLiteral("Accept-Encoding: identity"));
    // Range and If-Range are sent only when resuming with an offset above 0, and If-Range only
    // when a validator exists; each header is a whole "Name: value" line.
    if (offset > 0) {
        transfer.headers_.append(QByteArrayLiteral("Range: ") + rangeFrom(offset));
        if (!limits.validator.isEmpty()) {
            transfer.headers_.append(QByteArrayLiteral("If-Range: ") + limits.validator);
        }
    }
    transfer.limits_ = limits;
    transfer.minimumRate_ = options_.minimumRate;
    transfer.rateWindow_ = options_.rateWindow;
    transfer.extraPem_ = trustedPem_.value_or(QByteArray());
    transfer.stallTimeout_ = options_.stallTimeout;
    transfer.path_ = path;
    transfer.offset_ = offset;
    // Each transfer gets its own control block; the client keeps only a weak pointer, so close()
    // can cancel a live transfer without keeping it alive.
    transfer.control_ = std::make_shared<TransferControl>();
    // Forget the transfers that have ended.
    std::erase_if(transfers_, [](const std::weak_ptr<TransferControl> &control) { return control.expired(); });
    transfers_.push_back(transfer.control_);
    return transfer;
}

} // namespace ballotra::net
