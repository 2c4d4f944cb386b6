#pragma once

// What the fuzzers of this folder share.

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

// Stops the run when a value the parser returned breaks an invariant; libFuzzer keeps the input.
inline void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The readers log what they skip; a fuzzer runs quietly.
inline void silenceLogging() { qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}); }

} // namespace fuzzing
