#pragma once

#include "ExecutorCall.h"
#include "SerialExecutor.h"

#include <string>

// The serial queue a synthesis actor runs its jobs on: one at a time, in order, so that the
// engine's long, blocking synthesis call never runs on the main thread.
class VoiceWorkerExecutor : public SerialExecutor {
public:
    explicit VoiceWorkerExecutor(std::string label)
        : SerialExecutor(std::move(label))
    {
    }

    // Runs `work` as the actor's next job and waits for its result or exception; inline when
    // called from the queue itself.
    template <typename Work>
    auto call(Work&& work)
    {
        return callOn(*this, std::forward<Work>(work));
    }
};
