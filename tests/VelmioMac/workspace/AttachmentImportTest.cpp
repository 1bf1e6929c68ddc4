/*
 * Follows files from being picked to becoming attachment chips, and their copies until they are
 * deleted. A scripted loader first holds each load open: the composer asks for a file, the load
 * suspends, the test fills in the outcome and resumes it, and events must run before the composer
 * goes on to the next file. That makes it possible to switch conversation or remove a chip at an
 * exact point of an import. Later tests use the real importer on files from disk, and the last one
 * checks which copies survive the start and the quit of the application.
 */
#include "WorkspaceFixture.h"

#include "AttachmentLoader.h"
#include "VelmioMacApp.h"

#include <gmock/gmock.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <ostream>

using ::testing::ElementsAreArray;

namespace {

// An importer whose loads wait until the test finishes them, one at a time in the order asked.
class ScriptedLoader final : public AttachmentLoader {
public:
    // One load that was asked for and not yet finished. The outcome is shared with the caller,
    // which reads it after resume() is called; resume is empty until the coroutine has suspended.
    struct Pending {
        QString file;
        QString folder;
        std::shared_ptr<Outcome> outcome;
        std::function<void()> resume;
    };

    // The entry is queued with no resume function, and suspending fills it in. Wait refers to the
    // entry inside the deque, which is sound because adding further entries at the end leaves
    // references to existing ones valid. The name is recorded before file is moved from.
    MainTask load(QString file, QString folder, std::shared_ptr<Outcome> outcome) override
    {
        asked.append(QFileInfo(file).fileName());
        pending.push_back({ std::move(file), std::move(folder), std::move(outcome), {} });
        const Wait wait { pending.back() };
        co_await wait;
    }

    // Finishes the oldest load with an attachment named after its file, whose copy it writes
    // into the folder it was given, as the importer does.
    ChatAttachment succeed(const AppStore& store)
    {
        Pending done = take();
        ChatAttachment attachment;
        const QFileInfo file(done.file);
        attachment.name = file.fileName();
        attachment.fileExtension = file.suffix();
        attachment.isImage = file.suffix() == u"jpg";
        attachment.extractedText = QStringLiteral("text of ") + attachment.name;
        // The importer must be given the store's own folder, otherwise attachmentURL() would not
        // find the copy.
        EXPECT_EQ(done.folder, store.attachmentDirectory());
        QDir().mkpath(done.folder);
        // A real file is written so that an import which drops the attachment has something to
        // delete; the tests check for it afterwards with copyExists().
        QFile copy(*store.attachmentURL(attachment));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("copy");
        // Set before resume(), since the import reads the outcome as soon as it goes on.
        done.outcome->attachment = attachment;
        done.resume();
        return attachment;
    }

    // Finishes the oldest load with a sentence for the user and writes no copy.
    void fail(const QString& sentence)
    {
        Pending done = take();
        done.outcome->failure = sentence;
        done.resume();
    }

    QStringList asked;
    std::deque<Pending> pending;

private:
    struct Wait {
        Pending& pending;
        // Never ready, so each load suspends even if the test is about to finish it.
        bool await_ready() const noexcept { return false; }
        // Keeps the function that continues the coroutine without calling it; succeed() or fail()
        // does that later.
        void await_suspend(std::coroutine_handle<MainTask::promise_type> task) const
        {
            pending.resume = task.promise().resumption(task);
        }
        // Must not touch pending: take() has removed the entry from the deque by the time the load
        // resumes.
        void await_resume() const noexcept { }
    };

    // The entry leaves the queue before its load is resumed, so that a load asked for during the
    // resumption becomes the front one. There must be a waiting load when this is called.
    Pending take()
    {
        EXPECT_FALSE(pending.empty());
        Pending done = std::move(pending.front());
        pending.pop_front();
        return done;
    }
};

// One step of an import: the next waiting file succeeds or fails, or the user selects
// another conversation.
struct Step {
    enum class Kind { succeed, fail, select } kind;
    QString text; // the failure's sentence, or the conversation selected: "A", "B" or "" (none)
};

Step succeeds() { return { Step::Kind::succeed, {} }; }
Step fails(const char* sentence) { return { Step::Kind::fail, QString::fromUtf8(sentence) }; }
Step selects(const char* conversation) { return { Step::Kind::select, QString::fromUtf8(conversation) }; }

// One import from start to finish. The succeed and fail steps together must match the files in
// asked, as each of those loads has to be finished; select steps can stand anywhere between them.
struct ImportCase {
    const char* name;
    QString selectedAtStart; // "A", "B" or "" (none)
    int chipsBefore;         // chips already shown, named "held1", "held2"…
    QString errorBefore;
    QStringList files;
    std::vector<Step> steps;
    QStringList asked;       // files the importer is asked for, in order
    QStringList chipsAfter;  // chip names at the end, in order
    QString errorAfter;
    QStringList copiesKept;  // imported files whose copies remain
};

// Names the case in test output instead of its bytes.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

// These stand above importCases because globals in one file are initialised in order and the table
// copies them.
const QString tooLarge = QStringLiteral("Choose a file smaller than 20 MB.");
const QString wrongKind = QStringLiteral("Choose a PDF, photo, or text file (TXT, Markdown, CSV, or JSON).");

// Chips and files share three places: with two chips, a.txt gets in while b.txt and c.txt are
// named as not attached. A file that fails still uses its place, so with one chip a.zip fails,
// b.txt is imported and c.txt is not tried. A lone failure shows its bare sentence; with more to
// say, each failure is prefixed with its file name and the parts are joined by line breaks.
// Leaving the conversation drops its chips, and a file finishing while another conversation is
// selected is dropped too.
const ImportCase importCases[] = {
    { "FivePickedFilesImportTheFirstThreeInOrder", "A", 0, {}, { "a.txt", "b.pdf", "c.jpg", "d.txt", "e.txt" },
        { succeeds(), succeeds(), succeeds() }, { "a.txt", "b.pdf", "c.jpg" }, { "a.txt", "b.pdf", "c.jpg" },
        QStringLiteral("Attach up to three files to a message. Not attached: d.txt, e.txt."),
        { "a.txt", "b.pdf", "c.jpg" } },
    { "WithTwoChipsThreeDroppedFilesImportOnlyTheFirst", "A", 2, {}, { "a.txt", "b.txt", "c.txt" }, { succeeds() },
        { "a.txt" }, { "held1", "held2", "a.txt" },
        QStringLiteral("Attach up to three files to a message. Not attached: b.txt, c.txt."), { "a.txt" } },
    { "WithThreeChipsNothingHappensAndTheErrorLineStays", "A", 3, "Earlier failure.", { "a.txt" }, {}, {},
        { "held1", "held2", "held3" }, "Earlier failure.", {} },
    { "AFailedSecondFileLeavesTheFirstAndThirdAndItsSentence", "A", 0, {}, { "a.txt", "b.zip", "c.txt" },
        { succeeds(), fails("Choose a PDF, photo, or text file (TXT, Markdown, CSV, or JSON)."), succeeds() },
        { "a.txt", "b.zip", "c.txt" }, { "a.txt", "c.txt" }, wrongKind, { "a.txt", "c.txt" } },
    { "EachFailureIsSaidWithItsFileAndALaterSuccessKeepsThem", "A", 0, {}, { "a.zip", "b.txt", "c.txt" },
        { fails("Choose a PDF, photo, or text file (TXT, Markdown, CSV, or JSON)."),
            fails("Choose a file smaller than 20 MB."), succeeds() },
        { "a.zip", "b.txt", "c.txt" }, { "c.txt" }, QStringLiteral("a.zip: ") + wrongKind + QStringLiteral("\nb.txt: ") + tooLarge,
        { "c.txt" } },
    { "AFailureAndFilesPastTheLimitAreSaidTogether", "A", 1, {}, { "a.zip", "b.txt", "c.txt" },
        { fails("Choose a PDF, photo, or text file (TXT, Markdown, CSV, or JSON)."), succeeds() },
        { "a.zip", "b.txt" }, { "held1", "b.txt" },
        QStringLiteral("a.zip: ") + wrongKind + QStringLiteral("\nAttach up to three files to a message. Not attached: c.txt."),
        { "b.txt" } },
    { "AnImportStartClearsTheErrorLine", "A", 0, "Earlier failure.", { "a.txt" }, { succeeds() }, { "a.txt" },
        { "a.txt" }, {}, { "a.txt" } },
    { "APhotoGetsNoDescriptionWithoutThePhotoModel", "A", 0, {}, { "photo.jpg" }, { succeeds() }, { "photo.jpg" },
        { "photo.jpg" }, {}, { "photo.jpg" } },
    { "SwitchingAwayAndBackDuringTheSecondFileKeepsOnlyTheThird", "A", 0, {}, { "a.txt", "b.txt", "c.txt" },
        { succeeds(), selects("B"), succeeds(), selects("A"), succeeds() }, { "a.txt", "b.txt", "c.txt" },
        { "c.txt" }, {}, { "c.txt" } },
    { "SwitchingAwayDuringTheSecondFileKeepsNothing", "A", 0, {}, { "a.txt", "b.txt", "c.txt" },
        { succeeds(), selects("B"), succeeds(), succeeds() }, { "a.txt", "b.txt", "c.txt" }, {}, {}, {} },
    { "NoConversationAtStartAndAtTheEndKeepsTheFile", "", 0, {}, { "a.txt" }, { succeeds() }, { "a.txt" },
        { "a.txt" }, {}, { "a.txt" } },
    { "NoFilesEndsTheImportAtOnce", "A", 0, "Earlier failure.", {}, {}, {}, {}, {}, {} },
};

class AttachmentImportTest : public WorkspaceFixture, public ::testing::WithParamInterface<ImportCase> {
protected:
    // Makes the workspace with the scripted loader in place of the real importer, so no load
    // finishes until a test says so.
    MacWorkspace& makeImportingWorkspace()
    {
        makeService();
        workspace = std::make_unique<MacWorkspace>(*store, *service, voice, navigation, loader);
        return *workspace;
    }

    // Lets the resumed loads and the import loop run.
    static void settleImport()
    {
        // A fixed number of passes and not a wait for the import to end, because it is usually
        // still busy with the next file.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    // An empty label selects no conversation; any other must already be in conversations, as at()
    // throws for an unknown one.
    void select(const QString& label)
    {
        const std::optional<QUuid> id = label.isEmpty() ? std::nullopt : std::optional(conversations.at(label));
        store->editData([&](AppData& d) { d.selectedConversation = id; });
        react();
    }

    // The paths need not exist, since the scripted loader takes just the name and suffix from
    // them.
    static QList<QUrl> urls(const QStringList& files)
    {
        QList<QUrl> result;
        for (const QString& file : files)
            result.append(QUrl::fromLocalFile(QStringLiteral("/picked/") + file));
        return result;
    }

    ScriptedLoader loader;
    std::map<QString, QUuid> conversations;
};

TEST_P(AttachmentImportTest, ImportsIntoTheChipsOfTheConversationItStartedIn)
{
    const ImportCase& c = GetParam();
    MacWorkspace& w = makeImportingWorkspace();
    store->editData([&](AppData& d) {
        for (const char* label : { "A", "B" }) {
            Conversation conversation;
            conversation.messages.push_back(chatMessage(QStringLiteral("hello")));
            conversations[QString::fromLatin1(label)] = conversation.id;
            d.conversations.push_back(conversation);
        }
    });
    select(c.selectedAtStart);
    std::vector<ChatAttachment> held;
    for (int i = 1; i <= c.chipsBefore; ++i)
        held.push_back(attachmentWithCopy(QStringLiteral("held%1").arg(i).toUtf8().constData()));
    // Held chips are set after the starting conversation is selected, because a change of
    // conversation empties them.
    w.composer()->setAttachments(held);
    if (!c.errorBefore.isEmpty())
        w.composer()->setAttachmentError(c.errorBefore);

    w.composer()->importFiles(urls(c.files));
    // Three chips leave no place, so the import does not start and the earlier error stays. An
    // empty list of files does start, which clears the error, but it ends at once and importing()
    // is already false.
    const bool started = c.chipsBefore < 3;
    EXPECT_EQ(w.composer()->importing(), started && !c.files.isEmpty());
    EXPECT_EQ(w.composer()->canAttach(), !w.composer()->importing() && c.chipsBefore < 3);
    std::map<QString, ChatAttachment> imported;
    for (const Step& step : c.steps) {
        // Holds before select steps as well: switching to another conversation does not stop the
        // import, it just decides what is kept.
        EXPECT_TRUE(w.composer()->importing());
        w.composer()->importFiles(urls({ QStringLiteral("ignored.txt") })); // a second import does not start
        switch (step.kind) {
        case Step::Kind::succeed: {
            const ChatAttachment attachment = loader.succeed(*store);
            imported[attachment.name] = attachment;
            break;
        }
        case Step::Kind::fail:
            loader.fail(step.text);
            break;
        case Step::Kind::select:
            select(step.text);
            break;
        }
        settleImport();
    }

    EXPECT_FALSE(w.composer()->importing());
    // A load left over here would mean that the composer asked for more files than the case has
    // steps for.
    EXPECT_TRUE(loader.pending.empty());
    EXPECT_THAT(loader.asked, ElementsAreArray(c.asked));
    QStringList chips;
    for (const ChatAttachment& a : w.composer()->attachments()) {
        chips.append(a.name);
        // No photo model is installed, so even the photo must arrive without a description or a
        // note about one.
        EXPECT_EQ(a.visualDescription, std::nullopt) << a.name.toStdString();
        EXPECT_EQ(a.note, QString()) << a.name.toStdString();
    }
    EXPECT_THAT(chips, ElementsAreArray(c.chipsAfter));
    EXPECT_EQ(w.composer()->attachmentErrorText(), c.errorAfter);
    EXPECT_EQ(w.composer()->errorLine(), c.errorAfter);
    // A dropped attachment must take its copy with it. After switching away and back, the copies
    // of a.txt and b.txt are gone and that of c.txt remains.
    for (const auto& [name, attachment] : imported)
        EXPECT_EQ(copyExists(attachment), c.copiesKept.contains(name)) << name.toStdString();
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AttachmentImportTest, ::testing::ValuesIn(importCases),
    [](const ::testing::TestParamInfo<ImportCase>& tested) { return std::string(tested.param.name); });

// A chip removed while later files are read stays removed.
TEST_F(AttachmentImportTest, AChipRemovedDuringTheImportStaysRemoved)
{
    MacWorkspace& w = makeImportingWorkspace();
    w.composer()->importFiles(urls({ QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
    const ChatAttachment first = loader.succeed(*store);
    settleImport();
    // The copy goes at once, although b.txt is still being read.
    w.composer()->removeAttachment(first.id.toString());
    EXPECT_FALSE(copyExists(first));
    loader.succeed(*store);
    settleImport();
    // The import has to add b.txt to the chips as they are now; putting back a list remembered
    // from its start or from the first file would bring a.txt back.
    ASSERT_EQ(w.composer()->attachments().size(), 1U);
    EXPECT_EQ(w.composer()->attachments().front().name, QStringLiteral("b.txt"));
}

// The importer itself behind the window: files it refuses for what they hold show their
// sentence on the error line, and the files after them are still imported.
class ImportFromDiskTest : public WorkspaceFixture {
protected:
    void importAndWait(MacWorkspace& w, const QStringList& names)
    {
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(QUrl::fromLocalFile(picked.filePath(name)));
        w.composer()->importFiles(urls);
        // The minute is an upper limit for slow machines, as the wait ends as soon as the import
        // does.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.composer()->importing(); }, 60'000));
    }

    QStringList chips(MacWorkspace& w) const
    {
        QStringList names;
        for (const ChatAttachment& a : w.composer()->attachments())
            names.append(a.name);
        return names;
    }

    QTemporaryDir picked;
};

TEST_F(ImportFromDiskTest, APipeIsRefusedAtOnceAsNoRegularFileAndNulBytesAsNoUtf8Text)
{
    // Nothing ever writes to this pipe, so an ordinary open for reading would block. The refusal
    // has to come from the kind of file, before its content is read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(picked.filePath(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
    // NUL bytes are valid UTF-8 by the standard, so the 512 zeros show that the importer refuses
    // them in its own right, with the same sentence as for a wrong encoding.
    for (const auto& [name, bytes] : { std::pair { "notes.txt", QByteArray("Shopping: eggs.") },
             std::pair { "zeros.txt", QByteArray(512, '\0') } }) {
        // The file is closed at the end of each pass, so its bytes are on disk before the import
        // reads them.
        QFile file(picked.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    MacWorkspace& w = makeWorkspace();

    // The pipe comes first to show that a refused file does not keep the next one out. It is the
    // one failure, so the sentence has no added prefix; the path is part of the sentence itself.
    importAndWait(w, { QStringLiteral("pipe.txt"), QStringLiteral("notes.txt") });
    EXPECT_EQ(chips(w), QStringList { QStringLiteral("notes.txt") });
    EXPECT_EQ(w.composer()->errorLine(), picked.filePath(QStringLiteral("pipe.txt")) + QStringLiteral(" is not a regular file."));

    // A second import keeps the chip from the first and replaces the pipe's sentence with its own.
    importAndWait(w, { QStringLiteral("zeros.txt") });
    EXPECT_EQ(chips(w), QStringList { QStringLiteral("notes.txt") });
    EXPECT_EQ(w.composer()->errorLine(), QStringLiteral("Save this text file as UTF-8 and attach it again."));
}

// The application deletes copies no message references when the window is made, and the
// unsent chips' copies when it quits.
class AttachmentCleanUpTest : public WorkspaceFixture { };

TEST_F(AttachmentCleanUpTest, StartDeletesUnreferencedCopiesAndQuitDeletesUnsentOnes)
{
    // Neither copy is attached to a chip; they differ in that a message refers to the second one,
    // which is what must save it.
    const ChatAttachment stray = attachmentWithCopy("left behind.txt");
    const ChatAttachment sent = attachmentWithCopy("sent.txt");
    store->editData([&](AppData& d) {
        Conversation conversation;
        Message message = chatMessage(QStringLiteral("see attached"));
        message.attachments = std::vector { sent };
        conversation.messages.push_back(message);
        d.conversations.push_back(conversation);
    });
    store->saveNow();

    VelmioMacApp::Parts parts;
    // The fixture's store is handed over here and is null from now on, so the rest of the test
    // goes through appStore.
    parts.store = std::move(store);
    // Uses *parts.store, so it has to come after the line that fills it.
    parts.model = std::make_unique<LocalModelService>(preferences, *parts.store, engine);
    parts.voice = std::make_unique<VoiceService>(QStringLiteral("pocket"), QStringLiteral("kokoro"));
    VelmioMacApp app(std::move(parts));
    AppStore& appStore = app.store();
    const auto exists = [&](const ChatAttachment& a) { return QFile::exists(*appStore.attachmentURL(a)); };
    MacWorkspace* w = app.workspace();
    EXPECT_FALSE(exists(stray));
    EXPECT_TRUE(exists(sent));

    ChatAttachment unsent;
    unsent.name = QStringLiteral("unsent.txt");
    unsent.fileExtension = QStringLiteral("txt");
    // An attachment is just a record, so its file is created by hand at the place where the store
    // expects it; otherwise the check after quitting would pass without anything being deleted.
    QFile copy(*appStore.attachmentURL(unsent));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    w->composer()->setAttachments({ unsent });
    app.terminating();
    EXPECT_FALSE(exists(unsent));
    // Quitting must delete the unsent chip's copy alone, since the sent message still needs its
    // own.
    EXPECT_TRUE(exists(sent));
}

}
