/*
 * Drives LocalModelService through download, verification, loading, chat and removal against a hub
 * on loopback, with model files going to temporary folders. A test queues any hub faults first,
 * builds its service with makeService, starts an operation and then waits in settle before it
 * reads the outcome. QwenModelEngine writes real replies in the end-to-end test, while
 * FakeModelEngine stands in where no text is needed. The last test leaves the service out and
 * calls ModelDownload itself, so it sees the error code instead of a sentence.
 */
#include "FakeModelEngine.h"
#include "LocalModelService.h"
#include "LoopbackHub.h"
#include "ModelDownload.h"
#include "NetworkFailure.h"
#include "QwenModelEngine.h"
#include "TinyChatModel.h"

#include "AppStore.h"
#include "Files.h"
#include "Preferences.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using State = LocalModelService::State;

namespace {

// An upper bound, not a delay: each wait ends as soon as its condition holds, so only a failing
// test takes this long.
constexpr int patience = 30'000; // ms

const ChatModel& smallest() { return ChatModel::all().front(); }

// A hub on loopback serving the tiny chat model as the smallest catalogue row's
// repository at its revision, and services that install from it with the real installer.
class ChatModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data folder moves into home_ before a service exists, so installFolder and the
        // installer both resolve below it.
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        TinyChatModel::serve(hubRoot_.path(), smallest());
        // Stored before makeService runs, so the service starts on the one row the hub has files
        // for.
        preferences_.setValue(LocalModelService::selectedModelKey, smallest().id);
    }
    void TearDown() override
    {
        // The service goes while the variable still points at home_, so its shutdown cannot touch
        // the real data folder.
        service_.reset();
        // A variable that was unset comes back empty, which the XDG base directory rules treat the
        // same way.
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    // The returned reference is valid until service_ is reset or replaced. The downloader factory
    // copies the origin because it is called after this function has returned.
    LocalModelService& makeService(AIModelEngine& engine, const QUrl& origin)
    {
        service_ = std::make_unique<LocalModelService>(preferences_, store_, engine, &LocalModelService::isInstalled,
            LocalModelService::Surroundings { .makeDownloader = [origin](const ModelAsset& asset) {
                return std::make_unique<ModelDownload>(
                    asset, std::make_unique<ResumableTransfer>(), ModelDownload::Options { .hubOrigin = origin, .resourceFolder = QStringLiteral(":/Services"), .availableCapacity = {} });
            } });
        return *service_;
    }

    void settle()
    {
        // qWaitFor keeps the event loop running, so queued results can arrive. Both flags count:
        // isWorking covers downloads and removals, isGenerating covers replies. A timeout fails
        // the test but returns only from this helper.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !service_->isWorking() && !service_->isGenerating(); }, patience));
    }

    QString installFolder() const { return LocalModelService::asset(smallest()).directory(); }

    // Declaration order matters: hub_ and store_ take the paths of folders declared above them,
    // and service_ comes last so that it is destroyed before the preferences and store it uses.
    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    LoopbackHub hub_ { hubRoot_.path() };
    Preferences preferences_;
    QTemporaryDir storeFolder_;
    AppStore store_ { storeFolder_.path() };
    std::unique_ptr<LocalModelService> service_;
};

}

TEST_F(ChatModelDownloadTest, DownloadVerifyLoadSendStopRegenerateAndTitleEndToEnd)
{
    QwenModelEngine engine(nullptr, TinyChatModel::threads, TinyChatModel::threads);
    LocalModelService& chat = makeService(engine, QUrl(hub_.origin()));
    ASSERT_EQ(chat.state(), State::notDownloaded);
    std::vector<State> states;
    // Connected before download starts, otherwise the first change to preparing would be missed.
    QObject::connect(&chat, &LocalModelService::stateChanged, &chat, [&] { states.push_back(chat.state()); });

    chat.download();
    EXPECT_EQ(chat.state(), State::preparing);
    EXPECT_EQ(chat.downloadDetail(), QStringLiteral("Preparing download"));
    settle();
    ASSERT_EQ(chat.state(), State::ready) << chat.errorMessageText().toStdString();
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    EXPECT_TRUE(ModelDownload::verifiedInstallation(installFolder(), smallest().revision));
    EXPECT_EQ(states.front(), State::preparing);
    EXPECT_THAT(states, ::testing::Contains(State::downloading));
    EXPECT_THAT(states, ::testing::Contains(State::verifying));
    // Ready is the last entry, so the one before it must be loading. With preparing, downloading,
    // verifying, loading and ready recorded, the size is 5 and index 3 is checked.
    EXPECT_EQ(states[states.size() - 2], State::loading);
    EXPECT_GT(chat.total(), 0);
    EXPECT_EQ(chat.downloaded(), chat.total());
    EXPECT_EQ(chat.progress(), 1);

    AppStore& store = store_;
    store.editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Hello there") }));
    settle();
    const Conversation& conversation = store.data().conversations.front();
    ASSERT_EQ(conversation.messages.size(), 2U);
    EXPECT_EQ(conversation.messages[1].role, Message::Role::assistant);
    EXPECT_FALSE(conversation.messages[1].text.isEmpty()) << "the reply streamed into the store";
    EXPECT_FALSE(conversation.messages[1].interrupted);
    EXPECT_EQ(chat.errorMessage(), std::nullopt);

    // Stop at the first write of a reply; a reply that ends before writing anything is tried again.
    store.editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Detailed"); });
    bool stoppedMidReply = false;
    // Each attempt adds another exchange to the same conversation. It counts only if the handler
    // saw text and the stored message ended up interrupted; after 12 misses the check below the
    // loop fails.
    for (int attempt = 0; attempt < 12 && !stoppedMidReply; ++attempt) {
        QString textAtStop;
        // A filled textAtStop also marks the stop as done, so later writes do not call stopReply
        // again. The lambda refers to this iteration's local, hence the disconnect before the
        // iteration ends.
        const auto connection = QObject::connect(&store, &AppStore::dataChanged, &chat, [&] {
            const Message& last = store.data().conversations.front().messages.back();
            if (chat.isGenerating() && textAtStop.isEmpty() && !last.text.isEmpty()) {
                textAtStop = last.text;
                chat.stopReply();
            }
        });
        ASSERT_TRUE(chat.send({ .text = QStringLiteral("Tell me more") }));
        settle();
        QObject::disconnect(connection);
        // A copy, because it is compared below with what the store holds after a further wait.
        const Message stopped = store.data().conversations.front().messages.back();
        if (textAtStop.isEmpty() || !stopped.interrupted)
            continue;
        stoppedMidReply = true;
        // A prefix is enough, since text already on its way may still be written between the stop
        // and the end of the reply.
        EXPECT_TRUE(stopped.text.startsWith(textAtStop));
        EXPECT_EQ(chat.errorMessage(), std::nullopt);
        QTest::qWait(200);
        EXPECT_EQ(store.data().conversations.front().messages.back(), stopped) << "nothing arrives after the stop";
    }
    EXPECT_TRUE(stoppedMidReply);

    const std::size_t count = store.data().conversations.front().messages.size();
    // Regenerating swaps the last reply in place: a conversation of 4 messages stays at 4, where a
    // plain send would add a question and an answer.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Tell me more"), .regenerate = true }));
    settle();
    EXPECT_EQ(store.data().conversations.front().messages.size(), count) << "the last reply was replaced";
    EXPECT_EQ(store.data().conversations.front().messages.back().role, Message::Role::assistant);

    const MainTask titles = chat.refreshConversationTitles(store);
    // Title work is followed through its own task, as settle looks only at the service's working
    // and generating flags.
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles.isFinished(); }, patience));
    EXPECT_TRUE(store.data().conversations.front().automaticTitle.has_value());
}

TEST_F(ChatModelDownloadTest, CancellingADownloadEndsQuietlyByTheInstallationCheck)
{
    FakeModelEngine engine;
    const QString weights = QStringLiteral("/") + smallest().repository + QStringLiteral("/resolve/")
        + smallest().revision + QStringLiteral("/model.safetensors");
    // The stall holds the weights transfer open for 20 seconds, so the cancel lands in the middle
    // of it.
    hub_.addFault({ { "path", weights }, { "kind", "stall" }, { "seconds", 20 } });
    LocalModelService& chat = makeService(engine, QUrl(hub_.origin()));
    chat.download();
    // The stalled weights, not a setup file that is about to be verified.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return chat.state() == State::downloading && chat.downloadDetail() == QStringLiteral("Downloading your AI");
    }, patience));
    // Some bytes must have been counted, or the comparison after the cancel would pass with two
    // zeros.
    ASSERT_GT(chat.downloaded(), 0);
    const qint64 downloaded = chat.downloaded();
    chat.cancel();
    settle();
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    EXPECT_EQ(chat.downloaded(), downloaded) << "the counters keep the last applied report";
    EXPECT_TRUE(engine.loads().empty());
}

TEST_F(ChatModelDownloadTest, AHubThatCannotBeReachedShowsTheConnectionSentence)
{
    FakeModelEngine engine;
    // Relies on nothing listening on this loopback port, so the connection is refused at once and
    // the fixture's hub is never asked.
    LocalModelService& chat = makeService(engine, QUrl(QStringLiteral("http://127.0.0.1:9")));
    chat.download();
    settle();
    EXPECT_EQ(chat.state(), State::error);
    EXPECT_EQ(chat.errorMessage(),
        QStringLiteral("The connection was interrupted. Check your internet connection, then retry to continue from "
                       "saved progress."));
}

TEST_F(ChatModelDownloadTest, RemovalUnloadsDeletesTheFolderAndKeepsOrResetsTheSelection)
{
    FakeModelEngine engine;
    LocalModelService& chat = makeService(engine, QUrl(hub_.origin()));
    chat.download();
    settle();
    ASSERT_EQ(chat.state(), State::ready) << chat.errorMessageText().toStdString();

    chat.remove(false);
    // The state changes before remove returns, but the folder is deleted later, so the checks on
    // disk wait for settle.
    EXPECT_EQ(chat.state(), State::preparing);
    settle();
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_FALSE(QDir(installFolder()).exists());
    EXPECT_EQ(chat.progress(), 0);
    EXPECT_FALSE(chat.keepModelLoaded());
    EXPECT_EQ(chat.selected(), smallest());
    EXPECT_EQ(preferences_.string(LocalModelService::selectedModelKey), smallest().id);
    EXPECT_FALSE(engine.isLoaded());

    chat.remove(false);
    settle();
    EXPECT_EQ(chat.state(), State::notDownloaded) << "no folder is no failure";
    EXPECT_EQ(chat.errorMessage(), std::nullopt);

    // An empty folder for a row that was never selected shows that remove(true) clears other
    // models too. The index needs a catalogue of at least four rows.
    const QString other = LocalModelService::asset(ChatModel::all()[3]).directory();
    ASSERT_TRUE(Files::createFolders(other).succeeded());
    chat.remove(true);
    settle();
    EXPECT_FALSE(QDir(other).exists());
    EXPECT_EQ(chat.selected(), ChatModel::original());
    // Undefined means the key itself is gone; storing the default model's id would not pass.
    EXPECT_TRUE(preferences_.value(LocalModelService::selectedModelKey).isUndefined());
    EXPECT_EQ(chat.state(), State::notDownloaded);
}

// A manifest or file answer that only the server can be blamed for says so, instead of
// pointing at the user's connection.
TEST_F(ChatModelDownloadTest, AServerAtFaultIsNamedInItsSentence)
{
    const QString manifest = QStringLiteral("/api/models/") + smallest().repository + QStringLiteral("/revision/")
        + smallest().revision;
    const QString weights = QStringLiteral("/") + smallest().repository + QStringLiteral("/resolve/")
        + smallest().revision + QStringLiteral("/model.safetensors");
    const QString serverAtFault = QStringLiteral("The model server sent an answer that can't be used. This is a problem "
                                                 "with the server, not your connection. Your saved progress is safe. "
                                                 "Please try again later.");
    struct Case {
        const char* fault;
        QJsonObject injected;
        QString sentence;
    };
    // The first three cases spoil the manifest, the last two the weights. A wrong length has its
    // own sentence because the answer is readable but does not match the requested range.
    const Case cases[] = {
        { "manifest redirected to file://",
            { { "path", manifest }, { "kind", "redirect" }, { "location", "file:///etc/passwd" } }, serverAtFault },
        { "manifest redirected to itself",
            { { "path", manifest }, { "kind", "redirect" }, { "location", manifest + "?blobs=true" }, { "times", 100 } },
            serverAtFault },
        { "manifest answered with garbage", { { "path", manifest }, { "kind", "garbage" } }, serverAtFault },
        { "weights answered with garbage", { { "path", weights }, { "kind", "garbage" } }, serverAtFault },
        { "weights with a Content-Length of 10^15", { { "path", weights }, { "kind", "hugeLength" } },
            QStringLiteral("The model server announced a different length than the part of the file requested. Your "
                           "saved progress is safe. Please retry.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Drops the previous case's fault, which could otherwise answer this case's requests.
        hub_.clear();
        hub_.addFault(c.injected);
        FakeModelEngine engine;
        LocalModelService& chat = makeService(engine, QUrl(hub_.origin()));
        chat.download();
        settle();
        EXPECT_EQ(chat.state(), State::error);
        EXPECT_EQ(chat.errorMessage(), c.sentence);
        // Ends the service before the engine declared in this iteration goes out of scope.
        service_.reset();
    }
}

TEST_F(ChatModelDownloadTest, AManifestThatDripsFailsByTheLowSpeedLimit)
{
    const QString manifest = QStringLiteral("/api/models/") + smallest().repository + QStringLiteral("/revision/")
        + smallest().revision;
    hub_.addFault({ { "path", manifest }, { "kind", "drip" } });
    // The short 300 ms window lets the slow manifest fail quickly instead of holding up the test.
    ModelDownload download(LocalModelService::asset(smallest()),
        std::make_unique<ResumableTransfer>(ResumableTransfer::Configuration { .lowSpeed = { .bytes = 1000, .window = 300ms } }),
        ModelDownload::Options { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = QStringLiteral(":/Services"), .availableCapacity = {} });

    std::optional<NetworkError> failure;
    try {
        // install blocks and reports failure by throwing. If it returned normally, failure would
        // stay empty and the comparison below would fail.
        download.install([](const DownloadUpdate&) { }, {});
    } catch (const NetworkFailure& network) {
        failure = network.code();
    }

    EXPECT_EQ(failure, NetworkError::tooSlow);
    // One request proves that the slow manifest was neither retried nor followed by a file
    // download.
    EXPECT_EQ(hub_.requests().size(), 1);
}
