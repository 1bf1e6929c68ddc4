#pragma once

#include <stdexcept>
#include <stop_token>

// Thrown out of a download when its stop token is requested. Callers treat it as a quiet
// stop, never as a failure to show.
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
