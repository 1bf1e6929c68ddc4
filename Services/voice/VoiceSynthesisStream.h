#pragma once

#include "MainTask.h"
#include "VoiceSynthesisActor.h"

#include <QByteArray>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

// One phrase rendered on a synthesis actor's queue, its samples arriving on the main thread
// piece by piece while the rest is still being made. Lives on the main thread; the render
// job shares it and keeps it alive until the phrase is complete.
class VoiceSynthesisStream {
public:
    // Queues the render of `text` on `actor`'s queue.
    static std::shared_ptr<VoiceSynthesisStream> start(VoiceSynthesisActor& actor, QString text, std::uint32_t voice,
        QString directory, std::stop_token stop);

    // The samples that arrived since the last call.
    [[nodiscard]] QByteArray take() { return std::exchange(pending_, {}); }
    [[nodiscard]] bool holdsSamples() const { return !pending_.isEmpty(); }
    // The render has returned or thrown; every piece it made has arrived.
    [[nodiscard]] bool ended() const { return ended_; }
    // Throws what the render threw, once it has ended.
    void rethrowFailure() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

    // `co_await` (from a named local) continues the task once samples or the end arrive, at
    // once when they already have.
    auto arrival()
    {
        struct Awaiter {
            VoiceSynthesisStream& stream;
            bool await_ready() const noexcept { return !stream.pending_.isEmpty() || stream.ended_; }
            void await_suspend(std::coroutine_handle<MainTask::promise_type> task)
            {
                stream.wake_ = task.promise().resumption(task);
            }
            void await_resume() const noexcept { }
        };
        return Awaiter { *this };
    }

private:
    void receive(QByteArray samples);
    void end(std::exception_ptr failure);
    void notify();

    QByteArray pending_;
    bool ended_ = false;
    std::exception_ptr failure_;
    std::function<void()> wake_;
};
