// libFuzzer target for the catalog manifest reader: any bytes must either be refused with a
// CatalogError or read into elections whose names and file names are plain names, and every
// record read must survive its own written form (the form meta.json uses).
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
using fuzzing::require;

// The readers log what they skip; the fuzzer runs quietly.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzing::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const CatalogAddresses addresses{QStringLiteral("https://catalog.example/"), QStringLiteral("https://old.example/"),
                                     QStringLiteral("https://older.example/")};
    try {
        const json::Json manifest = json::parseDocument(bytes, QStringLiteral("the manifest"));
        try {
            (void)RemoteElectionItem::manifestVersionOf(manifest);
        } catch (const CatalogError &) {
        }
        const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, addresses);
        for (const RemoteElectionItem &election : elections) {
            require(isPlainName(election.name), "an election name that is not plain");
            for (const RemoteDbItem &db : election.dbs) {
                require(isPlainName(db.localFileName()), "a file name that is not plain");
            }
            const RemoteElectionItem again = RemoteElectionItem::fromJson(election.toJson(), addresses);
            require(again.name == election.name && again.dbs.size() == election.dbs.size(),
                    "a record that does not read back");
        }
    } catch (const CatalogError &) {
        // Refused: the expected outcome for most inputs.
    }
    return 0;
}
