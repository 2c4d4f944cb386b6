#pragma once
// Windows-only steps of the host; on other platforms each is a no-op because the platform
// theme and Qt's high-DPI support do the same jobs.
//
// - attachConsole: attach to the parent's console; with none and a debugger present, open
//   a new console and reopen standard output and error onto it.
// - ComApartment: COM initialised for the thread as a single-threaded apartment while it lives.
// - prepareWindow: the title-bar theme from "AppsUseLightTheme", applied now and again when
//   Windows reports a colourisation change.

class QWidget;

namespace ballotra::host {

void attachConsole();

class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool initialised_ = false;
};

void prepareWindow(QWidget *window);

} // namespace ballotra::host
