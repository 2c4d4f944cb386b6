#pragma once
// The misbehaving HTTPS file server of hostile_server.py, started by a test on a free port
// with the certificate of a NginxServer (so the same throw-away CA trusts both), and killed
// when the object goes. Its faults are chosen per file with "<file>.mode" (see the script).
//
//   HostileServer hostile(nginx);      // nginx.makeCertificates() must have succeeded
//   hostile.start();                    // false (with the reason in error()) when it cannot
//   hostile.put("cat/E/PA.db", bytes);  hostile.setMode("cat/E/PA.db", "endless");

#include "support/nginx_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#ifndef BALLOTRA_HOSTILE_SERVER
#error "BALLOTRA_HOSTILE_SERVER must name hostile_server.py"
#endif

namespace ballotra::test {

class HostileServer {
public:
    explicit HostileServer(const NginxServer &certificates) : certificates_(certificates) {}
    ~HostileServer() { stop(); }
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    static QString script() { return QStringLiteral(BALLOTRA_HOSTILE_SERVER); }
    QString root() const { return root_.path(); }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port_); }
    QString error() const { return error_; }
    // What the server logged: one line per request.
    QString log() {
        if (process_) {
            log_ += QString::fromUtf8(process_->readAllStandardError());
        }
        return log_;
    }
    void clearLog() {
        log();
        log_.clear();
    }

    void put(const QString &relative, const QByteArray &bytes) const {
        const QString file = QDir(root()).filePath(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        writeText(file, bytes);
    }
    // "" restores good behaviour.
    void setMode(const QString &relative, const QString &mode) const {
        const QString file = QDir(root()).filePath(relative) + QStringLiteral(".mode");
        if (mode.isEmpty()) {
            QFile::remove(file);
        } else {
            writeText(file, mode.toUtf8());
        }
    }

    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->start(QStringLiteral("python3"), {script(), QStringLiteral("--cert"), certificates_.certificateFile(),
                                                    QStringLiteral("--key"), certificates_.keyFile(), QStringLiteral("--root"),
                                                    root()});
        if (!process_->waitForStarted(10000)) {
            error_ = QStringLiteral("python3 did not start: ") + process_->errorString();
            return false;
        }
        while (!process_->canReadLine()) {
            if (!process_->waitForReadyRead(10000)) {
                error_ = QStringLiteral("the hostile server did not start: ") + QString::fromUtf8(process_->readAllStandardError());
                return false;
            }
        }
        const QByteArray line = process_->readLine().trimmed();
        if (!line.startsWith("port ")) {
            error_ = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
            return false;
        }
        port_ = line.mid(5).toUShort();
        return port_ != 0;
    }

    void stop() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

private:
    const NginxServer &certificates_;
    QTemporaryDir root_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
    QString log_;
};

} // namespace ballotra::test
