#pragma once

#include "SpokenReplyCursor.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class AppStore;
class LocalModelService;
struct Message;

// What a phrase source gives when asked: a phrase, nothing yet (ask again shortly), or the end.
struct SpokenPhrase {
    enum class Kind { phrase, later, end };
    Kind kind = Kind::end;
    QString text;
};

// The phrases of one assistant reply, cut from the store's text while the chat model is still
// writing it. Reads on the main thread at the moment of each call.
class SpokenReplySource {
public:
    struct Reply {
        // The reply's message, or null once it is gone.
        std::function<const Message*()> message;
        std::function<bool()> isGenerating;
        // The chat service's last failure text.
        std::function<std::optional<QString>()> chatError;
    };

    explicit SpokenReplySource(Reply reply);
    // The message `messageID` of conversation `conversationID` as `model` writes it into `store`.
    static SpokenReplySource of(AppStore& store, LocalModelService& model, QUuid conversationID, QUuid messageID);

    // Throws ModelFailure when the reply went missing or was interrupted, or ended empty.
    SpokenPhrase next();

private:
    Reply reply_;
    SpokenReplyCursor cursor_;
};
