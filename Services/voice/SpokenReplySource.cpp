/*
 * Feeds a speaker with phrases of a reply that may still be growing. Each call looks the message
 * up again, passes its whole text to the cursor, and turns the outcome into a phrase, a request to
 * wait, or the end. The cursor remembers how much was cut, so one source serves one reply from
 * start to finish.
 */
#include "SpokenReplySource.h"

#include "AppStore.h"
#include "LocalModelService.h"
#include "ModelFailure.h"

#include <QPointer>

#include <algorithm>

SpokenReplySource::SpokenReplySource(Reply reply)
    : reply_(std::move(reply))
{
}

SpokenReplySource SpokenReplySource::of(AppStore& store, LocalModelService& model, QUuid conversationID, QUuid messageID)
{
    // The callbacks may outlive both objects; a QPointer turns null when its object is destroyed,
    // and the reply then counts as gone.
    QPointer<AppStore> storeRef(&store);
    QPointer<LocalModelService> modelRef(&model);
    return SpokenReplySource({
        [storeRef, conversationID, messageID]() -> const Message* {
            if (!storeRef)
                return nullptr;
            // Searched anew on every call, because a pointer into these containers may dangle once
            // they change.
            const auto& conversations = storeRef->data().conversations;
            const auto conversation = std::find_if(conversations.begin(), conversations.end(),
                [&](const Conversation& c) { return c.id == conversationID; });
            if (conversation == conversations.end())
                return nullptr;
            const auto message = std::find_if(conversation->messages.begin(), conversation->messages.end(),
                [&](const Message& m) { return m.id == messageID; });
            return message == conversation->messages.end() ? nullptr : &*message;
        },
        [modelRef] { return modelRef && modelRef->isGenerating(); },
        [modelRef] { return modelRef ? modelRef->errorMessage() : std::nullopt; },
    });
}

SpokenPhrase SpokenReplySource::next()
{
    const auto failure = [&](const QString& fallback) {
        const auto chat = reply_.chatError();
        return ModelFailure::message(chat && !chat->isEmpty() ? *chat : fallback);
    };
    const Message* message = reply_.message();
    // Checked before the cursor, so phrases still queued from an interrupted reply are not given
    // out.
    if (!message || message->interrupted)
        throw failure(QStringLiteral("The reply stopped. Tap Try again to keep talking."));
    const bool generating = reply_.isGenerating();
    // Once generation is over, the cursor also gives out a tail without a sentence end.
    const QString phrase = cursor_.next(message->text, !generating);
    if (!phrase.isEmpty())
        return { SpokenPhrase::Kind::phrase, phrase };
    if (generating)
        return { SpokenPhrase::Kind::later, {} };
    // Only a reply with no text at all fails; one whose text cleans to nothing ends normally.
    if (message->text.isEmpty())
        throw failure(QStringLiteral("The reply was empty. Try again."));
    return { SpokenPhrase::Kind::end, {} };
}
