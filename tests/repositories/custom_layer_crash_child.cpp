// Child process of the custom layer crash test: applies the scripted assignments of
// custom_layer_script.h to a custom layer file, one repository call per step, and prints
// "done <step>" after each call returns. The test kills it at random moments.
//
// Usage: custom_layer_crash_child FILE FIRST_STEP

#include "custom_layer_script.h"
#include "repositories/custom_layer_repository.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: custom_layer_crash_child FILE FIRST_STEP\n");
        return 2;
    }
    using namespace ballotra;
    auto repository = CustomLayerRepository::open(QString::fromLocal8Bit(argv[1]));
    const std::vector<qint64> groups = test::ensureScriptLayer(*repository);
    const qint64 layerId = test::scriptLayerId(*repository);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (qint64 step = std::atoll(argv[2]);; ++step) {
        const test::ScriptStep s = test::scriptStep(step);
        const PrecinctIdSet ids(s.ids);
        if (s.assign) {
            repository->assignPrecincts(layerId, groups[s.group], ids);
        } else {
            repository->removePrecincts(groups[s.group], ids);
        }
        std::printf("done %lld\n", static_cast<long long>(step));
    }
}
