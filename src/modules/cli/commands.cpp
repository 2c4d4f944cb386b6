#include "modules/cli/command_line.h"

namespace ballotra::cli {

// One declaration and one entry per command.
CliCommand listCommand();
CliCommand regionsCommand();
CliCommand renderCommand();
CliCommand layersCommand();

std::vector<CliCommand> allCommands() {
    return {
        listCommand(),
        regionsCommand(),
        renderCommand(),
        layersCommand(),
    };
}

} // namespace ballotra::cli
