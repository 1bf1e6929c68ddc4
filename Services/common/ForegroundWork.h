#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

// The process-wide count of real work running now: replies and titles until their prompt
// has run, photo descriptions, speech synthesis. Each holds a Hold while it computes;
// background work (the chat engine's prefill ahead of a reply) runs only while no Hold
// exists and gives way as soon as one is taken. Thread-safe.
class ForegroundWork {
public:
    // Counts as real work from construction to destruction.
    class [[nodiscard]] Hold {
    public:
        explicit Hold(ForegroundWork& work);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ForegroundWork& work_;
    };

    static ForegroundWork& shared();

    // Waits until no Hold exists, then returns a token that is stopped as soon as one is
    // taken again; none once `stop` is requested first.
    std::optional<std::stop_token> waitUntilIdle(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any idle_;
    int holds_ = 0;
    std::stop_source idlePeriod_; // stopped when the idle period it stands for ends
};
