// A conversation played through the chat service (LocalModelService over QwenModelEngine)
// on the Qwen3 1.7B shape's random 4-bit weights, with the real Qwen3 tokenizer and chat
// template. Each message (half to one and a half times the given length) is typed into the
// draft at 25 characters a second, or pasted at once, and then sent; each reply is cut at
// the given number of tokens and followed by the pause. Per turn it prints the kernel set,
// send to the first token's text leaving the engine and to the first visible text (shown a
// word at a time), the prompt's tokens and how many of them the background prefill held
// (so that the send read only the rest, at the speed shown), the cache the send worked in
// (prepared by the background prefill, or kept from a reply), and what each prefix cache
// held at the send: its positions, and how many of them begin the send's prompt. Pasted, also
// how many tokens the prompt shares with the last turn's and how long the background had to
// read the others. Then the reply's length and decoding rate beside the background prefill.
//
// The references, measured at the start and at the end with the background held off, on a
// cold container of the same weights: the prompt read rate at about 2,000 positions on the
// reply's threads, and on every CPU the process may use at idle priority (how the background
// reads beside a reply), and the decoding rate alone. At the end: the turns in the budget,
// the first past it and the later ones, and the memory the kept prefixes take.
//
// Usage: velmio_conversation_bench [--threads N] [--turns N] [--history N] [--mode typed|pasted]
//            [--pause S] [--message-characters N] [--reply-tokens N]
//   --threads N             the reply's threads (default 8, at most the CPUs the process may
//                           use); the background prefill beside a reply uses every CPU the
//                           process may use, between replies the reply's threads
//   --turns N               measured turns (default 20)
//   --history N             turns written into the conversation before the first measured one
//                           (default 0), so that a short run starts near or past the history budget
//   --mode M                typed (default) or pasted
//   --pause S               seconds between a reply's end and the next message (default 3)
//   --message-characters N  the messages' usual length (default 400; each 0.5-1.5 times it)
//   --reply-tokens N        the replies' length in tokens (default 180, at most the service's
//                           "Brief" length of 256; the random weights' replies are short words
//                           of about 3.7 characters a token, so about 660 characters)
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ChatTurns.h"
#include "QwenChatFolder.h"

#include "ForegroundWork.h"
#include "LocalModelService.h"
#include "OfflineTokenizerLoader.h"
#include "QwenModelEngine.h"

#include "AppStore.h"
#include "Characters.h"
#include "ContextBuilder.h"

#include "ExecutorCall.h"
#include "Preferences.h"

#include "ModelContainer.h"
#include "kernels/Kernels.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velmio::runtime;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds perCharacter{40}; // 25 characters a second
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

// The positions a prefix cache held at a send, and how many of them began its prompt.
struct CacheHeld {
    std::int64_t positions = 0;
    std::int64_t ofPrompt = 0;
};

// The engine as the service meets it, noting when each reply's first text chunk (its first
// token's text) leaves the engine and what each prefix cache held as the reply began, and
// cutting each reply at `replyTokens`.
class BenchEngine final : public AIModelEngine {
public:
    BenchEngine(QwenModelEngine& engine, int replyTokens)
        : engine_(engine), replyTokens_(replyTokens)
    {
    }

    SerialExecutor& executor() override { return engine_.executor(); }
    void load(const QString& directory) override { engine_.load(directory); }
    void unload() override { engine_.unload(); }
    void generate(const QString& instructions, const std::vector<Message>& messages, int maxTokens,
        const Receive& receive, std::stop_token stop) override
    {
        // Held as the engine holds it, until its prompt has run, so that the background
        // gives way just as it does for the reply alone.
        std::optional<ForegroundWork::Hold> hold(std::in_place, ForegroundWork::shared());
        const std::vector<std::int64_t> positions = engine_.heldPositions();
        const std::vector<std::int64_t> ofPrompt = engine_.heldOf(instructions, messages);
        {
            const std::scoped_lock lock(mutex_);
            held_.clear();
            for (std::size_t i = 0; i < positions.size(); ++i)
                held_.push_back({.positions = positions[i], .ofPrompt = ofPrompt[i]});
            firstToken_.reset();
        }
        engine_.generate(instructions, messages, std::min(maxTokens, replyTokens_), [&](const QString& chunk) {
            if (hold) {
                hold.reset();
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
    // What each prefix cache held as the last reply began.
    std::vector<CacheHeld> held() const
    {
        const std::scoped_lock lock(mutex_);
        return held_;
    }

private:
    QwenModelEngine& engine_;
    const int replyTokens_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> firstToken_;
    std::vector<CacheHeld> held_;
};

struct Turn {
    int number = 0;
    bool pastBudget = false;
    double firstToken = 0;
    double firstText = 0;
    int promptTokens = 0;
    int reused = 0;
    ModelContainer::CacheUse cache;
    std::vector<CacheHeld> held;
    double decodeRate = 0;   // the reply's tokens a second, beside the background prefill
    int replyTokens = 0;
    qsizetype replyCharacters = 0;
    int sharedWithLast = 0;         // tokens this prompt shares with the last turn's
    double backgroundSeconds = 0;   // the last reply's decoding and the pause after it
};

// Read and decode rates of a cold container with the background held off.
struct References {
    double readRate = 0;         // prompt tokens a second on the reply's threads
    double idleReadRate = 0;     // the same on every CPU at idle priority
    double decodeRate = 0;       // tokens a second decoded alone
};

References measureReferences(ModelContainer& cold, int threads, int allCpus)
{
    const ForegroundWork::Hold measuring(ForegroundWork::shared());
    const std::string words = text(0, 12'000, 0).toStdString();
    const std::vector<int> encoded = cold.tokenizer().encode(words, false);
    const std::vector<std::int32_t> tokens(encoded.begin(), encoded.end());
    constexpr std::size_t before = 1792, step = 256;
    LanguageModel& model = cold.model();
    KVCache start = model.makeCache(cacheSize);
    for (std::size_t begin = 0; begin < before; begin += step)
        model.forward(std::span(tokens).subspan(begin, step), start, LanguageModel::Logits::LastPosition);
    // One step after the start, in a cache of its own.
    const auto readRate = [&](ThreadPool& pool) {
        KVCache cache = model.makeCache(cacheSize);
        cache.takePrefix(start, before);
        return step / bench::timeOnce([&] { model.prefill(std::span(tokens).subspan(before, step), cache, pool, {}); });
    };
    References references;
    {
        ThreadPool pool(threads);
        references.readRate = readRate(pool);
    }
    // As the background beside a reply: a pool started from an idle-priority thread.
    std::thread([&] {
        const sched_param none {};
        sched_setscheduler(0, SCHED_IDLE, &none);
        ThreadPool pool(allCpus);
        references.idleReadRate = readRate(pool);
    }).join();
    constexpr int decoded = 32;
    references.decodeRate = decoded / bench::timeOnce([&] {
        for (int token = 0; token < decoded; ++token)
            model.forward(std::span(tokens).subspan(static_cast<std::size_t>(token), 1), start,
                LanguageModel::Logits::LastPosition);
    });
    return references;
}

void printReferences(const char* when, const References& references, int threads, int allCpus)
{
    std::printf("reference %s (cold, background held off)  read %.0f tokens/s on %d threads, %.0f on %d at idle "
                "priority; decode %.1f tokens/s\n",
        when, references.readRate, threads, references.idleReadRate, allCpus, references.decodeRate);
    std::fflush(stdout);
}

// "min-max s" of the first-token times of `turns`.
std::string range(const std::vector<const Turn*>& turns)
{
    if (turns.empty())
        return "none";
    double low = 1e9, high = 0;
    for (const Turn* turn : turns) {
        low = std::min(low, turn->firstToken);
        high = std::max(high, turn->firstToken);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f-%.3f s", low, high);
    return buffer;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const cpus::AvailableCpus available = cpus::availableCpus();
    int threads = std::min(8, available.count);
    int turns = 20;
    int history = 0;
    bool pasted = false;
    double pauseSeconds = 3;
    qsizetype messageCharacters = 400;
    int replyTokens = 180;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        const auto option = [&](const char* name) { return std::strcmp(argv[i], name) == 0 && hasValue; };
        if (option("--threads")) {
            threads = std::atoi(argv[++i]);
        } else if (option("--turns")) {
            turns = std::atoi(argv[++i]);
        } else if (option("--history")) {
            history = std::atoi(argv[++i]);
        } else if (option("--mode") && (std::strcmp(argv[i + 1], "typed") == 0 || std::strcmp(argv[i + 1], "pasted") == 0)) {
            pasted = std::strcmp(argv[++i], "pasted") == 0;
        } else if (option("--pause")) {
            pauseSeconds = std::atof(argv[++i]);
        } else if (option("--message-characters")) {
            messageCharacters = std::atoi(argv[++i]);
        } else if (option("--reply-tokens")) {
            replyTokens = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: velmio_conversation_bench [--threads N] [--turns N] [--history N] "
                                 "[--mode typed|pasted] [--pause S] [--message-characters N] [--reply-tokens N]\n");
            return 2;
        }
    }
    if (threads < 1 || turns < 1 || history < 0 || pauseSeconds < 0 || messageCharacters < 2 || replyTokens < 1) {
        std::fprintf(stderr, "every count must be positive, the pause not negative\n");
        return 2;
    }
    const auto pause = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pauseSeconds));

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

    // As long as the measured replies are.
    const qsizetype writtenReplyCharacters = replyTokens * 37 / 10;
    std::mt19937 random(48);
    std::uniform_int_distribution<qsizetype> messageLength(messageCharacters / 2, messageCharacters * 3 / 2);
    const QUuid conversation = store.newConversation();
    for (int turn = 0; turn < history; ++turn) {
        Message question;
        question.text = text(-turn - 1, messageLength(random), static_cast<std::size_t>(turn));
        Message answer;
        answer.role = Message::Role::assistant;
        answer.text = text(-turn - 1, writtenReplyCharacters, static_cast<std::size_t>(turn) + 1);
        store.appendMessage(conversation, question);
        store.appendMessage(conversation, answer);
    }

    std::printf("kernels %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(available).c_str());
    std::printf("conversation  %s messages of %lld-%lld characters%s, replies of %d tokens, %.1f s pauses; "
                "%d turns written first (replies of %d characters), %d measured; reply threads %d, background "
                "prefill threads %d beside a reply (idle priority), %d between replies\n",
        pasted ? "pasted" : "typed", static_cast<long long>(messageCharacters / 2),
        static_cast<long long>(messageCharacters * 3 / 2), pasted ? "" : " at 25 characters a second", replyTokens,
        pauseSeconds, history, static_cast<int>(writtenReplyCharacters), turns, threads, available.count, threads);
    std::fflush(stdout);

    QwenModelEngine engine([] { return std::uint64_t(1) << 40; }, threads, 0);
    BenchEngine measured(engine, replyTokens);
    LocalModelService service(preferences, store, measured);
    // The cold reference: the same weights in a container of its own, measured while the
    // service's background work gives way.
    auto cold = ModelContainer::load(folder, OfflineTokenizerLoader(), {.threads = threads});
    const std::size_t bytesPerPosition = cold->model().makeCache(cacheSize).nbytes() / cacheSize;
    printReferences("at the start", measureReferences(*cold, threads, available.count), threads, available.count);

    service.load();
    waitFor([&] { return service.state() == LocalModelService::State::ready || service.state() == LocalModelService::State::error; });
    if (service.state() != LocalModelService::State::ready) {
        std::fprintf(stderr, "the model did not load: %s\n", service.errorMessageText().toStdString().c_str());
        return 1;
    }
    service.startPrefilling();
    runUntil(Clock::now() + pause);

    std::optional<Clock::time_point> firstText;
    QObject::connect(&store, &AppStore::dataChanged, &store, [&] {
        const Conversation* selected = store.data().selected();
        if (!firstText && service.isGenerating() && selected && !selected->messages.empty()
            && selected->messages.back().role == Message::Role::assistant && !selected->messages.back().text.isEmpty())
            firstText = Clock::now();
    });

    std::vector<Turn> results;
    int failed = 0;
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
        const std::optional<Clock::time_point> firstToken = measured.firstToken();
        turn.firstToken = firstToken && *firstToken >= sent ? seconds(*firstToken - sent) : -1;
        waitFor([&] { return !service.isGenerating(); });
        turn.replyCharacters = Characters::count(store.data().selected()->messages.back().text);

        const auto [statistics, prompt, cache] = callOn(engine.executor(),
            [&engine] { return std::tuple(engine.lastStatistics(), engine.lastPrompt(), engine.lastCache()); });
        turn.promptTokens = statistics.promptTokens;
        turn.reused = statistics.reusedPromptTokens;
        turn.cache = cache;
        turn.held = measured.held();
        turn.replyTokens = statistics.generatedTokens;
        turn.decodeRate = statistics.generationSeconds > 0 ? statistics.generatedTokens / statistics.generationSeconds : 0;
        turn.sharedWithLast = static_cast<int>(
            std::mismatch(prompt.begin(), prompt.end(), lastPrompt.begin(), lastPrompt.end()).first - prompt.begin());
        turn.backgroundSeconds = number > 1 ? lastDecodeSeconds + pauseSeconds : pauseSeconds;
        lastPrompt = prompt;
        lastDecodeSeconds = statistics.generationSeconds;

        const int left = turn.promptTokens - turn.reused;
        std::printf("turn %2d  %-11s %s  message %3lld characters  prompt %4d  held %4d  left %4d  cache %d (%s)  "
                    "first token %6.3f s (left read at %4.0f tokens/s)  first text %6.3f s  | caches held",
            turn.number, turn.pastBudget ? "past budget" : "in budget", kernels().name,
            static_cast<long long>(Characters::count(message)), turn.promptTokens, turn.reused,
            left, turn.cache.index, turn.cache.prepared ? "prepared" : "kept", turn.firstToken,
            turn.firstToken > 0 ? left / turn.firstToken : 0.0, turn.firstText);
        for (const CacheHeld& held : turn.held)
            std::printf(" %lld (%lld of it)", static_cast<long long>(held.positions), static_cast<long long>(held.ofPrompt));
        if (pasted) {
            // What could not have been prepared, and why.
            std::printf("  | shares %d tokens with the last prompt; the background had %.1f s (the last reply's "
                        "decoding and the pause) to read the other %d",
                turn.sharedWithLast, turn.backgroundSeconds, turn.promptTokens - turn.sharedWithLast);
        }
        std::printf("  | reply %d tokens, %lld characters, decoded at %5.1f tokens/s\n", turn.replyTokens,
            static_cast<long long>(turn.replyCharacters), turn.decodeRate);
        if (turn.firstToken < 0) {
            std::printf("turn %2d  failed: %s\n", turn.number, service.errorMessageText().toStdString().c_str());
            ++failed;
        } else {
            results.push_back(turn);
        }
        std::fflush(stdout);
        runUntil(Clock::now() + pause);
    }
    printReferences("at the end", measureReferences(*cold, threads, available.count), threads, available.count);

    std::vector<const Turn*> inBudget, firstPast, laterPast;
    for (const Turn& turn : results)
        (turn.pastBudget ? (firstPast.empty() ? firstPast : laterPast) : inBudget).push_back(&turn);
    std::printf("first token  in the budget (%zu turns) %s;  the first past it%s %s;  later past it (%zu turns) %s;  "
                "failed %d\n",
        inBudget.size(), range(inBudget).c_str(),
        firstPast.empty() ? "" : (" (turn " + std::to_string(firstPast.front()->number) + ")").c_str(),
        range(firstPast).c_str(), laterPast.size(), range(laterPast).c_str(), failed);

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
    return failed == 0 ? 0 : 1;
}
