#include "modules/cli/command_line.h"

namespace ballotra::cli {

// One declaration and one entry per command.
CliCommand listCommand();
CliCommand regionsCommand();
CliCommand renderCommand();

std::vector<CliCommand> allCommands() {
    return {
        listCommand(),
        regionsCommand(),
        renderCommand(),
    };
}

} // namespace ballotra::cli
