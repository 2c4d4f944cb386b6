// libFuzzer target for ballotra-import's column map (--map FILE.json): any bytes are either
// refused with an ImportError naming the file or read into a map whose every contest has an
// office and candidates, and whose every candidate has a column; no other exception escapes.
//
// Built and run by scripts/fuzz (clang-14, -fsanitize=fuzzer,address,undefined).

#include "fuzz_support.h"

#include "formats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ballotra::importer;

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const ColumnMap map = parseColumnMap(text, "map.json");
        require(map.file == "map.json", "the map names its file");
        require(!map.contests.empty(), "a map has contests");
        for (const ColumnMap::Contest &contest : map.contests) {
            require(!contest.office.empty(), "a contest has an office");
            require(!contest.candidates.empty(), "a contest has candidates");
            for (const ColumnMap::Candidate &c : contest.candidates) {
                require(!c.column.empty(), "a candidate has a column");
                require(c.name.size() <= kMaxFieldText && c.party.size() <= 64, "names are bounded");
            }
        }
    } catch (const ImportError &e) {
        require(std::string(e.what()).rfind("map.json", 0) == 0, "a refusal names the file");
    }
    return 0;
}
