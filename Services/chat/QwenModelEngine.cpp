/*
 * Loads one model, streams replies from it and fills its caches ahead of the next send. prefill()
 * turns windows into token prompts and leaves them in target_; two threads loop in runPrefill()
 * and step those prompts into the caches through prefillUntilDone(), one while a reply runs and
 * the other while none does, as replyRunning_ tells them. generate() and unload() take a
 * ForegroundWork hold before modelMutex_, so that a running step gives way instead of keeping them
 * waiting. modelMutex_ guards the container, targetMutex_ the target and the record of the running
 * step; where both are held, modelMutex_ is taken first.
 */
#include "QwenModelEngine.h"

#include "ChatModel.h"
#include "FileError.h"
#include "ModelDownload.h"
#include "ModelFailure.h"
#include "OfflineTokenizerLoader.h"

#include "MainTask.h"
#include "PlatformMemory.h"

#include "BufferCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

using namespace velmio::runtime;

const QString incompleteDownload
    = QStringLiteral("The model download is incomplete. Retry the download to continue from saved progress.");

// Turns a stop request into the exception that callers tell apart from a real failure.
void checkCancellation(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// Bytes of the files directly in `folder` whose extension is exactly "safetensors";
// a size that cannot be read counts 0. Throws FileError when the folder cannot be listed.
std::uint64_t topLevelWeightBytes(const QString& folder)
{
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    std::filesystem::directory_iterator children(path, error);
    if (error)
        throw FileError::system(error.value(), QStringLiteral("list"), folder);
    std::uint64_t total = 0;
    for (const std::filesystem::directory_entry& child : children) {
        if (child.path().extension() != ".safetensors")
            continue;
        // Both calls follow symbolic links, so a linked weight file counts with its target's size.
        // A failed file_size() returns the largest possible value, which is why the error is
        // looked at before adding.
        std::error_code sizeError;
        const std::uintmax_t size = child.is_regular_file(sizeError) ? child.file_size(sizeError) : 0;
        total += sizeError ? 0 : size;
    }
    return total;
}

jinja::Value chatMessage(const char* role, const QString& content)
{
    return jinja::Value::object({ { "role", role }, { "content", content.toStdString() } });
}

// The least favoured nice value, where idle scheduling is refused.
constexpr int backgroundNice = 19;

// Background prefill leaves the cores to every other thread of the machine (replies,
// speech, the interface) whenever they want them.
void lowerToIdlePriority()
{
    // SCHED_IDLE accepts only a static priority of 0. On Linux both calls act on a single thread:
    // 0 means the calling one, and gettid() names it for setpriority().
    const sched_param none {};
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), backgroundNice);
}

// How many leading tokens two lists share: {5, 6, 7} and {5, 6, 9, 1} give 2, and an empty list
// gives 0. The lists may differ in length.
std::int64_t commonPrefix(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b)
{
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
}

}

QwenModelEngine::QwenModelEngine(std::function<std::uint64_t()> availableMemory, int threads, int backgroundThreads)
    : availableMemory_(availableMemory ? std::move(availableMemory)
                                       : std::function<std::uint64_t()>([] { return PlatformMemory::availableBytes(); }))
    , threads_(threads)
    , backgroundThreads_(backgroundThreads)
{
    // Started in the body, when every member the loops read has been constructed.
    prefillBetweenReplies_ = std::jthread([this](std::stop_token stop) { runPrefill(std::move(stop), false); });
    prefillBesideReplies_ = std::jthread([this](std::stop_token stop) { runPrefill(std::move(stop), true); });
}

QwenModelEngine::~QwenModelEngine() = default;

// Prefill uses these settings with 0 new tokens, so its step size and cache size are those of a
// reply.
GenerationParameters QwenModelEngine::parameters(int maxTokens)
{
    return {
        .maxTokens = maxTokens,
        .maxKVSize = 4096,
        .kvBits = std::nullopt,
        .kvScheme = std::nullopt,
        .temperature = 0.6f,
        .topP = 0.95f,
        .topK = 0,
        .minP = 0.0f,
        .repetitionPenalty = 1.05f,
        .repetitionContextSize = 20,
        .presencePenalty = std::nullopt,
        .presenceContextSize = 20,
        .frequencyPenalty = std::nullopt,
        .frequencyContextSize = 20,
        .prefillStepSize = 256,
        .seed = std::nullopt,
    };
}

// Does nothing while a model is loaded, so changing models takes an unload() first. The folder's
// name has to be the id of a catalogue row, whose revision the installation is then checked
// against. A throw leaves container_ null, and load() can be called again.
void QwenModelEngine::load(const QString& directory)
{
    if (container_)
        return;
    // Removes a trailing slash, after which fileName() would be empty and match no row.
    const QString folder = QDir::cleanPath(directory);
    const QString id = QFileInfo(folder).fileName();
    const auto& rows = ChatModel::all();
    const auto row = std::find_if(rows.begin(), rows.end(), [&id](const ChatModel& model) { return model.id == id; });
    if (row == rows.end())
        throw ModelFailure::message(incompleteDownload);
    if (!ModelDownload::verifiedInstallation(directory, row->revision))
        throw ModelFailure::message(incompleteDownload);

    const std::uint64_t weightBytes = topLevelWeightBytes(folder);
    if (weightBytes == 0)
        throw ModelFailure::message(QStringLiteral("The model weights are missing. Retry the download."));
    // The comparison is strict: weights of 1 GiB need more than 1.5 GiB available, and exactly 1.5
    // GiB is refused.
    if (!(weightBytes + memoryHeadroomBytes < availableMemory_()))
        throw ModelFailure::message(QStringLiteral("There isn't enough available app memory to load ") + row->name
            + QStringLiteral(" right now. Your download is safe. Choose a smaller model or close other apps and retry."));

    BufferCache::shared().setLimit(bufferCacheLimitBytes);
    auto container = ModelContainer::load(
        QFile::encodeName(folder).toStdString(), OfflineTokenizerLoader(), { .threads = threads_ });
    // Taken only for the assignment, because the prefill threads read container_ under this lock;
    // the slow load above runs without it.
    const std::scoped_lock model(modelMutex_);
    container_ = std::move(container);
}

void QwenModelEngine::unload()
{
    // Comes before the locks: it makes a running step give way, and the prefill thread then
    // releases modelMutex_.
    const ForegroundWork::Hold hold(foreground_);
    {
        const std::scoped_lock target(targetMutex_);
        // With an empty, settled target the prefill threads go back to waiting and do not take up
        // prompts tokenized for the model that goes.
        target_.prompts.clear();
        target_.settled = true;
    }
    const std::scoped_lock model(modelMutex_);
    container_.reset();
    BufferCache::shared().clear();
}

// Replies, prefill and heldOf() all render through here. Prefilled positions are of use only if a
// later reply begins with the same tokens, so a change to the rendering has to reach all of them.
ChatInput QwenModelEngine::chatInput(const QString& instructions, const std::vector<Message>& messages) const
{
    ChatInput input;
    input.messages.push_back(chatMessage("system", instructions));
    for (const Message& message : messages)
        input.messages.push_back(chatMessage(message.role == Message::Role::assistant ? "assistant" : "user", message.text));
    input.additionalContext = jinja::Object { { "enable_thinking", false } };
    return input;
}

void QwenModelEngine::generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
    const Receive& receive, std::stop_token stop)
{
    // Optional so that it can be let go in the middle of the function; an early throw releases it
    // as well.
    std::optional<ForegroundWork::Hold> hold(std::in_place, foreground_);
    if (!container_)
        throw ModelFailure::message(QStringLiteral("Load your AI before sending a message."));

    std::vector<std::int32_t> prompt = container_->prepare(chatInput(instructions, messages));
    checkCancellation(stop);
    // A prompt of exactly 4096 tokens passes, one of 4097 is refused.
    if (prompt.size() > promptTokenLimit)
        throw ModelFailure::message(
            QStringLiteral("This message and its context are too long. Start a fresh chat or shorten your message."));

    std::unique_lock model(modelMutex_);
    lastPrompt_ = prompt;
    std::optional<ChatStream> stream(container_->generate(std::move(prompt), parameters(maxTokens)));
    lastCache_ = container_->lastReplyCache();
    {
        // Set while modelMutex_ is still held, so whichever prefill thread gets the model next
        // sees that a reply runs, and the one meant for the time between replies returns without a
        // step.
        const std::scoped_lock target(targetMutex_);
        replyRunning_ = true;
    }
    targetChanged_.notify_all();
    // Decoding goes on without the lock; held any longer, it would keep the prefill beside the
    // reply from running at all.
    model.unlock();
    // Runs on a normal end, a cancellation and a throw alike. The stream is destroyed before
    // replyEnded() clears replyRunning_, so the prefill between replies does not start while the
    // stream still exists.
    struct AtTheEnd {
        QwenModelEngine& engine;
        std::optional<ChatStream>& stream;
        ~AtTheEnd()
        {
            stream.reset();
            engine.replyEnded();
        }
    } atTheEnd { *this, stream };
    while (const std::optional<ChatEvent> event = stream->next(stop)) {
        // The prompt has run: the prefill may go on beside the decoding.
        hold.reset();
        // Checked before the event is used, so text that arrives after a stop is not passed on.
        checkCancellation(stop);
        if (const auto* chunk = std::get_if<TextChunk>(&*event))
            receive(QString::fromStdString(chunk->text));
        else
            lastStatistics_ = std::get<GenerationStatistics>(*event);
    }
    // If a stop ends the stream without a further event, the loop just finishes; this reports it
    // as a cancellation and not as a complete reply.
    checkCancellation(stop);
}

void QwenModelEngine::replyEnded()
{
    {
        const std::scoped_lock target(targetMutex_);
        // The run beside the reply may have settled the target with prompts not held whole, so a
        // target with any prompts is opened again.
        target_.settled = target_.prompts.empty();
        replyRunning_ = false;
    }
    targetChanged_.notify_all();
}

// Renders the window twice, with "A" and with "B" as what follows, and keeps the tokens both
// share: two prompts that agree on their first 117 tokens give those 117. This finds where the
// known part ends without knowing the template or how the tokenizer joins text at the boundary.
std::vector<std::int32_t> QwenModelEngine::prefillTokens(const QString& instructions, const PrefillWindow& window) const
{
    // Where what follows the start begins: the prompts with two different continuations
    // agree up to there.
    const bool userNext = window.messages.empty() || window.messages.back().role == Message::Role::assistant;
    const QString separator = window.nextMessageStart.isEmpty() ? QString() : QStringLiteral(" ");
    const auto withNext = [&](const char* continuation) {
        ChatInput input = chatInput(instructions, window.messages);
        const QString next = window.nextMessageStart + separator + QString::fromLatin1(continuation);
        input.messages.push_back(chatMessage(userNext ? "user" : "assistant", next));
        // In the send being prepared for, the reply is followed by a user message, so one is added
        // here to render it as a past turn. It comes after the point where "A" and "B" differ and
        // so never gets into the result.
        if (!userNext)
            input.messages.push_back(chatMessage("user", QStringLiteral("Go on.")));
        return container_->prepare(input);
    };
    std::vector<std::int32_t> tokens = withNext("A");
    tokens.resize(static_cast<std::size_t>(commonPrefix(tokens, withNext("B"))));
    try {
        GenerationStream::check(container_->model(), tokens, parameters(0));
    } catch (const GenerationError&) {
        return {}; // no reply could start with these, so none can reuse them
    }
    if (tokens.size() > promptTokenLimit)
        return {};
    return tokens;
}

void QwenModelEngine::prefill(const QString& instructions, const std::vector<PrefillWindow>& windows)
{
    if (!container_)
        return;
    std::vector<std::vector<std::int32_t>> prompts;
    for (const PrefillWindow& window : windows) {
        if (std::vector<std::int32_t> tokens = prefillTokens(instructions, window); !tokens.empty())
            prompts.push_back(std::move(tokens));
    }
    {
        const std::scoped_lock target(targetMutex_);
        // Say the running step fills up to position 512. A new prompt that shares its first 600
        // tokens lets it finish; if the best one shares only 300, the step is stopped. While none
        // runs, runningEnd_ is 0 and any prompt passes. An empty target always asks for the stop.
        const bool goesOn = std::any_of(prompts.begin(), prompts.end(),
            [this](const std::vector<std::int32_t>& prompt) { return commonPrefix(prompt, running_) >= runningEnd_; });
        if (!goesOn)
            stopRunning_.request_stop();
        // Read before the move in the next statement empties `prompts`.
        const bool settled = prompts.empty();
        target_ = { .prompts = std::move(prompts), .settled = settled, .version = target_.version + 1 };
    }
    targetChanged_.notify_all();
}

std::vector<std::int64_t> QwenModelEngine::heldPositions()
{
    const std::scoped_lock model(modelMutex_);
    return container_ ? container_->heldPositions() : std::vector<std::int64_t> {};
}

std::vector<std::int64_t> QwenModelEngine::heldOf(const QString& instructions, const std::vector<Message>& messages)
{
    const std::scoped_lock model(modelMutex_);
    return container_ ? container_->heldOf(container_->prepare(chatInput(instructions, messages)))
                      : std::vector<std::int64_t> {};
}

void QwenModelEngine::runPrefill(std::stop_token stop, bool besideReply)
{
    if (besideReply)
        lowerToIdlePriority();
    std::unique_ptr<ThreadPool> pool; // started from this thread, whose priority its workers inherit
    for (;;) {
        // Gives a token that is stopped when foreground work starts, or nothing once this thread
        // is to end.
        const std::optional<std::stop_token> idle = foreground_.waitUntilIdle(stop);
        if (!idle)
            return;
        {
            std::unique_lock lock(targetMutex_);
            // A requested stop ends the wait whether or not a target is there.
            targetChanged_.wait(
                lock, stop, [this, besideReply] { return !target_.settled && replyRunning_ == besideReply; });
            if (stop.stop_requested())
                return;
        }
        // New for each round, since a stop request cannot be taken back. Foreground work and the
        // engine's end reach it through the two callbacks, and prefill() through stopRunning_.
        std::stop_source giveWay;
        // Work that started while this waited for a target has stopped `idle` already.
        const std::stop_callback onWork(*idle, [&giveWay] { giveWay.request_stop(); });
        const std::stop_callback onEnd(stop, [&giveWay] { giveWay.request_stop(); });
        prefillUntilDone(pool, giveWay, besideReply);
    }
}

// Keeps modelMutex_ for the whole run, across many steps, so a reply can begin only after this
// returns. Anything that makes it slower to notice `giveWay` delays replies.
void QwenModelEngine::prefillUntilDone(
    std::unique_ptr<ThreadPool>& pool, const std::stop_source& giveWaySource, bool besideReply)
{
    const std::scoped_lock model(modelMutex_);
    if (!container_)
        return;
    if (!pool)
        pool = std::make_unique<ThreadPool>(besideReply ? backgroundThreads_ : threads_);
    const std::stop_token giveWay = giveWaySource.get_token();
    {
        const std::scoped_lock target(targetMutex_);
        stopRunning_ = giveWaySource;
    }
    // Declared after the model lock and so destroyed before it is released: the record is cleared
    // before the other prefill thread can take the model and write its own.
    const struct NoneRunning {
        QwenModelEngine& engine;
        ~NoneRunning()
        {
            const std::scoped_lock target(engine.targetMutex_);
            engine.running_.clear();
            engine.runningEnd_ = 0;
        }
    } noneRunning { *this };
    const GenerationParameters settings = parameters(0);
    std::vector<std::vector<std::int32_t>> prompts;
    // Per prompt, how much of it its cache held after the last look (-1: not looked at).
    std::vector<std::int64_t> held;
    // A target with prompts has a version of at least 1, so the first pass always copies it.
    std::uint64_t version = 0;
    while (!giveWay.stop_requested()) {
        {
            // The newest target, taken between steps; a prompt it still wants keeps what
            // was known of it.
            const std::scoped_lock target(targetMutex_);
            if (target_.settled || replyRunning_ != besideReply)
                return;
            if (target_.version != version) {
                // Progress carries over only between identical prompts. One that has grown by a
                // word starts at -1 again.
                std::vector<std::int64_t> known(target_.prompts.size(), -1);
                for (std::size_t i = 0; i < known.size(); ++i) {
                    const auto same = std::find(prompts.begin(), prompts.end(), target_.prompts[i]);
                    if (same != prompts.end())
                        known[i] = held[static_cast<std::size_t>(same - prompts.begin())];
                }
                prompts = target_.prompts;
                held = std::move(known);
                version = target_.version;
            }
        }
        // A step into the first prompt with work left; those before it are held whole or
        // wait for the reply's end.
        bool stepped = false;
        for (std::size_t i = 0; i < prompts.size() && !stepped && !giveWay.stop_requested(); ++i) {
            const std::vector<std::int32_t>& tokens = prompts[i];
            const auto count = std::ssize(tokens);
            {
                // Where a step begins is known once a step of this prompt has run.
                const std::scoped_lock target(targetMutex_);
                running_ = tokens;
                // Before the first look the step's start is unknown, so the whole prompt counts as
                // its range. Later, with 512 of 600 tokens held, 512 + 256 is capped to 600.
                runningEnd_ = held[i] < 0 ? count : std::min<std::int64_t>(held[i] + settings.prefillStepSize, count);
            }
            const std::optional<std::int64_t> now
                = container_->prefillStep(tokens, settings, *pool, giveWay, std::span(prompts).first(i));
            // No result or no progress: the next prompt gets its turn in the same pass.
            if (!now || *now == held[i])
                continue;
            held[i] = *now;
            // Stays false when the step completes the prompt, so the pass moves on to the next
            // one. A prompt of 600 tokens that goes 256, 512, 600 ends the pass after the first
            // two steps but not after the third.
            stepped = *now < count;
            if (observer_)
                observer_(*now, count, giveWay);
        }
        // After a stop request the target stays unsettled, and a later run goes on with it.
        if (!stepped && !giveWay.stop_requested()) {
            const std::scoped_lock target(targetMutex_);
            if (target_.version == version) {
                target_.settled = true;
                return;
            }
        }
    }
}
