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
    // A prompt the next generate() of a conversation may begin with: `messages` as
    // generate() renders them, then one message of the other role than the last of them
    // (a user's when there are none) whose text begins with `nextMessageStart`, and after
    // an assistant's message, a user's. What is prepared of it ends where that start ends
    // (where what follows begins with a space), or, with no start, where that message's
    // own text begins.
    struct PrefillWindow {
        std::vector<Message> messages;
        QString nextMessageStart;
    };
    // Returns at once and prepares `windows` in the background, the most wanted first,
    // each in a cache of its own that the later ones leave as it is. The work gives way to
    // every generate() until its prompt has run and then goes on beside its reply in the
    // other caches; it gives way to all ForegroundWork, and goes on afterwards until done
    // or replaced by the next prefill(). Does nothing while no model is loaded.
    virtual void prefill(const QString& instructions, const std::vector<PrefillWindow>& windows) = 0;
};
