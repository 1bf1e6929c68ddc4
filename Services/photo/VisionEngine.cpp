/*
 * Produces a description in one pass: it checks the available memory, loads the model, streams the
 * answer into a string and cuts that to its limit. The model and its input are locals of
 * describe(), so an exception releases them just as a normal return does. Two separate stop
 * requests, the caller's and the engine's own, are merged into one token that the whole run
 * watches.
 */
#include "VisionEngine.h"

#include "ForegroundWork.h"
#include "ModelFailure.h"
#include "NativePhotoModel.h"

#include "Characters.h"

#include "MainTask.h"
#include "PlatformMemory.h"

#include "BufferCache.h"

namespace {

using namespace velmio::runtime;

// Empties the tensor buffer cache when it goes; declared before the model, so that the
// model's buffers are returned first.
struct CacheClearing {
    CacheClearing() = default;
    CacheClearing(const CacheClearing&) = delete;
    CacheClearing& operator=(const CacheClearing&) = delete;
    ~CacheClearing() { BufferCache::shared().clear(); }
};

}

// An empty function is replaced here because describe() calls it without a test.
VisionEngine::VisionEngine(std::function<std::uint64_t()> availableMemory, int threads)
    : availableMemory_(availableMemory ? std::move(availableMemory)
                                       : std::function<std::uint64_t()>([] { return PlatformMemory::availableBytes(); }))
    , threads_(threads)
{
}

VisionEngine::~VisionEngine()
{
    shutDown();
}

void VisionEngine::shutDown()
{
    // The stop request has to come first, since destroying the executor waits for its thread and
    // would otherwise sit through the whole description. A second call, as from the destructor,
    // finds nothing left to release.
    shutdown_.request_stop();
    executor_.reset();
}

GenerationParameters VisionEngine::parameters()
{
    return {
        .maxTokens = maxNewTokens,
        .maxKVSize = 0, // no limit: the container sizes the cache for the prompt and the answer
        .kvBits = std::nullopt,
        .kvScheme = std::nullopt,
        .temperature = 0.0f,
        .topP = 1.0f,
        .topK = 0,
        .minP = 0.0f,
        .repetitionPenalty = std::nullopt,
        .repetitionContextSize = 20,
        .presencePenalty = std::nullopt,
        .presenceContextSize = 20,
        .frequencyPenalty = std::nullopt,
        .frequencyContextSize = 20,
        .prefillStepSize = 128,
        .seed = std::nullopt,
    };
}

QString VisionEngine::describe(const QString& photo, const QString& directory, std::stop_token stop)
{
    const ForegroundWork::Hold work(ForegroundWork::shared());
    // Either the caller's cancellation or the engine's shutdown stops the work.
    std::stop_source combined;
    // A callback on an already stopped token runs at once during construction, so an earlier stop
    // is caught by the first check below. `combined` is declared before both callbacks and so
    // outlives them.
    std::stop_callback onCancel(stop, [&combined] { combined.request_stop(); });
    std::stop_callback onShutdown(shutdown_.get_token(), [&combined] { combined.request_stop(); });
    const std::stop_token halt = combined.get_token();
    const auto checkCancellation = [&halt] {
        if (halt.stop_requested())
            throw CancellationError();
    };

    checkCancellation();
    // Having exactly the gate's amount available is still refused.
    if (!(availableMemory_() > memoryGateBytes))
        throw ModelFailure::message(QStringLiteral("Not enough available memory to read this photo. Unload the chat "
                                                   "model in Settings, attach the photo, then load chat again."));
    const CacheClearing clearing;
    const std::unique_ptr<VisionContainer> container = NativePhotoModel::load(directory, threads_);
    const VisionInput input = NativePhotoModel::prepare(photo, prompt, *container);

    ChatStream stream = container->generate(input, parameters());
    std::string text;
    while (const std::optional<ChatEvent> event = stream.next(halt)) {
        checkCancellation();
        if (const auto* chunk = std::get_if<TextChunk>(&*event))
            text += chunk->text;
    }
    // A stop can also end the stream without another event; without this check, half an answer
    // would be returned as a finished one.
    checkCancellation();
    return finishedDescription(text);
}

QString VisionEngine::finishedDescription(const std::string& collected)
{
    const QString description = QString::fromStdString(collected);
    // Trimming serves this test alone; the text returned keeps its outer white space, which counts
    // towards the limit.
    if (description.trimmed().isEmpty())
        throw ModelFailure::message(QStringLiteral("No photo description was generated. Please try again."));
    return Characters::prefix(description, descriptionLimit);
}
