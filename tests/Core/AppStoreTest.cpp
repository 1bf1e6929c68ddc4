/*
 * Exercises AppStore against a real temporary folder, from loading and saving to conversations,
 * attachments and memories. Time for the debounce comes from a ManualClock, while background
 * writes happen in real time, so tests advance the clock first and then wait for the file system.
 * A FileWriteCounter shows how often the data file was written, and reading that file back shows
 * what was saved. Invalid numbers such as NaN or infinity are the means of making a save fail,
 * since they cannot be encoded.
 */
#include "AppDataCoding.h"
#include "AppStore.h"

#include "Files.h"

#include "FileWriteCounter.h"
#include "ManualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A missing or unreadable file gives an empty array, so a comparison fails with a message instead
// of stopping the run.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the QFile goes out of scope, so the bytes can be read by path once this
// returns. ASSERT needs a void function and leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The mask removes the file type bits: a regular file's 0100600 becomes 0600. Symbolic links are
// followed.
mode_t permissions(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

Message userMessage(const QString& text)
{
    Message message;
    message.text = text;
    return message;
}

// The id keeps its default, and the tests rely on it differing between attachments, because the
// stored copy's file name is built from id and extension.
ChatAttachment textAttachment(const char* name)
{
    ChatAttachment attachment;
    attachment.name = QString::fromUtf8(name);
    attachment.fileExtension = QStringLiteral("txt");
    return attachment;
}

// Each test gets its own folder and clock. makeStore can be called more than once in a test to
// imitate a restart on the same files.
class AppStoreTest : public ::testing::Test {
protected:
    // Must stay declared before folder, whose initializer asks it for a path.
    QTemporaryDir temporary;
    ManualClock clock;
    // Two levels that do not exist yet, so the store has to create the parent as well.
    QString folder = temporary.filePath(QStringLiteral("Support/Velmio"));

    std::unique_ptr<AppStore> makeStore() { return std::make_unique<AppStore>(folder, clock); }
    QString dataFile() const { return folder + QStringLiteral("/personal-data.json"); }
    // Dereferences without a check, so call it only once a valid document has been saved.
    AppData onDisk() const { return *AppDataCoding::decode(readFile(dataFile())).data; }

    // Waits for the background write to land and its report to reach the main thread.
    static void settle(FileWriteCounter& writes, int expected)
    {
        // Waits in real time for at least the expected number of writes. Tests that care about
        // extra writes have to compare the count again afterwards.
        ASSERT_TRUE(QTest::qWaitFor([&] { return writes.count() >= expected; }, 5000));
        QCoreApplication::processEvents();
    }
};

}

// ---- Loading and saving -------------------------------------------------------------

TEST_F(AppStoreTest, FirstStartCreatesThePrivateFolderAndWritesNothingUntilTheDebounceEnds)
{
    auto store = makeStore();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/CACHEDIR.TAG")));
    EXPECT_EQ(store->data(), AppData());
    EXPECT_FALSE(store->storageError());
    EXPECT_FALSE(QFileInfo::exists(dataFile()));
    EXPECT_EQ(store->attachmentDirectory(), folder + QStringLiteral("/Attachments"));

    FileWriteCounter writes(folder, QStringLiteral("personal-data.json"));
    store->editData([](AppData& d) { d.accent = QStringLiteral("Rose"); });
    // The debounce is 350 ms: nothing may be written at 349, and the one further millisecond
    // triggers the save.
    clock.advance(349ms);
    EXPECT_EQ(writes.count(), 0);
    clock.advance(1ms);
    settle(writes, 1);
    EXPECT_EQ(onDisk().accent, QStringLiteral("Rose"));
    EXPECT_EQ(permissions(dataFile()), 0600u);

    // A second store on the same folder shows that the saved document loads back to equal data.
    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->data(), store->data());
}

namespace {

// Kills a child process that saves `document` to `file` over and over while one of its new
// files is there, and returns that file's name.
QString killDuringASave(const QString& file, const QByteArray& document)
{
    // A separate process is needed because SIGKILL cannot be caught: the writer gets no chance to
    // remove its new file. The child never returns from its loop and ends only through the kill
    // below.
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            (void)Files::writeAtomically(file, document);
    }
    EXPECT_GT(child, 0);
    const QDir folder = QFileInfo(file).dir();
    // For personal-data.json this is .personal-data.json.*.tmp. The leading dot makes such files
    // hidden, so the listings need QDir::Hidden.
    const QStringList ours { u'.' + QFileInfo(file).fileName() + QStringLiteral(".*.tmp") };
    QStringList leftovers;
    // Bounds the hunt, so a child that never leaves a file behind fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (leftovers.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        // A cheap look while the child is running. A match is only a hint, since the file may be
        // renamed before the stop takes effect.
        if (folder.entryList(ours, QDir::Files | QDir::Hidden).isEmpty()) {
            std::this_thread::yield();
            continue;
        }
        // Stopped, the child can no longer rename what is there now.
        ::kill(child, SIGSTOP);
        ::waitpid(child, nullptr, WUNTRACED);
        // The listing that counts, taken while the child is stopped. If the file has already gone,
        // the child is resumed and the hunt goes on.
        leftovers = folder.entryList(ours, QDir::Files | QDir::Hidden);
        if (leftovers.isEmpty())
            ::kill(child, SIGCONT);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(leftovers.size(), 1);
    // Gives an empty string when nothing was caught, which the caller checks.
    return leftovers.value(0);
}

}

TEST_F(AppStoreTest, AStartRemovesTheNewFileOfASaveKilledMidwayAndNothingElse)
{
    AppData saved;
    saved.accent = QStringLiteral("Rose");
    Conversation conversation;
    // Two million characters make each save take longer, which gives the parent a better chance of
    // catching the new file before it is renamed.
    conversation.messages.push_back(userMessage(QString(2'000'000, u'x')));
    saved.conversations.push_back(conversation);
    const QByteArray document = *AppDataCoding::encode(saved).document;
    ASSERT_TRUE(Files::createFolders(folder).succeeded());
    ASSERT_TRUE(Files::writeAtomically(dataFile(), document).succeeded());

    const QString killed = killDuringASave(dataFile(), document);
    ASSERT_FALSE(killed.isEmpty());
    // Each name misses the pattern in one respect: no UUID, upper-case UUID digits, no leading
    // dot, another file's name, or a further suffix after .tmp.
    const QStringList foreign {
        QStringLiteral(".personal-data.json.notes.tmp"),
        QStringLiteral(".personal-data.json.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.tmp"),
        QStringLiteral("personal-data.json.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp"),
        QStringLiteral(".settings.json.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp"),
        QStringLiteral(".personal-data.json.0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp.old"),
    };
    for (const QString& name : foreign)
        writeFile(folder + u'/' + name, "another program's");
    const QString outside = temporary.filePath(QStringLiteral("outside.txt"));
    writeFile(outside, "kept");
    // This link and the folder below have names that match in full, so the name alone must not be
    // enough for removal: what is there has to be a regular file.
    const QString link = folder + QStringLiteral("/.personal-data.json.1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp");
    ASSERT_TRUE(QFile::link(outside, link));
    const QString subfolder = folder + QStringLiteral("/.personal-data.json.2a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp");
    ASSERT_TRUE(QDir().mkdir(subfolder));

    auto store = makeStore();

    EXPECT_FALSE(QFileInfo::exists(folder + u'/' + killed));
    // The child kept writing the same document, so the loaded data must equal it whichever save
    // was the last to finish.
    EXPECT_EQ(store->data(), saved);
    EXPECT_FALSE(store->storageError());
    for (const QString& name : foreign)
        EXPECT_EQ(readFile(folder + u'/' + name), "another program's") << name.toStdString();
    // Asks about the link itself. An exists check would follow it and report on the target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(outside), "kept");
    EXPECT_TRUE(QFileInfo(subfolder).isDir());
}

TEST_F(AppStoreTest, TwoWritesABurstApartGiveOneFileWriteAfterTheSecond)
{
    auto store = makeStore();
    FileWriteCounter writes(folder, QStringLiteral("personal-data.json"));
    QSignalSpy changes(store.get(), &AppStore::dataChanged);

    store->editData([](AppData& d) { d.ai.name = QStringLiteral("One"); });
    clock.advance(100ms);
    store->editData([](AppData& d) { d.ai.name = QStringLiteral("Two"); });
    // The second edit came at 100 ms, so the clock now stands at 449. A timer that had not been
    // restarted would have fired at 350, while the restarted one is due at 450.
    clock.advance(349ms);
    // Gives a mistaken background write real time to show up before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(writes.count(), 0);
    clock.advance(1ms);
    settle(writes, 1);
    clock.advance(10s);
    QTest::qWait(50);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(onDisk().ai.name, QStringLiteral("Two"));
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(AppStoreTest, AssigningTheCurrentValueStillNotifiesAndSaves)
{
    auto store = makeStore();
    FileWriteCounter writes(folder, QStringLiteral("personal-data.json"));
    QSignalSpy changes(store.get(), &AppStore::dataChanged);
    // setData does not compare old and new: an equal value still emits dataChanged and starts the
    // debounce.
    store->setData(store->data());
    EXPECT_EQ(changes.count(), 1);
    clock.advance(350ms);
    settle(writes, 1);
}

TEST_F(AppStoreTest, WindowStateNotifiesOnlyOnChange)
{
    auto store = makeStore();
    QSignalSpy presentation(store.get(), &AppStore::chatPresentationIDChanged);
    QSignalSpy storage(store.get(), &AppStore::storageErrorChanged);
    store->setChatPresentationID(store->chatPresentationID());
    EXPECT_EQ(presentation.count(), 0);
    store->setChatPresentationID(QUuid::createUuid());
    EXPECT_EQ(presentation.count(), 1);
    // Both saves succeed and leave the error unset, so no change may be signalled.
    store->saveNow();
    store->saveNow();
    EXPECT_EQ(storage.count(), 0);
    EXPECT_TRUE(AppStore::greetings.contains(store->greeting()));
}

TEST_F(AppStoreTest, SaveNowWritesAtOnceAndCancelsThePendingDebounce)
{
    auto store = makeStore();
    FileWriteCounter writes(folder, QStringLiteral("personal-data.json"));
    store->editData([](AppData& d) { d.haptics = false; });
    store->saveNow();
    // Checked without waiting, because saveNow has written the file by the time it returns.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_FALSE(onDisk().haptics);
    // Well past the 350 ms of the edit above: a debounce left running would write a second time.
    clock.advance(1s);
    QTest::qWait(50);
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(AppStoreTest, FlushPendingSaveWritesInTheBackgroundAndCancelsTheDebounce)
{
    auto store = makeStore();
    FileWriteCounter writes(folder, QStringLiteral("personal-data.json"));
    store->editData([](AppData& d) { d.lightAppearance = true; });
    store->flushPendingSave();
    // Unlike saveNow, the flush returns before the file is written, so the test has to wait.
    settle(writes, 1);
    EXPECT_TRUE(onDisk().lightAppearance);
    clock.advance(1s);
    QTest::qWait(50);
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(AppStoreTest, OnlyTheNewestBackgroundSaveReports)
{
    auto store = makeStore();
    FileWriteCounter writes(folder, QStringLiteral("personal-data.json"));
    const AppData good = store->data();
    AppData unwritable = good;
    // Data holding NaN cannot be encoded, so saving it fails without touching the file and adds
    // nothing to the write count.
    unwritable.ai.formality = std::numeric_limits<double>::quiet_NaN();

    // An older failure is overtaken by a newer success: nothing is shown.
    store->setData(unwritable);
    store->flushPendingSave();
    store->setData(good);
    store->flushPendingSave();
    // One write is expected from two flushes, as the first had nothing it could write. The wait
    // that follows gives a late report of the older failure time to arrive.
    settle(writes, 1);
    QTest::qWait(50);
    EXPECT_FALSE(store->storageError());

    // An older success is overtaken by a newer failure: the failure is shown.
    store->flushPendingSave();
    store->setData(unwritable);
    store->flushPendingSave();
    // The second write comes from the flush of the good data, which writes although nothing was
    // edited since the last one. The failing flush adds none.
    settle(writes, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->storageError().has_value(); }, 5000));
    EXPECT_EQ(store->storageError(), AppStore::saveFailureText);
    // The failed save left the previous document in place.
    EXPECT_EQ(onDisk(), good);

    // The next successful save clears it.
    store->setData(good);
    store->saveNow();
    EXPECT_FALSE(store->storageError());
}

// After a failed load the store works on default data in memory, but no path to the disk may
// replace the file it could not read.
TEST_F(AppStoreTest, ARefusedFileIsNeverTouchedForTheRestOfTheRun)
{
    struct Damaged {
        const char* fault;
        QByteArray bytes;
    };
    const Damaged cases[] = {
        { "not JSON", "{\"schemaVersion\":1," },
        { "missing required key", "{\"schemaVersion\":1}" },
        { "schemaVersion 2", AppDataCoding::encode(AppData()).document->replace("\"schemaVersion\":1", "\"schemaVersion\":2") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(Files::createFolders(folder).succeeded());
        // The folder is shared by the cases, so this overwrites the file of the previous one.
        writeFile(dataFile(), c.bytes);
        {
            // The inner scope destroys the store before the bytes are compared, so a write during
            // destruction would be noticed too.
            auto store = makeStore();
            EXPECT_EQ(store->data(), AppData());
            EXPECT_EQ(store->storageError(), AppStore::loadFailureText);
            // The calls from here on cover the debounced, the immediate and the background way of
            // saving, and the clock then runs past the debounce.
            store->editData([](AppData& d) { d.memoryEnabled = true; });
            store->approveMemory(QStringLiteral("Likes tea"));
            store->newConversation();
            store->deleteAllConversations();
            store->flushPendingSave();
            store->saveNow();
            clock.advance(1s);
            QTest::qWait(20);
            // The load failure must remain visible and not be cleared or replaced by the outcome
            // of a later save.
            EXPECT_EQ(store->storageError(), AppStore::loadFailureText);
        }
        EXPECT_EQ(readFile(dataFile()), c.bytes);
    }
}

TEST_F(AppStoreTest, AFolderThatCannotBeMadeIsALoadFailure)
{
    ASSERT_TRUE(QDir().mkpath(temporary.filePath(QStringLiteral("Support"))));
    // A plain file now occupies the folder's path, so the folder cannot be created.
    writeFile(folder, "a file where the folder belongs");
    auto store = makeStore();
    EXPECT_EQ(store->storageError(), AppStore::loadFailureText);
    store->saveNow();
    EXPECT_EQ(readFile(folder), QByteArray("a file where the folder belongs"));
}

// ---- Editing ------------------------------------------------------------------------

TEST_F(AppStoreTest, NewConversationReusesTheSelectedEmptyOneAndAlwaysRenewsTheGreeting)
{
    auto store = makeStore();
    const QUuid first = store->newConversation();
    EXPECT_EQ(store->data().selectedConversation, first);
    EXPECT_EQ(store->newConversation(), first);
    EXPECT_EQ(store->data().conversations.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(dataFile())); // debounced only

    // A single round could differ by luck. Thirty make it unlikely that a choice which may repeat
    // the current greeting goes unnoticed.
    for (int i = 0; i < 30; ++i) {
        const QString before = store->greeting();
        store->newConversation();
        EXPECT_NE(store->greeting(), before);
    }

    // With a message in it, the selected conversation is no longer empty, so the next call has to
    // create one, which goes to the front.
    store->updateConversation(first, [](Conversation& c) { c.messages.push_back(userMessage(QStringLiteral("hi"))); });
    const QUuid second = store->newConversation();
    EXPECT_NE(second, first);
    EXPECT_EQ(store->data().conversations.front().id, second);

    store->setConversationArchived(second, true);
    // Archiving clears the selection, so it is set again by hand. This shows that an archived
    // conversation is not reused even when it is both empty and selected.
    store->editData([&](AppData& d) { d.selectedConversation = second; });
    const QUuid third = store->newConversation();
    EXPECT_NE(third, second);
    EXPECT_EQ(store->data().conversations.front().id, third);
    EXPECT_EQ(store->data().selectedConversation, third);
}

TEST_F(AppStoreTest, UpdateConversationStampsTheChangeAndIgnoresUnknownIds)
{
    auto store = makeStore();
    const QUuid id = store->newConversation();
    // Sets a very old time, so the later stamp is greater whatever the current time is.
    store->editData([](AppData& d) { d.conversations[0].updated = 1; });
    QSignalSpy changes(store.get(), &AppStore::dataChanged);
    bool ran = false;
    store->updateConversation(QUuid::createUuid(), [&](Conversation&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(changes.count(), 0);
    store->updateConversation(id, [](Conversation& c) { c.pinned = true; });
    EXPECT_TRUE(store->data().conversations[0].pinned);
    EXPECT_GT(store->data().conversations[0].updated, 1);
    // One update gives two notifications, one for the edit and one for the new time. The unknown
    // id gave none and did not run its callback.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(AppStoreTest, MessageEditsNameTheirMessageAndLeaveUnknownMessagesAlone)
{
    auto store = makeStore();
    const QUuid conversation = store->newConversation();
    Message reply;
    reply.role = Message::Role::assistant;
    store->appendMessage(conversation, reply);
    std::vector<AppStore::Change> changes;
    QObject::connect(store.get(), &AppStore::changed, store.get(),
        [&changes](const AppStore::Change& change) { changes.push_back(change); });
    QSignalSpy data(store.get(), &AppStore::dataChanged);

    store->appendToMessage(conversation, reply.id, QStringLiteral("Hello \U0001F600"), false);
    store->appendToMessage(conversation, reply.id, QStringLiteral(" there"), true);
    store->setMessageInterrupted(conversation, reply.id, true);
    // Refers into the store's data, so it shows later in-place edits without being fetched again.
    // Do not use it after appendMessage, which may move the messages.
    const Message& live = store->data().conversations.front().messages.back();
    // The emoji is dropped but the spaces on either side of it stay, hence two spaces between the
    // words.
    EXPECT_EQ(live.text, QStringLiteral("Hello  there")) << "a speakable reply is kept plain";
    EXPECT_TRUE(live.interrupted);
    store->setMessageText(conversation, reply.id, QStringLiteral("Replaced"));
    EXPECT_EQ(live.text, QStringLiteral("Replaced"));

    // Each edit is the conversation update's two writes, both naming the message.
    ASSERT_EQ(changes.size(), 8U);
    EXPECT_EQ(data.count(), 8);
    for (const AppStore::Change& change : changes) {
        EXPECT_EQ(change.conversation, conversation);
        EXPECT_EQ(change.message, reply.id);
    }

    changes.clear();
    // First an unknown message in a known conversation, then a known message under an unknown
    // conversation: neither may signal a change.
    store->setMessageText(conversation, QUuid::createUuid(), QStringLiteral("Lost"));
    store->appendToMessage(QUuid::createUuid(), reply.id, QStringLiteral("Lost"), false);
    EXPECT_TRUE(changes.empty());
    store->appendMessage(conversation, Message {});
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0].conversation, conversation);
    EXPECT_EQ(changes[0].message, std::nullopt) << "a new message changes the conversation";
    store->editData([](AppData& d) { d.haptics = false; });
    // A general edit names no conversation, since the store cannot tell what the callback touched.
    EXPECT_EQ(changes.back().conversation, std::nullopt);
}

TEST_F(AppStoreTest, RenameTrimsCutsAt80CharactersAndSavesAtOnce)
{
    auto store = makeStore();
    const QUuid id = store->newConversation();
    // Nothing is left after trimming, so the call is ignored: no title is set and no file is
    // written.
    store->renameConversation(id, QStringLiteral(" \n\t "));
    EXPECT_FALSE(store->data().conversations[0].customTitle);
    EXPECT_FALSE(QFileInfo::exists(dataFile()));

    QString longTitle;
    for (int i = 0; i < 100; ++i)
        longTitle += QStringLiteral("\U0001F44D\U0001F3FD"); // one character of two code points
    store->editData([](AppData& d) { d.conversations[0].updated = 1; });
    store->renameConversation(id, QStringLiteral("  ") + longTitle + QStringLiteral("\n"));
    // Each visible character is two code points outside the basic plane, so 2 · 2 = 4 UTF-16
    // units. 80 characters are therefore 320 of the 400 units, and a cut by units or code points
    // would give a shorter title.
    EXPECT_EQ(store->data().conversations[0].customTitle, longTitle.left(80 * 4));
    EXPECT_GT(store->data().conversations[0].updated, 1);
    // The clock was not advanced, so the title reached the disk without the debounce.
    EXPECT_EQ(onDisk().conversations[0].customTitle, longTitle.left(80 * 4));
}

TEST_F(AppStoreTest, AutomaticTitleIsDroppedWhenStaleOrCustomTitled)
{
    auto store = makeStore();
    const QUuid id = store->newConversation();
    store->updateConversation(id, [](Conversation& c) { c.messages.push_back(userMessage(QStringLiteral("hello"))); });
    // A copy, not a reference: it has to keep the state the title was made from while the store
    // moves on.
    const Conversation madeFrom = store->data().conversations[0];
    const double updated = madeFrom.updated;

    store->updateConversation(id, [](Conversation& c) { c.messages.push_back(userMessage(QStringLiteral("more"))); });
    // The conversation has gained a message since the snapshot, so the title no longer fits and is
    // dropped.
    store->applyAutomaticTitle(QStringLiteral("Stale"), madeFrom);
    EXPECT_FALSE(store->data().conversations[0].automaticTitle);

    store->updateConversation(id, [](Conversation& c) { c.messages.pop_back(); });
    // Removing the message stamped a new time. Putting the old one back makes the conversation
    // match the snapshot again.
    store->editData([&](AppData& d) { d.conversations[0].updated = updated; });
    store->applyAutomaticTitle(QStringLiteral("Greetings"), madeFrom);
    const Conversation& titled = store->data().conversations[0];
    EXPECT_EQ(titled.automaticTitle, QStringLiteral("Greetings"));
    EXPECT_EQ(titled.titledUserTurns, 1);
    // An automatic title does not count as activity: the time stays as it was, unlike after a
    // rename.
    EXPECT_EQ(titled.updated, updated);

    store->renameConversation(id, QStringLiteral("Mine"));
    // Passes the current conversation, so the title is not stale and the custom title is the sole
    // reason to refuse it.
    store->applyAutomaticTitle(QStringLiteral("Other"), store->data().conversations[0]);
    EXPECT_EQ(store->data().conversations[0].automaticTitle, QStringLiteral("Greetings"));
}

TEST_F(AppStoreTest, ArchivingTheSelectedConversationClearsTheSelectionAndRestoringDoesNotReselect)
{
    auto store = makeStore();
    const QUuid id = store->newConversation();
    store->setConversationArchived(id, true);
    EXPECT_TRUE(store->data().conversations[0].isArchived());
    EXPECT_FALSE(store->data().selectedConversation);
    // Archiving and restoring are both on disk without any clock advance.
    EXPECT_TRUE(onDisk().conversations[0].isArchived());

    store->setConversationArchived(id, false);
    EXPECT_FALSE(store->data().conversations[0].isArchived());
    EXPECT_FALSE(store->data().selectedConversation);
    EXPECT_FALSE(onDisk().conversations[0].isArchived());
}

TEST_F(AppStoreTest, AttachmentURLAcceptsOnlyAsciiLettersAndDigits)
{
    auto store = makeStore();
    struct Case {
        const char* extension;
        bool named;
    };
    // The extension becomes part of a path, so a dot, slash, space or accented letter gives no
    // URL, and neither does an empty one. Digits and upper-case letters are allowed.
    const Case cases[] = { { "pdf", true }, { "JPG2", true }, { "", false }, { "tar.gz", false },
        { "p\u00E9f", false }, { "../x", false }, { "a b", false } };
    ChatAttachment attachment;
    attachment.id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-55555555abcd"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        attachment.fileExtension = QString::fromUtf8(c.extension);
        const auto url = store->attachmentURL(attachment);
        ASSERT_EQ(url.has_value(), c.named);
        if (c.named) {
            // The id is written in upper case, which the abcd at its end makes visible, while the
            // extension keeps its own case.
            EXPECT_EQ(*url, store->attachmentDirectory() + "/11111111-2222-4333-8444-55555555ABCD." + attachment.fileExtension);
        }
    }
}

TEST_F(AppStoreTest, DeletingAConversationRemovesOnlyCopiesNoOtherMessageCarries)
{
    auto store = makeStore();
    ASSERT_TRUE(Files::createFolders(store->attachmentDirectory()).succeeded());
    ChatAttachment own = textAttachment("a.txt");
    ChatAttachment shared = textAttachment("b.txt");
    // Dereferencing the URL is fine here because the txt extension is one the store accepts.
    for (const auto& a : { own, shared })
        writeFile(*store->attachmentURL(a), "copy");

    Message withBoth = userMessage(QStringLiteral("files"));
    withBoth.attachments = std::vector { own, shared };
    Message withShared = userMessage(QStringLiteral("again"));
    withShared.attachments = std::vector { shared };
    // One attachment is carried by messages in both conversations, the other only by the one about
    // to be deleted.
    const QUuid keep = store->newConversation();
    store->updateConversation(keep, [&](Conversation& c) { c.messages.push_back(withShared); });
    const QUuid doomed = store->newConversation();
    store->updateConversation(doomed, [&](Conversation& c) { c.messages.push_back(withBoth); });

    store->deleteConversation(doomed);
    EXPECT_EQ(store->data().conversations.size(), 1u);
    // The doomed conversation was the newest and so the selected one. Deleting it selects nothing
    // in its place.
    EXPECT_FALSE(store->data().selectedConversation);
    EXPECT_FALSE(QFileInfo::exists(*store->attachmentURL(own)));
    EXPECT_TRUE(QFileInfo::exists(*store->attachmentURL(shared)));
    EXPECT_EQ(onDisk().conversations.size(), 1u);
}

TEST_F(AppStoreTest, AFailedSaveKeepsTheAttachmentsOfADeletedConversation)
{
    auto store = makeStore();
    ASSERT_TRUE(Files::createFolders(store->attachmentDirectory()).succeeded());
    ChatAttachment attachment = textAttachment("a.txt");
    writeFile(*store->attachmentURL(attachment), "copy");
    Message message = userMessage(QStringLiteral("file"));
    message.attachments = std::vector { attachment };
    const QUuid id = store->newConversation();
    store->updateConversation(id, [&](Conversation& c) { c.messages.push_back(message); });
    // Makes every later save in this test fail, because infinity cannot be encoded.
    store->editData([](AppData& d) { d.ai.humor = std::numeric_limits<double>::infinity(); });

    store->deleteConversation(id);
    EXPECT_TRUE(store->data().conversations.empty());
    EXPECT_EQ(store->storageError(), AppStore::saveFailureText);
    // The conversation has gone from memory, but the copy stays because the save failed: a
    // document still on disk could refer to it.
    EXPECT_TRUE(QFileInfo::exists(*store->attachmentURL(attachment)));

    // The same rule holds for deleting everything, which otherwise removes the attachment folder.
    store->deleteAllConversations();
    EXPECT_TRUE(QFileInfo::exists(*store->attachmentURL(attachment)));
}

TEST_F(AppStoreTest, DeletingAllConversationsRemovesUnsentCopiesToo)
{
    auto store = makeStore();
    ASSERT_TRUE(Files::createFolders(store->attachmentDirectory()).succeeded());
    // This copy lies in the attachment folder without belonging to any message, so going through
    // the messages would not find it.
    ChatAttachment unsent = textAttachment("u.txt");
    writeFile(*store->attachmentURL(unsent), "copy");
    store->editData([](AppData& d) { d.memoryEnabled = true; });
    store->approveMemory(QStringLiteral("Keeps bees"));
    store->newConversation();

    store->deleteAllConversations();
    EXPECT_TRUE(store->data().conversations.empty());
    EXPECT_FALSE(store->data().selectedConversation);
    // Memories are not part of the conversations and survive.
    EXPECT_EQ(store->data().memories.size(), 1u);
    // The whole folder goes, and the unsent copy with it.
    EXPECT_FALSE(QFileInfo::exists(store->attachmentDirectory()));
    EXPECT_TRUE(onDisk().conversations.empty());
}

TEST_F(AppStoreTest, DiscardingAnUnsentAttachmentSparesSentOnes)
{
    auto store = makeStore();
    ASSERT_TRUE(Files::createFolders(store->attachmentDirectory()).succeeded());
    ChatAttachment sent = textAttachment("s.txt");
    ChatAttachment unsent = textAttachment("u.txt");
    for (const auto& a : { sent, unsent })
        writeFile(*store->attachmentURL(a), "copy");
    Message message = userMessage(QStringLiteral("file"));
    message.attachments = std::vector { sent };
    const QUuid id = store->newConversation();
    store->updateConversation(id, [&](Conversation& c) { c.messages.push_back(message); });
    // Archived conversations must count as well when the store looks for messages that carry an
    // attachment.
    store->setConversationArchived(id, true);

    store->discardUnsentAttachment(sent);
    store->discardUnsentAttachment(unsent);
    store->discardUnsentAttachment(unsent); // already gone: ignored
    EXPECT_TRUE(QFileInfo::exists(*store->attachmentURL(sent)));
    EXPECT_FALSE(QFileInfo::exists(*store->attachmentURL(unsent)));
}

TEST_F(AppStoreTest, ApprovingAMemoryTrimsCutsAndNeedsMemoryOn)
{
    auto store = makeStore();
    // Memory is off in new data, so the text is neither kept nor saved.
    store->approveMemory(QStringLiteral("Off"));
    EXPECT_TRUE(store->data().memories.empty());
    EXPECT_FALSE(QFileInfo::exists(dataFile()));

    store->editData([](AppData& d) { d.memoryEnabled = true; });
    store->approveMemory(QStringLiteral("   "));
    EXPECT_TRUE(store->data().memories.empty());
    // Trimming comes before the cut: the two leading spaces are not counted, and 2500 characters
    // are shortened to 2000.
    store->approveMemory(QStringLiteral("  ") + QString(2500, u'x') + QStringLiteral("\n"));
    store->approveMemory(QStringLiteral("Same"));
    store->approveMemory(QStringLiteral("Same"));
    // One long text and two equal ones: duplicates are kept as separate memories with their own
    // ids, and the blank text added none.
    ASSERT_EQ(store->data().memories.size(), 3u);
    EXPECT_EQ(store->data().memories[0].text, QString(2000, u'x'));
    EXPECT_EQ(store->data().memories[1].text, store->data().memories[2].text);
    EXPECT_NE(store->data().memories[1].id, store->data().memories[2].id);
    // The approvals are on disk although the clock never moved.
    EXPECT_EQ(onDisk().memories.size(), 3u);
}
