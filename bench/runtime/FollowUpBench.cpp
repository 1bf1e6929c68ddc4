// First-token latency of a follow-up turn through the chat engine (QwenModelEngine) with
// the real Qwen3 tokenizer and chat template, on the Qwen3 1.7B shape's random 4-bit
// weights: a conversation whose next turn keeps 2,750 prompt tokens and adds 250. The
// engine prefills the next turn in the background once the reply has ended; the
// follow-up comes 3 s later, or at once, and each figure stands beside a fresh prefill
// of the same whole prompt measured in the same run.
//
// Usage: velmio_follow_up_bench [--folder PATH] [--threads N]
//   --folder PATH   the model folder, written there first unless it holds config.json;
//                   its last component must be "Qwen3-1.7B" (default: in the temp folder)
//   --threads N     the reply's threads (default 8, at most the CPUs the process may use; the
//                   background prefill takes half)
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ChatTurns.h"
#include "QwenChatFolder.h"

#include "OfflineTokenizerLoader.h"
#include "QwenModelEngine.h"

#include "kernels/Kernels.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmio::runtime;

namespace {

constexpr std::size_t keptTokens = 2750, newTokens = 250;
constexpr int replyTokens = 16;

Message message(Message::Role role, const QString& text)
{
    Message m;
    m.role = role;
    m.text = text;
    return m;
}

// The conversation and the follow-up, rendered as the engine renders them.
class Conversation {
public:
    explicit Conversation(const std::filesystem::path& folder)
        : tokenizer_(OfflineTokenizerLoader().load(folder))
    {
        // Everyday turns while the next turn's kept part stays within its size, then the
        // system prompt padded one token at a time to reach it.
        instructions = QStringLiteral("You are a personal AI running locally on this device. Be honest about "
                                      "uncertainty and answer in plain, friendly sentences.");
        for (std::size_t turn = 0;; turn += 2) {
            std::vector<Message> longer = history;
            longer.push_back(message(Message::Role::user, QString::fromUtf8(chatTurns[turn % 4])));
            longer.push_back(message(Message::Role::assistant, QString::fromUtf8(chatTurns[turn % 4 + 1])));
            if (kept(longer) > keptTokens)
                break;
            history = std::move(longer);
        }
        while (kept(history) < keptTokens)
            instructions += QStringLiteral(" and");
        if (kept(history) > keptTokens)
            throw std::runtime_error("the conversation's kept part overshoots");
        followUp = history;
        followUp.push_back(message(Message::Role::user, QStringLiteral("Thanks.")));
        while (promptLength(followUp) < keptTokens + newTokens)
            followUp.back().text += QStringLiteral(" and");
    }

    std::size_t kept(const std::vector<Message>& messages) const
    {
        auto withNext = [&](const char* text) {
            std::vector<Message> next = messages;
            next.push_back(message(Message::Role::user, QString::fromLatin1(text)));
            return render(next);
        };
        const std::vector<int> a = withNext("A"), b = withNext("B");
        return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    }
    std::size_t promptLength(const std::vector<Message>& messages) const { return render(messages).size(); }

    QString instructions;
    std::vector<Message> history; // ends with the reply that has just finished
    std::vector<Message> followUp; // history and the next user message

private:
    std::vector<int> render(const std::vector<Message>& messages) const
    {
        std::vector<jinja::Value> values{
            jinja::Value::object({{"role", "system"}, {"content", instructions.toStdString()}})};
        for (const Message& m : messages)
            values.push_back(jinja::Value::object({{"role", m.role == Message::Role::assistant ? "assistant" : "user"},
                {"content", m.text.toStdString()}}));
        return tokenizer_->applyChatTemplate(values, std::nullopt, jinja::Object{{"enable_thinking", false}});
    }

    std::unique_ptr<ModelTokenizer> tokenizer_;
};

// How far the background prefill has come, from the engine's observer.
struct PrefillProgress {
    std::mutex mutex;
    std::int64_t held = 0;
    std::int64_t target = 0;

    void record(std::int64_t nowHeld, std::int64_t nowTarget)
    {
        const std::scoped_lock lock(mutex);
        held = nowHeld;
        target = nowTarget;
    }
    std::pair<std::int64_t, std::int64_t> read()
    {
        const std::scoped_lock lock(mutex);
        return {held, target};
    }
};

struct FollowUp {
    double seconds = 0;  // generate() call to its return after the first token
    int reused = 0;
    int prompt = 0;
};

// The follow-up as the application sends it: one token, the wall time of the call.
FollowUp sendFollowUp(QwenModelEngine& engine, const Conversation& conversation)
{
    FollowUp result;
    result.seconds = bench::timeOnce(
        [&] { engine.generate(conversation.instructions, conversation.followUp, 1, [](const QString&) {}, {}); });
    result.reused = engine.lastStatistics().reusedPromptTokens;
    result.prompt = engine.lastStatistics().promptTokens;
    return result;
}

void reload(QwenModelEngine& engine, const QString& folder)
{
    engine.unload();
    engine.load(folder);
}

}

int main(int argc, char** argv)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmio-follow-up-bench" / "Qwen3-1.7B";
    const cpus::AvailableCpus available = cpus::availableCpus();
    int threads = std::min(8, available.count);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: velmio_follow_up_bench [--folder PATH] [--threads N]\n");
            return 2;
        }
    }
    if (folder.filename() != "Qwen3-1.7B") {
        std::fprintf(stderr, "the folder's last component must be Qwen3-1.7B\n");
        return 2;
    }
    if (!std::filesystem::exists(folder / "config.json")) {
        std::printf("writing the 1.7B shape's random weights to %s\n", folder.string().c_str());
        bench::writeQwen3ChatFolder(folder);
    }
    const QString directory = QString::fromStdString(folder.string());
    const Conversation conversation(folder);
    std::printf("kernels %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(available).c_str());
    std::printf("conversation  %zu kept + %zu new prompt tokens, the last reply %zu tokens\n",
        conversation.kept(conversation.history), conversation.promptLength(conversation.followUp)
            - conversation.kept(conversation.history),
        conversation.kept(conversation.history) - conversation.promptLength({conversation.history.begin(),
            conversation.history.end() - 1}));

    QwenModelEngine engine([] { return std::uint64_t(1) << 40; }, threads, std::max(1, threads / 2));
    PrefillProgress progress;
    engine.observePrefill([&progress](std::int64_t held, std::int64_t target, std::stop_token) { progress.record(held, target); });
    engine.load(directory);
    std::vector<Message> beforeReply(conversation.history.begin(), conversation.history.end() - 1);

    struct Pause {
        const char* name;
        std::chrono::milliseconds length;
    };
    for (const Pause pause : {Pause{"3 s after the reply", std::chrono::milliseconds(3000)}, Pause{"at once", {}}}) {
        // Reference: a fresh prefill of the whole follow-up prompt.
        reload(engine, directory);
        const FollowUp fresh = sendFollowUp(engine, conversation);

        // The reply to the turn before, its history in the cache; then the engine prefills
        // the next turn while the user reads.
        reload(engine, directory);
        engine.generate(conversation.instructions, beforeReply, replyTokens, [](const QString&) {}, {});
        const int inCacheAfterReply = engine.lastStatistics().promptTokens + engine.lastStatistics().generatedTokens;
        progress.record(0, 0);
        engine.prefill(conversation.instructions, {{.messages = conversation.history, .nextMessageStart = {}}});
        std::this_thread::sleep_for(pause.length);
        const auto [held, target] = progress.read();
        const FollowUp followUp = sendFollowUp(engine, conversation);
        std::printf("follow-up  qwen3-1.7B-shape  threads=%d (background %d)  follow-up %s  first token %.3f s  "
                    "(%d of %d reused; background held %lld of %lld, cache after the reply %d)  fresh prefill %.3f s  "
                    "%.2f of fresh\n",
            threads, std::max(1, threads / 2), pause.name, followUp.seconds, followUp.reused, followUp.prompt,
            static_cast<long long>(held), static_cast<long long>(target), inCacheAfterReply, fresh.seconds,
            followUp.seconds / fresh.seconds);
        std::fflush(stdout);
    }
    return 0;
}
