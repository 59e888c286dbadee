#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Watches how late the event loop gets: a 20 ms timer (the console's refresh interval), and
// the longest time between two of its ticks (a refresh tick waits as long).
struct TickWatch {
    QTimer timer;
    QElapsedTimer since;
    double longestMs = 0;
    TickWatch() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (since.isValid())
                longestMs = std::max(longestMs, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        timer.start();
    }
};
