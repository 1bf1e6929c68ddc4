#pragma once

#include "AIModelEngine.h"
#include "ModelContainer.h"

#include <cstdint>
#include <functional>
#include <memory>

// The chat engine over the CPU model runtime. Loads only a verified catalogue
// installation that fits in the memory available now, renders the chat input with the
// model's template (reasoning phase off), refuses prompts over 4096 tokens and streams
// the reply text chunk by chunk. Runs on its own serial executor. The container keeps
// the KV caches of its last generations, so a follow-up turn runs only the tokens after
// the longest prefix it shares with them through the model, and a title request does
// not discard the conversation's cache.
class QwenModelEngine final : public AIModelEngine {
public:
    static constexpr std::uint64_t memoryHeadroomBytes = 536'870'912; // 512 MiB beside the weights
    static constexpr std::size_t bufferCacheLimitBytes = 20'971'520; // 20 MiB
    static constexpr std::size_t promptTokenLimit = 4096;

    // `availableMemory` is read before every load (PlatformMemory::availableBytes in the
    // application). `threads` runs the model; 0 uses every core.
    explicit QwenModelEngine(std::function<std::uint64_t()> availableMemory = nullptr, int threads = 0);
    ~QwenModelEngine() override;

    SerialExecutor& executor() override { return executor_; }
    void load(const QString& directory) override;
    void unload() override;
    void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop) override;

    // Generation settings shared by replies and titles, for `maxTokens` new tokens.
    static velmio::runtime::GenerationParameters parameters(int maxTokens);

private:
    const std::function<std::uint64_t()> availableMemory_;
    const int threads_;
    std::unique_ptr<velmio::runtime::ModelContainer> container_; // touched on executor_ only
    // Last: its thread ends, running what is queued, before the container goes.
    SerialExecutor executor_ { "com.velmio.chat-engine" };
};
