#pragma once

#include "SerialExecutor.h"

#include "GenerationParameters.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

// Describes one photo at a time on its own serial executor: loads the photo model afresh,
// generates a short factual paragraph greedily and releases everything again, so that the
// model takes memory only while a photo is being described. An actor without state
// between descriptions.
class VisionEngine {
public:
    // Descriptions run only while more than this is available (750 MiB).
    static constexpr std::uint64_t memoryGateBytes = 786'432'000;
    static constexpr int maxNewTokens = 192;
    static constexpr qsizetype descriptionLimit = 2000; // user-perceived characters
    static inline const QString prompt = QStringLiteral("Describe the visible objects and scene in this image in a "
                                                        "short factual paragraph. Do not guess details that are unclear.");

    // `availableMemory` is read before every description (PlatformMemory::availableBytes by
    // default); `threads` runs the model, 0 uses every CPU the process may use.
    explicit VisionEngine(std::function<std::uint64_t()> availableMemory = nullptr, int threads = 0);
    ~VisionEngine();

    SerialExecutor& executor() { return *executor_; }

    // On executor() only. The description of `photo` by the model in `directory`, its first
    // 2,000 characters. Throws ModelFailure with its sentence, NativePhotoModel::Failure, the
    // runtime's errors, or CancellationError when `stop` is requested (checked before loading, at
    // each generated piece and at the end) or the engine is shutting down. The tensor
    // buffer cache is empty again when it returns, from the load on.
    QString describe(const QString& photo, const QString& directory, std::stop_token stop);

    // Stops a running description at its next step and joins the executor's thread; later
    // descriptions are refused. Call from the main thread.
    void shutDown();
    [[nodiscard]] bool isShutDown() const { return !executor_; }

    // The collected answer as the description: its first 2,000 characters, untrimmed.
    // Throws ModelFailure when it holds nothing but white space.
    static QString finishedDescription(const std::string& collected);

    // A description's generation settings: greedy, at most 192 new tokens, the prompt in
    // steps of 128, no penalties.
    static velmio::runtime::GenerationParameters parameters();

private:
    const std::function<std::uint64_t()> availableMemory_;
    const int threads_;
    std::stop_source shutdown_;
    std::unique_ptr<SerialExecutor> executor_ = std::make_unique<SerialExecutor>("com.velmio.vision-engine");
};
