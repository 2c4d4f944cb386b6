/*
 * Downloads one URL over HTTPS into a file with libcurl, resuming at an offset when asked. run()
 * configures an easy handle and shares one Running record with three callbacks. The header
 * callback collects each answer's status and headers. The first body byte makes startBody() check
 * the status, encoding, range and size and then open the file. The progress callback ends the
 * transfer on cancellation or a stall. Failures are only recorded while curl runs; after
 * curl_easy_perform returns, run() turns them into exceptions in a fixed order of precedence.
 */
#include "core/net/file_transfer.h"

#include "core/platform/vector_state.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace ballotra::net {

namespace {

// Large reads and writes: the fewer calls, the closer to the disk's and the socket's speed.
constexpr long kReceiveBuffer = 512 * 1024;

void initialiseCurlOnce() {
    // std::call_once runs the global libcurl setup a single time, even when transfers start at
    // once on several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString seconds(std::chrono::milliseconds time) {
    // Converts milliseconds to seconds with three significant digits: 30000 becomes "30" and 1500
    // becomes "1.5".
    return QString::number(static_cast<double>(time.count()) / 1000.0, 'g', 3);
}

// The state of one running transfer, seen by libcurl's callbacks.
struct Running {
    CURL *curl = nullptr;
    TransferControl *control = nullptr;
    QString path;
    // Bytes already in the file; a 206 answer must start exactly here.
    qint64 offset = 0;
    std::chrono::milliseconds stallTimeout{};
    TransferLimits limits;

    HttpResponse response;     // of the latest answer (a followed redirect starts a new one)
    bool bodyStarted = false;  // the answer's status has been looked at
    bool keepBody = false;     // 200 or 206: the body goes to the file
    QFile file;
    qint64 written = 0;
    // File position where this answer's bytes begin: the offset for a resumed answer, otherwise 0.
    // written counts this answer's bytes only.
    qint64 fileStart = 0;
    QString writeError;
    QString rangeError;
    QString refusal; // an answer refused before its body was written
    bool stalled = false;

    // Starting at -1 makes the first progress report, even one at 0 bytes, count as movement and
    // start the stall clock.
    qint64 lastProgressBytes = -1;
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();

    bool cancelled() const { return control->cancelled.load(std::memory_order_relaxed); }

    // The status line and headers arrive before the body; a redirect's answer is replaced
    // by the next one.
    void onHeaderLine(QByteArray line) {
        line = line.trimmed();
        // A new status line, such as "HTTP/1.1 200 OK" with parts[1] "200", clears the headers.
        // After redirects, only the last answer's headers remain.
        if (line.startsWith("HTTP/")) {
            response = HttpResponse();
            const QList<QByteArray> parts = line.split(' ');
            response.status = parts.size() > 1 ? parts[1].toInt() : 0;
            return;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, such as the blank line that ends the headers, and lines that
        // start with a colon are skipped.
        if (colon > 0) {
            response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }

    // Decides, at the first byte of the final answer's body, what the file receives.
    bool startBody() {
        // Set first, so the body callback and the empty-body path in run() call this only once.
        bodyStarted = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = int(status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        response.contentLength = length;
        // keepBody stays false, so onBody consumes such a body without writing it, and the status
        // reaches the caller in the result.
        if (status != 200 && status != 206) {
            return true; // read and dropped
        }
        if (const std::optional<QByteArray> encoding = response.header("content-encoding");
            encoding && !encoding->trimmed().isEmpty() && encoding->trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
            refusal = QStringLiteral("the server sent the file encoded (%1) although it was asked for the bytes as they are")
                          .arg(QString::fromLatin1(encoding->trimmed().left(40)));
            return false;
        }
        const bool resumed = status == 206;
        // For a 206 answer, Content-Length covers only the part, so the offset is added: offset
        // 1000 and length 500 give 1500. A parsable whole from Content-Range replaces that sum.
        qint64 total = response.contentLength >= 0 ? response.contentLength + (resumed ? offset : 0) : -1;
        if (resumed) {
            // "bytes <first>-<last>/<whole>": a part that starts anywhere but at the end of
            // what is here would be appended in the wrong place.
            const std::optional<QByteArray> range = response.header("content-range");
            if (!range) {
                rangeError = QStringLiteral("the server answered a partial request without saying which part it sent");
                return false;
            }
            const QByteArray spec = range->trimmed();
            const qsizetype dash = spec.indexOf('-');
            bool startOk = false;
            // In "bytes 1000-1499/1500" the dash is at 10, and mid(6, 4) gives "1000". Requiring
            // dash > 6 means at least one character comes before it.
            const qint64 start = spec.startsWith("bytes ") && dash > 6 ? spec.mid(6, dash - 6).trimmed().toLongLong(&startOk) : -1;
            if (!startOk) {
                rangeError = QStringLiteral("the server sent a part it did not name properly (%1)")
                                 .arg(QString::fromLatin1(spec.left(60)));
                return false;
            }
            if (start != offset) {
                rangeError = QStringLiteral("the server resumed at byte %1 instead of %2").arg(start).arg(offset);
                return false;
            }
            const qsizetype slash = spec.lastIndexOf('/');
            bool ok = false;
            const qint64 whole = slash >= 0 ? spec.mid(slash + 1).trimmed().toLongLong(&ok) : 0;
            if (ok) {
                total = whole;
            }
        }
        // A published size takes precedence over the ceiling. An unknown total (-1) passes both
        // checks and is left to the running check in onBody.
        if (limits.expectedSize && total >= 0 && total != *limits.expectedSize) {
            refusal = QStringLiteral("the server announces %1 bytes, but the catalog publishes %2").arg(total).arg(*limits.expectedSize);
            return false;
        }
        if (!limits.expectedSize && total > limits.ceiling) {
            refusal = QStringLiteral("the server announces %1 bytes, more than the %2 bytes a database may have")
                          .arg(total)
                          .arg(limits.ceiling);
            return false;
        }
        keepBody = true;
        if (total < 0 && limits.expectedSize) {
            total = *limits.expectedSize;
        }
        control->total.store(total);
        control->received.store(resumed ? offset : 0);
        file.setFileName(path);
        // Append keeps the bytes already present for a resume, while Truncate discards any earlier
        // partial file when the whole file is sent again.
        const QIODevice::OpenMode mode =
            QIODevice::WriteOnly | QIODevice::Unbuffered | (resumed ? QIODevice::Append : QIODevice::Truncate);
        if (!file.open(mode)) {
            writeError = file.errorString();
            return false;
        }
        fileStart = resumed ? offset : 0;
        // The validator and fullAnswerStarted are set only when the file starts over from byte 0.
        if (!resumed) {
            control->validator = validatorOf(response);
            control->fullAnswerStarted.store(true);
        }
        return true;
    }

    // Returning anything other than size makes libcurl abort the transfer. Each reason is recorded
    // first, so that run() can report it instead of libcurl's generic write error.
    size_t onBody(const char *data, size_t size) {
        if (cancelled()) {
            return 0;
        }
        if (!bodyStarted && !startBody()) {
            return 0;
        }
        if (!keepBody) {
            return size;
        }
        // Checks the file's size after this chunk. For example, a resume at 1000 with 400 written
        // and a 200-byte chunk is tested as 1600.
        if (fileStart + written + qint64(size) > limits.limit()) {
            refusal = limits.expectedSize
                          ? QStringLiteral("the server sent more than the %1 bytes the catalog publishes").arg(*limits.expectedSize)
                          : QStringLiteral("the server sent more than the %1 bytes a database may have").arg(limits.ceiling);
            return 0;
        }
        if (file.write(data, qint64(size)) != qint64(size)) {
            writeError = file.errorString();
            return 0;
        }
        written += qint64(size);
        control->received.fetch_add(qint64(size), std::memory_order_relaxed);
        return size;
    }

    // Called often while bytes move and about once a second while they do not.
    bool keepGoing(curl_off_t downloaded) {
        if (cancelled()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        // Any change in the byte count restarts the stall clock. Only an unchanged count for
        // stallTimeout sets stalled.
        if (downloaded != lastProgressBytes) {
            lastProgressBytes = downloaded;
            lastProgress = now;
            return true;
        }
        if (now - lastProgress >= stallTimeout) {
            stalled = true;
            return false;
        }
        return true;
    }
};

size_t headerCallback(char *data, size_t size, size_t count, void *user) {
    static_cast<Running *>(user)->onHeaderLine(QByteArray(data, qsizetype(size * count)));
    // Every header line is accepted whole; size * count is its length in bytes.
    return size * count;
}

size_t writeCallback(char *data, size_t size, size_t count, void *user) {
    return static_cast<Running *>(user)->onBody(data, size * count);
}

int progressCallback(void *user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    // A non-zero return aborts the transfer. run() then uses the cancelled and stalled flags, not
    // curl's code, to explain why.
    return static_cast<Running *>(user)->keepGoing(downloaded) ? 0 : 1;
}

// The destructor frees the header list and the handle on every way out of run(), including the
// throws.
struct CurlHandle {
    CURL *curl = curl_easy_init();
    curl_slist *headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

} // namespace

QByteArray validatorOf(const HttpResponse &response) {
    // A strong ETag is preferred. A weak one (W/) is skipped in favour of Last-Modified, and the
    // result is empty when neither is present.
    if (const std::optional<QByteArray> etag = response.header("etag"); etag && !etag->trimmed().startsWith("W/")) {
        return etag->trimmed();
    }
    if (const std::optional<QByteArray> modified = response.header("last-modified")) {
        return modified->trimmed();
    }
    return {};
}

FileTransferResult FileTransfer::run() const {
    platform::clearUpperVectorState();
    initialiseCurlOnce();
    // A transfer that is already cancelled fails before any network work.
    if (control_->cancelled) {
        throw HttpError(QStringLiteral("request closed"));
    }
    CurlHandle handle;
    if (handle.curl == nullptr) {
        throw HttpError(QStringLiteral("cannot start a transfer"));
    }
    Running running;
    running.curl = handle.curl;
    running.control = control_.get();
    running.path = path_;
    running.offset = offset_;
    running.stallTimeout = stallTimeout_;
    running.limits = limits_;

    for (const QByteArray &header : headers_) {
        handle.headers = curl_slist_append(handle.headers, header.constData());
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL *curl = handle.curl;
    curl_easy_setopt(curl, CURLOPT_URL, url_.constData());
    // Only HTTPS is allowed, both for the first request and for up to 20 followed redirects.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // An extra CA is trusted beside the system's, never instead of them. A CA given in memory
    // takes the place of libcurl's bundle file, so the bundle goes in with it unless the
    // system's certificates also come from a folder or, on Windows, from the system store.
    QByteArray trusted;
    // With CURL_BLOB_NOCOPY, libcurl reads trusted's buffer in place, so trusted and blob are
    // declared here in run() to outlive curl_easy_perform.
    curl_blob blob{};
    if (!extraPem_.isEmpty()) {
#ifdef Q_OS_WIN
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#else
        const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
        // The bundle is copied in only when libcurl's default certificates come from a file and
        // not from a folder.
        if (info->capath == nullptr && info->cainfo != nullptr) {
            QFile bundle(QString::fromLocal8Bit(info->cainfo));
            if (bundle.open(QIODevice::ReadOnly)) {
                trusted = bundle.readAll() + '\n';
            }
        }
#endif
        trusted += extraPem_;
        blob.data = trusted.data();
        blob.len = size_t(trusted.size());
        blob.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Connecting gets the same time allowance as the stall limit for moving data.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(stallTimeout_.count()));
    if (minimumRate_ > 0) {
        // A transfer below the minimum rate for a whole window fails like a stalled one.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(minimumRate_));
        // The window is given in whole seconds, at least 1: 2500 ms becomes 2 and 500 ms becomes
        // 1.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max<qint64>(1, rateWindow_.count() / 1000)));
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &running);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &running);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &running);

    const CURLcode code = curl_easy_perform(curl);
    // An empty body never calls the write callback, so startBody runs here. It records the status,
    // length and validator, and it creates or truncates the file for a 200 answer.
    if (!running.bodyStarted && code == CURLE_OK) {
        running.startBody(); // an empty body: the status and length are still the answer
    }
    // Closed before any throw, so the file is released whatever the outcome.
    running.file.close();
    // Checks run in precedence order: cancellation, stall, range, refusal, write failure,
    // slowness, then curl's own code. Range failures are thrown as RangeError rather than
    // HttpError.
    if (control_->cancelled) {
        throw HttpError(QStringLiteral("request closed"));
    }
    if (running.stalled) {
        throw HttpError(QStringLiteral("no data received for %1 s").arg(seconds(stallTimeout_)));
    }
    if (!running.rangeError.isEmpty()) {
        throw RangeError(running.rangeError);
    }
    if (!running.refusal.isEmpty()) {
        throw HttpError(running.refusal);
    }
    if (!running.writeError.isEmpty()) {
        throw HttpError(QStringLiteral("cannot write ") + path_ + QStringLiteral(": ") + running.writeError);
    }
    // A timeout after the body started, with a minimum rate set, is reported as slowness. Earlier
    // timeouts, such as while connecting, fall through to curl's message.
    if (code == CURLE_OPERATION_TIMEDOUT && minimumRate_ > 0 && running.bodyStarted) {
        throw HttpError(QStringLiteral("the transfer was too slow (less than %1 bytes a second for %2 s)")
                            .arg(minimumRate_)
                            .arg(seconds(rateWindow_)));
    }
    if (code != CURLE_OK) {
        // libcurl's detailed error buffer is preferred over the generic text for the code.
        const QString detail = errorText[0] != '\0' ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
        throw HttpError(detail);
    }
    // written counts only this answer's bytes and excludes the resumed offset.
    return FileTransferResult{running.response, running.written};
}

} // namespace ballotra::net
