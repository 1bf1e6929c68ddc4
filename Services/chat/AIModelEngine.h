#pragma once

#include "Message.h"
#include "SerialExecutor.h"

#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

// The chat engine: owns the loaded chat model and turns a system prompt plus chat
// messages into a stream of reply text. An actor: load(), unload(), generate() and
// prefill() run on executor() only, one at a time; callers reach them through runOn().
class AIModelEngine {
public:
    // Called on the engine's executor once per text chunk, in order.
    using Receive = std::function<void(const QString& chunk)>;

    virtual ~AIModelEngine() = default;

    virtual SerialExecutor& executor() = 0;

    // Loads the model folder `directory`; does nothing while a model is loaded. Throws
    // ModelFailure with its sentence, or the file system's or runtime's error unchanged.
    virtual void load(const QString& directory) = 0;
    // Drops the loaded model and clears the tensor buffer cache.
    virtual void unload() = 0;
    // One chat completion of at most `maxTokens` new tokens. Throws CancellationError when
    // `stop` is requested (checked after the preparation, before each event and at the end).
    virtual void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop)
        = 0;
    // Returns at once and prepares, in the background, the start of the prompt of the next
    // generate() of this conversation: `instructions` and `messages` as generate() renders
    // them with one more user message whose text begins with `nextMessageStart` (empty: up
    // to where that message's own text begins; else up to the end of that start, where
    // what follows begins with a space). The work gives way to every generate() and to all
    // ForegroundWork, and goes on afterwards until done, replaced by the next prefill(), or
    // superseded by a generate() with these instructions. Does nothing while no model is
    // loaded.
    virtual void prefill(
        const QString& instructions, const std::vector<Message>& messages, const QString& nextMessageStart)
        = 0;
};
