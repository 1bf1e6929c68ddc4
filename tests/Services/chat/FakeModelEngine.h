#pragma once

#include "AIModelEngine.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

// A chat engine driven by the test: generate() plays the steps the test queues, waiting
// for more while none is queued, and checks its stop token as the real engine does.
// Loads succeed unless a failure sentence is set.
class FakeModelEngine final : public AIModelEngine {
public:
    struct Chunk {
        QString text;
    };
    struct End { };
    struct Failure {
        QString sentence;
    };
    using Step = std::variant<Chunk, End, Failure>;

    struct Request {
        QString instructions;
        std::vector<Message> messages;
        int maxTokens = 0;
        // Of a prefill(): the most wanted window's start, and all its windows.
        QString nextMessageStart = {};
        std::vector<PrefillWindow> windows = {};
    };

    ~FakeModelEngine() override;

    SerialExecutor& executor() override { return executor_; }
    void load(const QString& directory) override;
    void unload() override;
    void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop) override;
    void prefill(const QString& instructions, const std::vector<PrefillWindow>& windows) override;

    // Queued steps of the current or next generation.
    void chunk(const QString& text) { queue(Chunk { text }); }
    void end() { queue(End {}); }
    void fail(const QString& sentence) { queue(Failure { sentence }); }
    // A whole reply at once.
    void reply(const std::vector<QString>& chunks);

    void setLoadFailure(std::optional<QString> sentence);

    // What the engine saw, in order (thread-safe copies).
    std::vector<QString> loads() const;
    int unloads() const;
    std::vector<Request> requests() const;
    // The prefill() calls (maxTokens 0; messages those of the most wanted window).
    std::vector<Request> prefills() const;
    bool isLoaded() const;
    // Chunks handed to receive, over all generations.
    int delivered() const;

private:
    void queue(Step step);

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Step> steps_;
    std::optional<QString> loadFailure_;
    std::vector<QString> loads_;
    std::optional<QString> loaded_;
    int unloads_ = 0;
    int delivered_ = 0;
    std::vector<Request> requests_;
    std::vector<Request> prefills_;
    bool closing_ = false;
    // Last: its thread ends before the fields above go.
    SerialExecutor executor_ { "com.velmio.test-engine" };
};
