#pragma once

#include <stdexcept>
#include <stop_token>

// The one cancellation: thrown where work notices that its stop token was requested, and
// caught where the work's result goes back, as a quiet stop, never as a failure to show.
class CancellationError : public std::runtime_error {
public:
    CancellationError()
        : std::runtime_error("cancelled")
    {
    }

    static void check(const std::stop_token& stop)
    {
        if (stop.stop_requested())
            throw CancellationError();
    }
};
