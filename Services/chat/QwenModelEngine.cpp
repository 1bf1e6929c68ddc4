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
    const sched_param none {};
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), backgroundNice);
}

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
    prefillThread_ = std::jthread([this](std::stop_token stop) { runPrefill(std::move(stop)); });
}

QwenModelEngine::~QwenModelEngine() = default;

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

void QwenModelEngine::load(const QString& directory)
{
    if (container_)
        return;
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
    if (!(weightBytes + memoryHeadroomBytes < availableMemory_()))
        throw ModelFailure::message(QStringLiteral("There isn't enough available app memory to load ") + row->name
            + QStringLiteral(" right now. Your download is safe. Choose a smaller model or close other apps and retry."));

    BufferCache::shared().setLimit(bufferCacheLimitBytes);
    auto container = ModelContainer::load(
        QFile::encodeName(folder).toStdString(), OfflineTokenizerLoader(), { .threads = threads_ });
    const std::scoped_lock model(modelMutex_);
    container_ = std::move(container);
}

void QwenModelEngine::unload()
{
    const ForegroundWork::Hold hold(foreground_);
    {
        const std::scoped_lock target(targetMutex_);
        target_.tokens.clear();
    }
    const std::scoped_lock model(modelMutex_);
    container_.reset();
    BufferCache::shared().clear();
}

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
    const ForegroundWork::Hold hold(foreground_);
    if (!container_)
        throw ModelFailure::message(QStringLiteral("Load your AI before sending a message."));
    {
        // A reply with these instructions is the turn the prefill prepared; what it
        // reached stays in the cache for this reply to reuse.
        const std::scoped_lock target(targetMutex_);
        if (target_.instructions == instructions)
            target_.tokens.clear();
    }

    std::vector<std::int32_t> prompt = container_->prepare(chatInput(instructions, messages));
    checkCancellation(stop);
    if (prompt.size() > promptTokenLimit)
        throw ModelFailure::message(
            QStringLiteral("This message and its context are too long. Start a fresh chat or shorten your message."));

    const std::scoped_lock model(modelMutex_);
    lastPrompt_ = prompt;
    ChatStream stream = container_->generate(std::move(prompt), parameters(maxTokens));
    lastCache_ = container_->lastReplyCache();
    while (const std::optional<ChatEvent> event = stream.next(stop)) {
        checkCancellation(stop);
        if (const auto* chunk = std::get_if<TextChunk>(&*event))
            receive(QString::fromStdString(chunk->text));
        else
            lastStatistics_ = std::get<GenerationStatistics>(*event);
    }
    checkCancellation(stop);
}

std::vector<std::int32_t> QwenModelEngine::prefillTokens(
    const QString& instructions, const std::vector<Message>& messages, const QString& nextMessageStart) const
{
    // Where what follows the start begins: the prompts with two different continuations
    // agree up to there.
    const QString separator = nextMessageStart.isEmpty() ? QString() : QStringLiteral(" ");
    const auto withNext = [&](const char* continuation) {
        ChatInput input = chatInput(instructions, messages);
        input.messages.push_back(chatMessage("user", nextMessageStart + separator + QString::fromLatin1(continuation)));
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

void QwenModelEngine::prefill(
    const QString& instructions, const std::vector<Message>& messages, const QString& nextMessageStart)
{
    if (!container_)
        return;
    std::vector<std::int32_t> tokens = prefillTokens(instructions, messages, nextMessageStart);
    {
        const std::scoped_lock target(targetMutex_);
        if (commonPrefix(tokens, running_) < runningEnd_)
            stopRunning_.request_stop();
        target_ = { .tokens = std::move(tokens), .instructions = instructions, .version = target_.version + 1 };
    }
    targetChanged_.notify_all();
}

std::vector<std::int64_t> QwenModelEngine::heldPositions()
{
    const std::scoped_lock model(modelMutex_);
    return container_ ? container_->heldPositions() : std::vector<std::int64_t> {};
}

void QwenModelEngine::runPrefill(std::stop_token stop)
{
    lowerToIdlePriority();
    std::unique_ptr<ThreadPool> pool; // started from this thread, whose priority its workers inherit
    for (;;) {
        const std::optional<std::stop_token> idle = foreground_.waitUntilIdle(stop);
        if (!idle)
            return;
        std::stop_source giveWay;
        {
            std::unique_lock lock(targetMutex_);
            // A requested stop ends the wait whether or not a target is there.
            targetChanged_.wait(lock, stop, [this] { return !target_.tokens.empty(); });
            if (stop.stop_requested())
                return;
            stopRunning_ = giveWay;
        }
        // Work that started while this waited for a target has stopped `idle` already.
        const std::stop_callback onWork(*idle, [&giveWay] { giveWay.request_stop(); });
        const std::stop_callback onEnd(stop, [&giveWay] { giveWay.request_stop(); });
        prefillUntilDone(pool, giveWay.get_token());
        const std::scoped_lock lock(targetMutex_);
        running_.clear();
        runningEnd_ = 0;
    }
}

void QwenModelEngine::prefillUntilDone(std::unique_ptr<ThreadPool>& pool, const std::stop_token& giveWay)
{
    const std::scoped_lock model(modelMutex_);
    if (!container_)
        return;
    if (!pool)
        pool = std::make_unique<ThreadPool>(backgroundThreads_);
    const GenerationParameters settings = parameters(0);
    std::vector<std::int32_t> tokens;
    std::uint64_t version = 0;
    std::int64_t held = 0;
    while (!giveWay.stop_requested()) {
        {
            // The newest target, taken between steps; what the cache holds of it is at
            // least what it shares with the last one, up to where that one was held. Where
            // the run's first step begins is known only once it has run.
            const std::scoped_lock target(targetMutex_);
            if (target_.tokens.empty())
                return;
            if (target_.version != version) {
                held = std::min(held, commonPrefix(tokens, target_.tokens));
                tokens = target_.tokens;
                version = target_.version;
            }
            const bool firstStep = running_.empty();
            running_ = tokens;
            runningEnd_ = firstStep ? std::ssize(tokens)
                                    : std::min<std::int64_t>(held + settings.prefillStepSize, std::ssize(tokens));
        }
        held = container_->prefillStep(tokens, settings, *pool, giveWay);
        const auto count = std::ssize(tokens);
        if (observer_)
            observer_(held, count, giveWay);
        if (held == count) {
            const std::scoped_lock target(targetMutex_);
            if (target_.version == version) {
                target_.tokens.clear();
                return;
            }
        }
    }
}
