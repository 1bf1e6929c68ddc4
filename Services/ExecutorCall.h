#pragma once

#include "SerialExecutor.h"

#include <exception>
#include <future>
#include <type_traits>

// Runs `work` on `executor` and waits for it, passing its result or exception back: a call
// into an actor. On the executor's own thread it runs inline.
template <typename Work>
auto callOn(SerialExecutor& executor, Work&& work)
{
    if (executor.isCurrent())
        return work();
    using Result = decltype(work());
    std::promise<Result> result;
    executor.async([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                result.set_value();
            } else {
                result.set_value(work());
            }
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    return result.get_future().get();
}
