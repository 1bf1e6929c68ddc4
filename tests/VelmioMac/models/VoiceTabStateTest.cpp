// The models sheet's Voice tab state over a voice service with fake engines and packs
// installed in a temporary folder.
#include "VoiceTabState.h"

#include "AppStore.h"
#include "VoiceFixture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>

using testing::ElementsAre;

namespace {

// The fixture base supplies the clock, the fake players and the helpers, and it is built before
// the members here, so the store can take the clock in its initialiser. Tests install packs and
// build the state through tab(), which has to run before listed().
class VoiceTabStateTest : public testing::Test, protected VoiceFixture {
protected:
    // Packs go onto disk before makeVoice(), so the new service starts with them in place.
    // Building the state comes last because it takes both the service and the store.
    VoiceTabState& tab(bool withPocket, bool withKokoro)
    {
        installPacks(withPocket, withKokoro);
        voice = makeVoice();
        state = std::make_unique<VoiceTabState>(*voice, store);
        return *state;
    }

    // An empty optional clears the stored choice, which is how a user who never picked a voice is
    // set up.
    void storeVoice(std::optional<std::uint32_t> id)
    {
        store.editData([id](AppData& data) { data.voiceID = id; });
    }

    // The names of the listed voices, the selected one marked with "*".
    std::vector<std::string> listed() const
    {
        // Comparing the whole list checks names, order and selection together: a second selected
        // voice would show up as a second "*".
        std::vector<std::string> names;
        for (const QVariant& entry : state->voices()) {
            const QVariantMap voiceEntry = entry.toMap();
            names.push_back(voiceEntry.value("name").toString().toStdString()
                + (voiceEntry.value("selected").toBool() ? "*" : ""));
        }
        return names;
    }

    // Members are destroyed in reverse order, so the state goes before the voice service and the
    // store it was built from, and the folder goes last.
    QTemporaryDir folder;
    AppStore store { folder.path(), clock };
    std::unique_ptr<VoiceService> voice;
    std::unique_ptr<VoiceTabState> state;
};

}

// With no pack installed the list is empty as well as hidden, while both cards still carry their
// title and note.
TEST_F(VoiceTabStateTest, WithoutPacksOnlyTheCardsShow)
{
    VoiceTabState& voices = tab(false, false);
    EXPECT_FALSE(voices.voiceListShown());
    EXPECT_TRUE(voices.voices().isEmpty());
    EXPECT_EQ(voices.pocket()->action(), VoicePackCard::Action::Absent);
    EXPECT_EQ(voices.kokoro()->action(), VoicePackCard::Action::Absent);
    EXPECT_EQ(voices.pocket()->title(), QStringLiteral("Pocket voices"));
    EXPECT_EQ(voices.pocket()->note(), QStringLiteral("Eponine & Azelma \u00b7 About 237 MB"));
    EXPECT_EQ(voices.kokoro()->title(), QStringLiteral("Kokoro voices"));
    EXPECT_EQ(voices.kokoro()->note(), QStringLiteral("Heart, Bella, Michael, Puck & Fenrir \u00b7 About 354 MB"));
}

// An id the list knows selects its voice (118 gives Puck, 3 gives Fenrir). With nothing stored the
// first listed voice is chosen: Heart with Kokoro alone, Eponine once Pocket is installed too.
TEST_F(VoiceTabStateTest, TheSelectedVoiceIsTheEffectiveOneAndTheStoredIdStays)
{
    struct Case {
        bool pocket;
        std::optional<std::uint32_t> stored;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases {
        { false, 5, { "Heart*", "Bella", "Michael", "Puck", "Fenrir" } },
        { false, 3, { "Heart", "Bella", "Michael", "Puck", "Fenrir*" } },
        { false, std::nullopt, { "Heart*", "Bella", "Michael", "Puck", "Fenrir" } },
        { true, std::nullopt, { "Eponine*", "Azelma", "Heart", "Bella", "Michael", "Puck", "Fenrir" } },
        { true, 118, { "Eponine", "Azelma", "Heart", "Bella", "Michael", "Puck*", "Fenrir" } },
    };
    for (const Case& c : cases) {
        // Rows with no stored id are traced as 0.
        SCOPED_TRACE(c.stored.value_or(0));
        // The folder is cleared before each round, so a row with pocket false does not depend on
        // what an earlier round installed.
        QDir(PinnedAssets::pocketVoicePack().directory()).removeRecursively();
        // The id is stored before tab() builds the state, so the selection has to come from what
        // the state finds at construction, not from a change signal.
        storeVoice(c.stored);
        VoiceTabState& voices = tab(c.pocket, true);
        EXPECT_TRUE(voices.voiceListShown());
        EXPECT_EQ(listed(), c.listed);
        // Showing a fallback must not write it back: the third row displays Heart, yet the store
        // still holds no id.
        EXPECT_EQ(store.data().voiceID, c.stored);
    }
}

TEST_F(VoiceTabStateTest, PreviewPlaysTheSelectedVoiceAndStopEndsIt)
{
    storeVoice(5);
    VoiceTabState& voices = tab(false, true);
    voices.togglePreview();
    EXPECT_TRUE(voices.previewing());
    // Rendering finishes later than the toggle, so the test waits until the newest player has
    // exactly one piece of audio scheduled.
    ASSERT_TRUE(settle([&] { return !players.empty() && players.back()->scheduled.size() == 1; }));
    // The stored 5 reaches the Kokoro engine as 103, the voice listed as Heart, while the check at
    // the end finds 5 still in the store.
    EXPECT_TRUE(logged("kokoro.render 103 Hey, it's nice to meet you. What would you like to talk about?"));
    voices.togglePreview();
    EXPECT_FALSE(voices.previewing());
    EXPECT_EQ(store.data().voiceID, 5u);
}

TEST_F(VoiceTabStateTest, PickingAVoiceEndsVoiceWorkAndStoresItEvenWhenAlreadySelected)
{
    VoiceTabState& voices = tab(true, true);
    // A running conversation blocks the preview, which makes the end of that conversation visible
    // through previewEnabled() below.
    voice->start();
    EXPECT_FALSE(voices.previewEnabled());
    // Created after start(), so it counts just the store changes made from here on.
    QSignalSpy saves(&store, &AppStore::dataChanged);
    voices.choose(102);
    EXPECT_FALSE(voice->active());
    EXPECT_TRUE(voices.previewEnabled());
    EXPECT_EQ(store.data().voiceID, 102u);
    // Ending the conversation also unloads both engines. That happens later, hence the wait.
    ASSERT_TRUE(settle([&] { return logged("pocket.unload") && logged("kokoro.unload"); }));
    // This spy starts after the first choice, which does alter the selection. What follows must
    // leave the shown list alone.
    QSignalSpy redrawn(&voices, &VoiceTabState::changed);
    voices.choose(102);
    // Two choices give two store changes, although the second one repeats 102. The count is read
    // before the unrelated edit below, which would add to it.
    EXPECT_EQ(saves.count(), 2);
    // The same id stored again, or another field written, changes nothing shown.
    store.editData([](AppData& data) { data.selectedConversation = std::nullopt; });
    EXPECT_EQ(redrawn.count(), 0);
    EXPECT_THAT(listed(), ElementsAre("Eponine", "Azelma", "Heart", "Bella*", "Michael", "Puck", "Fenrir"));
}

TEST_F(VoiceTabStateTest, TheSpeechRecognitionCardFollowsTheModelAndItsRemovalKeepsTheVoices)
{
    // The model is put on disk before tab() creates the voice service, so its card starts out as
    // Installed.
    speechRecognitionModel().installIn(PinnedAssets::speechRecognitionModel().directory());
    VoiceTabState& voices = tab(true, false);
    VoicePackCard* card = voices.recognition();
    EXPECT_EQ(card->title(), QStringLiteral("Speech recognition"));
    EXPECT_EQ(card->downloadText(), QStringLiteral("Download recognition"));
    EXPECT_EQ(voices.pocket()->downloadText(), QStringLiteral("Download voices"));
    EXPECT_EQ(card->action(), VoicePackCard::Action::Installed);
    QSignalSpy changed(card, &VoicePackCard::changed);
    voice->removeRecognition();
    EXPECT_TRUE(card->removing());
    // Removal runs in the background, so the test polls for up to ten seconds of real time instead
    // of advancing the fake clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !voice->recognition()->isRemoving(); }, 10'000));
    EXPECT_EQ(card->action(), VoicePackCard::Action::Absent);
    // At least two signals are needed: one when the removal begins and one when the card becomes
    // Absent.
    EXPECT_GE(changed.count(), 2);
    EXPECT_FALSE(QFileInfo::exists(PinnedAssets::speechRecognitionModel().directory()));
    EXPECT_EQ(voices.pocket()->action(), VoicePackCard::Action::Installed);
}

TEST_F(VoiceTabStateTest, PackCardsFollowTheirPacks)
{
    VoiceTabState& voices = tab(true, false);
    EXPECT_EQ(voices.pocket()->action(), VoicePackCard::Action::Installed);
    EXPECT_EQ(voices.kokoro()->action(), VoicePackCard::Action::Absent);
    QSignalSpy pocketChanged(voices.pocket(), &VoicePackCard::changed);
    // Here remove() takes away the Pocket pack, the one voice pack installed, so the list must
    // empty and hide as well.
    voice->remove();
    EXPECT_TRUE(voices.pocket()->removing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !voice->isRemoving(); }, 10'000));
    EXPECT_EQ(voices.pocket()->action(), VoicePackCard::Action::Absent);
    EXPECT_FALSE(voices.pocket()->removing());
    EXPECT_GE(pocketChanged.count(), 2);
    EXPECT_TRUE(voices.voices().isEmpty());
    EXPECT_FALSE(voices.voiceListShown());
}

TEST_F(VoiceTabStateTest, AVoicesFailureGoesWhenItsPackIsRemoved)
{
    VoiceTabState& voices = tab(true, false);
    // The flag is static and so shared by all fake players. It makes the preview fail at playback,
    // which gives the tab an error message to clear.
    FakePlayer::refuseStart = true;
    voices.togglePreview();
    ASSERT_TRUE(settle([&] { return !voices.errorMessage().isEmpty(); }));
    FakePlayer::refuseStart = false;
    voice->remove();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !voice->isRemoving(); }, 10'000));
    EXPECT_FALSE(voice->installed());
    // The message belonged to a voice that is gone, so it must not outlive the pack.
    EXPECT_EQ(voices.errorMessage(), QString());
}
