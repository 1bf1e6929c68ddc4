// A conversation played through the chat service (LocalModelService over QwenModelEngine)
// on the Qwen3 1.7B shape's random 4-bit weights, with the real Qwen3 tokenizer and chat
// template. Each message (200-600 characters) is typed into the draft at 25 characters a
// second, or pasted at once, and then sent; each reply (the "Brief" length: 256 tokens)
// is followed by a 3 s pause. Per turn it prints send to the first token's text leaving the
// engine and to the first visible text (shown a word at a time), the prompt's
// tokens and how many the send reused, the cache it worked in (prepared by the background
// prefill, or kept from a reply), and beside them a cold prefill of the same prompt; pasted,
// also the time to read the tokens the send had to run, on top of the rest of the prompt, how
// many tokens it shares with the last turn's prompt and how long the background had to read
// the others;
// then the reply's decoding rate, beside the background prefill, and that of 32 tokens
// decoded after the same prompt with the background prefill held off.
// At the end: the memory the kept prefixes take.
//
// Usage: velmio_conversation_bench [--threads N] [--turns N] [--history N] [--mode typed|pasted]
//   --threads N   the reply's threads (default 8, at most the CPUs the process may use); the
//                 background prefill uses every CPU the process may use
//   --turns N     measured turns (default 30)
//   --history N   turns written into the conversation before the first measured one (default 0),
//                 so that a short run starts past the history budget
//   --mode M      typed (default) or pasted
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ChatTurns.h"
#include "QwenChatFolder.h"

#include "ForegroundWork.h"
#include "LocalModelService.h"
#include "OfflineTokenizerLoader.h"
#include "QwenModelEngine.h"

#include "AppStore.h"
#include "ContextBuilder.h"

#include "ExecutorCall.h"
#include "Preferences.h"

#include "ModelContainer.h"
#include "kernels/Kernels.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace velmio::runtime;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds perCharacter{40}; // 25 characters a second
constexpr std::chrono::milliseconds readingPause{3000};
constexpr std::int64_t cacheSize = 4096;
constexpr qsizetype historyBudget = 12'000;

// Runs the event loop until `deadline`.
void runUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Condition> void waitFor(Condition condition)
{
    while (!condition())
        runUntil(Clock::now() + std::chrono::milliseconds(5));
}

// Everyday English of `length` characters, ending at a word, opened by the turn's number
// so that no two messages agree beyond their template.
QString text(int turn, qsizetype length, std::size_t firstTurn)
{
    QString result = QStringLiteral("Turn %1. ").arg(turn);
    for (std::size_t next = firstTurn; result.size() < length; ++next)
        result += QString::fromUtf8(chatTurns[next % chatTurns.size()]) + u' ';
    result.truncate(length);
    const qsizetype lastBlank = result.lastIndexOf(u' ');
    return lastBlank > 0 ? result.left(lastBlank) : result;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Seconds to run tokens [from, to) of `prompt` into `cache` in steps of 256.
double prefill(LanguageModel& model, KVCache& cache, const std::vector<std::int32_t>& prompt, std::size_t from,
    std::size_t to)
{
    return bench::timeOnce([&] {
        for (std::size_t begin = from; begin < to; begin += 256)
            model.forward(std::span(prompt).subspan(begin, std::min<std::size_t>(256, to - begin)), cache,
                LanguageModel::Logits::LastPosition);
    });
}

// The engine as the service meets it, noting when each reply's first text chunk (its first
// token's text) leaves the engine.
class FirstTokenClock final : public AIModelEngine {
public:
    explicit FirstTokenClock(QwenModelEngine& engine)
        : engine_(engine)
    {
    }

    SerialExecutor& executor() override { return engine_.executor(); }
    void load(const QString& directory) override { engine_.load(directory); }
    void unload() override { engine_.unload(); }
    void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop) override
    {
        bool first = true;
        engine_.generate(instructions, messages, maxTokens, [&](const QString& chunk) {
            if (std::exchange(first, false)) {
                const std::scoped_lock lock(mutex_);
                firstToken_ = Clock::now();
            }
            receive(chunk);
        }, std::move(stop));
    }
    void prefill(const QString& instructions, const std::vector<PrefillWindow>& windows) override
    {
        engine_.prefill(instructions, windows);
    }

    // When the last reply's first token left the engine.
    std::optional<Clock::time_point> firstToken() const
    {
        const std::scoped_lock lock(mutex_);
        return firstToken_;
    }

private:
    QwenModelEngine& engine_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> firstToken_;
};

struct Turn {
    int number = 0;
    bool pastBudget = false;
    double firstToken = 0;
    double firstText = 0;
    int promptTokens = 0;
    int reused = 0;
    ModelContainer::CacheUse cache;
    double cold = 0;
    double decodeRate = 0;      // the reply's tokens a second, beside the background prefill
    double coldDecodeRate = 0;  // the same prompt's, decoded alone
    std::optional<double> readUnprepared; // pasted: the unreused tokens on top of the rest
    int sharedWithLast = 0;               // tokens this prompt shares with the last turn's
    double backgroundSeconds = 0;         // the last reply's decoding and the pause after it
};

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const cpus::AvailableCpus available = cpus::availableCpus();
    int threads = std::min(8, available.count);
    int turns = 30;
    int history = 0;
    bool pasted = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--threads") == 0 && hasValue) {
            threads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--turns") == 0 && hasValue) {
            turns = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--history") == 0 && hasValue) {
            history = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--mode") == 0 && hasValue && (std::strcmp(argv[i + 1], "typed") == 0
                       || std::strcmp(argv[i + 1], "pasted") == 0)) {
            pasted = std::strcmp(argv[++i], "pasted") == 0;
        } else {
            std::fprintf(stderr,
                "usage: velmio_conversation_bench [--threads N] [--turns N] [--history N] [--mode typed|pasted]\n");
            return 2;
        }
    }

    const std::filesystem::path home = std::filesystem::temp_directory_path() / "velmio-conversation-bench";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.string()));
    const ChatModel& row = bench::qwen3ChatRow();
    const std::filesystem::path folder = LocalModelService::asset(row).directory().toStdString();
    if (!std::filesystem::exists(folder / "config.json")) {
        std::printf("writing the 1.7B shape's random weights to %s\n", folder.string().c_str());
        std::filesystem::create_directories(folder);
        bench::writeQwen3ChatFolder(folder);
    }
    std::filesystem::remove_all(home / "store");
    Preferences preferences(QString::fromStdString((home / "preferences.json").string()));
    preferences.setValue(LocalModelService::selectedModelKey, row.id);
    AppStore store(QString::fromStdString((home / "store").string()));
    store.editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });

    std::mt19937 random(48);
    std::uniform_int_distribution<qsizetype> messageLength(200, 600);
    const QUuid conversation = store.newConversation();
    for (int turn = 0; turn < history; ++turn) {
        Message question;
        question.text = text(-turn - 1, messageLength(random), static_cast<std::size_t>(turn));
        Message answer;
        answer.role = Message::Role::assistant;
        answer.text = text(-turn - 1, 800, static_cast<std::size_t>(turn) + 1);
        store.appendMessage(conversation, question);
        store.appendMessage(conversation, answer);
    }

    std::printf("kernels %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(available).c_str());
    std::printf("conversation  %s messages of 200-600 characters%s, replies of 256 tokens, %lld ms pauses; "
                "%d turns written first, %d measured; reply threads %d, background prefill threads %d (idle "
                "priority)\n",
        pasted ? "pasted" : "typed", pasted ? "" : " at 25 characters a second",
        static_cast<long long>(readingPause.count()), history, turns, threads, available.count);
    std::fflush(stdout);

    QwenModelEngine engine([] { return std::uint64_t(1) << 40; }, threads, 0);
    FirstTokenClock clock(engine);
    LocalModelService service(preferences, store, clock);
    // The cold reference: the same weights in a container of its own, measured while the
    // service's background work gives way.
    auto cold = ModelContainer::load(folder, OfflineTokenizerLoader(), {.threads = threads});
    const std::size_t bytesPerPosition = cold->model().makeCache(cacheSize).nbytes() / cacheSize;

    service.load();
    waitFor([&] { return service.state() == LocalModelService::State::ready || service.state() == LocalModelService::State::error; });
    if (service.state() != LocalModelService::State::ready) {
        std::fprintf(stderr, "the model did not load: %s\n", service.errorMessageText().toStdString().c_str());
        return 1;
    }
    service.startPrefilling();
    runUntil(Clock::now() + readingPause);

    std::optional<Clock::time_point> firstText;
    QObject::connect(&store, &AppStore::dataChanged, &store, [&] {
        const Conversation* selected = store.data().selected();
        if (!firstText && service.isGenerating() && selected && !selected->messages.empty()
            && selected->messages.back().role == Message::Role::assistant && !selected->messages.back().text.isEmpty())
            firstText = Clock::now();
    });

    std::vector<Turn> results;
    std::vector<std::int32_t> lastPrompt;
    double lastDecodeSeconds = 0;
    for (int number = 1; number <= turns; ++number) {
        const QString message = text(number, messageLength(random), static_cast<std::size_t>(number));
        if (pasted) {
            service.setDraft({.text = message});
        } else {
            const Clock::time_point start = Clock::now();
            for (qsizetype typed = 1; typed <= message.size(); ++typed) {
                service.setDraft({.text = message.left(typed)});
                runUntil(start + typed * perCharacter);
            }
        }

        Turn turn;
        turn.number = number;
        firstText.reset();
        const Clock::time_point sent = Clock::now();
        if (!service.send({.text = message})) {
            std::fprintf(stderr, "turn %d was not sent: %s\n", number, service.errorMessageText().toStdString().c_str());
            return 1;
        }
        const std::vector<Message>& messages = store.data().selected()->messages;
        turn.pastBudget = ContextBuilder::recentMessages(messages, historyBudget).front().id != messages.front().id;
        waitFor([&] { return firstText.has_value() || !service.isGenerating(); });
        turn.firstText = firstText ? seconds(*firstText - sent) : -1;
        const std::optional<Clock::time_point> firstToken = clock.firstToken();
        turn.firstToken = firstToken && *firstToken >= sent ? seconds(*firstToken - sent) : -1;
        waitFor([&] { return !service.isGenerating(); });

        const auto [statistics, prompt, cache] = callOn(engine.executor(),
            [&engine] { return std::tuple(engine.lastStatistics(), engine.lastPrompt(), engine.lastCache()); });
        turn.promptTokens = statistics.promptTokens;
        turn.reused = statistics.reusedPromptTokens;
        turn.cache = cache;
        turn.decodeRate = statistics.generationSeconds > 0 ? statistics.generatedTokens / statistics.generationSeconds : 0;
        turn.sharedWithLast = static_cast<int>(
            std::mismatch(prompt.begin(), prompt.end(), lastPrompt.begin(), lastPrompt.end()).first - prompt.begin());
        turn.backgroundSeconds = number > 1 ? lastDecodeSeconds + seconds(readingPause) : seconds(readingPause);
        lastPrompt = prompt;
        lastDecodeSeconds = statistics.generationSeconds;
        {
            const ForegroundWork::Hold measuring(ForegroundWork::shared());
            KVCache fresh = cold->model().makeCache(cacheSize);
            turn.cold = prefill(cold->model(), fresh, prompt, 0, prompt.size());
            constexpr int decoded = 32;
            turn.coldDecodeRate = decoded / bench::timeOnce([&] {
                for (int token = 0; token < decoded; ++token) {
                    const std::int32_t next = prompt[static_cast<std::size_t>(token)];
                    cold->model().forward(std::span(&next, 1), fresh, LanguageModel::Logits::LastPosition);
                }
            });
            if (pasted) {
                KVCache rest = cold->model().makeCache(cacheSize);
                const auto prepared = static_cast<std::size_t>(turn.reused);
                prefill(cold->model(), rest, prompt, 0, prepared);
                turn.readUnprepared = prefill(cold->model(), rest, prompt, prepared, prompt.size());
            }
        }
        std::printf("turn %2d  %-11s prompt %4d  reused %4d  cache %d (%s)  first token %6.3f s  first text %6.3f s  "
                    "| cold prefill %6.3f s",
            turn.number, turn.pastBudget ? "past budget" : "in budget", turn.promptTokens, turn.reused, turn.cache.index,
            turn.cache.prepared ? "prepared" : "kept", turn.firstToken, turn.firstText, turn.cold);
        if (turn.readUnprepared) {
            std::printf("  read of the %d unprepared tokens %6.3f s", turn.promptTokens - turn.reused, *turn.readUnprepared);
            // What could not have been prepared, and why.
            std::printf("  | shares %d tokens with the last prompt; the background had %.1f s (the last reply's "
                        "decoding and the pause) to read the other %d",
                turn.sharedWithLast, turn.backgroundSeconds, turn.promptTokens - turn.sharedWithLast);
        }
        std::printf("  | decode %5.1f tokens/s (alone %5.1f)\n", turn.decodeRate, turn.coldDecodeRate);
        std::fflush(stdout);
        results.push_back(turn);
        runUntil(Clock::now() + readingPause);
    }

    double worstPast = 0, worstPastText = 0, worstPastCold = 0, worstOverRead = -1e9;
    int pastTurns = 0;
    for (const Turn& turn : results) {
        if (!turn.pastBudget)
            continue;
        ++pastTurns;
        worstPast = std::max(worstPast, turn.firstToken);
        worstPastText = std::max(worstPastText, turn.firstText);
        worstPastCold = std::max(worstPastCold, turn.cold);
        if (turn.readUnprepared)
            worstOverRead = std::max(worstOverRead, turn.firstToken - *turn.readUnprepared);
    }
    std::printf("past the budget  %d turns  slowest first token %.3f s  slowest first text %.3f s  (slowest cold "
                "prefill %.3f s)\n",
        pastTurns, worstPast, worstPastText, worstPastCold);
    if (pasted && pastTurns > 0)
        std::printf("pasted, past the budget: first token at most %.3f s beyond reading the unprepared tokens\n",
            worstOverRead);

    const std::vector<std::int64_t> held = callOn(engine.executor(), [&engine] { return engine.heldPositions(); });
    std::int64_t heldPositions = 0;
    std::string perCache;
    for (std::size_t i = 0; i < held.size(); ++i) {
        heldPositions += held[i];
        perCache += (i ? ", " : "") + std::to_string(held[i]);
    }
    const double mib = 1024.0 * 1024.0;
    const std::int64_t extra = ModelContainer::cacheCount - 1;
    std::printf("prefix caches  %d of %lld positions, %zu bytes a position; held now %s positions (%.0f MiB); the "
                "%lld besides the one a send works in take at most %.0f MiB\n",
        ModelContainer::cacheCount, static_cast<long long>(cacheSize), bytesPerPosition, perCache.c_str(),
        static_cast<double>(heldPositions) * static_cast<double>(bytesPerPosition) / mib, static_cast<long long>(extra),
        static_cast<double>(extra * cacheSize) * static_cast<double>(bytesPerPosition) / mib);
    return 0;
}
