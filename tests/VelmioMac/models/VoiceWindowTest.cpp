// The read-aloud bar and the models sheet's Voice tab in the main window, offscreen.
#include "VoiceWindowFixture.h"

using VoiceWindowTest = VoiceWindowFixture;

TEST_F(VoiceWindowTest, TheVoiceTabWithoutPacksShowsOnlyTheTwoCards)
{
    // A null window stops the test here, since each lookup below goes through it.
    ASSERT_NE(load(false, false), nullptr);
    openVoiceTab();
    ASSERT_NE(find("pocketCard"), nullptr);
    // The list card exists in the item tree even with no voices; it is merely hidden, so its
    // visibility is what gets checked.
    EXPECT_FALSE(find("voiceListCard")->isVisible());
    for (const char* card : { "pocketCard", "kokoroCard" }) {
        SCOPED_TRACE(card);
        // Both cards use the same inner object names, so the lookup starts at the card. A search
        // from the window would return the first card's button both times.
        QQuickItem* download = findUnder(find(card), "packDownload");
        ASSERT_NE(download, nullptr);
        EXPECT_TRUE(download->isVisible());
        EXPECT_TRUE(download->isEnabled());
        EXPECT_FALSE(findUnder(find(card), "packRemove")->isVisible());
    }
    saveScreenshot("voice-tab-no-packs");
}

TEST_F(VoiceWindowTest, AStoredFiveShowsHeartSelectedAndPickingAVoiceStoresIt)
{
    ASSERT_NE(load(false, true, 5), nullptr);
    openVoiceTab();
    // Voice buttons are named "voice-" followed by the voice's name, and the selected one is
    // marked by its prominent property.
    QQuickItem* heart = find("voice-Heart");
    ASSERT_NE(heart, nullptr);
    EXPECT_TRUE(find("voiceListCard")->isVisible());
    EXPECT_TRUE(heart->property("prominent").toBool());
    EXPECT_FALSE(find("voice-Bella")->property("prominent").toBool());
    // Eponine belongs to the Pocket pack, which is absent here. Its button is not created at all,
    // unlike the list card, which can exist hidden.
    EXPECT_EQ(find("voice-Eponine"), nullptr);
    // Showing Heart for a stored 5 leaves the 5 in place until the user picks something.
    EXPECT_EQ(app->store().data().voiceID, 5u);
    EXPECT_TRUE(findUnder(find("kokoroCard"), "packRemove")->isVisible());
    EXPECT_TRUE(findUnder(find("kokoroCard"), "packDownloaded")->isVisible());
    EXPECT_TRUE(findUnder(find("pocketCard"), "packDownload")->isVisible());
    saveScreenshot("voice-tab-kokoro");
    // Scrolls to the bottom so the second picture shows the Kokoro card. With a content height of
    // 900 and a view of 600, contentY becomes 300. If no scroller is found, this picture is
    // skipped and the checks go on.
    if (auto* scroller = find("modelsScroller")) {
        auto* flickable = qvariant_cast<QQuickItem*>(scroller->property("contentItem"));
        if (flickable)
            flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
        saveScreenshot("voice-tab-kokoro-card");
    }

    // One click has to reach the store and come back to the buttons: 102 is stored, Bella becomes
    // prominent and Heart stops being so.
    click(find("voice-Bella"));
    EXPECT_EQ(app->store().data().voiceID, 102u);
    EXPECT_TRUE(find("voice-Bella")->property("prominent").toBool());
    EXPECT_FALSE(find("voice-Heart")->property("prominent").toBool());

    // The removal asks first, then goes to the Kokoro pack.
    click(findUnder(find("kokoroCard"), "packRemove"));
    // Clicking Remove deletes nothing yet. It records the title of what would go and opens the
    // question; confirm() then starts the removal.
    EXPECT_EQ(app->models()->removal(), QStringLiteral("Kokoro voices"));
    EXPECT_TRUE(app->models()->confirmRemoval());
    app->models()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->voice().kokoroInstalled(); }, 10'000));
    // Kokoro was the last voice pack, so the list hides with it.
    EXPECT_FALSE(find("voiceListCard")->isVisible());
}

TEST_F(VoiceWindowTest, PreviewButtonFollowsThePreviewAndAConversation)
{
    ASSERT_NE(load(true, false), nullptr);
    openVoiceTab();
    QQuickItem* preview = find("previewButton");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->property("text").toString(), QStringLiteral("Preview voice"));
    click(preview);
    // The preview counts as running straight after the click, before any audio exists, so the
    // label can switch to "Stop preview" without a wait.
    EXPECT_TRUE(app->voice().previewing());
    EXPECT_EQ(preview->property("text").toString(), QStringLiteral("Stop preview"));
    click(preview);
    EXPECT_FALSE(app->voice().previewing());
    // A conversation and a preview exclude each other: the button is disabled from start() and
    // comes back after end().
    app->voice().start();
    EXPECT_FALSE(preview->isEnabled());
    app->voice().end(true);
    EXPECT_TRUE(preview->isEnabled());
}

TEST_F(VoiceWindowTest, TheReadAloudBarShowsTheReadingAndItsButtonsDriveIt)
{
    ASSERT_NE(load(true, false), nullptr);
    Message reply;
    reply.role = Message::Role::assistant;
    reply.text = QStringLiteral("A reply to read aloud.");
    // The reading is active as soon as this returns, though no audio has been scheduled. That gap
    // is the buffering state checked below.
    app->voice().read(reply, QUuid::createUuid(), std::nullopt);
    ASSERT_TRUE(app->voice().readAloud()->active());
    QQuickItem* bar = find("playbackBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // No voice was stored and just Pocket is installed, so the reading falls to Eponine, the first
    // Pocket voice.
    EXPECT_EQ(find("playbackVoice")->property("text").toString(), QStringLiteral("Eponine"));
    EXPECT_EQ(find("playbackPosition")->property("text").toString(), QStringLiteral("0s"));
    EXPECT_TRUE(find("playbackBuffering")->isVisible());
    // The bar may be at most 760 wide.
    EXPECT_LE(bar->width(), 808 - 48);

    const std::vector<std::pair<const char*, QString>> buttons {
        { "playbackBack", QStringLiteral("Back 10 seconds") },
        { "playbackPause", QStringLiteral("Pause or resume") },
        { "playbackForward", QStringLiteral("Forward 10 seconds") },
        { "playbackClose", QStringLiteral("Close playback") },
    };
    for (const auto& [name, title] : buttons) {
        ASSERT_NE(find(name), nullptr) << name;
        EXPECT_EQ(find(name)->property("title").toString(), title);
    }
    // Once the player has something scheduled, buffering ends and the middle button offers pause.
    ASSERT_TRUE(settle([&] { return !players.empty() && !players.back()->scheduled.empty(); }));
    EXPECT_FALSE(find("playbackBuffering")->isVisible());
    EXPECT_EQ(find("playbackPause")->property("iconName").toString(), QStringLiteral("pause.fill"));
    saveScreenshot("read-aloud-bar");

    // The same button serves both directions. Its icon names the next action, so a paused reading
    // shows the play icon.
    click(find("playbackPause"));
    EXPECT_TRUE(app->voice().readAloud()->paused());
    EXPECT_EQ(find("playbackPause")->property("iconName").toString(), QStringLiteral("play.fill"));
    click(find("playbackClose"));
    EXPECT_FALSE(app->voice().readAloud()->active());
    // Closing hides the bar but keeps its item, so the pointer found earlier can still be read.
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(VoiceWindowTest, AReplysReadAloudButtonStartsTheReading)
{
    ASSERT_NE(load(false, true), nullptr);
    const QUuid conversation = app->store().newConversation();
    app->store().editData([&](AppData& data) {
        // The conversation is found by the id that newConversation() returned, so the test does
        // not rely on its position in the list.
        for (Conversation& c : data.conversations) {
            if (c.id != conversation)
                continue;
            Message reply;
            reply.role = Message::Role::assistant;
            reply.text = QStringLiteral("Hello there.");
            c.messages.push_back(reply);
        }
    });
    QTest::qWait(100);
    QQuickItem* readAloud = nullptr;
    // The reply's row appears some time after the store edit. Each poll looks the button up again
    // and leaves the last result in readAloud for the checks below.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        readAloud = find("readAloud");
        return readAloud && readAloud->isVisible();
    }, 5000));
    EXPECT_TRUE(readAloud->isEnabled());
    click(readAloud);
    EXPECT_TRUE(app->voice().readAloud()->active());
    // With Kokoro alone and no stored voice, Heart is the one that reads.
    EXPECT_EQ(find("playbackVoice")->property("text").toString(), QStringLiteral("Heart"));
}

TEST_F(VoiceWindowTest, RemovingTheLastPackDisablesTheRepliesReadAloudButton)
{
    ASSERT_NE(load(true, false), nullptr);
    app->store().newConversation();
    app->store().editData([](AppData& data) {
        Message reply;
        reply.role = Message::Role::assistant;
        reply.text = QStringLiteral("Hello there.");
        // front() needs a conversation to exist, which newConversation() has just ensured.
        data.conversations.front().messages.push_back(reply);
    });
    QQuickItem* readAloud = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (readAloud = find("readAloud")) && readAloud->isVisible(); }, 5'000));
    EXPECT_TRUE(readAloud->isEnabled());
    app->voice().remove();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->voice().isRemoving(); }, 10'000));
    EXPECT_FALSE(app->voice().installed());
    // The button is looked up again, so the check still holds if the reply's row was rebuilt
    // during the removal. The button has to be present but disabled.
    EXPECT_FALSE(find("readAloud")->isEnabled());
}
