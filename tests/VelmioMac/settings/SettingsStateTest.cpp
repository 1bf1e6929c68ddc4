/*
 * Checks the settings window's state against a real store and chat service, with a fake clock and
 * a recorded file opener. makeSettings() builds the state; tests then change a value through the
 * profile or memory part, or directly in the store, and compare both sides. Saving is tested in
 * two forms: ordinary edits wait for a debounce driven by the fake clock, while approving a memory
 * writes at once. File writes are observed in real time, so tests that advance the clock also wait
 * for events.
 */
#include "SettingsState.h"

#include "ContextBuilder.h"

#include "FileWriteCounter.h"
#include "Files.h"
#include "ServiceFixture.h"
#include "VoiceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The base fixture provides the store, the service, the engine, the clock and the temporary
// folder. makeSettings() has to run before profile() or memory(), which read through the settings
// pointer.
class SettingsStateTest : public ServiceFixture {
protected:
    SettingsState& makeSettings(SettingsAbout::BuildInfo build = { QStringLiteral("2.1"), QStringLiteral("14"),
                                    QStringLiteral("x86_64") })
    {
        // A service the test has already prepared is kept, so a test can call readyService() first
        // and have the settings act on that same service.
        if (!service)
            makeService();
        settings = std::make_unique<SettingsState>(
            *store, *service, voice,
            [this](const QUrl& url) {
                // Stands in for the desktop's file manager: the address is recorded and nothing
                // opens. The answer is read at call time, so a test can change fileManagerExists
                // after the state is built.
                opened.push_back(url);
                return fileManagerExists;
            },
            std::move(build));
        return *settings;
    }
    SettingsProfile& profile() { return *settings->profile(); }
    SettingsMemory& memory() { return *settings->memory(); }
    // Drops the last path part: "/tmp/x/personal-data.json" becomes "/tmp/x".
    QString storeFolder() const { return store->dataFile().section(u'/', 0, -2); }

    // Waits for at least the expected number of writes, so a test that needs an exact number
    // compares count() itself. A timeout leaves just this helper, and the calling test carries on
    // with its own checks.
    static void settleWrites(FileWriteCounter& writes, int expected)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return writes.count() >= expected; }, 5000));
        QCoreApplication::processEvents();
    }

    // The id is random unless given, so two memories with the same text still differ. Tests pass
    // an id when they need duplicates or want to remove a certain one.
    SavedMemory memoryWith(const QString& text, QUuid id = QUuid::createUuid())
    {
        SavedMemory memory;
        memory.id = id;
        memory.text = text;
        return memory;
    }

    // The state is released first, while the voice service here and the store and chat service in
    // the base are still alive.
    ~SettingsStateTest() override { settings.reset(); }

    // Needed to construct the settings state; the tests below do not drive it directly.
    VoiceService voice { QStringLiteral("pocket"), QStringLiteral("kokoro") };
    std::vector<QUrl> opened;
    bool fileManagerExists = true;
    std::unique_ptr<SettingsState> settings;
};

TEST_F(SettingsStateTest, TheWindowOpensOnGeneralAndAnyUnknownSectionShowsAbout)
{
    auto& s = makeSettings();
    EXPECT_EQ(s.section(), QStringLiteral("General"));
    EXPECT_EQ(s.pane(), QStringLiteral("General"));
    // Section names match exactly, so "general" in lower case counts as unknown and shows About,
    // as do "Sound" and the empty name.
    const struct {
        const char* section;
        const char* pane;
    } cases[] = {
        { "Personality", "Personality" },
        { "Memory", "Memory" },
        { "About", "About" },
        { "General", "General" },
        { "Sound", "About" },
        { "general", "About" },
        { "", "About" },
    };
    for (const auto& c : cases) {
        s.setSection(QString::fromUtf8(c.section));
        EXPECT_EQ(s.pane(), QString::fromUtf8(c.pane)) << c.section;
    }
    // The last row left the section empty, so General can only come from opened() resetting it.
    s.opened();
    EXPECT_EQ(s.section(), QStringLiteral("General"));
}

TEST_F(SettingsStateTest, LeavingMemoryDropsTheUnsentFactAndTheOpenConfirmation)
{
    auto& s = makeSettings();
    s.setSection(QStringLiteral("Memory"));
    memory().setDraft(QStringLiteral("I like tea"));
    memory().setConfirming(true);
    // Memory is left and entered again, because the draft and the confirmation have to be gone
    // when the user comes back.
    s.setSection(QStringLiteral("General"));
    s.setSection(QStringLiteral("Memory"));
    EXPECT_EQ(memory().draft(), QString());
    EXPECT_FALSE(memory().confirming());
}

TEST_F(SettingsStateTest, OnlyTheStoredAccentOfTheFiveNamesCarriesTheCheckmark)
{
    auto& s = makeSettings();
    const struct {
        const char* stored;
        const char* checked; // "" for none
    } cases[] = { { "Sage", "Sage" }, { "Rose", "Rose" }, { "Oat", "Oat" }, { "Mint", "" }, { "sage", "" },
        { "", "" } };
    // Each stored value is tried against all the offered names. For "Mint" and lower-case "sage"
    // the expected name is empty, which equals none of them, so no swatch may be checked.
    for (const auto& c : cases) {
        store->editData([&](AppData& d) { d.accent = QString::fromUtf8(c.stored); });
        for (const QString& name : SettingsProfile::accentNames)
            EXPECT_EQ(s.profile()->accentChecked(name), name == QString::fromUtf8(c.checked)) << c.stored << " " << name.toStdString();
    }
    s.profile()->setAccent(QStringLiteral("Rose"));
    EXPECT_EQ(store->data().accent, QStringLiteral("Rose"));
}

TEST_F(SettingsStateTest, SwatchesShowTheDarkPaperColourWhateverThePaper)
{
    makeSettings();
    const struct {
        const char* name;
        double r, g, b;
    } cases[] = { { "Oat", 0.86, 0.78, 0.64 }, { "Sage", 0.67, 0.78, 0.63 }, { "Lilac", 0.79, 0.69, 0.87 },
        { "Blue", 0.65, 0.78, 0.91 }, { "Rose", 0.88, 0.68, 0.72 } };
    // swatch() gets nothing but the name, so switching the paper must not change its result.
    for (const bool light : { false, true }) {
        store->editData([&](AppData& d) { d.lightAppearance = light; });
        for (const auto& c : cases) {
            const QColor swatch = SettingsProfile::swatch(QString::fromUtf8(c.name));
            // The tolerance leaves room for rounding a channel to 8 bits: 0.86 becomes 219/255,
            // about 0.8588. A full step of 1/255, about 0.0039, would fail.
            EXPECT_NEAR(swatch.redF(), c.r, 0.003) << c.name;
            EXPECT_NEAR(swatch.greenF(), c.g, 0.003) << c.name;
            EXPECT_NEAR(swatch.blueF(), c.b, 0.003) << c.name;
        }
    }
}

TEST_F(SettingsStateTest, FiveKeystrokesNotifyFiveTimesAndWriteTheFileOnceAfterTheDebounce)
{
    auto& s = makeSettings();
    // Counting starts after the state is built, so earlier writes of the same file do not matter.
    FileWriteCounter writes(storeFolder(), QStringLiteral("personal-data.json"));
    QSignalSpy storeChanges(store.get(), &AppStore::dataChanged);
    QSignalSpy shown(s.profile(), &SettingsProfile::changed);
    const auto conversations = store->data().conversations.size();
    QString typed;
    for (const QChar c : QStringLiteral("Robin")) {
        typed += c;
        s.profile()->setUserName(typed);
        // The keystrokes fall at 0, 60, 120, 180 and 240 ms, and the loop ends with the clock at
        // 300 ms.
        clock.advance(60ms);
    }
    EXPECT_EQ(storeChanges.count(), 5);
    EXPECT_EQ(shown.count(), 5);
    EXPECT_EQ(store->data().user.name, QStringLiteral("Robin"));
    // This brings the clock to 589 ms, which is 349 ms after the last keystroke. No write by then
    // shows that each keystroke restarts the wait; a delay counted from the first one would have
    // ended at 350 ms.
    clock.advance(289ms);
    // Real time passes here so that a write made too early would be noticed before the count is
    // read.
    QTest::qWait(50);
    EXPECT_EQ(writes.count(), 0);
    // At 590 ms the full 350 ms since the last keystroke have gone by, and the single write is
    // due.
    clock.advance(1ms);
    settleWrites(writes, 1);
    // A long quiet stretch must not bring a second write, since nothing changed after the first.
    clock.advance(5s);
    QTest::qWait(50);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(store->data().conversations.size(), conversations);
}

TEST_F(SettingsStateTest, ClearingNamesStoresEmptyTextAndTheAssistantFallsBackToVelmio)
{
    auto& s = makeSettings();
    s.profile()->setUserName(QStringLiteral("Ana"));
    s.profile()->setUserName(QString());
    // Spaces are stored as typed. The fallback happens in displayName(), which treats a blank name
    // like a missing one, so the text field can keep showing what the user entered.
    s.profile()->setAiName(QStringLiteral("   "));
    EXPECT_EQ(store->data().user.name, QString());
    EXPECT_EQ(store->data().ai.name, QStringLiteral("   "));
    EXPECT_EQ(store->data().ai.displayName(), QStringLiteral("Velmio"));
}

TEST_F(SettingsStateTest, PersonalityValuesAreShownAsStoredEvenOutOfRange)
{
    auto& s = makeSettings();
    EXPECT_DOUBLE_EQ(s.profile()->formality(), 0.5);
    EXPECT_EQ(s.profile()->responseLength(), QStringLiteral("Balanced"));
    // Values outside 0 to 1 and length names that are unknown or empty must come through
    // unchanged. Clamping 1.7 to 1.0 on display would show something other than what is stored.
    const struct {
        double value;
        const char* length;
    } cases[] = { { 1.7, "Verbose" }, { -0.25, "" }, { 0.0, "Brief" }, { 1.0, "Detailed" } };
    for (const auto& c : cases) {
        store->editData([&](AppData& d) {
            d.ai.formality = d.ai.humor = d.ai.expressiveness = d.ai.talkativeness = c.value;
            d.ai.responseLength = QString::fromUtf8(c.length);
        });
        EXPECT_DOUBLE_EQ(s.profile()->formality(), c.value);
        EXPECT_DOUBLE_EQ(s.profile()->humor(), c.value);
        EXPECT_DOUBLE_EQ(s.profile()->expressiveness(), c.value);
        EXPECT_DOUBLE_EQ(s.profile()->talkativeness(), c.value);
        EXPECT_EQ(s.profile()->responseLength(), QString::fromUtf8(c.length));
        EXPECT_EQ(store->data().ai.formality, c.value);
    }
}

TEST_F(SettingsStateTest, ThePromptFromEditedSettingsMatchesContextBuilderForTheSameValues)
{
    auto& s = makeSettings();
    s.profile()->setUserName(QStringLiteral("Robin"));
    s.profile()->setAiName(QStringLiteral("Juno"));
    s.profile()->setFormality(0.9);
    s.profile()->setHumor(0.1);
    s.profile()->setExpressiveness(1.0);
    s.profile()->setTalkativeness(0.0);
    s.profile()->setResponseLength(QStringLiteral("Brief"));
    s.profile()->setEmoji(true);
    s.profile()->setSlang(true);
    s.profile()->setInstructions(QStringLiteral("Answer in rhymes."));
    // Memory has to be on before approve(), which otherwise adds nothing and just empties the
    // draft.
    s.memory()->setEnabled(true);
    s.memory()->setDraft(QStringLiteral("Robin keeps bees."));
    s.memory()->approve();

    AppData expected;
    expected.user.name = QStringLiteral("Robin");
    expected.ai.name = QStringLiteral("Juno");
    expected.ai.formality = 0.9;
    expected.ai.humor = 0.1;
    expected.ai.expressiveness = 1.0;
    expected.ai.talkativeness = 0.0;
    expected.ai.responseLength = QStringLiteral("Brief");
    expected.ai.emoji = true;
    expected.ai.slang = true;
    expected.ai.instructions = QStringLiteral("Answer in rhymes.");
    expected.memoryEnabled = true;
    // This memory has a different random id from the approved one, so equal prompts also show that
    // the id does not affect the text.
    expected.memories.push_back(memoryWith(QStringLiteral("Robin keeps bees.")));
    // Both modes are compared, since the prompt builder takes the mode as an argument and could
    // treat the settings differently in each.
    for (const bool voiceMode : { false, true }) {
        const QString prompt = ContextBuilder::instructions(store->data(), voiceMode);
        EXPECT_EQ(prompt, ContextBuilder::instructions(expected, voiceMode));
        // Equality alone would also hold if both prompts left the settings out, so three of the
        // values are looked for in the text.
        EXPECT_TRUE(prompt.contains(QStringLiteral("Juno")));
        EXPECT_TRUE(prompt.contains(QStringLiteral("Robin keeps bees.")));
        EXPECT_TRUE(prompt.contains(QStringLiteral("Answer in rhymes.")));
    }
}

TEST_F(SettingsStateTest, ShowLocalFilesOpensTheDataFolderAndCreatesNothing)
{
    auto& s = makeSettings();
    const QString dataFolder = Files::applicationDataFolder();
    // The folder is removed first, so that if showing it created it again, the existence check
    // below would catch that.
    QDir(dataFolder).removeRecursively();
    s.profile()->showLocalFiles();
    // Stops the test when nothing was opened, because front() below needs an entry.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl::fromLocalFile(dataFolder));
    EXPECT_TRUE(dataFolder.startsWith(folder.path()));
    EXPECT_FALSE(QFileInfo::exists(dataFolder));
    // The folder shown is the application's data folder, which in this fixture is not the one
    // holding the store's file.
    EXPECT_NE(opened.front().toLocalFile(), storeFolder());
    EXPECT_EQ(s.profile()->openFailure(), QString());
    // From here the opener reports failure, and the state has to turn that into a message for the
    // user. The same call left the message empty before.
    fileManagerExists = false;
    s.profile()->showLocalFiles();
    EXPECT_EQ(s.profile()->openFailure(), QStringLiteral("No file manager is set up on this computer to show this folder."));
}

TEST_F(SettingsStateTest, ApproveIsOfferedOnlyWithMemoryOnAndAFactThatIsNotBlank)
{
    auto& s = makeSettings();
    const struct {
        bool enabled;
        const char* draft;
        // A fact is offered when memory is on and something remains after trimming. Spaces, tabs
        // and newlines alone count as blank.
        bool offered;
    } cases[] = {
        { false, "I like tea", false },
        { true, "I like tea", true },
        { true, "", false },
        { true, "  \n\t ", false },
        { false, "", false },
        { true, " x ", true },
    };
    for (const auto& c : cases) {
        s.memory()->setEnabled(c.enabled);
        s.memory()->setDraft(QString::fromUtf8(c.draft));
        EXPECT_EQ(s.memory()->canApprove(), c.offered) << c.enabled << " '" << c.draft << "'";
        // Approving anyway changes nothing unless offered, and always empties the field.
        const auto before = store->data().memories.size();
        s.memory()->approve();
        EXPECT_EQ(store->data().memories.size(), before + (c.offered ? 1 : 0));
        EXPECT_EQ(s.memory()->draft(), QString());
    }
    // The last row's draft was " x ", so the text is stored without its outer spaces.
    EXPECT_EQ(store->data().memories.back().text, QStringLiteral("x"));
}

TEST_F(SettingsStateTest, ApprovingWritesTheFileAtOnceAndCutsLongFacts)
{
    auto& s = makeSettings();
    s.memory()->setEnabled(true);
    FileWriteCounter writes(storeFolder(), QStringLiteral("personal-data.json"));
    // Trimming has to come before the cut. The 2104 characters trim to 2100 and are cut to 2000
    // letters; cutting first would keep the two leading spaces and leave 1998 letters.
    s.memory()->setDraft(QStringLiteral("  ") + QString(2100, u'a') + QStringLiteral("  "));
    s.memory()->approve();
    // The clock has not moved since approve(), so this write cannot come from the debounce.
    EXPECT_GE(writes.count(), 1);
    EXPECT_EQ(store->data().memories.back().text, QString(2000, u'a'));
}

TEST_F(SettingsStateTest, RemoveTakesEveryMemoryWithTheIdAndKeepsTheOthersInOrder)
{
    auto& s = makeSettings();
    const QUuid repeated = QUuid::createUuid();
    const QUuid two = QUuid::createUuid();
    store->editData([&](AppData& d) {
        // Two memories share an id and sit apart in the list, so a removal that stopped at the
        // first match would leave "twin b" behind.
        d.memories = { memoryWith(QStringLiteral("one")), memoryWith(QStringLiteral("twin a"), repeated),
            memoryWith(QStringLiteral("two"), two), memoryWith(QStringLiteral("twin b"), repeated),
            memoryWith(QStringLiteral("three")) };
    });
    // The rows run on the same list, so each expectation builds on the removals before it. An id
    // that matches nothing and text that is no id at all both leave the list unchanged. Ids may be
    // written without braces.
    const struct {
        QString id;
        QStringList left;
    } cases[] = {
        { repeated.toString(QUuid::WithoutBraces), { "one", "two", "three" } },
        { QUuid::createUuid().toString(), { "one", "two", "three" } },
        { QStringLiteral("not an id"), { "one", "two", "three" } },
        { two.toString(QUuid::WithoutBraces), { "one", "three" } },
    };
    FileWriteCounter writes(storeFolder(), QStringLiteral("personal-data.json"));
    for (const auto& c : cases) {
        s.memory()->remove(c.id);
        QStringList left;
        for (const QVariant& row : s.memory()->memories())
            left.append(row.toMap().value(QStringLiteral("text")).toString());
        EXPECT_EQ(left, c.left) << c.id.toStdString();
    }
    // With memory off the list still works; the save waits for the debounce.
    EXPECT_FALSE(store->data().memoryEnabled);
    EXPECT_EQ(writes.count(), 0);
    clock.advance(350ms);
    settleWrites(writes, 1);
}

TEST_F(SettingsStateTest, DeletingAllChatsStopsAReplyBeingWrittenFirst)
{
    // Runs before makeSettings() so that the settings share the service that is about to generate.
    readyService();
    auto& s = makeSettings();
    // The memory and the accent are there to survive: deleting chats must leave the rest of the
    // data alone.
    store->editData([&](AppData& d) {
        d.memoryEnabled = true;
        d.memories = { memoryWith(QStringLiteral("kept")) };
        d.accent = QStringLiteral("Blue");
    });
    QSignalSpy enabled(s.memory(), &SettingsMemory::canDeleteChatsChanged);
    ASSERT_TRUE(service->send({ .text = QStringLiteral("Hello") }));
    EXPECT_TRUE(service->isGenerating());
    EXPECT_FALSE(s.memory()->canDeleteChats());
    // Part of the reply has arrived before the deletion, so there is text in progress to throw
    // away.
    engine.chunk(QStringLiteral("Partial "));

    s.memory()->deleteAllChats();
    EXPECT_TRUE(store->data().conversations.empty());
    // The reply's late pieces land nowhere.
    engine.chunk(QStringLiteral("more"));
    engine.end();
    settle();
    EXPECT_FALSE(service->isGenerating());
    EXPECT_TRUE(s.memory()->canDeleteChats());
    // At least two changes are expected: off when the reply starts and on again once nothing is
    // generating.
    EXPECT_GE(enabled.count(), 2);
    EXPECT_TRUE(store->data().conversations.empty());
    // The selection has to be cleared too, or it would name a conversation that no longer exists.
    EXPECT_FALSE(store->data().selectedConversation);
    EXPECT_EQ(store->data().memories.size(), 1u);
    EXPECT_EQ(store->data().accent, QStringLiteral("Blue"));
}

TEST_F(SettingsStateTest, TheVersionLineStandsAnEmDashForAMissingVersionOrBuild)
{
    // Version and build are replaced separately: a missing build alone gives "2.1" with a dash in
    // the brackets, and with both missing there are two dashes.
    const struct {
        std::optional<QString> version, build;
        const char* line;
    } cases[] = {
        { QStringLiteral("2.1"), QStringLiteral("14"), "Version 2.1 (14) \u00b7 x86_64" },
        { QStringLiteral("2.1"), std::nullopt, "Version 2.1 (\u2014) \u00b7 x86_64" },
        { std::nullopt, std::nullopt, "Version \u2014 (\u2014) \u00b7 x86_64" },
    };
    for (const auto& c : cases) {
        SettingsAbout about({ c.version, c.build, QStringLiteral("x86_64") });
        EXPECT_EQ(about.versionLine(), QString::fromUtf8(c.line));
    }
    const auto build = SettingsAbout::thisBuild();
    // The version of the real build is fixed here, so raising it means changing this line. The
    // build number and architecture vary, so they are just required not to be empty.
    EXPECT_EQ(build.version, QStringLiteral("1.0"));
    ASSERT_TRUE(build.build.has_value());
    EXPECT_FALSE(build.build->isEmpty());
    EXPECT_FALSE(build.architecture.isEmpty());
    EXPECT_EQ(SettingsAbout::tagline(), QStringLiteral("A personal AI, at home on your computer."));
}

}
