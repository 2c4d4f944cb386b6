#include "modules/cli/command_line.h"

namespace ballotra::cli {

// One declaration and one entry per command.
CliCommand listCommand();
CliCommand regionsCommand();

std::vector<CliCommand> allCommands() {
    return {
        listCommand(),
        regionsCommand(),
    };
}

} // namespace ballotra::cli
