// libFuzzer target for the custom-layer assignment CSV reader: any bytes, read as UTF-8 or
// Latin-1 (the first byte chooses), are either refused with a reason and no groups, or read
// into groups with plain titles and only precincts the state has; no group is listed twice,
// no precinct sits in two groups, and a file that names no group is refused.
//
// Built and run by scripts/fuzz (clang-14, -fsanitize=fuzzer,address,undefined).

#include "fuzz_support.h"

#include "providers/custom_layer_files.h"

#include <QByteArray>
#include <QSet>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace ballotra;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool installed = (fuzzing::silenceLogging(), true);
    (void)installed;
    if (size < 1) return 0;
    const TextEncoding encoding = (data[0] & 1) != 0 ? TextEncoding::latin1 : TextEncoding::utf8;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    static const QSet<qint64> known = {1, 2, 3, 10, 42, 4200001};
    const AssignmentFile file = readAssignmentCsv(bytes, known, encoding);
    if (file.error) {
        require(file.groups.isEmpty(), "a refused file gives no groups");
        require(!file.error->isEmpty(), "a refusal says why");
        return 0;
    }
    require(!file.groups.isEmpty(), "a file read has a group");
    QSet<QString> titles;
    QSet<qint64> placed;
    for (const ImportedGroup &group : file.groups) {
        require(!group.title.trimmed().isEmpty(), "a group has a title");
        require(!titles.contains(group.title), "one group per title");
        titles.insert(group.title);
        for (const qint64 id : group.precinctIds) {
            require(known.contains(id), "only precincts the state has");
            require(!placed.contains(id), "a precinct in one group");
            placed.insert(id);
        }
    }
    require(file.rows >= placed.size(), "every precinct placed came from a row");
    return 0;
}
