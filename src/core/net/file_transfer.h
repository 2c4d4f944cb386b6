#pragma once
// A GET whose body goes straight into a file, run to its end on the calling thread (a worker).
//
// Downloads of whole databases take this path instead of HttpStream: the socket, TLS and the
// file writes stay on one thread with large buffers, as a command-line client does it, so a
// 200 MB file is not handed over chunk by chunk to the UI thread. HttpClient::fileTransfer()
// prepares one on the UI thread; run() may then be called on any thread. The safety rules of
// http_client.h hold unchanged: https only, certificates checked (an extra CA file is trusted
// beside the system's), redirects followed only to https, identity encoding, and a transfer
// that receives nothing for the stall time fails.
//
// What lands in the file depends on the answer: 206 appends after the existing bytes, 200
// replaces them, and any other status writes nothing. The file is opened only when the first
// byte of a 200/206 body arrives, and only after the answer passed every check:
//   - the body is the file's bytes as they are (no Content-Encoding);
//   - a 206 names its part (Content-Range) and it starts exactly at the bytes already there
//     and ends the file of the expected size;
//   - the announced size is the published one (or, without one, at most the ceiling).
// A body that runs past the expected size (or the ceiling) is stopped there. A refused answer
// leaves the file as it was and fails with the reason; `rangeRefused` then tells the caller
// that starting over (from byte 0) may help.

#include "core/net/http_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

namespace ballotra::net {

// Shared between a running transfer and the thread that watches it.
struct TransferControl {
    // Set by HttpClient::close(); the transfer stops within a moment and fails with
    // "request closed".
    std::atomic<bool> cancelled{false};
    // The file's size as far as this transfer has brought it (the resumed offset included for
    // a 206), and the whole size once the answer tells it (-1 until then).
    std::atomic<qint64> received{0};
    std::atomic<qint64> total{-1};
    // Set once a 200 answer passed its checks and its body is about to be written; its
    // validator (validatorOf) is written just before and may be read once the run ended.
    std::atomic<bool> fullAnswerStarted{false};
    QByteArray validator;
};

// The validator of a whole-file answer, for a later If-Range: its ETag when it is a strong
// one, else its Last-Modified; empty when it has neither.
QByteArray validatorOf(const HttpResponse &response);

struct FileTransferResult {
    HttpResponse response;
    // Body bytes this transfer wrote to the file.
    qint64 written = 0;
};

// A refused partial answer (a 206 without Content-Range or at the wrong byte): the partial
// file cannot be continued, but a fresh start may work.
class RangeError : public HttpError {
public:
    using HttpError::HttpError;
};

class FileTransfer {
public:
    // Runs the transfer. Throws HttpError when the transfer fails (network, TLS, refused
    // redirect, stall, a body cut short, a closed client) and when the file cannot be written;
    // bytes already written stay in the file.
    FileTransferResult run() const;

    const std::shared_ptr<TransferControl> &control() const { return control_; }

private:
    friend class HttpClient;
    QByteArray url_;
    QList<QByteArray> headers_;
    QByteArray extraPem_; // the extra CA file's certificates; empty for none
    std::chrono::milliseconds stallTimeout_{30000};
    qint64 minimumRate_ = 0;
    std::chrono::milliseconds rateWindow_{30000};
    TransferLimits limits_;
    QString path_;
    qint64 offset_ = 0;
    std::shared_ptr<TransferControl> control_;
};

} // namespace ballotra::net
