#pragma once

#include "MainActor.h"
#include "SerialExecutor.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Thrown inside a task when it notices its cancellation; ends the task quietly.
struct TaskCancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// A unit of main-actor work that can suspend while other executors work for it: a
// coroutine that starts at once, runs on the main thread between its suspensions, and
// ends by itself. The handle cancels it (cooperatively: the task checks its stop token
// between steps) and lets another task await its end.
//
// When the coroutine is a member function of a QObject, it resumes only while that
// object lives: a task of an object that is gone is simply never continued.
class MainTask {
public:
    struct State {
        std::stop_source stop;
        bool finished = false;
        std::vector<std::function<void()>> waiters; // resume the tasks awaiting this one
    };

    struct promise_type {
        std::shared_ptr<State> state = std::make_shared<State>();
        QPointer<QObject> owner;
        bool guarded = false;

        promise_type() = default;
        template <typename Owner, typename... Args>
            requires std::derived_from<std::remove_cvref_t<Owner>, QObject>
        explicit promise_type(Owner& self, Args&&...)
            : owner(&self)
            , guarded(true)
        {
        }

        MainTask get_return_object() { return MainTask(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept
        {
            state->finished = true;
            for (auto& resume : std::exchange(state->waiters, {}))
                resume();
            return {};
        }
        void return_void() { }
        // A task cannot fail: cancellation ends it quietly, and any other escape is a bug.
        void unhandled_exception()
        {
            try {
                throw;
            } catch (const TaskCancelled&) {
            } catch (...) {
                std::terminate();
            }
        }

        // Continues the coroutine on the main thread, unless its owner has gone.
        void resumeLater(std::coroutine_handle<> handle)
        {
            if (guarded)
                MainActor::post(owner, [handle] { handle.resume(); });
            else
                MainActor::post([handle] { handle.resume(); });
        }
    };

    MainTask() = default;

    void cancel()
    {
        if (state_)
            state_->stop.request_stop();
    }
    [[nodiscard]] bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
    [[nodiscard]] bool isFinished() const { return !state_ || state_->finished; }
    [[nodiscard]] bool isSameTask(const MainTask& other) const { return state_ == other.state_; }
    explicit operator bool() const { return state_ != nullptr; }

    // Awaiting a task waits for its end.
    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return !state || state->finished; }
            void await_suspend(std::coroutine_handle<promise_type> waiter)
            {
                state->waiters.push_back([waiter] { waiter.promise().resumeLater(waiter); });
            }
            void await_resume() const noexcept { }
        };
        return Awaiter { state_ };
    }

    // `co_await MainTask::stopToken()` gives the running task's stop token.
    static auto stopToken()
    {
        struct Awaiter {
            std::stop_token token;
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<promise_type> self) noexcept
            {
                token = self.promise().state->stop.get_token();
                return false;
            }
            std::stop_token await_resume() const noexcept { return token; }
        };
        return Awaiter {};
    }

    // Throws TaskCancelled when the running task has been cancelled.
    static auto checkCancellation()
    {
        struct Awaiter {
            bool cancelled = false;
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<promise_type> self) noexcept
            {
                cancelled = self.promise().state->stop.stop_requested();
                return false;
            }
            void await_resume() const
            {
                if (cancelled)
                    throw TaskCancelled();
            }
        };
        return Awaiter {};
    }

private:
    explicit MainTask(std::shared_ptr<State> state)
        : state_(std::move(state))
    {
    }

    std::shared_ptr<State> state_;
};

// `co_await runOn(executor, work)` runs `work` on `executor` and continues the task on
// the main thread with its result, or rethrows what it threw.
template <typename Work>
auto runOn(SerialExecutor& executor, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    struct Awaiter {
        SerialExecutor& executor;
        Work work;
        std::variant<std::monostate, std::conditional_t<std::is_void_v<Result>, std::monostate, Result>,
            std::exception_ptr>
            outcome;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<MainTask::promise_type> task)
        {
            executor.async([this, task] {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work();
                        outcome.template emplace<1>();
                    } else {
                        outcome.template emplace<1>(work());
                    }
                } catch (...) {
                    outcome.template emplace<2>(std::current_exception());
                }
                task.promise().resumeLater(task);
            });
        }
        Result await_resume()
        {
            if (outcome.index() == 2)
                std::rethrow_exception(std::get<2>(outcome));
            if constexpr (!std::is_void_v<Result>)
                return std::move(std::get<1>(outcome));
        }
    };
    return Awaiter { executor, std::move(work), {} };
}
