#pragma once
// A real nginx on 127.0.0.1 for HTTPS tests, started by the test on a free port with a
// throw-away CA made by openssl, and stopped (with its one process) when the object goes.
//
//   NginxServer server;                // certificates and folders in a temporary dir
//   server.start(extraLocations);      // false (with the reason in error()) when it cannot
//   server.baseUrl();                  // "https://127.0.0.1:<port>/", files from root()
//   server.caFile();                   // the CA that signed the server's certificate
//
// The server's certificate names IP 127.0.0.1 only, so "https://localhost:<port>/" is a
// host name mismatch. `/norange/` serves the same files and ignores Range (max_ranges 0).
// RawBackend is a plain TCP server in the test process that answers with bytes the test
// chooses (a cut body, a stall, a 206 without content-range); nginx proxies to it.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace ballotra::test {

inline bool runTool(const QString &program, const QStringList &args, const QString &workDir, QString *error) {
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error != nullptr) {
            *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
        }
        return false;
    }
    return true;
}

inline void writeText(const QString &path, const QByteArray &text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(text);
    }
}

// A TCP server answering every connection with `respond(request head)`; an empty answer
// keeps the connection open and silent (a stalled server).
class RawBackend {
public:
    using Responder = std::function<QByteArray(const QByteArray &request)>;
    // After the answer: close the connection (true) or keep it open.
    explicit RawBackend(Responder respond) : respond_(std::move(respond)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                sockets_.emplace_back(socket);
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n")) {
                        return;
                    }
                    ++requests_;
                    const QByteArray answer = respond_(*request);
                    request->clear();
                    if (!answer.isEmpty()) {
                        socket->write(answer);
                        socket->flush();
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int requests() const { return requests_; }

private:
    Responder respond_;
    QTcpServer server_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
    int requests_ = 0;
};

class NginxServer {
public:
    NginxServer() {
        QDir(dir_.path()).mkpath(QStringLiteral("www"));
        QDir(dir_.path()).mkpath(QStringLiteral("tmp"));
    }
    ~NginxServer() { stop(); }
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    QString root() const { return path(QStringLiteral("www")); }
    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    // A CA that signed nothing this server shows.
    QString otherCaFile() const { return path(QStringLiteral("other-ca.pem")); }
    // The server's certificate (for 127.0.0.1) and key, for other test servers under the same CA.
    QString certificateFile() const { return path(QStringLiteral("server.pem")); }
    QString keyFile() const { return path(QStringLiteral("server.key")); }
    quint16 port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port_); }
    QString error() const { return error_; }
    QString errorLog() const {
        QFile file(path(QStringLiteral("error.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Writes a file under the document root (folders created).
    void put(const QString &relative, const QByteArray &bytes) const {
        const QString file = QDir(root()).filePath(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        writeText(file, bytes);
    }

    // Makes the certificates (once) and starts nginx with `extra` inside its server block.
    // `{PORT}` in `extra` stands for the server's own port.
    bool start(const QString &extra = QString()) {
        if (!makeCertificates()) {
            return false;
        }
        for (int attempt = 0; attempt < 8; ++attempt) {
            port_ = freePort();
            writeConfig(QString(extra).replace(QStringLiteral("{PORT}"), QString::number(port_)));
            process_ = std::make_unique<QProcess>();
            process_->setProcessChannelMode(QProcess::MergedChannels);
            process_->start(QStringLiteral("nginx"), {QStringLiteral("-p"), dir_.path() + QLatin1Char('/'), QStringLiteral("-c"),
                                                      path(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                                                      path(QStringLiteral("error.log"))});
            if (!process_->waitForStarted(10000)) {
                error_ = QStringLiteral("nginx did not start: ") + process_->errorString();
                return false;
            }
            if (waitForPort()) {
                return true;
            }
            error_ = QStringLiteral("nginx did not listen: ") + QString::fromLocal8Bit(process_->readAll()) + errorLog();
            stop();
        }
        return false;
    }

    void stop() {
        if (!process_) {
            return;
        }
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(10000)) {
                process_->kill();
                process_->waitForFinished(10000);
            }
        }
        process_.reset();
    }

    // Makes the throw-away CA and the server's certificate (once); start() calls it.
    bool makeCertificates() {
        if (QFile::exists(caFile())) {
            return true;
        }
        return makeCertificatesNow();
    }

private:
    QString path(const QString &name) const { return QDir(dir_.path()).filePath(name); }

    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    bool waitForPort() {
        for (int i = 0; i < 200; ++i) {
            if (process_->state() == QProcess::NotRunning) {
                return false;
            }
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(200)) {
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    bool makeCertificatesNow() {
        const QString openssl = QStringLiteral("openssl");
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const QStringList caExt = {QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                   QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
        writeText(path(QStringLiteral("server.ext")),
                  "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                  "keyUsage=critical,digitalSignature\n");
        const bool ok =
            runTool(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec + caExt +
                                 QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                             QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                             QStringLiteral("-subj"), QStringLiteral("/CN=Ballotra Test CA")},
                    dir_.path(), &error_) &&
            runTool(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec + caExt +
                                 QStringList{QStringLiteral("-keyout"), QStringLiteral("other-ca.key"), QStringLiteral("-out"),
                                             QStringLiteral("other-ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                             QStringLiteral("-subj"), QStringLiteral("/CN=Ballotra Other CA")},
                    dir_.path(), &error_) &&
            runTool(openssl, QStringList{QStringLiteral("req")} + ec +
                                 QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                             QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                    dir_.path(), &error_) &&
            runTool(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                              QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                              QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                              QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                    dir_.path(), &error_);
        if (!ok) {
            QFile::remove(caFile());
        }
        return ok;
    }

    void writeConfig(const QString &extra) {
        const QString d = dir_.path();
        QString conf;
        conf += QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n");
        if (::geteuid() == 0) {
            conf += QStringLiteral("user root;\n");
        }
        conf += QStringLiteral("pid %1/nginx.pid;\nerror_log %1/error.log warn;\nevents { worker_connections 64; }\n").arg(d);
        conf += QStringLiteral("http {\n  access_log off;\n  default_type application/octet-stream;\n"
                               "  client_body_temp_path %1/tmp/body;\n  proxy_temp_path %1/tmp/proxy;\n"
                               "  fastcgi_temp_path %1/tmp/fastcgi;\n  uwsgi_temp_path %1/tmp/uwsgi;\n"
                               "  scgi_temp_path %1/tmp/scgi;\n  keepalive_timeout 5;\n"
                               "  server {\n    listen 127.0.0.1:%2 ssl;\n"
                               "    ssl_certificate %1/server.pem;\n    ssl_certificate_key %1/server.key;\n"
                               "    root %1/www;\n"
                               "    location /norange/ { alias %1/www/; max_ranges 0; }\n")
                    .arg(d)
                    .arg(port_);
        conf += extra;
        conf += QStringLiteral("\n  }\n}\n");
        writeText(path(QStringLiteral("nginx.conf")), conf.toUtf8());
    }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace ballotra::test
