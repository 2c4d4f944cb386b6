#pragma once
// The 20,000-precinct benchmark state of the benchmarks: written by ballotra_sample_data when no
// file is given, otherwise copied from the given file. Errors are printed; false stops the run.

#include "models/election_sub_item.h"
#include "providers/election_store.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace ballotra::bench {

inline bool provideBenchmarkState(const QString &given, const QString &target) {
    if (!given.isEmpty()) {
        if (!QFile::copy(given, target)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(given));
            return false;
        }
        return true;
    }
    std::printf("writing the 20,000-precinct benchmark state ...\n");
    std::fflush(stdout);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(BALLOTRA_SAMPLE_DATA_TOOL),
               {QStringLiteral("--atlas"), QStringLiteral(BALLOTRA_US_ATLAS_FILE), QStringLiteral("--benchmark"), target,
                QStringLiteral("--state"), QStringLiteral("CA"), QStringLiteral("--precincts"), QStringLiteral("20000"),
                QStringLiteral("--quiet")});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
        std::fprintf(stderr, "ballotra_sample_data failed\n");
        return false;
    }
    return true;
}

// The listed state database `dbName` of `election` (the library scanned); none, with a message
// printed, when it is not listed.
inline std::optional<ElectionSubItem> listedState(const ElectionStore &elections, const QString &election,
                                                  const QString &dbName = QStringLiteral("CA.db")) {
    for (const ElectionSubItem &candidate : elections.subItemsByElection().peek().value(election)) {
        if (candidate.dbName == dbName) {
            return candidate;
        }
    }
    std::fprintf(stderr, "the benchmark state is not listed\n");
    return std::nullopt;
}

} // namespace ballotra::bench
