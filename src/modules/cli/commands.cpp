#include "modules/cli/command_line.h"

namespace ballotra::cli {

// One declaration and one entry per command.
CliCommand listCommand();

std::vector<CliCommand> allCommands() {
    return {
        listCommand(),
    };
}

} // namespace ballotra::cli
