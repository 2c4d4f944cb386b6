#pragma once

// What the benchmarks of the window share: an application that times the events it delivers,
// waiting on the event loop, and the pan frames of a map canvas against a copy of its pixels.

#include "bench_stats.h"
#include "modules/elections/map/map_canvas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTransform>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace ballotra::bench {

// Times every outermost event the application delivers, to find the longest UI-thread stall.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override {
        if (!recording || depth > 0) {
            ++depth;
            const bool handled = QApplication::notify(receiver, event);
            --depth;
            if (afterEvent) {
                afterEvent(receiver, event);
            }
            return handled;
        }
        ++depth;
        const Clock::time_point start = Clock::now();
        const int type = event->type();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = msSince(start);
        --depth;
        if (ms > longest[type]) {
            longest[type] = ms;
        }
        if (afterEvent) {
            afterEvent(receiver, event);
        }
        return handled;
    }

    // The longest delivery of any event type while recording (ms), and its type.
    double longestStall(int *typeOut = nullptr) const {
        double stall = 0;
        int stallType = 0;
        for (const auto &[type, ms] : longest) {
            if (ms > stall) {
                stall = ms;
                stallType = type;
            }
        }
        if (typeOut) {
            *typeOut = stallType;
        }
        return stall;
    }

    bool recording = false;
    // Called after each event was handled, nested ones included.
    std::function<void(QObject *, QEvent *)> afterEvent;
    int depth = 0;
    std::map<int, double> longest; // event type -> longest delivery, ms
};

inline bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

inline void pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms - static_cast<int>(timer.elapsed()));
    }
}

struct PanFrames {
    std::vector<double> frameMs; // one repaint of the canvas per step of the pan
    std::vector<double> copyMs;  // one memcpy of the canvas's pixels (4 bytes each)
};

// Pans the canvas from its current view by small steps, repainting each, and copies a buffer of
// the canvas's pixels as many times: the physical floor of a frame.
inline PanFrames panFrames(MapCanvas &canvas, int frames = 300) {
    PanFrames result;
    const QTransform panStart = canvas.viewTransform().transform();
    for (int i = 0; i < frames; ++i) {
        canvas.viewTransform().setTransform(panStart * QTransform::fromTranslate(i % 60, (i % 60) / 2.0));
        const Clock::time_point start = Clock::now();
        canvas.repaint();
        result.frameMs.push_back(msSince(start));
    }
    std::vector<char> source(static_cast<std::size_t>(canvas.width()) * static_cast<std::size_t>(canvas.height()) * 4, 1);
    std::vector<char> target(source.size(), 0);
    for (int i = 0; i < frames; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) % source.size();
        source[at] = static_cast<char>(i);
        const Clock::time_point start = Clock::now();
        std::memcpy(target.data(), source.data(), source.size());
        result.copyMs.push_back(msSince(start));
        if (target[at] != source[at]) {
            result.copyMs.back() = 0; // never: keeps the copy from being optimised away
        }
    }
    return result;
}

} // namespace ballotra::bench
