// libFuzzer target for the custom-layer GeoJSON reader: any bytes are either refused with a
// reason and no groups, or read into groups with titles and only precincts the state has, no
// precinct in two groups.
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
#include <vector>

using namespace ballotra;
using fuzzing::require;

namespace {

// A small state: precincts on a grid of 0.1 degrees near Dover, one without a centre.
std::vector<StatePrecinct> statePrecincts() {
    std::vector<StatePrecinct> list;
    qint64 id = 1;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) list.push_back({id++, QPointF(-75.6 + 0.1 * column, 39.0 + 0.1 * row)});
    }
    list.push_back({42, std::nullopt});
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool installed = (fuzzing::silenceLogging(), true);
    (void)installed;
    static const std::vector<StatePrecinct> precincts = statePrecincts();
    QSet<qint64> known;
    for (const StatePrecinct &p : precincts) known.insert(p.id);
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const AssignmentFile file = readLayerGeoJson(bytes, precincts);
    if (file.error) {
        require(file.groups.isEmpty(), "a refused file gives no groups");
        require(!file.error->isEmpty(), "a refusal says why");
        return 0;
    }
    QSet<qint64> placed;
    for (const ImportedGroup &group : file.groups) {
        require(!group.title.trimmed().isEmpty(), "a group has a title");
        for (const qint64 id : group.precinctIds) {
            require(known.contains(id), "only precincts the state has");
            require(!placed.contains(id), "a precinct in one group");
            placed.insert(id);
        }
    }
    return 0;
}
