/*
 * Drives the state object behind the models sheet directly, with no window, and reads the results
 * back through its getters and signal counts. A test takes a chat service from the base fixture
 * and hands it to makeSheet, and the fixture keeps the sheet alive for the rest of the test.
 * Removals of the other assets show up as names in a list, while a chat removal shows in the chat
 * service's own state. Service work goes on after the call that starts it, so the tests read the
 * state in between first and then call settle to let the work finish.
 */
#include "ModelsSheetState.h"

#include "ServiceFixture.h"

#include <QSignalSpy>

#include <gmock/gmock.h>

using State = LocalModelService::State;

class ModelsSheetStateTest : public ServiceFixture {
protected:
    // Destroys the sheet of an earlier call, so references to that one and the routes set on it
    // are gone. The last callback looks in `installed` each time it runs, so ids inserted after
    // this call count too.
    ModelsSheetState& makeSheet(LocalModelService& chatService)
    {
        // The URL callback answers true without opening anything, so no test starts a browser.
        sheet = std::make_unique<ModelsSheetState>(chatService, [](const QUrl&) { return true; }, QUrl(QStringLiteral("https://hub.example")),
            std::uint64_t(8) << 30, [this](const ChatModel& model) { return installed.count(model.id) > 0; });
        return *sheet;
    }

    // Routes the four other assets' removals to a record of the names called.
    void routeOthers()
    {
        // Needs a sheet from makeSheet first. Each name is captured by copy, because the list the
        // loop refers to is gone when a confirmation runs the route.
        for (const QString& name :
            { ModelsSheetState::photoRemoval, ModelsSheetState::pocketRemoval, ModelsSheetState::kokoroRemoval,
                ModelsSheetState::recognitionRemoval })
            sheet->route(name, [this, name] { called.push_back(name); });
    }

    std::unique_ptr<ModelsSheetState> sheet;
    std::vector<QString> called;
};

TEST_F(ModelsSheetStateTest, EveryShowingStartsOnChatWithNoRemovalAskedFor)
{
    ModelsSheetState& state = makeSheet(makeService());
    EXPECT_EQ(state.tabs(), (QStringList { QStringLiteral("Chat"), QStringLiteral("Photos"), QStringLiteral("Voice") }));
    EXPECT_EQ(state.tab(), ModelsSheetState::Tab::Chat);
    state.setTab(ModelsSheetState::Tab::Voice);
    state.askRemoval(ModelsSheetState::pocketRemoval);
    // The spies start after the tab and removal were set, so the counts of 1 below come from
    // opened() alone.
    QSignalSpy tab(&state, &ModelsSheetState::tabChanged);
    QSignalSpy confirm(&state, &ModelsSheetState::confirmRemovalChanged);
    state.opened();
    EXPECT_EQ(state.tab(), ModelsSheetState::Tab::Chat);
    EXPECT_EQ(state.removal(), QString());
    EXPECT_FALSE(state.confirmRemoval());
    EXPECT_EQ(tab.count(), 1);
    EXPECT_EQ(confirm.count(), 1);
    state.opened();
    EXPECT_EQ(tab.count(), 1) << "nothing changed, nothing announced";
}

TEST_F(ModelsSheetStateTest, TheTabControlChoosesATabByItsName)
{
    ModelsSheetState& state = makeSheet(makeService());
    QSignalSpy tab(&state, &ModelsSheetState::tabChanged);
    state.chooseTab(QStringLiteral("Photos"));
    EXPECT_EQ(state.tab(), ModelsSheetState::Tab::Photos);
    EXPECT_EQ(state.tabSelection(), QStringLiteral("Photos"));
    // Names must match exactly: another case, an empty name or a trailing space leaves the tab on
    // Photos. The final count of 1 shows that none of them announces a change either.
    for (const char* unknown : { "photos", "", "Photos " }) {
        state.chooseTab(QString::fromUtf8(unknown));
        EXPECT_EQ(state.tab(), ModelsSheetState::Tab::Photos) << unknown;
    }
    EXPECT_EQ(tab.count(), 1);
}

TEST_F(ModelsSheetStateTest, TheConfirmationNamesTheRemovalAndSaysTheSameForEveryName)
{
    ModelsSheetState& state = makeSheet(makeService());
    // The empty name still opens the dialog, titled "Remove ?", so whether it is open cannot be
    // told from the name.
    const QString names[] = { ModelsSheetState::pocketRemoval, QStringLiteral("Qwen3 \u00b7 8B"), QString() };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        state.askRemoval(name);
        EXPECT_TRUE(state.confirmRemoval());
        EXPECT_EQ(state.removalTitle(), QStringLiteral("Remove ") + name + QStringLiteral("?"));
        EXPECT_EQ(state.removalMessage(),
            QStringLiteral("Your conversations are kept. You can download this model again later."));
        state.dismissRemoval();
        EXPECT_FALSE(state.confirmRemoval());
        EXPECT_EQ(state.removal(), name) << "the name stays until a tab sets another";
    }
}

TEST_F(ModelsSheetStateTest, EachRemovalNameReachesItsOwnServiceAndOnlyWhenConfirmed)
{
    installed.insert(ChatModel::original().id);
    struct Case {
        QString name;
        std::vector<QString> called;
        bool chatRemoved;
    };
    // A name that equals none of the four constants falls through to the chat model. The
    // lower-case "photo understanding" shows that the comparison heeds case.
    const Case cases[] = {
        { ModelsSheetState::photoRemoval, { ModelsSheetState::photoRemoval }, false },
        { ModelsSheetState::pocketRemoval, { ModelsSheetState::pocketRemoval }, false },
        { ModelsSheetState::kokoroRemoval, { ModelsSheetState::kokoroRemoval }, false },
        { ModelsSheetState::recognitionRemoval, { ModelsSheetState::recognitionRemoval }, false },
        { QStringLiteral("photo understanding"), {}, true },
        { QStringLiteral("Qwen3 \u00b7 8B"), {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each case gets its own service and sheet, since a chat removal in one case would leave
        // nothing installed for the next.
        LocalModelService& chat = makeService();
        ModelsSheetState& state = makeSheet(chat);
        routeOthers();
        called.clear();
        state.askRemoval(c.name);
        // The name outlives the dismissal, so confirm has to go by the open dialog and not by a
        // name being set.
        state.dismissRemoval();
        state.confirm();
        EXPECT_TRUE(called.empty()) << "a dismissed confirmation removes nothing";
        EXPECT_EQ(chat.state(), State::installed);

        state.askRemoval(c.name);
        state.confirm();
        EXPECT_FALSE(state.confirmRemoval()) << "the dialog closes";
        EXPECT_EQ(called, c.called);
        // A chat removal enters preparing within confirm itself, so this must be read before
        // settle lets the removal finish.
        EXPECT_EQ(chat.state(), c.chatRemoved ? State::preparing : State::installed);
        settle();
    }
}

TEST_F(ModelsSheetStateTest, AnAssetWithoutItsServiceRemovesNothingRatherThanTheChatModel)
{
    // The routes are left unset here on purpose. An installed chat model is needed, or a removal
    // that wrongly fell through to it would have nothing to change.
    installed.insert(ChatModel::original().id);
    ModelsSheetState& state = makeSheet(makeService());
    for (const QString& name :
        { ModelsSheetState::photoRemoval, ModelsSheetState::pocketRemoval, ModelsSheetState::kokoroRemoval,
                ModelsSheetState::recognitionRemoval }) {
        SCOPED_TRACE(name.toStdString());
        state.askRemoval(name);
        state.confirm();
        EXPECT_FALSE(state.confirmRemoval());
        EXPECT_EQ(service->state(), State::installed);
    }
}

TEST_F(ModelsSheetStateTest, AChatRemovalConfirmedWhileTheServiceIsBusyIsIgnoredAndTheDialogCloses)
{
    ModelsSheetState& state = makeSheet(readyService());
    // The state stays ready while a reply is generated, so the sheet cannot rely on the state
    // alone to see that the service is busy.
    ASSERT_TRUE(service->send({ .text = QStringLiteral("Hello") }));
    state.askRemoval(ChatModel::original().name);
    state.confirm();
    EXPECT_FALSE(state.confirmRemoval());
    EXPECT_EQ(service->state(), State::ready) << "nothing is removed while a reply is generated";
    // Ends the reply, so that the unload below starts from an idle service.
    engine.end();
    settle();

    service->unload();
    ASSERT_TRUE(service->isWorking());
    state.askRemoval(ChatModel::original().name);
    state.confirm();
    EXPECT_FALSE(state.confirmRemoval());
    EXPECT_EQ(service->state(), State::unloading) << "nothing is removed while the service works";
    settle();
    EXPECT_EQ(service->state(), State::installed);
}

TEST_F(ModelsSheetStateTest, TheBannerShowsOnTheChatTabWhileTheServiceWorks)
{
    ModelsSheetState& state = makeSheet(readyService());
    EXPECT_FALSE(state.bannerShown()) << "a ready model shows no banner";
    // Connected before the unload, because the banner is announced during that call and not at a
    // later settle.
    QSignalSpy banner(&state, &ModelsSheetState::bannerChanged);
    service->unload();
    EXPECT_GT(banner.count(), 0);
    EXPECT_TRUE(state.bannerShown());
    EXPECT_EQ(state.bannerTitle(), QStringLiteral("Qwen3 \u00b7 8B \u00b7 Unloading"));
    EXPECT_FALSE(state.bannerDeterminate());
    EXPECT_FALSE(state.bannerCancelShown()) << "an unload cannot be cancelled";
    // The unload is still running here; only the tab hides the banner, and going back to Chat
    // shows it again.
    state.setTab(ModelsSheetState::Tab::Photos);
    EXPECT_FALSE(state.bannerShown());
    state.setTab(ModelsSheetState::Tab::Chat);
    EXPECT_TRUE(state.bannerShown());
    settle();
    EXPECT_FALSE(state.bannerShown());

    // A removal passes through preparing, in which download reports are taken.
    service->remove(false);
    // Cancel is already offered while preparing, unlike during the unload above.
    EXPECT_TRUE(state.bannerCancelShown());
    // Hands the service a report directly, without any transfer. It moves the state from preparing
    // to downloading, and 3 completed of 4 gives the progress 0.75.
    LocalModelServiceTestAccess::apply(*service, { .completed = 3, .total = 4, .networkBytes = 3,
        .phase = DownloadUpdate::Phase::downloading, .detail = QStringLiteral("3 of 4 files"), .timestamp = 1 });
    EXPECT_EQ(state.bannerTitle(), QStringLiteral("Qwen3 \u00b7 8B \u00b7 Downloading"));
    EXPECT_TRUE(state.bannerDeterminate());
    EXPECT_DOUBLE_EQ(state.bannerProgress(), 0.75);
    EXPECT_EQ(state.bannerDetail(), QStringLiteral("3 of 4 files"));
    EXPECT_TRUE(state.bannerCancelShown());
    settle();
}
