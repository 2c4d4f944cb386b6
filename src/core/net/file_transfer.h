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
// byte of a 200/206 body arrives.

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
};

struct FileTransferResult {
    HttpResponse response;
    // Body bytes this transfer wrote to the file.
    qint64 written = 0;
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
    QString path_;
    qint64 offset_ = 0;
    std::shared_ptr<TransferControl> control_;
};

} // namespace ballotra::net
