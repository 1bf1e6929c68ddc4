#pragma once

#include "ManualClock.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <functional>

// Runs the main actor's work and moves `clock` on in poll-sized steps of 5 ms, at most `steps`
// times, until `done` holds; tells whether it did.
inline bool settleOn(ManualClock& clock, const std::function<bool()>& done, int steps = 1000)
{
    for (int i = 0; i < steps; ++i) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        clock.advance(std::chrono::milliseconds(5));
        QTest::qWait(1);
    }
    return done();
}
