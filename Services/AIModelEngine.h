#pragma once

#include "Message.h"
#include "SerialExecutor.h"

#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

// The chat engine: owns the loaded chat model and turns a system prompt plus chat
// messages into a stream of reply text. An actor: load(), unload() and generate() run on
// executor() only, one at a time; callers reach them through runOn().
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
    // One chat completion of at most `maxTokens` new tokens. Throws TaskCancelled when
    // `stop` is requested (checked after the preparation, before each event and at the end).
    virtual void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop)
        = 0;
};
