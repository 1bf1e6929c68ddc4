#pragma once

#include "SerialExecutor.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

// Runs `work` on `executor` and waits for it, passing its result or exception back: a call
// into an actor. On the executor's own thread it runs inline.
//
// The job leaves its result or exception with the caller and lets go of everything else it
// holds before it signals, so what comes back is the caller's alone (an exception is never
// freed on the executor while the caller reads it).
template <typename Work>
auto callOn(SerialExecutor& executor, Work&& work)
{
    if (executor.isCurrent())
        return work();
    using Result = decltype(work());
    std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>> value;
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    executor.async([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                value.emplace();
            } else {
                value.emplace(work());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Signalled under the lock: the caller, and with it everything above, may be gone
        // as soon as the lock is released.
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*value);
}
