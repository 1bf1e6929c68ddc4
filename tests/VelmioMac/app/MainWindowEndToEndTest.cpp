/*
 * Drives the main window offscreen with clicks and keys, and compares what its items show with
 * what the store holds. The fixture installs a tiny model from the loopback hub, hands store,
 * engine and service to the application, and then shows the window. Replies run on the engine's
 * executor, which a gate can block, so that the moment before the first word can be examined. Most
 * helpers wait for a drawn frame after an action, because items are read only once the window has
 * caught up with the store.
 */
#include "HubWindowFixture.h"
#include "TinyChatModel.h"

#include "MessageText.h"

#include "ConversationTitle.h"

#include "QwenModelEngine.h"

#include <gmock/gmock.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <future>

using State = LocalModelService::State;
using ::testing::ElementsAre;

namespace {

// Upper limit for the waits on the download, replies, titles and imports. Each wait ends as soon
// as its condition holds, so the full time is spent only on a failure.
constexpr int patience = 30'000; // ms

// The same model has to be laid out on the hub and selected in the preferences, so both take it
// from here.
const ChatModel& smallest() { return ChatModel::all().front(); }

// Holds the chat engine's executor until opened, so that the window can lay itself out for a
// reply before the reply's first words arrive.
class EngineGate {
public:
    // Queues a task that blocks until the promise is fulfilled, so engine work queued later waits
    // behind it. The task holds a shared future, which unlike a plain one can be copied along with
    // the lambda.
    explicit EngineGate(SerialExecutor& executor)
    {
        executor.async([opened = opened_.get_future().share()] { opened.wait(); });
    }
    // Opens on every way out of the scope, so an early return in a test helper releases the engine
    // too.
    ~EngineGate() { open(); }
    EngineGate(const EngineGate&) = delete;
    EngineGate& operator=(const EngineGate&) = delete;

    // May be called more than once: the destructor calls it again after an explicit opening, and a
    // second `set_value()` on the same promise would throw.
    void open()
    {
        if (!open_)
            opened_.set_value();
        open_ = true;
    }

private:
    // Can be fulfilled once only, so a gate never closes again and each held reply needs a new
    // one.
    std::promise<void> opened_;
    bool open_ = false;
};

// The application over a store in a temporary folder and the real chat engine, with the tiny
// chat model installed by the real installer from a hub on loopback, and its main window
// loaded offscreen. The window is then used as a person would, through its items (found by
// object name): clicks, right clicks and typed keys.
class MainWindowEndToEndTest : public HubWindowFixture {
protected:
    // Works from the inside out: hub files and preference first, then the store, engine and
    // service, then the application that owns them, and the window last because it is loaded from
    // `app_`. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        TinyChatModel::serve(hubRoot_.path(), smallest());
        preferences_.setValue(LocalModelService::selectedModelKey, smallest().id);

        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(storeFolder_.path());
        // Edited while the store is still at hand, before it moves into the application.
        parts.store->editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
        auto engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads, TinyChatModel::threads);
        // Remembers the address before ownership moves on; the tests need the engine later for its
        // executor.
        engine_ = engine.get();
        // The service refers to the store and the engine, so it is made while `engine` still
        // points to something. Moving the pointers afterwards leaves both objects at their
        // addresses.
        parts.model = hubChatModel(*parts.store, *engine);
        parts.engine = std::move(engine);
        app_ = std::make_unique<VelmioMacApp>(std::move(parts));

        LocalModelService& model = app_->model();
        model.download();
        // Ends on failure as well as on success, so the state is asserted separately, with the
        // service's own message as the explanation.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isWorking(); }, patience));
        ASSERT_EQ(model.state(), State::ready) << model.errorMessageText().toStdString();

        showMainWindow();
    }

    // The end of generation alone is not enough: the extra frame lets the rows and buttons take on
    // their final state before they are read.
    void waitUntilIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->model().isGenerating(); }, patience));
        settle();
    }

    // The writing dots while they are shown (they are made anew for every reply).
    QQuickItem* writingDots() const
    {
        const auto found = shown("writingDots");
        return found.isEmpty() ? nullptr : found.first();
    }

    // Sends the click to the window at the middle of the item, not to the item itself, so whatever
    // lies on top there receives it, as with a real pointer. An item of 100 by 40 placed at (20,
    // 10) in the scene is clicked at (70, 30).
    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_, button, Qt::NoModifier, centre.toPoint());
    }

    void typeInto(QQuickItem* field, const QString& typed)
    {
        click(field);
        // The keys go to whichever item has the focus, so the click must have moved it here first.
        ASSERT_TRUE(field->hasActiveFocus()) << field->objectName().toStdString();
        type(typed);
    }

    // Key by key into the focused item (QTest types whole strings into widgets only).
    void type(const QString& typed)
    {
        // `toLatin1()` gives 0 for a character outside Latin-1, so the tests can type Latin-1 text
        // only.
        for (const QChar c : typed)
            QTest::keyClick(window_, c.toLatin1());
    }

    // The sidebar rows in list order, by conversation id.
    QStringList listedChats() const
    {
        // `shown()` follows the item tree, whose order need not be the order on screen, so the
        // rows are sorted by height. The comparison relies on the rows sharing a parent, since
        // `y()` is relative to it.
        QList<QQuickItem*> rows = shown("chatRow");
        std::sort(rows.begin(), rows.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
        QStringList ids;
        for (const QQuickItem* row : rows)
            ids.append(row->property("conversationId").toString());
        return ids;
    }

    // Returns null when the chat has no visible row, for example when it is archived while "Chats"
    // is shown. The row carries its id without braces, which `QUuid` would add by default.
    QQuickItem* chatRow(const QUuid& id) const
    {
        for (QQuickItem* row : shown("chatRow")) {
            if (row->property("conversationId").toString() == id.toString(QUuid::WithoutBraces))
                return row;
        }
        return nullptr;
    }

    // Opens a row's menu as a right click does and returns its item titles from top to bottom.
    QStringList openMenu(const QUuid& id)
    {
        QQuickItem* row = chatRow(id);
        // An `ASSERT` would need a function that returns nothing, so the check and the early
        // return are separate.
        EXPECT_NE(row, nullptr);
        if (!row)
            return {};
        click(row, Qt::RightButton);
        menu_ = row->findChild<QObject*>(QStringLiteral("rowMenu"));
        EXPECT_TRUE(menu_ && menu_->property("opened").toBool());
        QList<QQuickItem*> items = menu_->findChildren<QQuickItem*>();
        // The menu also contains items that are not entries. Testing the class by name picks out
        // the entries without a private Qt header.
        items.removeIf([](const QQuickItem* i) { return !i->inherits("QQuickMenuItem"); });
        // Callers compare the titles in order or take one by position, so the order on screen
        // matters.
        std::sort(items.begin(), items.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
        QStringList titles;
        for (const QQuickItem* menuItem : items)
            titles.append(text(menuItem));
        return titles;
    }

    // Needs `openMenu()` first, which sets `menu_`. The entry is found by object name, since its
    // title can change, as "Pin" does to "Unpin".
    void chooseInMenu(const char* name)
    {
        ASSERT_NE(menu_, nullptr);
        click(menu_->findChild<QQuickItem*>(QString::fromLatin1(name)));
        // The choice may rebuild the list and delete the row together with its menu. The guarded
        // pointer is then null, which counts as closed.
        EXPECT_TRUE(!menu_ || !menu_->property("visible").toBool());
        settle();
    }

    // Sends `typed` as a person does: types it into the composer and presses Return.
    void send(const QString& typed)
    {
        typeInto(item("messageField"), typed);
        // The button must offer the message as well, although Return is what sends it.
        EXPECT_TRUE(item("sendButton")->isVisible());
        EXPECT_TRUE(item("sendButton")->isEnabled());
        QTest::keyClick(window_, Qt::Key_Return);
    }

    // Runs `start`, which begins a reply to `question`, with the engine held; checks what the
    // window shows before any word arrives; then lets the reply come and presses the stop button
    // as soon as its first words show. Returns the stopped reply, or none when all its words
    // came with its end (no stop is possible then).
    std::optional<Message> stopAtFirstWords(const std::function<void()>& start, const QString& question)
    {
        AppStore& store = app_->store();
        LocalModelService& model = app_->model();
        // Made before `start()`, so that the engine's work for the reply queues up behind the
        // blocked task.
        EngineGate gate(engine_->executor());
        start();
        // Only the engine's executor is blocked, so the window can still draw the frame with the
        // dots and the stop button.
        settle();
        EXPECT_TRUE(model.isGenerating());
        EXPECT_NE(writingDots(), nullptr) << "the writing dots show while the reply is written";
        EXPECT_TRUE(item("stopButton")->isVisible());
        EXPECT_EQ(item("stopButton")->property("title").toString(), QStringLiteral("Stop reply (Ctrl+.)"));
        EXPECT_FALSE(item("sendButton")->isVisible());
        EXPECT_FALSE(item("voiceButton")->isVisible());
        EXPECT_FALSE(item("headerNewChat")->isEnabled());
        EXPECT_FALSE(item("sidebarNewChat")->isEnabled());
        EXPECT_FALSE(item("emptyState")->isVisible());
        // The reply has a row from the start, still empty, so the last two rows are the question
        // and its reply. The size is checked before they are indexed.
        const QList<QQuickItem*> rows = messageRows();
        EXPECT_GE(rows.size(), 2);
        if (rows.size() < 2)
            return std::nullopt;
        QQuickItem* asked = rows[rows.size() - 2];
        QQuickItem* reply = rows.back();
        EXPECT_TRUE(asked->property("fromUser").toBool());
        EXPECT_EQ(shownText(asked), question);
        EXPECT_FALSE(reply->property("fromUser").toBool());
        EXPECT_EQ(shownText(reply), QString()) << "nothing arrives while the engine is held";
        EXPECT_FALSE(reply->findChild<QQuickItem*>(QStringLiteral("replyActions"))->isVisible());
        if (QQuickItem* dots = writingDots()) {
            // The dots have another parent, so their position is first mapped into the coordinates
            // of the rows. With a reply at y 120 and a height of 30, the dots must start below
            // 150.
            EXPECT_GT(dots->mapToItem(reply->parentItem(), QPointF()).y(), reply->y() + reply->height())
                << "the dots sit below the last row";
        }

        QString stoppedAt;
        // Runs on each change of the store while the reply is written and presses stop once, at
        // the first change where the row shows words. Changes after the end of generation are
        // passed over, as there is nothing left to stop.
        const auto connection = QObject::connect(&store, &AppStore::dataChanged, window_, [&] {
            if (!stoppedAt.isEmpty() || !model.isGenerating() || !writingDots())
                return;
            if (shownText(reply).isEmpty())
                return;
            // Recorded before the click: should stopping change the store and call this again, the
            // non-empty text prevents a second press.
            stoppedAt = store.data().conversations.front().messages.back().text;
            click(item("stopButton"));
        });
        // Opened only after the handler is connected, so that the first words cannot slip by
        // unseen.
        gate.open();
        waitUntilIdle();
        // The handler refers to locals of this function, so it must be gone before they are.
        QObject::disconnect(connection);
        const Message last = store.data().conversations.front().messages.back();
        // Either no words showed while a stop was possible, or the reply finished in spite of the
        // press. Callers take both as a reason to try again.
        if (stoppedAt.isEmpty() || !last.interrupted)
            return std::nullopt;
        // Words may still be added between the press and the stop, as from "Once" to "Once upon",
        // but those already shown must stay.
        EXPECT_TRUE(last.text.startsWith(stoppedAt));
        return last;
    }

    // Sends `typed` and stops the reply at once, before the engine has begun it.
    void sendAndStop(const QString& typed)
    {
        EngineGate gate(engine_->executor());
        send(typed);
        settle();
        // The frame drawn before this has brought up the stop button, which `click()` requires to
        // be visible. The engine is still held, so the chat ends up with the question and an
        // interrupted reply.
        click(item("stopButton"));
        gate.open();
        waitUntilIdle();
    }

    // Waits for the automatic titles that follow each reply, so that shown titles stay put.
    void waitForTitles()
    {
        // Looks at all stored chats, not just the selected one, since the sidebar shows a title
        // for each.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            const auto& all = app_->store().data().conversations;
            return std::none_of(all.begin(), all.end(), &ConversationTitle::needsUpdate);
        }, patience));
        settle();
    }

    // A segment of the sidebar's "Chats" / "Archived" switch.
    QQuickItem* tab(const char* title) const
    {
        // The switch has children other than its segments, so only buttons are compared by title.
        // A missing title gives null, which `click()` reports as a failure.
        for (QQuickItem* segment : item("tabs")->childItems()) {
            if (segment->inherits("QQuickAbstractButton") && text(segment) == QLatin1String(title))
                return segment;
        }
        return nullptr;
    }

    // The id must belong to a stored chat, as the search result is used unchecked. The reference
    // points into the store, so callers look the chat up again after each action instead of
    // keeping it.
    const Conversation& conversation(const QUuid& id) const
    {
        const auto& all = app_->store().data().conversations;
        return *std::find_if(all.begin(), all.end(), [&](const Conversation& c) { return c.id == id; });
    }

    QwenModelEngine* engine_ = nullptr;
    QPointer<QObject> menu_; // goes with its row when the list is rebuilt
};

}

// Follows one chat through sending, stopping and regenerating. Whether a reply can be caught
// midway depends on how its words arrive, so both halves try up to eight times and fail only if no
// attempt succeeds.
TEST_F(MainWindowEndToEndTest, ATypedMessageIsAnsweredWithTheWritingDotsAndTheReplyCanBeStoppedAndRegenerated)
{
    AppStore& store = app_->store();
    LocalModelService& model = app_->model();
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_FALSE(item("modelStatus")->isVisible()) << "a ready model shows no status row";
    EXPECT_TRUE(item("voiceButton")->isVisible());
    EXPECT_EQ(writingDots(), nullptr);

    // A reply whose words all come with its end cannot be stopped midway: another message is sent.
    std::optional<Message> stopped;
    QString question;
    for (int attempt = 0; attempt < 8 && !stopped; ++attempt) {
        SCOPED_TRACE(attempt);
        // Failed attempts stay in the chat, so the chat grows by a question and a reply each time:
        // success on the third attempt leaves six messages.
        question = attempt == 0 ? QStringLiteral("Hello there") : QStringLiteral("Tell me more");
        stopped = stopAtFirstWords([&] {
            send(question);
            EXPECT_EQ(text(item("messageField")), QString()) << "a sent message leaves the composer";
        }, question);
    }
    ASSERT_TRUE(stopped) << "no reply could be stopped midway";
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    // Lets events run for a while, so that words still on their way would reach the store and make
    // the comparison fail.
    QTest::qWait(200);
    EXPECT_EQ(store.data().conversations.front().messages.back(), *stopped) << "nothing arrives after the stop";

    QQuickItem* reply = messageRows().back();
    // The row holds formatted text, so the stored text goes through the same formatting before the
    // two are compared.
    EXPECT_EQ(reply->property("richText").toString(), MessageText::shownText(stopped->text));
    const auto* note = reply->findChild<QQuickItem*>(QStringLiteral("interruptedNote"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(text(note), QStringLiteral("Reply interrupted"));
    EXPECT_EQ(writingDots(), nullptr);
    EXPECT_TRUE(item("voiceButton")->isVisible());
    EXPECT_TRUE(item("headerNewChat")->isEnabled());
    EXPECT_TRUE(reply->findChild<QQuickItem*>(QStringLiteral("replyActions"))->isVisible());
    const QList<QQuickItem*> earlier = messageRows().mid(0, messageRows().size() - 1);
    for (const QQuickItem* row : earlier) {
        EXPECT_FALSE(row->findChild<QQuickItem*>(QStringLiteral("regenerate"))->isVisible())
            << "only the last reply offers Regenerate";
    }

    // Regenerate replaces the stopped reply with a new one, streamed in the same way; a new reply
    // that cannot be stopped midway is regenerated once more.
    const std::size_t count = store.data().conversations.front().messages.size();
    std::optional<Message> regenerated;
    // Collects the id of each reply in turn, so a new one must differ from all its predecessors
    // and not just from the last.
    std::vector<QUuid> replaced { stopped->id };
    for (int attempt = 0; attempt < 8 && !regenerated; ++attempt) {
        SCOPED_TRACE(attempt);
        // Looked up on each pass, because the previous regeneration replaced the last reply.
        auto* regenerate = messageRows().back()->findChild<QQuickItem*>(QStringLiteral("regenerate"));
        ASSERT_NE(regenerate, nullptr);
        EXPECT_EQ(regenerate->property("title").toString(), QStringLiteral("Regenerate reply"));
        EXPECT_TRUE(regenerate->isVisible());
        EXPECT_TRUE(regenerate->isEnabled());
        // The question stays the one asked last, since regenerating repeats the answer and not the
        // message.
        regenerated = stopAtFirstWords([&] { click(regenerate); }, question);
        const std::vector<Message>& messages = store.data().conversations.front().messages;
        // With four messages, regenerating must leave four: the old reply goes and the new one
        // takes its place.
        ASSERT_EQ(messages.size(), count) << "the last reply was replaced, not followed";
        EXPECT_EQ(messages.back().role, Message::Role::assistant);
        EXPECT_THAT(replaced, ::testing::Not(::testing::Contains(messages.back().id)));
        replaced.push_back(messages.back().id);
    }
    ASSERT_TRUE(regenerated) << "no regenerated reply could be stopped midway";
    ASSERT_EQ(messageRows().size(), static_cast<qsizetype>(count));
    reply = messageRows().back();
    EXPECT_EQ(reply->property("richText").toString(), MessageText::shownText(regenerated->text));
    EXPECT_FALSE(regenerated->text.isEmpty());
    EXPECT_EQ(writingDots(), nullptr);
}

// Each stage builds on the one before: two chats are made, the older is pinned, the newer
// archived, and the older then renamed and deleted. Moving a stage changes the lists that later
// stages expect.
TEST_F(MainWindowEndToEndTest, TheSidebarStartsSearchesPinsArchivesRenamesAndDeletesChats)
{
    AppStore& store = app_->store();
    sendAndStop(QStringLiteral("Hello there"));
    const QUuid first = *store.data().selectedConversation;
    EXPECT_EQ(listedChats(), QStringList { first.toString(QUuid::WithoutBraces) });

    click(item("sidebarNewChat"));
    settle();
    const QUuid second = *store.data().selectedConversation;
    EXPECT_NE(second, first);
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_TRUE(item("messageField")->hasActiveFocus()) << "a new chat puts the focus in the composer";
    sendAndStop(QStringLiteral("Plan a picnic"));
    // Automatic titles arrive after the replies; one arriving later could change the title that
    // the rename stage compares.
    waitForTitles();
    ASSERT_EQ(conversation(second).messages.size(), 2U);
    const QString firstId = first.toString(QUuid::WithoutBraces);
    const QString secondId = second.toString(QUuid::WithoutBraces);
    EXPECT_EQ(listedChats(), (QStringList { secondId, firstId })) << "the newest chat comes first";

    // Search: by message text, then a search without hits, then cleared.
    typeInto(item("searchField"), QStringLiteral("picnic"));
    settle();
    EXPECT_EQ(listedChats(), QStringList { secondId });
    // The focus is still in the search field, so this extends the search to "picniczzz", which no
    // chat contains.
    type(QStringLiteral("zzz"));
    settle();
    EXPECT_EQ(listedChats(), QStringList());
    EXPECT_TRUE(item("emptyList")->isVisible());
    EXPECT_EQ(text(item("emptyList")), QStringLiteral("No chats match your search."));
    // Selects the whole search text, so that one Backspace clears it.
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_Backspace);
    settle();
    EXPECT_EQ(listedChats(), (QStringList { secondId, firstId }));

    // Pin moves the older chat to the top with its pin mark.
    EXPECT_THAT(openMenu(first), ElementsAre(u"Rename\u2026", u"Pin", u"Archive", u"Delete\u2026"));
    chooseInMenu("pinItem");
    EXPECT_TRUE(conversation(first).pinned);
    // The pin outranks the age of the chats: the older one now stands above the newer.
    EXPECT_EQ(listedChats(), (QStringList { firstId, secondId }));
    EXPECT_TRUE(chatRow(first)->findChild<QQuickItem*>(QStringLiteral("pinMark"))->isVisible());
    EXPECT_FALSE(chatRow(second)->findChild<QQuickItem*>(QStringLiteral("pinMark"))->isVisible());
    EXPECT_THAT(openMenu(first), ElementsAre(u"Rename\u2026", u"Unpin", u"Archive", u"Delete\u2026"));
    // Closes the menu so that it does not catch the clicks meant for the window.
    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_FALSE(menu_->property("visible").toBool()) << "Escape closes the menu";

    // Archiving the selected chat clears the selection, and with it the unsent draft.
    click(tab("Archived"));
    settle();
    EXPECT_EQ(text(item("emptyList")), QStringLiteral("No archived chats"));
    click(tab("Chats"));
    // Gives the archiving something to clear; without a draft the check for an empty composer
    // would prove nothing.
    typeInto(item("messageField"), QStringLiteral("unsent words"));
    openMenu(second);
    chooseInMenu("archiveItem");
    EXPECT_TRUE(conversation(second).isArchived());
    EXPECT_EQ(store.data().selectedConversation, std::nullopt);
    EXPECT_EQ(listedChats(), QStringList { firstId });
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_EQ(text(item("messageField")), QString());
    click(tab("Archived"));
    settle();
    EXPECT_EQ(listedChats(), QStringList { secondId });
    // "Restore" takes the third place, where "Archive" stood. `value()` gives an empty string for
    // a shorter menu, so the check fails without a crash.
    EXPECT_EQ(openMenu(second).value(2), QStringLiteral("Restore"));
    QTest::keyClick(window_, Qt::Key_Escape);
    click(tab("Chats"));
    settle();

    // Rename: the prompt starts from the shown title; "Cancel" keeps it, "Save" stores the new one.
    auto* renameDialog = window_->findChild<QObject*>(QStringLiteral("renameDialog"));
    ASSERT_NE(renameDialog, nullptr);
    const QString shownTitle = chatRow(first)->property("title").toString();
    openMenu(first);
    chooseInMenu("renameItem");
    EXPECT_TRUE(renameDialog->property("opened").toBool());
    EXPECT_EQ(renameDialog->property("title").toString(), QStringLiteral("Rename chat"));
    auto* field = item("renameField");
    EXPECT_EQ(text(field), shownTitle);
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Chat title"));
    EXPECT_TRUE(field->hasActiveFocus());
    // Changes the field so that "Cancel" has something to throw away.
    type(QStringLiteral(" ignored"));
    click(item("renameCancel"));
    settle();
    EXPECT_FALSE(renameDialog->property("visible").toBool());
    EXPECT_EQ(chatRow(first)->property("title").toString(), shownTitle);
    // Cancelling must store no custom title at all, not even a copy of the shown one.
    EXPECT_EQ(conversation(first).customTitle, std::nullopt);

    openMenu(first);
    chooseInMenu("renameItem");
    EXPECT_EQ(text(field), shownTitle) << "a cancelled edit does not come back";
    // Selects the old title, so that the typed one replaces it and is not appended.
    QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("Trip notes"));
    click(item("renameSave"));
    settle();
    EXPECT_FALSE(renameDialog->property("visible").toBool());
    EXPECT_EQ(conversation(first).customTitle, QStringLiteral("Trip notes"));
    EXPECT_EQ(chatRow(first)->property("title").toString(), QStringLiteral("Trip notes"));

    // Delete: "Cancel" and Escape keep the chat, "Delete Chat" removes it.
    auto* deleteDialog = window_->findChild<QObject*>(QStringLiteral("deleteDialog"));
    ASSERT_NE(deleteDialog, nullptr);
    openMenu(first);
    chooseInMenu("deleteItem");
    EXPECT_TRUE(deleteDialog->property("opened").toBool());
    EXPECT_EQ(deleteDialog->property("title").toString(), QStringLiteral("Delete this chat?"));
    EXPECT_EQ(text(item("deleteMessage")), QStringLiteral("This removes its messages and saved attachments from this computer."));
    EXPECT_EQ(text(item("deleteConfirm")), QStringLiteral("Delete Chat"));
    click(item("deleteCancel"));
    settle();
    EXPECT_FALSE(deleteDialog->property("visible").toBool());
    EXPECT_EQ(listedChats(), QStringList { firstId });
    openMenu(first);
    chooseInMenu("deleteItem");
    QTest::keyClick(window_, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(deleteDialog->property("visible").toBool()) << "Escape dismisses the confirmation";
    // Hiding the dialog is not enough: the sidebar must also have dropped the pending deletion.
    EXPECT_FALSE(app_->workspace()->sidebar()->deletePending());
    EXPECT_EQ(listedChats(), QStringList { firstId });

    openMenu(first);
    chooseInMenu("deleteItem");
    click(item("deleteConfirm"));
    settle();
    EXPECT_FALSE(deleteDialog->property("visible").toBool());
    // The list is empty because the remaining chat is archived, so the store is counted
    // separately.
    EXPECT_EQ(store.data().conversations.size(), 1U) << "only the archived chat is left";
    EXPECT_EQ(listedChats(), QStringList());
    EXPECT_EQ(text(item("emptyList")), QStringLiteral("Your chats will appear here."));
}

// Brings in one file through the composer's import and one by a drop, then checks that the text of
// both is part of what the model is given.
TEST_F(MainWindowEndToEndTest, PickedAndDroppedTextFilesShowTheirChipsAndTheirTextTravelsWithTheMessage)
{
    QTemporaryDir files;
    // The file is closed when the lambda returns, so its text is written out before an import
    // reads it.
    const auto write = [&](const char* name, const char* text) {
        QFile file(files.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl picked = write("trip notes.txt", "Pack the blue tent.");
    const QUrl dropped = write("menu.md", "Pancakes on Sunday.");
    MacWorkspace& workspace = *app_->workspace();
    const auto chipNames = [this] {
        QList<QQuickItem*> chips = shown("attachmentChip");
        // Chips lie side by side, so they are sorted by `x()` to give the names from left to
        // right.
        std::sort(chips.begin(), chips.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->x() < b->x(); });
        QStringList names;
        for (const QQuickItem* chip : chips)
            names.append(chip->property("name").toString());
        return names;
    };

    // The attach button opens the picker; what it delivers is imported.
    auto* picker = window_->findChild<QObject*>(QStringLiteral("filePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(item("attach")->property("title").toString(), QStringLiteral("Attach files (Ctrl+Shift+O)"));
    click(item("attach"));
    settle();
    EXPECT_TRUE(workspace.composer()->picking());
    EXPECT_TRUE(picker->property("visible").toBool());
    // Dismisses the dialog through its own method; the composer must notice this and stop picking.
    QMetaObject::invokeMethod(picker, "reject");
    settle();
    EXPECT_FALSE(workspace.composer()->picking());
    workspace.composer()->importFiles({ picked });
    settle();
    // An import finishes later than the call that starts it, so the chips are read only once it is
    // done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.composer()->importing(); }, patience));
    settle();
    EXPECT_EQ(chipNames(), QStringList { QStringLiteral("trip notes.txt") });

    // A drag of file URLs over the window draws the outline; the drop is imported.
    QMimeData data;
    data.setUrls({ dropped });
    const QPoint centre(window_->width() / 2, window_->height() / 2);
    // Sends the events of a drag in their usual sequence: enter, move, drop. `sendEvent()`
    // delivers each one before it returns, so the outline can be checked on the very next line.
    // `data` must outlive all three, as the events only point to it.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &enter);
    QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &move);
    EXPECT_TRUE(workspace.composer()->dropTarget());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &drop);
    // The outline goes with the drop itself, whether or not the import has finished.
    EXPECT_FALSE(workspace.composer()->dropTarget());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.composer()->importing(); }, patience));
    settle();
    // The dropped file joins the picked one and does not replace it.
    EXPECT_EQ(chipNames(), (QStringList { QStringLiteral("trip notes.txt"), QStringLiteral("menu.md") }));

    send(QStringLiteral("What should I bring?"));
    waitUntilIdle();
    EXPECT_EQ(chipNames(), QStringList());
    const std::vector<Message>& messages = app_->store().data().conversations.front().messages;
    ASSERT_EQ(messages.size(), 2U);
    // The attachments are optional, so their presence is asserted before they are counted.
    ASSERT_TRUE(messages.front().attachments);
    ASSERT_EQ(messages.front().attachments->size(), 2U);
    // The files' words were never typed into the message, so finding them here shows that the
    // attachments contributed them.
    const QString modelInput = messages.front().modelText();
    EXPECT_TRUE(modelInput.contains(QStringLiteral("Pack the blue tent."))) << modelInput.toStdString();
    EXPECT_TRUE(modelInput.contains(QStringLiteral("Pancakes on Sunday."))) << modelInput.toStdString();
    EXPECT_FALSE(messages.back().text.isEmpty()) << "the model answered";
}
