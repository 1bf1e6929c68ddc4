#pragma once

#include "CancellationError.h"
#include "MainActor.h"
#include "SerialExecutor.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// A unit of main-actor work that can suspend while other executors work for it: a
// coroutine that starts at once, runs on the main thread between its suspensions, and
// ends by itself. The handle cancels it (cooperatively: the task checks its stop token
// between steps) and lets another task await its end.
//
// When the coroutine is a member function of a QObject, it resumes only while that
// object lives: a task of an object that is gone is never continued; its frame is destroyed
// where it would have resumed, and the task counts as finished. A task whose continuation can
// no longer come (the event loop threw the posted continuation away, or whatever held it went
// without calling it) is destroyed too, on the main thread, and so is every task still waiting
// when the application ends. Work a task hands to an executor therefore owns what it uses
// (runOn keeps its work and result apart from the frame).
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

        promise_type(const promise_type&) = delete;
        promise_type& operator=(const promise_type&) = delete;
        // Runs when the frame goes, whether the task ran to its end or was dropped with its owner.
        ~promise_type()
        {
            state->finished = true;
            for (auto& resume : std::exchange(state->waiters, {}))
                resume();
        }

        MainTask get_return_object() { return MainTask(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() { }
        // A task cannot fail: cancellation ends it quietly, and any other escape is a bug.
        void unhandled_exception()
        {
            try {
                throw;
            } catch (const CancellationError&) {
            } catch (...) {
                std::terminate();
            }
        }

        // Continues the coroutine on the main thread later, or destroys its frame when its
        // owner has gone by then. Call on the main thread; the result may be called, or dropped
        // uncalled, anywhere. Call it at most once.
        std::function<void()> resumption(std::coroutine_handle<promise_type> handle)
        {
            return [suspension = Suspension::make(handle)] {
                MainActor::post([suspension] { suspension->resume(); });
            };
        }
    };

    // A suspended frame waiting for its one continuation. It owns the frame: when the last
    // copy of the continuation goes without having resumed it, the frame is destroyed on the
    // main thread (where the frame's objects live), or where it goes once no application
    // remains to post to. Hold it outside the frame (in the job, timer or event that continues
    // it); should the frame come to hold it after all, the two are still freed when the
    // application ends, as every frame still waiting then is (no continuation can come).
    class Suspension {
    public:
        explicit Suspension(std::coroutine_handle<promise_type> frame)
            : frame_(frame.address())
        {
        }
        static std::shared_ptr<Suspension> make(std::coroutine_handle<promise_type> frame)
        {
            auto suspension = std::make_shared<Suspension>(frame);
            Waiting::remember(suspension);
            return suspension;
        }
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;
        ~Suspension()
        {
            if (void* frame = frame_.exchange(nullptr))
                discard(std::coroutine_handle<promise_type>::from_address(frame));
            Waiting::forget(this);
        }

        // On the main thread: continues the frame, or destroys it when its owner is gone.
        void resume()
        {
            void* address = frame_.exchange(nullptr);
            if (!address)
                return;
            const auto frame = std::coroutine_handle<promise_type>::from_address(address);
            const promise_type& promise = frame.promise();
            if (promise.guarded && !promise.owner)
                frame.destroy();
            else
                frame.resume();
        }

    private:
        // Every suspension still holding its frame, so that the frames can be destroyed when
        // the application ends. Never freed: suspensions may go after static destruction.
        class Waiting {
        public:
            static void remember(const std::shared_ptr<Suspension>& suspension)
            {
                Waiting& waiting = instance();
                const std::lock_guard lock(waiting.mutex_);
                waiting.suspensions_.emplace(suspension.get(), suspension);
                if (!waiting.sweepQueued_ && MainActor::isAvailable()) {
                    waiting.sweepQueued_ = true;
                    qAddPostRoutine(&sweep);
                }
            }
            static void forget(Suspension* suspension)
            {
                Waiting& waiting = instance();
                const std::lock_guard lock(waiting.mutex_);
                waiting.suspensions_.erase(suspension);
            }

        private:
            static Waiting& instance()
            {
                static Waiting* const waiting = new Waiting;
                return *waiting;
            }
            // Runs on the main thread as the application ends.
            static void sweep()
            {
                Waiting& waiting = instance();
                std::vector<std::shared_ptr<Suspension>> left;
                {
                    const std::lock_guard lock(waiting.mutex_);
                    waiting.sweepQueued_ = false;
                    for (const auto& [address, suspension] : waiting.suspensions_) {
                        if (auto held = suspension.lock())
                            left.push_back(std::move(held));
                    }
                }
                for (const auto& suspension : left) {
                    if (void* frame = suspension->frame_.exchange(nullptr))
                        std::coroutine_handle<promise_type>::from_address(frame).destroy();
                }
            }

            std::mutex mutex_;
            std::unordered_map<Suspension*, std::weak_ptr<Suspension>> suspensions_;
            bool sweepQueued_ = false;
        };

        static void discard(std::coroutine_handle<promise_type> frame)
        {
            if (MainActor::isCurrent() || !MainActor::isAvailable())
                frame.destroy();
            else
                MainActor::post([dropped = make(frame)] { dropped->destroyFrame(); });
        }
        void destroyFrame()
        {
            if (void* frame = frame_.exchange(nullptr))
                std::coroutine_handle<promise_type>::from_address(frame).destroy();
        }

        std::atomic<void*> frame_;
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
                state->waiters.push_back(waiter.promise().resumption(waiter));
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

    // Throws CancellationError when the running task has been cancelled.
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
                    throw CancellationError();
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
// the main thread with its result, or rethrows what it threw. The job shares only its own
// state with the task, so it may outlive the task's frame; `work` must capture what it
// uses by value (never the task's locals or the object that started it).
//
// Await it from a named local (`auto job = runOn(...); co_await job;`), as any awaitable
// that may suspend a frame which can be destroyed: GCC 12 destroys the class temporaries
// of a co_await's full expression wrongly when the frame is destroyed at that suspension.
template <typename Work>
auto runOn(SerialExecutor& executor, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    struct Job {
        Work work;
        std::variant<std::monostate, std::conditional_t<std::is_void_v<Result>, std::monostate, Result>,
            std::exception_ptr>
            outcome;
    };
    struct Awaiter {
        SerialExecutor& executor;
        std::shared_ptr<Job> job;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<MainTask::promise_type> task)
        {
            executor.async([job = job, resume = task.promise().resumption(task)] {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        job->work();
                        job->outcome.template emplace<1>();
                    } else {
                        job->outcome.template emplace<1>(job->work());
                    }
                } catch (...) {
                    job->outcome.template emplace<2>(std::current_exception());
                }
                resume();
            });
        }
        Result await_resume()
        {
            if (job->outcome.index() == 2)
                std::rethrow_exception(std::get<2>(job->outcome));
            if constexpr (!std::is_void_v<Result>)
                return std::move(std::get<1>(job->outcome));
        }
    };
    return Awaiter { executor, std::make_shared<Job>(Job { std::move(work), {} }) };
}
