// libFuzzer target for the versions.json reader: any bytes give a map of records (empty for
// anything malformed) without a fault, and a non-empty result writes and reads back unchanged.
//
// Built and run by scripts/fuzz (clang-14, -fsanitize=fuzzer,address,undefined).

#include "models/db_version_record.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace ballotra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QMap<QString, DbVersionRecord> records = DbVersionRecord::fromDocument(bytes);
    if (!records.isEmpty()) {
        json::Json document = json::Json::object();
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            document[json::toStd(it.key())] = it->toJson();
        }
        const std::string text = document.dump(2);
        const QMap<QString, DbVersionRecord> again =
            DbVersionRecord::fromDocument(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        if (again != records) {
            std::fprintf(stderr, "invariant broken: records that do not read back\n");
            std::abort();
        }
    }
    return 0;
}
