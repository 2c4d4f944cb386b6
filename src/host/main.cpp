// The host executable: prepares the process (console, COM on Windows), runs the
// application code with the process's arguments, and returns its exit code.

#include "host/windows_host.h"
#include "modules/app/application.h"

int main(int argc, char **argv) {
    ballotra::host::attachConsole();
    const ballotra::host::ComApartment com;
    ballotra::HostHooks hooks;
    hooks.windowCreated = &ballotra::host::prepareWindow;
    return ballotra::runApplication(argc, argv, hooks);
}
