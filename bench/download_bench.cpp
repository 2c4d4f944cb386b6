// Catalog transfer figures on one 200 MB file served by a loopback nginx over TLS, each set
// against a baseline measured in the same run:
//   download   the store's single-file download (ranged GET streamed to "<file>.tmp", moved
//              into place) vs `curl` fetching the same file to disk - throughput ratio,
//              goal >= 0.9 of curl's
//   digest     DbVersionFiles::sha256Of (streamed on a worker thread) vs `sha256sum` of the
//              same file - throughput ratio, goal >= 0.9
// Each figure is the median of --runs runs (default 3). The download with its digest check
// (a manifest entry with "sha256") is printed beside the plain one.
//
// Run: build/<preset>/bench/download_bench [--size-mb N] [--runs N]

#include "core/net/blocking_wait.h"
#include "core/platform/memory_reuse.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"

#include "support/nginx_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_stats.h"

using namespace ballotra;

using ballotra::bench::median;

namespace {

bool writeFile(const QString &path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // One 1 MiB block is generated once and written again and again, so memory use stays at one
    // block whatever the size. The generator starts from a fixed state, so the file's content is
    // the same on every run.
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &c : block) {
        // Each step advances a 32-bit linear congruential state, wrapping mod 2^32, and keeps only
        // its top byte as the next output byte.
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    // Whole blocks are written until the last one, which is cut to what remains. For example, a
    // size of 2.5 MiB writes 1 MiB, 1 MiB, then 0.5 MiB. A size of zero or less writes nothing and
    // leaves an empty file.
    for (qint64 written = 0; written < size; written += block.size()) {
        block[0] = char(written >> 20); // no two blocks alike
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0) {
            return false;
        }
    }
    return true;
}

// Returns the wall time in milliseconds, including process start-up. It returns -1, after printing
// the program's stderr, when the program does not finish within ten minutes or exits non-zero.
double timeProcess(const QString &program, const QStringList &args) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // Started as the program starts: freed memory kept for reuse.
    ballotra::platform::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    qint64 sizeMb = 200;
    int runs = 3;
    const QStringList args = app.arguments();
    // Options are read as flag/value pairs. The condition i + 1 < size makes sure a value follows
    // the flag, so a flag given last is ignored, and other arguments are skipped. A --runs value
    // below 1, or one that is not a number (toInt gives 0), becomes 1, so every median has at
    // least one sample.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mb")) {
            sizeMb = args[++i].toLongLong();
        } else if (args[i] == QLatin1String("--runs")) {
            runs = std::max(1, args[++i].toInt());
        }
    }
    // Every Qt log message, of any type, goes to stderr as a plain line, apart from the figures
    // printed to stdout.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    test::NginxServer server;
    const QString source = QDir(server.root()).filePath(QStringLiteral("bench/BIG.db"));
    QDir().mkpath(QFileInfo(source).absolutePath());
    // Converts MiB to bytes: the default of 200 gives 209,715,200.
    const qint64 size = sizeMb << 20;
    if (!writeFile(source, size)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    if (!server.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QString url = server.baseUrl() + QStringLiteral("bench/BIG.db");
    // The reference digest is computed once. Verified downloads check against it, and each timed
    // hash run below must reproduce it.
    QCoro::Task<QString> digesting = DbVersionFiles::sha256Of(source);
    const QString digest = blockingWait(digesting);

    QTemporaryDir work;
    // Both store paths lie inside the temporary directory, which is removed when main returns.
    DatabaseHelper helper(DatabaseHelper::Options{work.filePath(QStringLiteral("Ballotra")), work.filePath(QStringLiteral("none"))});
    ElectionStore store(helper);
    store.setHttpOptions(net::HttpOptions{server.caFile(), std::chrono::milliseconds(30000)});
    // The size check below expects the file here: the same relative path as on the server, under
    // the store's database directory.
    const QString target = QDir(helper.dbDir()).filePath(QStringLiteral("bench/BIG.db"));

    std::vector<double> ours, ourVerified, curl, hashOurs, hashTool;
    for (int run = 0; run < runs; ++run) {
        // Within each run, the plain download is timed first, then the one whose entry carries the
        // digest.
        for (const bool verify : {false, true}) {
            // This clears the previous pass's copy, so the size check below can only see the file
            // this pass produced.
            QFile::remove(target);
            RemoteDbItem db{QStringLiteral("Big"), url, size, verify ? std::optional<QString>(digest) : std::nullopt};
            QElapsedTimer clock;
            clock.start();
            QCoro::Task<> downloading = store.downloadSingleDb(QStringLiteral("bench"), db);
            blockingWait(downloading);
            const double ms = clock.nsecsElapsed() / 1e6;
            // A missing file has size 0, so it also fails this check. A short file aborts the
            // whole bench, because its time would not measure a full transfer.
            if (QFileInfo(target).size() != size) {
                std::fprintf(stderr, "the download did not complete\n");
                return 1;
            }
            (verify ? ourVerified : ours).push_back(ms);
        }
        const QString curlOut = work.filePath(QStringLiteral("curl.db"));
        // -sS hides the progress meter but keeps error messages. --fail turns an HTTP error into a
        // non-zero exit, which timeProcess reports as -1.
        curl.push_back(timeProcess(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                                             server.caFile(), QStringLiteral("-o"), curlOut, url}));
        QFile::remove(curlOut);

        QElapsedTimer clock;
        clock.start();
        QCoro::Task<QString> hashing = DbVersionFiles::sha256Of(source);
        if (blockingWait(hashing) != digest) {
            std::fprintf(stderr, "digest differs between runs\n");
            return 1;
        }
        hashOurs.push_back(clock.nsecsElapsed() / 1e6);
        hashTool.push_back(timeProcess(QStringLiteral("sha256sum"), {source}));
    }
    // Throughput is MiB divided by median milliseconds, times 1000. For example, 200 MiB in 2000
    // ms prints 100.0 MiB/s.
    const double mb = double(size) / (1 << 20);
    const double download = median(ours);
    const double verified = median(ourVerified);
    const double curlMs = median(curl);
    const double hash = median(hashOurs);
    const double hashBase = median(hashTool);
    std::printf("file: %.0f MiB over https://127.0.0.1 (nginx), median of %d runs\n", mb, runs);
    std::printf("download          %8.0f ms  %7.1f MiB/s\n", download, mb / download * 1000);
    std::printf("download+verify   %8.0f ms  %7.1f MiB/s\n", verified, mb / verified * 1000);
    std::printf("curl              %8.0f ms  %7.1f MiB/s\n", curlMs, mb / curlMs * 1000);
    std::printf("sha256Of          %8.0f ms  %7.1f MiB/s\n", hash, mb / hash * 1000);
    std::printf("sha256sum         %8.0f ms  %7.1f MiB/s\n", hashBase, mb / hashBase * 1000);
    // Baseline time over our time equals our throughput over the baseline's. With curl at 1800 ms
    // and ours at 2000 ms, this prints 0.90.
    std::printf("download / curl throughput:      %.2f (goal >= 0.9)\n", curlMs / download);
    std::printf("sha256Of / sha256sum throughput: %.2f (goal >= 0.9)\n", hashBase / hash);
    return 0;
}
