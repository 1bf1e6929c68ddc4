#pragma once

#include "SerialExecutor.h"

#include <functional>
#include <stop_token>

// A job with a stop token. Cancelling asks the job to stop: it checks the token between
// its steps and ends quietly; cancellation is never reported as a failure.
class CancellableTask {
public:
    CancellableTask() = default;

    // Queues `job` on `executor`; the job receives the task's stop token.
    static CancellableTask start(SerialExecutor& executor, std::function<void(std::stop_token)> job);

    void cancel() { stop_.request_stop(); }
    [[nodiscard]] bool isCancelled() const { return stop_.stop_requested(); }
    [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }

private:
    std::stop_source stop_ { std::nostopstate };
};
