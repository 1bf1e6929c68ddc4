/*
 * Carries a reply from the engine into its placeholder message in the store. start() launches a
 * task that runs the engine on its executor; each chunk is posted to the main actor, where
 * receiveChunk() puts it through the family filter and the text buffer before it is published. The
 * task's end and finishNow() both lead to finishReply(), which takes effect once per reply. The
 * Reply is shared by reply_, the task and the chunks under way, so a late chunk still has a valid
 * object to be compared with the current one.
 */
#include "ReplyStream.h"

#include "FailureDescription.h"

#include "AppStore.h"
#include "FamilyFriendly.h"

#include "CancellationError.h"
#include "MainActor.h"
#include "Observable.h"

#include <QPointer>

#include <utility>

ReplyStream::ReplyStream(AIModelEngine& engine, MonotonicClock& clock, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , clock_(clock)
{
}

ReplyStream::~ReplyStream()
{
    // The engine was given this task's stop token, so cancelling also asks generate() to end.
    generation_.cancel();
}

void ReplyStream::setGenerating(bool generating)
{
    if (assignIfChanged(isGenerating_, generating))
        emit isGeneratingChanged();
}

void ReplyStream::start(Request request, MainTask before)
{
    setGenerating(true);
    auto reply = std::make_shared<Reply>();
    reply->store = request.store;
    reply->conversation = request.conversation;
    reply->placeholder = request.placeholder;
    reply->voiceMode = request.voiceMode;
    // Set before the task is made, because receiveChunk() drops chunks of any reply but this one.
    reply_ = reply;
    generation_ = replyTask(std::move(reply), std::move(request), std::move(before));
}

MainTask ReplyStream::replyTask(std::shared_ptr<Reply> reply, Request request, MainTask before)
{
    const std::stop_token stop = co_await MainTask::stopToken();
    // Called on the engine's executor, so it only posts: the reply's state and the store are
    // touched on the main actor.
    AIModelEngine::Receive receive = [owner = QPointer<QObject>(this), self = this, reply](const QString& chunk) {
        MainActor::post(owner, [self, reply, chunk] { self->receiveChunk(*reply, chunk); });
    };
    auto generation = runOn(engine_.executor(),
        [engine = &engine_, instructions = std::move(request.instructions), history = std::move(request.history),
            maxTokens = request.maxTokens, receive = std::move(receive), stop] {
            engine->generate(instructions, history, maxTokens, receive, stop);
        });
    std::exception_ptr failure;
    // A failure of `before`, a cancellation and an engine error are all caught here, so
    // finishReply() runs on each path, with a null `failure` on success.
    try {
        co_await before;
        co_await MainTask::checkCancellation();
        co_await generation;
    } catch (...) {
        failure = std::current_exception();
    }
    finishReply(*reply, failure);
}

void ReplyStream::receiveChunk(Reply& reply, const QString& chunk)
{
    // Chunks can still be queued when their reply has finished, been cancelled or been replaced by
    // another; these are dropped.
    if (!isGenerating_ || reply_.get() != &reply || generation_.isCancelled())
        return;
    const QString released = reply.family.append(chunk, false);
    if (reply.family.blocked) {
        // Buffered text is discarded so that finishReply() cannot append it after the refusal,
        // which replaces everything shown so far.
        reply.text = {};
        reply.store->setMessageText(reply.conversation, reply.placeholder, FamilyFriendly::refusal());
        generation_.cancel();
        return;
    }
    if (released.isEmpty())
        return;
    // Without a piece nothing is written yet; text still pending at the end goes out in
    // finishReply().
    if (const std::optional<QString> piece = reply.text.append(released, clock_.uptimeSeconds()))
        publish(reply, *piece);
}

// Finishes at once instead of waiting for the cancelled task. When that task gets to finishReply()
// later, it finds the reply finished and changes nothing.
void ReplyStream::finishNow()
{
    if (!reply_)
        return;
    generation_.cancel();
    finishReply(*reply_, std::make_exception_ptr(CancellationError()));
}

void ReplyStream::finishReply(Reply& reply, const std::exception_ptr& failure)
{
    if (std::exchange(reply.finished, true))
        return;
    // Fetched up front because reply_.reset() below may free `reply`, while the store is needed
    // after it.
    AppStore& store = *reply.store;
    // A blocked reply was cancelled by the filter itself, so it counts neither as interrupted nor
    // as failed. A cancellation marks the message as interrupted but shows no error.
    if (failure && !reply.family.blocked) {
        store.setMessageInterrupted(reply.conversation, reply.placeholder, true);
        if (!FailureDescription::isCancellation(failure))
            emit failed(FailureDescription::describe(failure));
    }
    // Releases what the filter still held back. This last look can itself block the reply, which
    // is why the interrupted mark set above is taken back below.
    const QString rest = reply.family.append({}, true);
    if (reply.family.blocked) {
        store.setMessageText(reply.conversation, reply.placeholder, FamilyFriendly::refusal());
        store.setMessageInterrupted(reply.conversation, reply.placeholder, false);
    } else {
        if (!rest.isEmpty()) {
            if (const std::optional<QString> piece = reply.text.append(rest, clock_.uptimeSeconds()))
                publish(reply, *piece);
        }
        if (!reply.text.pending.isEmpty())
            publish(reply, std::exchange(reply.text.pending, QString()));
    }
    // Comes after the last text is published, so listeners find the message complete.
    setGenerating(false);
    generation_ = {};
    reply_.reset();
    store.flushPendingSave();
}

void ReplyStream::publish(const Reply& reply, const QString& piece)
{
    reply.store->appendToMessage(reply.conversation, reply.placeholder, piece, reply.voiceMode);
}
