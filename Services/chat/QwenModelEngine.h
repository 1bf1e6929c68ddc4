#pragma once

#include "AIModelEngine.h"
#include "ForegroundWork.h"
#include "ModelContainer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The chat engine over the CPU model runtime. Loads only a verified catalogue
// installation that fits in the memory available now, renders the chat input with the
// model's template (reasoning phase off), refuses prompts over 4096 tokens and streams
// the reply text chunk by chunk. Runs on its own serial executor. The container keeps
// the KV caches of its last generations, so a follow-up turn runs only the tokens after
// the longest prefix it shares with them through the model, and a title request does
// not discard the conversation's cache. Its memory budget for prefixes: the container's
// caches of 4096 positions each, committed as positions are written; for the Qwen3 1.7B
// shape (114,688 bytes a position) the two besides the one a reply works in take at most
// 896 MiB.
//
// prefill() work runs on two threads of its own, each with a pool of its own started from
// it, so that the pool's threads share its priority. While no reply runs, one at the
// replies' priority with as many threads as a reply uses. Beside a reply's decoding, the
// other, at idle scheduling priority (SCHED_IDLE, or the least favoured nice value where
// that is refused), so that the cores it uses go to any other thread that wants them; it
// hands back after its step once the reply ends. It runs while no ForegroundWork is held,
// and gives way between two layers of a step when work starts: the step is then not
// counted, and the next run goes on from the last whole step. A reply holds ForegroundWork
// until its prompt has run and its first text is out; while it decodes, the prefill goes
// on in the other caches, and a window whose prompt the reply's own cache holds best waits
// for the reply's end. A new target that still begins with what the running step fills lets
// that step end and is taken up after it; one that departs from it earlier stops the step at
// its next layer.
// The positions it fills are exactly those a reply's prefill would fill (same tokens, same
// positions, same model), so a follow-up's logits differ from those of a fresh prefill of
// the whole prompt only by the float rounding of grouping the positions into other steps.
class QwenModelEngine final : public AIModelEngine {
public:
    static constexpr std::uint64_t memoryHeadroomBytes = 536'870'912; // 512 MiB beside the weights
    static constexpr std::size_t bufferCacheLimitBytes = 20'971'520; // 20 MiB
    static constexpr std::size_t promptTokenLimit = 4096;

    // Called on a prefill thread after each step of background prefill, taken or given
    // up, with how many of the target's tokens its cache holds, the target's length, and a
    // token that is stopped once the prefill is to give way. Runs while the engine holds
    // the model, so it delays replies as long as it takes.
    using PrefillObserver = std::function<void(std::int64_t held, std::int64_t target, std::stop_token giveWay)>;

    // `availableMemory` is read before every load (PlatformMemory::availableBytes in the
    // application). `threads` runs replies and the prefill between them, and
    // `backgroundThreads` the prefill beside them; 0 uses every CPU the process may use.
    explicit QwenModelEngine(
        std::function<std::uint64_t()> availableMemory = nullptr, int threads = 0, int backgroundThreads = 0);
    ~QwenModelEngine() override;

    SerialExecutor& executor() override { return executor_; }
    void load(const QString& directory) override;
    void unload() override;
    void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop) override;
    void prefill(const QString& instructions, const std::vector<PrefillWindow>& windows) override;

    // For tests and benchmarks; set before the first prefill().
    void observePrefill(PrefillObserver observer) { observer_ = std::move(observer); }
    // The statistics of the last generate() that ran to its end; on the executor.
    [[nodiscard]] const velmio::runtime::GenerationStatistics& lastStatistics() const { return lastStatistics_; }
    // The prompt tokens of the last generate() that began generating, and the cache it
    // worked in; on the executor.
    [[nodiscard]] const std::vector<std::int32_t>& lastPrompt() const { return lastPrompt_; }
    [[nodiscard]] velmio::runtime::ModelContainer::CacheUse lastCache() const { return lastCache_; }
    // Positions each of the container's caches holds (none while no model is loaded); on
    // the executor. Waits for a running background step.
    [[nodiscard]] std::vector<std::int64_t> heldPositions();
    // Of those, how many each holds of the start of the prompt generate() would give
    // `messages`; as heldPositions().
    [[nodiscard]] std::vector<std::int64_t> heldOf(const QString& instructions, const std::vector<Message>& messages);

    // Generation settings shared by replies and titles, for `maxTokens` new tokens.
    static velmio::runtime::GenerationParameters parameters(int maxTokens);

private:
    // What prefill() asked for, the most wanted first; `settled` once each prompt is held
    // whole or waits for the running reply's end.
    struct PrefillTarget {
        std::vector<std::vector<std::int32_t>> prompts;
        bool settled = true;
        std::uint64_t version = 0;
    };

    velmio::runtime::ChatInput chatInput(const QString& instructions, const std::vector<Message>& messages) const;
    // The tokens prefill() prepares of `window`; empty when no reply could start with them.
    std::vector<std::int32_t> prefillTokens(const QString& instructions, const PrefillWindow& window) const;
    // Makes the prefill look again at the windows that waited for the reply that ended.
    void replyEnded();
    // The loop of the prefill thread that works beside replies, or of the one between them.
    void runPrefill(std::stop_token stop, bool besideReply);
    // Steps the newest target's prompts into their caches until each is in (or waits for
    // the reply's end), `giveWay` is requested, or a reply starts or ends so that the
    // other prefill thread's turn has come.
    void prefillUntilDone(
        std::unique_ptr<velmio::runtime::ThreadPool>& pool, const std::stop_source& giveWay, bool besideReply);

    const std::function<std::uint64_t()> availableMemory_;
    const int threads_;
    const int backgroundThreads_;
    ForegroundWork& foreground_ = ForegroundWork::shared();
    velmio::runtime::GenerationStatistics lastStatistics_;
    std::vector<std::int32_t> lastPrompt_;
    velmio::runtime::ModelContainer::CacheUse lastCache_;
    PrefillObserver observer_;
    // Between the executor's jobs and the prefill thread: the container and its model,
    // but for a reply's stream, which runs without it beside the prefill. Assigned on
    // executor_ only, so jobs there read the pointer without the lock.
    std::mutex modelMutex_;
    std::unique_ptr<velmio::runtime::ModelContainer> container_;
    std::mutex targetMutex_;
    std::condition_variable_any targetChanged_;
    PrefillTarget target_;
    // From a reply's stream's start to its end.
    bool replyRunning_ = false;
    // The tokens of the running background step and the end of the positions it fills
    // (0 while none runs), and the source that stops it.
    std::vector<std::int32_t> running_;
    std::int64_t runningEnd_ = 0;
    std::stop_source stopRunning_;
    // End, giving way at once, before the container goes.
    std::jthread prefillBetweenReplies_;
    std::jthread prefillBesideReplies_;
    // Last: its thread ends, running what is queued, before the container goes.
    SerialExecutor executor_ { "com.velmio.chat-engine" };
};
