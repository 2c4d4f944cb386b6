// libFuzzer target for the meta.json reader (an election's description): any bytes must be
// refused with a CatalogError or give a record whose db file names are plain names.
//
// Built and run by scripts/fuzz (clang-14, -fsanitize=fuzzer,address,undefined).

#include "fuzz_support.h"

#include "models/catalog_error.h"
#include "models/json_values.h"
#include "models/plain_name.h"
#include "models/remote_election_item.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace ballotra;

// The readers log what they skip; the fuzzer runs quietly.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzing::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const json::Json value = json::parseDocument(bytes, QStringLiteral("meta.json"));
        json::requireObject(value, QStringLiteral("meta.json"));
        const RemoteElectionItem item = RemoteElectionItem::fromJson(value, CatalogAddresses{});
        for (const RemoteDbItem &db : item.dbs) {
            if (!isPlainName(db.localFileName())) {
                std::fprintf(stderr, "invariant broken: a file name that is not plain\n");
                std::abort();
            }
        }
        (void)item.toJson().dump(2);
    } catch (const CatalogError &) {
    }
    return 0;
}
