/*
 * Checks how LocalModelService moves between its states, using a fake engine and an installation
 * check that the tests control. Operations such as load, unload, select and remove change the
 * state at once and finish later, so a test usually asserts the passing state, calls settle() to
 * let the queued work run, then asserts the final state. Download reports are injected through
 * LocalModelServiceTestAccess instead of coming from a real download. Preferences and engine are
 * separate from the service, so a second service built on them shows what was remembered.
 */
#include "ServiceFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

using State = LocalModelService::State;
using ::testing::ElementsAre;

namespace {

// Gives a model other than the default for tests that switch models. The search result is
// dereferenced directly, so ChatModel::all() must hold at least one row that differs from
// ChatModel::original().
const ChatModel& otherModel()
{
    const auto& rows = ChatModel::all();
    return *std::find_if(rows.begin(), rows.end(), [](const ChatModel& row) { return row != ChatModel::original(); });
}

// Builds a download report for injection. The detail text is made from the timestamp, so a test
// can tell which report was applied last: one stamped 7 reads "detail 7". A networkBytes of -1
// means the report has no network figure and must not count as a speed sample.
DownloadUpdate report(qint64 completed, qint64 total, DownloadUpdate::Phase phase, double timestamp,
    qint64 networkBytes = -1)
{
    return { .completed = completed, .total = total, .networkBytes = networkBytes, .phase = phase,
        .detail = QStringLiteral("detail %1").arg(timestamp), .timestamp = timestamp };
}

}

class LocalModelServiceTest : public ServiceFixture { };

TEST_F(LocalModelServiceTest, StateLabelsAreTheWindowsTextsAndParseOnlyExactly)
{
    const std::pair<State, const char*> labels[] = {
        { State::notDownloaded, "Not downloaded" }, { State::preparing, "Preparing" },
        { State::downloading, "Downloading" }, { State::verifying, "Verifying" }, { State::installed, "Installed" },
        { State::loading, "Loading" }, { State::unloading, "Unloading" }, { State::ready, "Ready" },
        { State::error, "Needs attention" },
    };
    for (const auto& [state, label] : labels) {
        SCOPED_TRACE(label);
        EXPECT_EQ(LocalModelService::label(state), QString::fromUtf8(label));
        EXPECT_EQ(LocalModelService::stateFromLabel(QString::fromUtf8(label)), state);
    }
    // Near misses must give nullopt: parsing does not fold case, does not trim a leading space and
    // does not accept the enumerator name "error".
    for (const char* wrong : { "ready", "error", "Needs Attention", " Ready", "" })
        EXPECT_EQ(LocalModelService::stateFromLabel(QString::fromUtf8(wrong)), std::nullopt) << wrong;
}

TEST_F(LocalModelServiceTest, AFirstStartHasTheDefaultsAndReadsTheInstallationCheck)
{
    const QString file = folder.filePath(QStringLiteral("prefs/preferences.json"));
    Preferences stored(file);
    LocalModelService fresh(stored, *store, engine, [](const ChatModel&) { return false; });
    EXPECT_TRUE(fresh.keepModelLoaded());
    EXPECT_EQ(fresh.selected(), ChatModel::original());
    EXPECT_EQ(fresh.selected().id, QStringLiteral("Qwen3-8B"));
    EXPECT_EQ(fresh.state(), State::notDownloaded);
    EXPECT_FALSE(QFile::exists(file)) << "construction writes nothing";

    LocalModelService installedOne(stored, *store, engine, [](const ChatModel& model) { return model.id == "Qwen3-8B"; });
    EXPECT_EQ(installedOne.state(), State::installed);
}

TEST_F(LocalModelServiceTest, OnlyAStoredBooleanAndAKnownIdAreTakenFromTheSettings)
{
    struct Stored {
        const char* fault;
        QJsonValue keep;
        // A default-constructed QJsonValue is null, not undefined, so the rows using it pass a
        // null to the settings and expect the default model.
        QJsonValue selection;
        bool keepModelLoaded;
        QString selectedID;
    };
    const Stored cases[] = {
        { "stored false", false, otherModel().id, false, otherModel().id },
        { "string that reads false", QStringLiteral("false"), QJsonValue(), true, "Qwen3-8B" },
        { "number zero", 0, QJsonValue(), true, "Qwen3-8B" },
        { "unknown id", true, QStringLiteral("Qwen9-1T"), true, "Qwen3-8B" },
        { "id stored as a number", true, 3, true, "Qwen3-8B" },
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.fault);
        Preferences settings;
        settings.setValue(LocalModelService::keepLoadedKey, c.keep);
        if (!c.selection.isUndefined())
            settings.setValue(LocalModelService::selectedModelKey, c.selection);
        LocalModelService read(settings, *store, engine, [](const ChatModel&) { return false; });
        EXPECT_EQ(read.keepModelLoaded(), c.keepModelLoaded);
        EXPECT_EQ(read.selected().id, c.selectedID);
        // An unknown or mistyped id falls back to the default for this service, but the stored
        // value is not overwritten with it.
        EXPECT_EQ(settings.value(LocalModelService::selectedModelKey), c.selection) << "left unchanged";
    }
}

TEST_F(LocalModelServiceTest, LoadGoesThroughLoadingToReadyWithTheSelectedModelsFolder)
{
    installed.insert("Qwen3-8B");
    LocalModelService& chat = makeService();
    // The spies are attached before load() so that they count its changes: two of state, to
    // loading and then ready, and two of isWorking, to true and back to false.
    QSignalSpy states(&chat, &LocalModelService::stateChanged);
    QSignalSpy working(&chat, &LocalModelService::isWorkingChanged);
    chat.load();
    EXPECT_EQ(chat.state(), State::loading);
    EXPECT_TRUE(chat.isWorking());
    // Already stored while the load is still running, so the choice to keep the model loaded does
    // not depend on how the load ends.
    EXPECT_EQ(preferences.boolean(LocalModelService::keepLoadedKey), true);
    settle();
    EXPECT_EQ(chat.state(), State::ready);
    EXPECT_EQ(states.count(), 2);
    EXPECT_EQ(working.count(), 2);
    EXPECT_THAT(engine.loads(), ElementsAre(LocalModelService::asset(ChatModel::original()).directory()));
    EXPECT_TRUE(engine.loads().front().startsWith(folder.filePath("data/Velmio/Models/Qwen3-8B")));
}

TEST_F(LocalModelServiceTest, AFailedLoadNeedsAttentionWithTheEnginesSentenceAndIsNotRetriedByRestore)
{
    installed.insert("Qwen3-8B");
    const QString sentence = QStringLiteral("The model weights are missing. Retry the download.");
    engine.setLoadFailure(sentence);
    LocalModelService& chat = makeService();
    chat.restoreIfNeeded();
    settle();
    EXPECT_EQ(chat.state(), State::error);
    EXPECT_EQ(chat.stateLabel(), QStringLiteral("Needs attention"));
    EXPECT_EQ(chat.errorMessage(), sentence);
    EXPECT_TRUE(chat.keepModelLoaded());

    // An accepted restore would show loading at once, so the state can be checked without
    // settle(). The load count stays at the one failed attempt.
    chat.restoreIfNeeded();
    EXPECT_EQ(chat.state(), State::error);
    EXPECT_EQ(engine.loads().size(), 1U);

    engine.setLoadFailure(std::nullopt);
    // An explicit load is accepted from the error state, unlike a restore. The message is read
    // before settle(), so it is the acceptance that clears it and not the success that follows.
    chat.load();
    EXPECT_EQ(chat.errorMessage(), std::nullopt) << "an accepted load clears the message";
    settle();
    EXPECT_EQ(chat.state(), State::ready);
}

TEST_F(LocalModelServiceTest, RestoreLoadsOnceAndOnlyWhenKeptLoadedAndInstalled)
{
    // Nothing is installed yet, so the first restore is refused. That refusal does not use up the
    // one automatic load, as the next restore shows.
    LocalModelService& chat = makeService();
    chat.restoreIfNeeded();
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_TRUE(engine.loads().empty());

    installed.insert("Qwen3-8B"); // checked again at the next call
    chat.restoreIfNeeded();
    EXPECT_EQ(chat.state(), State::loading);
    settle();
    chat.unload();
    settle();
    chat.restoreIfNeeded();
    settle();
    EXPECT_EQ(engine.loads().size(), 1U);
    EXPECT_EQ(chat.state(), State::installed);

    preferences.setValue(LocalModelService::keepLoadedKey, false);
    // A new service has not restored anything yet, so the stored false is what holds it back.
    // Without it the state would be loading straight after the call.
    LocalModelService& later = makeService();
    later.restoreIfNeeded();
    EXPECT_EQ(later.state(), State::installed);
}

TEST_F(LocalModelServiceTest, UnloadPassesThroughUnloadingKeepsTheMessageAndIsRemembered)
{
    engine.setLoadFailure(QStringLiteral("Boom."));
    installed.insert("Qwen3-8B");
    LocalModelService& chat = makeService();
    chat.load();
    settle();
    // The state after an unload is worked out from the installation check again: with the model
    // gone from the set, the service ends in notDownloaded instead of installed.
    installed.clear();

    chat.unload();
    EXPECT_EQ(chat.state(), State::unloading);
    EXPECT_FALSE(chat.keepModelLoaded());
    EXPECT_EQ(preferences.boolean(LocalModelService::keepLoadedKey), false);
    settle();
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_EQ(chat.errorMessage(), QStringLiteral("Boom."));
    EXPECT_EQ(engine.unloads(), 1);
    EXPECT_FALSE(makeService().keepModelLoaded());
}

TEST_F(LocalModelServiceTest, EveryLifecycleOperationIsRefusedInEveryWorkingStateAndWhileGenerating)
{
    struct Busy {
        const char* name;
        // Brings a fresh service into the working state. It must not settle, since that would
        // finish the operation and leave the state.
        std::function<void(LocalModelService&)> enter;
        State state;
    };
    const Busy busy[] = {
        { "loading", [](LocalModelService& s) { s.load(); }, State::loading },
        { "unloading", [](LocalModelService& s) { s.unload(); }, State::unloading },
        { "preparing", [](LocalModelService& s) { s.remove(false); }, State::preparing },
        { "downloading",
            [](LocalModelService& s) {
                // Reports are applied only while an operation runs. The removal supplies that
                // operation, and the report's phase then moves the state from preparing to
                // downloading.
                s.remove(false);
                LocalModelServiceTestAccess::apply(s, report(1, 10, DownloadUpdate::Phase::downloading, 1));
            },
            State::downloading },
        { "verifying",
            [](LocalModelService& s) {
                s.remove(false);
                LocalModelServiceTestAccess::apply(s, report(1, 10, DownloadUpdate::Phase::verifying, 1));
            },
            State::verifying },
    };
    // Each operation meets each of the five working states, which makes 35 pairs, and then a ready
    // service that is generating. A new lifecycle operation belongs in this list.
    const std::pair<const char*, std::function<void(LocalModelService&)>> operations[] = {
        { "load", [](LocalModelService& s) { s.load(); } },
        { "unload", [](LocalModelService& s) { s.unload(); } },
        { "select", [](LocalModelService& s) { s.select(otherModel(), true); } },
        { "download", [](LocalModelService& s) { s.download(); } },
        { "remove", [](LocalModelService& s) { s.remove(false); } },
        { "remove all", [](LocalModelService& s) { s.remove(true); } },
        { "restore", [](LocalModelService& s) { s.restoreIfNeeded(); } },
    };
    installed.insert("Qwen3-8B");
    for (const Busy& b : busy) {
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(std::string(b.name) + " / " + name);
            // Entering the unloading state stores false, so the setting is put back to true before
            // the next service is built. Otherwise later pairs would start with the model not kept
            // loaded, and restore would be refused for the wrong reason.
            preferences.setValue(LocalModelService::keepLoadedKey, true);
            LocalModelService& chat = makeService();
            b.enter(chat);
            ASSERT_EQ(chat.state(), b.state);
            const bool keep = chat.keepModelLoaded();
            const QJsonValue stored = preferences.value(LocalModelService::keepLoadedKey);
            QSignalSpy anything(&chat, &LocalModelService::stateChanged);
            QSignalSpy selection(&chat, &LocalModelService::selectedChanged);
            operation(chat);
            EXPECT_EQ(chat.state(), b.state);
            EXPECT_EQ(chat.keepModelLoaded(), keep);
            EXPECT_EQ(preferences.value(LocalModelService::keepLoadedKey), stored);
            EXPECT_EQ(anything.count(), 0);
            EXPECT_EQ(selection.count(), 0);
            settle();
        }
    }

    LocalModelService& chat = readyService();
    const int unloads = engine.unloads();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Hello") }));
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(std::string("generating / ") + name);
        // The state stays ready while a reply is generated, so these refusals cannot rest on the
        // state alone; the service has to take the running generation into account too.
        operation(chat);
        EXPECT_EQ(chat.state(), State::ready);
        EXPECT_EQ(chat.selected(), ChatModel::original());
    }
    engine.end();
    settle();
    EXPECT_EQ(engine.unloads(), unloads);
}

TEST_F(LocalModelServiceTest, LoadIsRefusedWhenReady)
{
    LocalModelService& chat = readyService();
    QSignalSpy states(&chat, &LocalModelService::stateChanged);
    chat.load();
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(engine.loads().size(), 1U);
}

TEST_F(LocalModelServiceTest, SelectingTheSelectedModelDoesNothingEvenWithDownload)
{
    LocalModelService& chat = makeService();
    QSignalSpy states(&chat, &LocalModelService::stateChanged);
    chat.select(ChatModel::original(), true);
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_EQ(engine.unloads(), 0);
}

TEST_F(LocalModelServiceTest, SelectingAModelThatIsNotInstalledSavesItAndStaysNotDownloaded)
{
    LocalModelService& chat = readyService();
    LocalModelServiceTestAccess::apply(chat, report(5, 10, DownloadUpdate::Phase::downloading, 1));
    // The token ties reports to one download. Selecting another model must replace it, so that a
    // late report for the old model no longer matches and is dropped.
    const QUuid oldToken = LocalModelServiceTestAccess::downloadID(chat);
    QSignalSpy selection(&chat, &LocalModelService::selectedChanged);
    chat.select(otherModel(), false);
    EXPECT_EQ(chat.state(), State::unloading);
    settle();
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(chat.selected(), otherModel());
    EXPECT_EQ(preferences.string(LocalModelService::selectedModelKey), otherModel().id);
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_EQ(chat.progress(), 0);
    // Switching models unloads the engine but, unlike unload(), leaves keepModelLoaded on.
    EXPECT_TRUE(chat.keepModelLoaded());
    EXPECT_NE(LocalModelServiceTestAccess::downloadID(chat), oldToken);
    EXPECT_EQ(engine.unloads(), 1);
    EXPECT_FALSE(engine.isLoaded());
}

TEST_F(LocalModelServiceTest, SelectingAnInstalledModelUnloadsTheOldOneAndLoadsTheNewOne)
{
    LocalModelService& chat = readyService();
    installed.insert(otherModel().id);
    chat.select(otherModel(), false);
    settle();
    EXPECT_EQ(chat.state(), State::ready);
    EXPECT_THAT(engine.loads(),
        ElementsAre(LocalModelService::asset(ChatModel::original()).directory(),
            LocalModelService::asset(otherModel()).directory()));
}

TEST_F(LocalModelServiceTest, ProgressIsZeroWithoutATotalAndCappedAtOne)
{
    LocalModelService& chat = makeService();
    // The removal is there to have an operation running, without which the reports would be
    // dropped. Their timestamps rise because an older report is dropped too.
    chat.remove(false);
    QSignalSpy progress(&chat, &LocalModelService::progressChanged);
    LocalModelServiceTestAccess::apply(chat, report(5, 0, DownloadUpdate::Phase::downloading, 1));
    EXPECT_EQ(chat.progress(), 0);
    LocalModelServiceTestAccess::apply(chat, report(5, 10, DownloadUpdate::Phase::downloading, 2));
    EXPECT_DOUBLE_EQ(chat.progress(), 0.5);
    // 15 of 10 would be 1.5 and is capped at 1. The next report, 20 of 10, is capped to the same
    // 1, so the two signals are for 0 to 0.5 and 0.5 to 1.
    LocalModelServiceTestAccess::apply(chat, report(15, 10, DownloadUpdate::Phase::downloading, 3));
    EXPECT_EQ(chat.progress(), 1);
    LocalModelServiceTestAccess::apply(chat, report(20, 10, DownloadUpdate::Phase::downloading, 4));
    EXPECT_EQ(progress.count(), 2) << "notifies only when the value changes";
    settle();
}

TEST_F(LocalModelServiceTest, ReportsAreAppliedOnlyWhenCurrentNotOlderAndStillRunning)
{
    LocalModelService& chat = makeService();
    chat.remove(false);
    LocalModelServiceTestAccess::apply(chat, report(4, 10, DownloadUpdate::Phase::connecting, 5));
    EXPECT_EQ(chat.state(), State::downloading) << "connecting shows downloading";
    EXPECT_EQ(chat.speed(5), 0) << "no speed before bytes flow";

    LocalModelServiceTestAccess::apply(chat, report(3, 10, DownloadUpdate::Phase::downloading, 4, 100));
    EXPECT_EQ(chat.downloaded(), 4) << "older report dropped";
    LocalModelServiceTestAccess::apply(chat, report(5, 10, DownloadUpdate::Phase::downloading, 5, 100));
    EXPECT_EQ(chat.downloaded(), 5) << "same timestamp accepted";
    // Newer and further along than the last report, so the foreign token is the sole reason to
    // drop it.
    LocalModelServiceTestAccess::applyWithToken(
        chat, QUuid::createUuid(), report(9, 10, DownloadUpdate::Phase::downloading, 9, 900));
    EXPECT_EQ(chat.downloaded(), 5) << "other token dropped";

    QSignalSpy rate(&chat, &LocalModelService::downloadRateChanged);
    // The network count goes from 100 at time 5 to 1100 at time 6, a gain of 1000 bytes. The test
    // asks just for a positive speed, so it does not fix how samples are averaged.
    LocalModelServiceTestAccess::apply(chat, report(6, 10, DownloadUpdate::Phase::downloading, 6, 1100));
    EXPECT_EQ(rate.count(), 1);
    EXPECT_GT(chat.speed(6), 0);
    LocalModelServiceTestAccess::apply(chat, report(7, 10, DownloadUpdate::Phase::retrying, 7));
    EXPECT_EQ(rate.count(), 1) << "no network figure, no sample";
    EXPECT_EQ(chat.downloaded(), 7);
    EXPECT_EQ(chat.downloadDetail(), QStringLiteral("detail 7"));
    EXPECT_EQ(chat.state(), State::downloading);
    EXPECT_EQ(chat.speed(7), 0) << "retrying is not downloading";

    LocalModelServiceTestAccess::apply(chat, report(10, 10, DownloadUpdate::Phase::verifying, 8));
    EXPECT_EQ(chat.state(), State::verifying);
    EXPECT_EQ(chat.speed(8), 0);

    settle(); // the removal ends: reports arriving now are too late
    EXPECT_EQ(chat.state(), State::notDownloaded);
    // Stamp 20 is newer than the last report applied, so age is not why it is dropped: the
    // operation it could belong to has ended.
    LocalModelServiceTestAccess::apply(chat, report(3, 10, DownloadUpdate::Phase::downloading, 20));
    EXPECT_EQ(chat.state(), State::notDownloaded);
    EXPECT_EQ(chat.downloaded(), 0);
}
