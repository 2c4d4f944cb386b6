#pragma once
// The physical baseline of a state's load: every boundary byte of the three region tables
// read with plain sqlite3 calls, nothing decoded. Pages are read through a mapping of the file,
// as the program's own connections read them.

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ballotra::bench {

// Returns a checksum of the bytes, so nothing can be optimised away.
inline std::uint64_t rawScan(const QString &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    sqlite3_exec(db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    std::uint64_t sum = 0;
    for (const char *sql : {"SELECT boundary FROM counties", "SELECT boundary FROM congressional_districts",
                            "SELECT boundary FROM precincts"}) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 0));
            const int size = sqlite3_column_bytes(statement, 0);
            for (int i = 0; i < size; ++i) {
                sum += bytes[i];
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return sum;
}

} // namespace ballotra::bench
