#include "modules/cli/command_line.h"

namespace ballotra::cli {

// One declaration and one entry per command.

std::vector<CliCommand> allCommands() {
    return {};
}

} // namespace ballotra::cli
