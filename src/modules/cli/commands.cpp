/*
 * Lists each command's factory in one vector, which command_line.cpp's commands() builds once and
 * caches. The order of the braced list below is the order `ballotra --help` prints.
 */
#include "modules/cli/command_line.h"

namespace ballotra::cli {

// One declaration and one entry per command.
CliCommand listCommand();
CliCommand regionsCommand();
CliCommand renderCommand();
CliCommand exportCommand();
CliCommand layersCommand();
CliCommand catalogCommand();
CliCommand downloadCommand();
CliCommand checkUpdatesCommand();
CliCommand upgradeCommand();
CliCommand publishCommand();

std::vector<CliCommand> allCommands() {
    return {
        listCommand(),
        regionsCommand(),
        renderCommand(),
        exportCommand(),
        layersCommand(),
        catalogCommand(),
        downloadCommand(),
        checkUpdatesCommand(),
        upgradeCommand(),
        publishCommand(),
    };
}

} // namespace ballotra::cli
