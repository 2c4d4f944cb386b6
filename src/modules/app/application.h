#pragma once
// The application code's entry point, called by the host executable with the process's
// arguments (without changes). With a command (`ballotra list`, ...) it runs that command
// without a window; otherwise it loads the settings, creates the stores and opens the
// main window titled "Ballotra", 1200 × 750 logical pixels at (10, 10).

#include <functional>

class QWidget;

namespace ballotra {

struct HostHooks {
    // Called once the main window exists, before it is shown (platform touches such as
    // the title-bar theme).
    std::function<void(QWidget *window)> windowCreated;
};

// Returns the process's exit code: 1 when the window cannot be created, 2 for a usage error.
int runApplication(int argc, char **argv, const HostHooks &hooks = {});

} // namespace ballotra
