#include "QwenModelEngine.h"

#include "ForegroundWork.h"
#include "LocalModelService.h"
#include "ModelDownload.h"
#include "ModelFailure.h"
#include "OfflineTokenizerLoader.h"
#include "TinyChatModel.h"

#include "Files.h"
#include "MainTask.h"

#include "TokenizerErrors.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using ::testing::HasSubstr;

namespace {

const QString incomplete
    = QStringLiteral("The model download is incomplete. Retry the download to continue from saved progress.");
const QString missingWeights = QStringLiteral("The model weights are missing. Retry the download.");
const QString tooLong
    = QStringLiteral("This message and its context are too long. Start a fresh chat or shorten your message.");

const ChatModel& smallest() { return ChatModel::all().front(); }

std::uint64_t weightBytes(const QString& folder)
{
    return static_cast<std::uint64_t>(QFileInfo(QDir(folder).filePath("model.safetensors")).size());
}

QString failure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const ModelFailure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("no failure");
}

class QwenModelEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        folder_ = LocalModelService::asset(smallest()).directory();
        TinyChatModel::write(folder_);
        TinyChatModel::markVerified(folder_, smallest());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", previousHome_); }

    // The chunks of one reply.
    std::vector<QString> reply(QwenModelEngine& engine, const QString& instructions, int maxTokens)
    {
        std::vector<QString> chunks;
        engine.generate(instructions, { userMessage("Hello there") }, maxTokens,
            [&](const QString& chunk) { chunks.push_back(chunk); }, {});
        return chunks;
    }

    static Message userMessage(const QString& text)
    {
        Message message;
        message.text = text;
        return message;
    }

    // Instructions whose prompt, with the one user message of reply(), is exactly `tokens` long.
    QString instructionsOfPromptLength(std::size_t tokens)
    {
        const auto tokenizer = OfflineTokenizerLoader().load(QFile::encodeName(folder_).toStdString());
        const auto length = [&](const QString& instructions) {
            const std::vector<jinja::Value> messages {
                jinja::Value::object({ { "role", "system" }, { "content", instructions.toStdString() } }),
                jinja::Value::object({ { "role", "user" }, { "content", "Hello there" } }),
            };
            return tokenizer->applyChatTemplate(messages, std::nullopt, jinja::Object { { "enable_thinking", false } })
                .size();
        };
        const std::size_t base = length(QString());
        return QString(static_cast<qsizetype>(tokens - base), u'x');
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QString folder_;
};

}

TEST_F(QwenModelEngineTest, LoadRefusesAnythingButAVerifiedCatalogueInstallationWithTopLevelWeights)
{
    const std::uint64_t plenty = std::uint64_t(1) << 40;
    {
        SCOPED_TRACE("folder named like no catalogue id, its files complete");
        const QString other = home_.filePath(QStringLiteral("Velmio/Models/Qwen3-0.6B-copy"));
        TinyChatModel::write(other);
        TinyChatModel::markVerified(other, smallest());
        QwenModelEngine engine([plenty] { return plenty; }, TinyChatModel::threads);
        EXPECT_EQ(failure([&] { engine.load(other); }), incomplete);
    }
    {
        SCOPED_TRACE("not verified at the row's revision");
        ChatModel elsewhere = smallest();
        elsewhere.revision = QString(40, u'0');
        TinyChatModel::markVerified(folder_, elsewhere);
        QwenModelEngine engine([plenty] { return plenty; }, TinyChatModel::threads);
        EXPECT_EQ(failure([&] { engine.load(folder_); }), incomplete);
        TinyChatModel::markVerified(folder_, smallest());
    }
    {
        SCOPED_TRACE("weights only in a subfolder");
        const ChatModel& row = ChatModel::all()[1];
        const QString nested = LocalModelService::asset(row).directory();
        TinyChatModel::write(nested);
        ASSERT_TRUE(Files::createFolders(nested + QStringLiteral("voices")).succeeded());
        ASSERT_TRUE(QFile::rename(nested + "model.safetensors", nested + "voices/model.safetensors"));
        // "voices/" is the one subfolder an installation may list, so the folder still verifies.
        ModelManifest manifest = TinyChatModel::manifest(nested + QStringLiteral("voices"), row.revision);
        manifest.siblings.front().rfilename = QStringLiteral("voices/model.safetensors");
        for (const ModelManifest::File& file : TinyChatModel::manifest(nested, row.revision).siblings)
            manifest.siblings.push_back(file);
        ASSERT_TRUE(Files::writeAtomically(nested + QStringLiteral("verified-manifest.json"), manifest.encoded()).succeeded());
        ASSERT_TRUE(ModelDownload::verifiedInstallation(nested, row.revision));
        QwenModelEngine engine([plenty] { return plenty; }, TinyChatModel::threads);
        EXPECT_EQ(failure([&] { engine.load(nested); }), missingWeights);
    }
}

TEST_F(QwenModelEngineTest, TheMemoryGateNeedsWeightsPlusHalfAGibibyteStrictlyBelowWhatIsAvailable)
{
    const std::uint64_t exactly = weightBytes(folder_) + QwenModelEngine::memoryHeadroomBytes;
    QwenModelEngine refused([exactly] { return exactly; });
    EXPECT_EQ(failure([&] { refused.load(folder_); }),
        QStringLiteral("There isn't enough available app memory to load Qwen3 · 0.6B right now. Your download is "
                       "safe. Choose a smaller model or close other apps and retry."));

    QwenModelEngine loaded([exactly] { return exactly + 1; });
    EXPECT_EQ(failure([&] { loaded.load(folder_); }), QStringLiteral("no failure"));
    // A second folder while loaded returns at once and keeps the first model.
    EXPECT_EQ(failure([&] { loaded.load(home_.filePath(QStringLiteral("nowhere"))); }), QStringLiteral("no failure"));
    EXPECT_FALSE(reply(loaded, QStringLiteral("Be brief."), 8).empty());
}

TEST_F(QwenModelEngineTest, GeneratingNeedsALoadedModel)
{
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    EXPECT_EQ(failure([&] { reply(engine, QStringLiteral("Hi"), 4); }),
        QStringLiteral("Load your AI before sending a message."));
    engine.load(folder_);
    engine.unload();
    EXPECT_EQ(failure([&] { reply(engine, QStringLiteral("Hi"), 4); }),
        QStringLiteral("Load your AI before sending a message."));
}

TEST_F(QwenModelEngineTest, APromptOf4096TokensIsAnsweredAtLengthAnd4097AreRefusedBeforeAnyChunk)
{
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    engine.load(folder_);
    std::vector<QString> chunks;
    EXPECT_EQ(failure([&] { chunks = reply(engine, instructionsOfPromptLength(4097), 16); }), tooLong);
    EXPECT_TRUE(chunks.empty());

    // The cache holds 4096 positions: a long reply after a full prompt still completes.
    EXPECT_EQ(failure([&] { chunks = reply(engine, instructionsOfPromptLength(4096), 1024); }),
        QStringLiteral("no failure"));
    EXPECT_FALSE(chunks.empty());
}

TEST_F(QwenModelEngineTest, AStoppedReplyEndsWithTheCancellationAndNoLaterChunk)
{
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    engine.load(folder_);
    std::vector<QString> seen;
    std::stop_source stop;
    EXPECT_THROW(engine.generate(QStringLiteral("Talk"), {}, 64,
                     [&](const QString& chunk) {
                         seen.push_back(chunk);
                         stop.request_stop();
                     },
                     stop.get_token()),
        CancellationError);
    EXPECT_EQ(seen.size(), 1U) << "an empty message list is allowed, and nothing follows the stop";
}

TEST_F(QwenModelEngineTest, AModelWithoutAChatTemplateStillAnswers)
{
    const ChatModel& row = ChatModel::all()[2];
    const QString plain = LocalModelService::asset(row).directory();
    TinyChatModel::write(plain, { QStringLiteral("--no-template") });
    TinyChatModel::markVerified(plain, row);
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    engine.load(plain);
    EXPECT_FALSE(reply(engine, QStringLiteral("Hi"), 8).empty());
}

TEST_F(QwenModelEngineTest, AnUnsupportedTokenizerClassFailsTheLoad)
{
    QFile config(folder_ + QStringLiteral("tokenizer_config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QJsonObject object = QJsonDocument::fromJson(config.readAll()).object();
    config.close();
    object.insert(QStringLiteral("tokenizer_class"), QStringLiteral("SentencePieceTokenizer"));
    ASSERT_TRUE(Files::writeAtomically(config.fileName(), QJsonDocument(object).toJson()).succeeded());
    TinyChatModel::markVerified(folder_, smallest());

    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    EXPECT_THROW(engine.load(folder_), UnsupportedTokenizerError);
    EXPECT_EQ(failure([&] { reply(engine, QStringLiteral("Hi"), 4); }),
        QStringLiteral("Load your AI before sending a message."))
        << "a failed load leaves the engine empty";
}

namespace {

Message chatMessage(Message::Role role, const QString& text)
{
    Message message;
    message.role = role;
    message.text = text;
    return message;
}

// A conversation of several prefill steps (256 tokens each) in the tiny tokenizer.
std::vector<Message> longConversation()
{
    return { chatMessage(Message::Role::user, QStringLiteral("tell me about the sea ").repeated(40)),
        chatMessage(Message::Role::assistant, QStringLiteral("waves and salt and wind ").repeated(40)) };
}

// longConversation() and a shorter pair after it.
std::vector<Message> twoPairs()
{
    std::vector<Message> conversation = longConversation();
    const QString question = QStringLiteral("and the tides, the moon and the salt marshes ").repeated(8);
    conversation.push_back(chatMessage(Message::Role::user, question));
    conversation.push_back(chatMessage(Message::Role::assistant, QStringLiteral("they rise and fall twice a day ").repeated(8)));
    return conversation;
}

// Watches the engine's background prefill: each step's count of target tokens held, and
// (unless made without it) a pause after the first step until the prefill is told to give
// way. Made before the engine, so that it outlives the engine's prefill thread.
class PrefillWatch {
public:
    explicit PrefillWatch(bool pauseAfterFirstStep = true)
        : pauseAfterFirstStep_(pauseAfterFirstStep)
    {
    }

    QwenModelEngine::PrefillObserver observer()
    {
        return [this](std::int64_t held, std::int64_t target, std::stop_token giveWay) {
            bool first = false;
            {
                const std::scoped_lock lock(mutex_);
                steps_.push_back(held);
                target_ = target;
                if (held == target)
                    wholeTargets_.push_back(target);
                first = steps_.size() == 1;
            }
            changed_.notify_all();
            if (first && pauseAfterFirstStep_) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, giveWay, [] { return false; });
            }
        };
    }

    // Waits until `steps` steps have been observed; returns what they held.
    std::vector<std::int64_t> waitForSteps(std::size_t steps)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return steps_.size() >= steps; });
        return steps_;
    }
    // Waits until the cache holds the whole target; returns its length.
    std::int64_t waitForWholeTarget()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !steps_.empty() && steps_.back() == target_; });
        return target_;
    }
    // Waits until `count` targets have been held whole; returns their lengths in order.
    std::vector<std::int64_t> waitForWholeTargets(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return wholeTargets_.size() >= count; });
        return wholeTargets_;
    }
    std::vector<std::int64_t> steps() const
    {
        const std::scoped_lock lock(mutex_);
        return steps_;
    }

private:
    const bool pauseAfterFirstStep_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::int64_t> steps_;
    std::vector<std::int64_t> wholeTargets_;
    std::int64_t target_ = -1;
};

// An engine whose background prefill is watched, without pauses, beside a cold one, both
// with the tiny model loaded.
struct WatchedBesideCold {
    explicit WatchedBesideCold(const QString& folder)
    {
        engine.observePrefill(watch.observer());
        engine.load(folder);
        cold.load(folder);
    }

    PrefillWatch watch { false }; // first, so that it outlives the engine's prefill thread
    QwenModelEngine engine { nullptr, TinyChatModel::threads, TinyChatModel::threads };
    QwenModelEngine cold { nullptr, TinyChatModel::threads, TinyChatModel::threads };
};

// Loads the tiny model into `engine`, watched by `watch`, and starts the background prefill
// of `conversation`; returns once its first step (256 tokens) is held.
void prefillFirstStep(QwenModelEngine& engine, PrefillWatch& watch, const QString& folder,
    const QString& instructions, const std::vector<Message>& conversation)
{
    engine.observePrefill(watch.observer());
    engine.load(folder);
    engine.prefill(instructions, { { .messages = conversation, .nextMessageStart = {} } });
    ASSERT_EQ(watch.waitForSteps(1), std::vector<std::int64_t> { 256 });
}

}

TEST_F(QwenModelEngineTest, ASendArrivingMidPrefillStartsFromTheLastWholeStep)
{
    PrefillWatch watch;
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    const QString instructions = QStringLiteral("Be kind.");
    std::vector<Message> conversation = longConversation();
    ASSERT_NO_FATAL_FAILURE(prefillFirstStep(engine, watch, folder_, instructions, conversation));

    // The prefill waits after its first step until told to give way: the send does that.
    // The rest of the target waits for the reply's cache, which holds it once the reply
    // ends, so the steps are counted while the reply runs.
    conversation.push_back(userMessage(QStringLiteral("and the tides?")));
    std::optional<std::vector<std::int64_t>> whileReplying;
    engine.generate(instructions, conversation, 4,
        [&](const QString&) {
            if (!whileReplying)
                whileReplying = watch.steps();
        },
        {});
    EXPECT_EQ(engine.lastStatistics().reusedPromptTokens, 256);
    ASSERT_TRUE(whileReplying);
    EXPECT_EQ(*whileReplying, std::vector<std::int64_t> { 256 }) << "no step after giving way";
}

TEST_F(QwenModelEngineTest, BackgroundPrefillGivesWayToOtherWorkThenCompletesForTheFollowUp)
{
    struct OtherWork {
        const char* what;
        std::function<void(QwenModelEngine&)> run;
    };
    const OtherWork cases[] = {
        { "a title in the other cache",
            [](QwenModelEngine& engine) {
                engine.generate(LocalModelService::titlePrompt, { userMessage(QStringLiteral("the sea")) }, 4,
                    [](const QString&) { }, {});
            } },
        { "speech synthesis", [](QwenModelEngine&) { const ForegroundWork::Hold speaking(ForegroundWork::shared()); } },
    };
    for (const OtherWork& c : cases) {
        SCOPED_TRACE(c.what);
        PrefillWatch watch;
        QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
        const QString instructions = QStringLiteral("Be kind.");
        std::vector<Message> conversation = longConversation();
        ASSERT_NO_FATAL_FAILURE(prefillFirstStep(engine, watch, folder_, instructions, conversation));
        c.run(engine);

        const std::int64_t target = watch.waitForWholeTarget();
        const std::vector<std::int64_t> steps = watch.steps();
        for (std::size_t i = 1; i < steps.size(); ++i)
            EXPECT_EQ(steps[i], std::min<std::int64_t>(steps[i - 1] + 256, target)) << "whole steps from where it stopped";
        conversation.push_back(userMessage(QStringLiteral("and the tides?")));
        engine.generate(instructions, conversation, 4, [](const QString&) { }, {});
        EXPECT_EQ(engine.lastStatistics().reusedPromptTokens, target) << "the follow-up runs only its own tokens";
    }
}


TEST_F(QwenModelEngineTest, TheEngineGoesWhileItsBackgroundPrefillHasWorkLeft)
{
    PrefillWatch watch;
    auto engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    ASSERT_NO_FATAL_FAILURE(prefillFirstStep(*engine, watch, folder_, QStringLiteral("Be kind."), longConversation()));
    engine.reset(); // returns once the prefill thread has given way and ended
    EXPECT_EQ(watch.steps(), std::vector<std::int64_t> { 256 });
}

TEST_F(QwenModelEngineTest, ADraftsStartIsPrefilledSoThatItsSendRunsOnlyItsLastWordsOfTheSamePrompt)
{
    WatchedBesideCold engines(folder_);
    auto& [watch, engine, cold] = engines;
    const QString instructions = QStringLiteral("Be kind.");
    std::vector<Message> conversation = longConversation();
    const QString draft = QStringLiteral("and what of the tides, the moon and the ") + QStringLiteral("salt ").repeated(60);
    engine.prefill(instructions, { { .messages = conversation, .nextMessageStart = draft.trimmed() } });
    const std::int64_t target = watch.waitForWholeTarget();

    // The prompt's end after the draft's start: the template's close of the message.
    std::vector<Message> startOnly = conversation;
    startOnly.push_back(userMessage(draft.trimmed()));
    cold.generate(instructions, startOnly, 1, [](const QString&) { }, {});
    const std::int64_t close = std::ssize(cold.lastPrompt()) - target;

    conversation.push_back(userMessage(draft + QStringLiteral("marshes")));
    engine.generate(instructions, conversation, 4, [](const QString&) { }, {});
    cold.generate(instructions, conversation, 4, [](const QString&) { }, {});
    EXPECT_EQ(engine.lastPrompt(), cold.lastPrompt()) << "the background work changes nothing the model sees";
    EXPECT_EQ(engine.lastStatistics().reusedPromptTokens, target);
    EXPECT_LE(std::ssize(engine.lastPrompt()) - target, close + 8) << "the last word and the template's close";
    EXPECT_TRUE(engine.lastCache().prepared);
}

TEST_F(QwenModelEngineTest, ATargetDepartingFromTheRunningStepStopsItAndTheNewOneIsPrefilled)
{
    PrefillWatch watch;
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    std::vector<Message> conversation = longConversation();
    ASSERT_NO_FATAL_FAILURE(prefillFirstStep(engine, watch, folder_, QStringLiteral("Be kind."), conversation));

    // The first step waits until it is told to give way: the new target does that.
    const QString other = QStringLiteral("Be brief.");
    engine.prefill(other, { { .messages = conversation, .nextMessageStart = {} } });
    const std::int64_t target = watch.waitForWholeTarget();
    conversation.push_back(userMessage(QStringLiteral("and the tides?")));
    engine.generate(other, conversation, 4, [](const QString&) { }, {});
    EXPECT_EQ(engine.lastStatistics().reusedPromptTokens, target);
}

// The windows of the turn after a reply, set before it: the one the reply's own prompt
// begins waits for the reply's cache, the later one is prefilled while the reply decodes,
// and a send with that later window then runs only its new tokens, as a cold engine would.
TEST_F(QwenModelEngineTest, WhileAReplyDecodesTheNextTurnsLaterWindowIsPrefilledInAnotherCache)
{
    WatchedBesideCold engines(folder_);
    auto& [watch, engine, cold] = engines;
    const QString instructions = QStringLiteral("Be kind.");
    std::vector<Message> conversation = twoPairs();
    conversation.push_back(userMessage(QStringLiteral("and the birds?")));
    const std::vector<Message> later(conversation.begin() + 2, conversation.end());
    engine.prefill(instructions, { { .messages = conversation, .nextMessageStart = {} }, { .messages = later, .nextMessageStart = {} } });

    QString reply;
    bool checked = false;
    engine.generate(instructions, conversation, 6,
        [&](const QString& chunk) {
            reply += chunk;
            if (checked)
                return;
            checked = true;
            EXPECT_EQ(watch.waitForWholeTargets(1).size(), 1U) << "the later window, beside the decoding";
        },
        {});
    ASSERT_TRUE(checked);
    const std::int64_t laterLength = watch.waitForWholeTargets(1).front();

    std::vector<Message> next = later;
    next.push_back(chatMessage(Message::Role::assistant, reply));
    next.push_back(userMessage(QStringLiteral("and the fish?")));
    engine.generate(instructions, next, 4, [](const QString&) { }, {});
    cold.generate(instructions, next, 4, [](const QString&) { }, {});
    EXPECT_EQ(engine.lastPrompt(), cold.lastPrompt()) << "the background work changes nothing the model sees";
    EXPECT_GE(engine.lastStatistics().reusedPromptTokens, laterLength);
    EXPECT_TRUE(engine.lastCache().prepared);
}

namespace {

int niceValue()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Per background step: the target's length and whether it ran at idle priority (or at a
// less favoured nice value than the thread that made the watch), as the background prefill
// beside a reply does.
class PriorityWatch {
public:
    struct Step {
        std::int64_t target;
        bool idle;
    };

    QwenModelEngine::PrefillObserver observer()
    {
        return [this](std::int64_t held, std::int64_t target, std::stop_token giveWay) {
            bool pause = false;
            {
                const std::scoped_lock lock(mutex_);
                steps_.push_back({ target, sched_getscheduler(0) == SCHED_IDLE || niceValue() > replyNice_ });
                if (held == target)
                    wholeTargets_.push_back(target);
                pause = std::exchange(pauseNextStep_, false);
            }
            changed_.notify_all();
            if (pause) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, giveWay, [] { return false; });
            }
        };
    }

    // After the next step, the prefill waits until it is told to give way.
    void pauseAfterNextStep()
    {
        const std::scoped_lock lock(mutex_);
        pauseNextStep_ = true;
    }
    // Waits until `count` steps have been observed; returns them.
    std::vector<Step> waitForSteps(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return steps_.size() >= count; });
        return steps_;
    }

    // Waits until `count` targets have been held whole; returns the steps so far.
    std::vector<Step> waitForWholeTargets(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return wholeTargets_.size() >= count; });
        return steps_;
    }
    // Waits until a target longer than `length` has been held whole; returns the steps so far.
    std::vector<Step> waitForWholeTargetLongerThan(std::int64_t length)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return std::any_of(wholeTargets_.begin(), wholeTargets_.end(), [&](std::int64_t whole) { return whole > length; });
        });
        return steps_;
    }

private:
    const int replyNice_ = niceValue();
    bool pauseNextStep_ = false;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Step> steps_;
    std::vector<std::int64_t> wholeTargets_;
};

std::vector<bool> idleness(const std::vector<PriorityWatch::Step>& steps, std::size_t from)
{
    std::vector<bool> idle;
    for (std::size_t i = from; i < steps.size(); ++i)
        idle.push_back(steps[i].idle);
    return idle;
}

}

// Between replies the background prefill reads at the replies' priority; from a reply's
// start to its end, at idle priority, so that it takes no core the reply wants. Each
// target is longer than the last, which tells its steps apart from a look again at an
// earlier one (after a reply starts or ends) that finds it held.
TEST_F(QwenModelEngineTest, TheBackgroundPrefillReadsAtTheRepliesPriorityBetweenThemAndAtIdlePriorityBesideThem)
{
    PriorityWatch watch; // first, so that it outlives the engine's prefill threads
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    engine.observePrefill(watch.observer());
    engine.load(folder_);
    const QString instructions = QStringLiteral("Be kind.");
    const std::vector<Message> conversation = longConversation();
    const auto longest = [](const std::vector<PriorityWatch::Step>& steps) {
        return std::max_element(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
            return a.target < b.target;
        })->target;
    };

    engine.prefill(instructions, { { .messages = conversation, .nextMessageStart = {} } });
    std::vector<PriorityWatch::Step> steps = watch.waitForWholeTargets(1);
    ASSERT_GE(steps.size(), 2U) << "several steps";
    EXPECT_EQ(idleness(steps, 0), std::vector<bool>(steps.size(), false)) << "before any reply";

    // A target set before the reply, begun before it and left to go on beside it. Another
    // system prompt: nothing of it waits for the reply's cache.
    watch.pauseAfterNextStep();
    engine.prefill(QStringLiteral("Be brief."), { { .messages = twoPairs(), .nextMessageStart = {} } });
    const std::size_t beside = watch.waitForSteps(steps.size() + 1).size();
    std::vector<Message> asked = conversation;
    asked.push_back(userMessage(QStringLiteral("and the tides?")));
    bool decoding = false;
    engine.generate(instructions, asked, 4,
        [&](const QString&) {
            if (!std::exchange(decoding, true))
                steps = watch.waitForWholeTargetLongerThan(longest(steps));
        },
        {});
    ASSERT_GT(steps.size(), beside + 1);
    EXPECT_EQ(idleness(steps, beside), std::vector<bool>(steps.size() - beside, true)) << "beside the reply";

    const std::size_t after = steps.size();
    std::vector<Message> longer = twoPairs();
    longer.push_back(userMessage(QStringLiteral("and the birds over the water, the gulls and the terns ").repeated(8)));
    engine.prefill(instructions, { { .messages = longer, .nextMessageStart = {} } });
    steps = watch.waitForWholeTargetLongerThan(longest(steps));
    ASSERT_GT(steps.size(), after + 1);
    EXPECT_EQ(idleness(steps, after), std::vector<bool>(steps.size() - after, false)) << "after the reply's end";
}

// Three windows, as where the next message is unknown: the likely one, the one a shorter
// message gives and the one a longer message moves to, each held whole in a cache of its
// own, so that a send of any of them reads only its message.
TEST_F(QwenModelEngineTest, ThreeWindowsAreEachHeldWholeInACacheOfTheirOwn)
{
    WatchedBesideCold engines(folder_);
    auto& [watch, engine, cold] = engines;
    const QString instructions = QStringLiteral("Be kind.");
    const std::vector<Message> shorter = twoPairs();
    const std::vector<Message> likely(shorter.begin() + 1, shorter.end());
    const std::vector<Message> longer(shorter.begin() + 2, shorter.end());
    const std::vector<std::vector<Message>> windows { likely, shorter, longer };
    engine.prefill(instructions,
        { { .messages = likely, .nextMessageStart = {} }, { .messages = shorter, .nextMessageStart = {} },
            { .messages = longer, .nextMessageStart = {} } });
    const std::vector<std::int64_t> lengths = watch.waitForWholeTargets(3);

    std::vector<std::size_t> caches;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        std::vector<Message> sent = windows[i];
        sent.push_back(userMessage(QStringLiteral("and the fish?")));
        const std::vector<std::int64_t> held = engine.heldOf(instructions, sent);
        const auto most = std::max_element(held.begin(), held.end());
        EXPECT_EQ(*most, lengths[i]) << "window " << i;
        caches.push_back(static_cast<std::size_t>(most - held.begin()));
    }
    std::sort(caches.begin(), caches.end());
    EXPECT_EQ(std::unique(caches.begin(), caches.end()), caches.end()) << "a cache each";

    std::vector<Message> sent = shorter;
    sent.push_back(userMessage(QStringLiteral("and the fish?")));
    engine.generate(instructions, sent, 4, [](const QString&) { }, {});
    cold.generate(instructions, sent, 4, [](const QString&) { }, {});
    EXPECT_EQ(engine.lastPrompt(), cold.lastPrompt()) << "the background work changes nothing the model sees";
    EXPECT_EQ(engine.lastStatistics().reusedPromptTokens, lengths[1]);
}

// A config.json that is a FIFO once held the engine's thread in its read for ever, so that the
// application stayed "Loading" and its quit hung joining that thread. It is refused at once,
// and the engine goes.
TEST_F(QwenModelEngineTest, AConfigThatIsAFifoFailsTheLoadAtOnceAndTheEngineGoes)
{
    const QByteArray config = QFile::encodeName(QDir(folder_).filePath(QStringLiteral("config.json")));
    ASSERT_EQ(::unlink(config.constData()), 0);
    ASSERT_EQ(::mkfifo(config.constData(), 0600), 0);
    TinyChatModel::markVerified(folder_, smallest()); // a manifest without the FIFO, as an installation may hold
    auto engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    EXPECT_THAT(failure([&] { engine->load(folder_); }).toStdString(), HasSubstr("config.json: is not a regular file"));
    engine.reset();
}
