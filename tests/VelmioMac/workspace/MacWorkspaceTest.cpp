/*
 * Exercises MacWorkspace and its composer, sidebar, header and transcript states directly, with
 * the store, fake engine, clock and voice session that the fixture shares among them. Tests that
 * send call readyService() before makeWorkspace(). An action or store edit goes in, react() lets
 * the workspace answer a change that it handles later, and settle() does so once a reply has
 * ended. The engine answers only when a test tells it to, so a reply stays in progress for as long
 * as the test needs.
 */
#include "WorkspaceFixture.h"

#include "ExecutorCall.h"

#include "ConversationList.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class MacWorkspaceTest : public WorkspaceFixture { };

TEST_F(MacWorkspaceTest, NewWindowStartsEmptyOnTheChatsTabWithTheSidebarShown)
{
    auto& w = makeWorkspace();
    EXPECT_EQ(w.composer()->draft(), QString());
    EXPECT_TRUE(w.composer()->attachments().empty());
    EXPECT_EQ(w.composer()->errorLine(), QString());
    EXPECT_EQ(w.sidebar()->tabSelection(), QStringLiteral("Chats"));
    EXPECT_TRUE(w.header()->sidebarShown());
    EXPECT_FALSE(w.sidebar()->searchFocused());
    EXPECT_FALSE(w.composer()->composerFocused());
    // The two defaults differ: the header shows the full title, the placeholder only the shorter
    // name.
    EXPECT_EQ(w.header()->assistantTitle(), QStringLiteral("Velmio AI"));
    EXPECT_EQ(w.composer()->placeholder(), QStringLiteral("Message Velmio\u2026"));
}

TEST_F(MacWorkspaceTest, CanSendOnlyWithAReadyIdleModelNoImportNoVoiceAndSomethingToSend)
{
    readyService();
    auto& w = makeWorkspace();
    const ChatAttachment attachment = attachmentWithCopy("notes.txt");

    // Each blocked case fails one condition and meets the others, so a failure points at that
    // condition.
    struct Case {
        const char* fault;
        QString draft;
        bool withAttachment;
        bool importing;
        bool voiceActive;
        bool expected;
    };
    const Case cases[] = {
        { "text sends", QStringLiteral("Hi"), false, false, false, true },
        { "blank draft", QStringLiteral(" \n\t "), false, false, false, false },
        { "attachment alone sends", QString(), true, false, false, true },
        { "import running", QStringLiteral("Hi"), false, true, false, false },
        { "voice session active", QStringLiteral("Hi"), false, false, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The cases share one workspace, so every input is set again each time, or the attachment
        // or voice session of one case would leak into the next.
        w.composer()->setDraft(c.draft);
        w.composer()->setAttachments(c.withAttachment ? std::vector { attachment } : std::vector<ChatAttachment>());
        w.composer()->setImporting(c.importing);
        if (c.voiceActive)
            voice.start();
        else
            voice.end(false);
        EXPECT_EQ(w.composer()->canSend(), c.expected);
    }
}

TEST_F(MacWorkspaceTest, ModelNotReadyBlocksSendingButStillOffersVoiceOrSend)
{
    // readyService() is left out on purpose of the setup here: the model stays not ready
    // throughout.
    auto& w = makeWorkspace();
    EXPECT_FALSE(w.composer()->canSend());
    EXPECT_EQ(w.composer()->actionButton(), ComposerState::ActionButton::Voice);
    EXPECT_TRUE(w.composer()->statusShown());
    EXPECT_FALSE(w.composer()->statusBusy());
    EXPECT_EQ(w.composer()->statusText(), MacWorkspace::modelNotReadyText);

    // The button follows the draft and not the model. Blanks count as nothing to send and keep
    // Voice, while "a" gives Send even though canSend() is still false.
    w.composer()->setDraft(QStringLiteral("  \n"));
    EXPECT_EQ(w.composer()->actionButton(), ComposerState::ActionButton::Voice);
    w.composer()->setDraft(QStringLiteral("a"));
    EXPECT_EQ(w.composer()->actionButton(), ComposerState::ActionButton::Send);
    EXPECT_FALSE(w.composer()->canSend());
}

TEST_F(MacWorkspaceTest, AcceptedSendEmptiesTheComposerAndRefocusesIt)
{
    readyService();
    auto& w = makeWorkspace();
    w.composer()->setDraft(QStringLiteral("  Hello  "));
    w.composer()->send();
    react();
    EXPECT_EQ(w.composer()->draft(), QString());
    EXPECT_TRUE(w.composer()->composerFocused());
    EXPECT_TRUE(store->data().onboardingComplete);
    // The spaces around the draft are trimmed before it is stored.
    EXPECT_EQ(onlyConversation().messages.front().text, QStringLiteral("Hello"));
    // The engine has not answered yet, so the reply is in progress: the button stops it and a new
    // chat can't be started.
    EXPECT_EQ(w.composer()->actionButton(), ComposerState::ActionButton::Stop);
    EXPECT_FALSE(w.header()->newChatEnabled());
    // Ends the reply. With the draft already empty, the button goes back to Voice.
    engine.end();
    settle();
    EXPECT_EQ(w.composer()->actionButton(), ComposerState::ActionButton::Voice);
}

TEST_F(MacWorkspaceTest, TheDraftAndItsAttachmentsReachTheChatServiceForPrefilling)
{
    readyService();
    auto& w = makeWorkspace();
    // Work already queued on the engine's executor has to run before the count is taken, or an
    // earlier prefill could be mistaken for the draft's.
    callOn(engine.executor(), [] { });
    const std::size_t before = engine.prefills().size();
    w.composer()->setDraft(QStringLiteral("Summarise these notes"));
    w.composer()->setAttachments({ textAttachment(QStringLiteral("milk, eggs")) });
    // The draft goes to the engine only after this interval, so the clock is moved on by hand and
    // the executor is then given its turn.
    clock.advance(LocalModelService::draftInterval);
    callOn(engine.executor(), [] { });
    const std::vector<FakeModelEngine::Request> prefills = engine.prefills();
    ASSERT_EQ(prefills.size(), before + 1);
    // The prefill stops before the last word: "Summarise these notes" arrives as "Summarise
    // these".
    EXPECT_EQ(prefills.back().nextMessageStart, QStringLiteral("Summarise these"));
}

TEST_F(MacWorkspaceTest, RefusedSendKeepsTheDraftAndShowsTheReason)
{
    readyService();
    auto& w = makeWorkspace();
    const QString tooLong(12001, u'a');
    w.composer()->setDraft(tooLong);
    w.composer()->send();
    // No react() is needed, because a refusal is settled inside send() itself.
    EXPECT_EQ(w.composer()->draft(), tooLong);
    EXPECT_EQ(w.composer()->errorLine(), QStringLiteral("Please shorten your message to 12,000 characters."));
    // Even a refused send completes onboarding.
    EXPECT_TRUE(store->data().onboardingComplete);

    // An attachment error takes the line over from the send error that is still showing.
    w.composer()->setAttachmentError(QStringLiteral("That file is too large."));
    EXPECT_EQ(w.composer()->errorLine(), QStringLiteral("That file is too large."));
}

TEST_F(MacWorkspaceTest, SendingIntoANewConversationKeepsTheAttachmentCopies)
{
    readyService();
    auto& w = makeWorkspace();
    const ChatAttachment attachment = attachmentWithCopy("notes.txt");
    // The draft is empty, so the attachment alone makes the message. Sending opens a conversation
    // and so changes the selection, which normally deletes the chips' copies; here the copies now
    // belong to the message and must stay.
    w.composer()->setAttachments({ attachment });
    w.composer()->send();
    react();
    EXPECT_TRUE(copyExists(attachment));
    EXPECT_TRUE(w.composer()->attachments().empty());
    // Attachments are optional on a message, so their presence is asserted before they are
    // dereferenced.
    ASSERT_TRUE(onlyConversation().messages.front().attachments);
    EXPECT_EQ(onlyConversation().messages.front().attachments->front().id, attachment.id);
}

TEST_F(MacWorkspaceTest, SelectionChangeEndsVoiceDiscardsChipsAndDraftButKeepsTheImportError)
{
    auto& w = makeWorkspace();
    store->newConversation();
    // The new chat's selection is handled before the chips are set, so what is discarded later is
    // due to the reset alone.
    react();
    const ChatAttachment attachment = attachmentWithCopy("notes.txt");
    w.composer()->setAttachments({ attachment });
    w.composer()->setDraft(QStringLiteral("half a thought"));
    w.composer()->setAttachmentError(QStringLiteral("Couldn't read that file."));
    voice.start();

    // Clearing the selection counts as a change like any other. It ends voice, empties the draft
    // and deletes the copy on disk as well as the chip.
    store->editData([](AppData& d) { d.selectedConversation.reset(); });
    react();
    EXPECT_FALSE(voice.active());
    EXPECT_FALSE(copyExists(attachment));
    EXPECT_TRUE(w.composer()->attachments().empty());
    EXPECT_EQ(w.composer()->draft(), QString());
    EXPECT_EQ(w.composer()->attachmentError(), QStringLiteral("Couldn't read that file."));
}

TEST_F(MacWorkspaceTest, NewChatEndsVoiceReusesAnEmptyChatAndSavesAtOnce)
{
    auto& w = makeWorkspace();
    voice.start();
    w.composer()->setDraft(QStringLiteral("draft"));
    w.newChat();
    react();
    EXPECT_FALSE(voice.active());
    EXPECT_TRUE(store->data().onboardingComplete);
    EXPECT_EQ(store->data().conversations.size(), 1u);
    // The clock was not moved, so the file can't come from a delayed save.
    EXPECT_TRUE(QFile::exists(store->dataFile()));
    EXPECT_EQ(w.composer()->draft(), QString());
    EXPECT_TRUE(w.composer()->composerFocused());

    // The chat made above has no messages, so a second request returns to it and the count stays
    // at 1.
    w.newChat();
    react();
    EXPECT_EQ(store->data().conversations.size(), 1u);
}

TEST_F(MacWorkspaceTest, MenuRequestsReachTheWindowOnEveryChange)
{
    auto& w = makeWorkspace();
    QSignalSpy focus(w.sidebar(), &SidebarState::searchFocusedChanged);
    // The sidebar is hidden first, so that the search request has to bring it back.
    w.toggleSidebar();
    EXPECT_FALSE(w.header()->sidebarShown());
    navigation.requestSearch();
    EXPECT_TRUE(w.header()->sidebarShown());
    EXPECT_TRUE(w.sidebar()->searchFocused());
    // The second request finds the search already focused. The signal must still fire, though the
    // value stays true, or the window would not hear of the request.
    const int afterFirst = focus.count();
    navigation.requestSearch();
    EXPECT_GT(focus.count(), afterFirst);
    EXPECT_TRUE(w.sidebar()->searchFocused());

    navigation.requestAttachment();
    EXPECT_TRUE(w.composer()->picking());

    navigation.requestNewChat();
    react();
    EXPECT_EQ(store->data().conversations.size(), 1u);
}

TEST_F(MacWorkspaceTest, EndOfAReplyAsksForTitlesOnce)
{
    readyService();
    auto& w = makeWorkspace();
    w.composer()->setDraft(QStringLiteral("Plan a trip to Lisbon"));
    w.composer()->send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, 5000));
    engine.reply({ QStringLiteral("Sure, here is a plan.") });
    // The first request is the reply. The second follows once that reply ends and asks for a
    // title, told apart by its different instructions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 2; }, 5000));
    EXPECT_NE(engine.requests().back().instructions, engine.requests().front().instructions);
    engine.reply({ QStringLiteral("Lisbon trip") });
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyConversation().automaticTitle.has_value(); }, 5000));
    // Still two requests after the title is stored: the title's own reply must not set off another
    // round.
    EXPECT_EQ(engine.requests().size(), 2u);
}

TEST_F(MacWorkspaceTest, RenameStartsFromTheShownTitleAndIgnoresAnEmptyName)
{
    auto& w = makeWorkspace();
    store->newConversation();
    // A message but no custom or automatic title, so the shown title is the fallback made from the
    // message.
    store->updateConversation(store->data().conversations.front().id,
        [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("Plan a trip to Lisbon"))); });
    const QString id = store->data().conversations.front().id.toString();
    const QString fallback = ConversationList::shownTitle(store->data().conversations.front());

    w.sidebar()->beginRename(id);
    EXPECT_TRUE(w.sidebar()->renaming());
    EXPECT_EQ(w.sidebar()->renameText(), fallback);
    // Saving without an edit turns the shown fallback into the custom title.
    w.sidebar()->saveRename();
    EXPECT_FALSE(w.sidebar()->renaming());
    EXPECT_EQ(store->data().conversations.front().customTitle, fallback);

    w.sidebar()->beginRename(id);
    // Blanks count as an empty name: the rename closes and the earlier title stays.
    w.sidebar()->setRenameText(QStringLiteral("   "));
    w.sidebar()->saveRename();
    EXPECT_FALSE(w.sidebar()->renaming());
    EXPECT_EQ(store->data().conversations.front().customTitle, fallback);
}

TEST_F(MacWorkspaceTest, DeleteOnlyAfterConfirmation)
{
    auto& w = makeWorkspace();
    store->newConversation();
    const QString id = store->data().conversations.front().id.toString();
    w.sidebar()->beginDelete(id);
    EXPECT_TRUE(w.sidebar()->deletePending());
    // Dismissing drops the pending delete and leaves the chat, so the delete has to be begun again
    // before it can be confirmed.
    w.sidebar()->dismissDelete();
    EXPECT_EQ(store->data().conversations.size(), 1u);
    w.sidebar()->beginDelete(id);
    w.sidebar()->confirmDelete();
    EXPECT_FALSE(w.sidebar()->deletePending());
    EXPECT_TRUE(store->data().conversations.empty());
}

TEST_F(MacWorkspaceTest, PinMovesToTheTopAndArchivingTheSelectedChatClearsTheSelection)
{
    auto& w = makeWorkspace();
    const QUuid older = store->newConversation();
    store->updateConversation(older, [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("first"))); });
    const QUuid newer = store->newConversation();
    store->updateConversation(newer, [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("second"))); });
    react();
    // Without pins the newest chat leads, so the older one can reach the top only through its pin.
    ASSERT_EQ(w.sidebar()->chats()->rows().front().id, newer);

    w.sidebar()->togglePin(older.toString());
    EXPECT_EQ(w.sidebar()->chats()->rows().front().id, older);
    EXPECT_TRUE(w.sidebar()->chats()->rows().front().pinned);

    w.composer()->setDraft(QStringLiteral("unsent"));
    // The newer chat is the selected one. Archiving it clears the selection, which in turn
    // discards the draft, and leaves only the older chat on this tab.
    w.sidebar()->toggleArchived(newer.toString());
    react();
    EXPECT_FALSE(store->data().selectedConversation);
    EXPECT_EQ(w.composer()->draft(), QString());
    EXPECT_EQ(w.sidebar()->chats()->rows().size(), 1u);
    w.chooseTab(QStringLiteral("Archived"));
    EXPECT_EQ(w.sidebar()->chats()->rows().front().id, newer);
    // The text follows the chosen tab and not the number of rows: the archive holds one chat here.
    EXPECT_EQ(w.sidebar()->emptyListText(), SidebarState::emptyArchiveText);
}

TEST_F(MacWorkspaceTest, ClickingARowWhileAReplyIsWrittenChangesNothing)
{
    readyService();
    auto& w = makeWorkspace();
    const QUuid other = store->newConversation();
    store->updateConversation(other, [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("old"))); });
    // With nothing selected, the send below opens a conversation of its own instead of adding to
    // this one.
    store->editData([](AppData& d) { d.selectedConversation.reset(); });
    w.composer()->setDraft(QStringLiteral("Hello"));
    w.composer()->send();
    react();
    const auto selected = store->data().selectedConversation;
    // Ignored while the reply is being written, so the selection stays where it was. The same call
    // works once the reply has ended.
    w.selectConversation(other.toString());
    EXPECT_EQ(store->data().selectedConversation, selected);
    engine.end();
    settle();
    w.selectConversation(other.toString());
    EXPECT_EQ(store->data().selectedConversation, other);
}

TEST_F(MacWorkspaceTest, EmptyStateGreetsByNameAndLeadsAFirstTimeUserToTheModels)
{
    auto& w = makeWorkspace();
    struct Case {
        const char* name;
        const char* title;
    };
    // Only an empty name counts as missing. A single space is used as it stands, which gives "Hey,
    // ." with two spaces before the full stop.
    const Case cases[] = {
        { "", "A little space to think." },
        { "Ada", "Hey, Ada." },
        { " ", "Hey,  ." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->editData([&](AppData& d) { d.user.name = QString::fromUtf8(c.name); });
        EXPECT_EQ(w.transcript()->emptyTitle(), QString::fromUtf8(c.title));
    }
    EXPECT_EQ(w.transcript()->greeting(), store->greeting());
    EXPECT_TRUE(w.transcript()->onboardingShown());
    // Choosing a model does two things: it ends onboarding and asks navigation for the models.
    w.chooseModel();
    EXPECT_FALSE(w.transcript()->onboardingShown());
    EXPECT_TRUE(navigation.models());
}

TEST_F(MacWorkspaceTest, SignalsOnlyWhenWhatItShowsChanges)
{
    auto& w = makeWorkspace();
    // The spies are attached after the workspace is built, so signals from its setup are not
    // counted.
    QSignalSpy composer(w.composer(), &ComposerState::changed);
    QSignalSpy draft(w.composer(), &ComposerState::draftChanged);
    QSignalSpy header(w.header(), &HeaderState::changed);
    // Neither the composer nor the header shows the user's name, and the draft is already empty,
    // so nothing may be signalled.
    store->editData([](AppData& d) { d.user.name = QStringLiteral("Ada"); });
    w.composer()->setDraft(QString());
    EXPECT_EQ(composer.count(), 0);
    EXPECT_EQ(draft.count(), 0);
    EXPECT_EQ(header.count(), 0);

    w.composer()->setDraft(QStringLiteral("x"));
    // The second edit changes the draft but not the button, so only draftChanged fires again.
    w.composer()->setDraft(QStringLiteral("xy"));
    EXPECT_EQ(draft.count(), 2);
    EXPECT_EQ(composer.count(), 1); // voice became send once
    // The assistant's name, unlike the user's, is shown in the header and in the placeholder.
    store->editData([](AppData& d) { d.ai.name = QStringLiteral("Juno"); });
    EXPECT_EQ(header.count(), 1);
    EXPECT_EQ(w.composer()->placeholder(), QStringLiteral("Message Juno\u2026"));
}

TEST_F(MacWorkspaceTest, RegenerateReplacesTheLastReplyWithTheLastUserMessage)
{
    readyService();
    auto& w = makeWorkspace();
    w.composer()->setDraft(QStringLiteral("Tell me a joke"));
    w.composer()->send();
    react();
    // A reply still being written can't be regenerated.
    EXPECT_FALSE(w.transcript()->canRegenerate());
    engine.reply({ QStringLiteral("First joke.") });
    settle();
    EXPECT_TRUE(w.transcript()->canRegenerate());
    // Let the title work that follows the reply finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 2; }, 5000));
    engine.reply({ QStringLiteral("Jokes") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyConversation().automaticTitle.has_value(); }, 5000));

    w.regenerate();
    // Request 1 was the reply and request 2 the title, so the third is the regenerated reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 3; }, 5000));
    const auto& messages = onlyConversation().messages;
    // The old reply is replaced and not added to: one user message and one reply remain.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.front().text, QStringLiteral("Tell me a joke"));
    // The request ends with the user's message, so the model does not see the reply being
    // replaced.
    EXPECT_EQ(engine.requests().back().messages.back().text, QStringLiteral("Tell me a joke"));
    engine.reply({ QStringLiteral("Second joke.") });
    settle();
    EXPECT_EQ(lastMessage().text, QStringLiteral("Second joke."));
}

TEST_F(MacWorkspaceTest, RemovingAChipDeletesItsCopy)
{
    auto& w = makeWorkspace();
    const ChatAttachment kept = attachmentWithCopy("a.txt");
    const ChatAttachment removed = attachmentWithCopy("b.txt");
    // Three chips fill the composer. Removing one makes room again and deletes that chip's file,
    // but not its neighbour's.
    w.composer()->setAttachments({ kept, removed, attachmentWithCopy("c.txt") });
    EXPECT_FALSE(w.composer()->canAttach());
    w.composer()->removeAttachment(removed.id.toString());
    EXPECT_TRUE(w.composer()->canAttach());
    EXPECT_FALSE(copyExists(removed));
    EXPECT_TRUE(copyExists(kept));
    EXPECT_EQ(w.composer()->attachments().size(), 2u);
}

// A reply streams into the store at most every 0.05 s; each write redraws the reply's row and
// nothing else: no other row, no reset, no inserted row.
TEST_F(MacWorkspaceTest, AStreamingReplyOf500WordsRedrawsOnlyItsOwnRow)
{
    readyService();
    auto& w = makeWorkspace();
    w.composer()->setDraft(QStringLiteral("Hello"));
    w.composer()->send();
    engine.reply({ QStringLiteral("Hi there.") });
    settle();
    w.composer()->setDraft(QStringLiteral("Tell me a long story"));
    w.composer()->send();
    react();

    TranscriptModel& rows = *w.transcript()->messages();
    // Two exchanges of a message and a reply make four rows. The empty reply already has row 3
    // before the first word, so listeners attached from here on must see no insertion.
    ASSERT_EQ(rows.rowCount(), 4);
    const int replyRow = 3;
    std::vector<int> redrawn;
    int resets = 0;
    int inserted = 0;
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, &rows,
        [&redrawn](const QModelIndex& top, const QModelIndex& bottom) {
            // One signal can cover a range, so each row in it is recorded; a wide range would
            // reveal other rows being redrawn.
            for (int row = top.row(); row <= bottom.row(); ++row)
                redrawn.push_back(row);
        });
    QObject::connect(&rows, &QAbstractItemModel::modelReset, &rows, [&resets] { ++resets; });
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, &rows, [&inserted] { ++inserted; });

    for (int i = 0; i < 500; ++i) {
        // 60 ms is more than the 0.05 s between writes, so each word can be written by itself.
        // That gives about 500 redraws, and the limit of 400 below leaves some slack.
        clock.advance(std::chrono::milliseconds(60));
        deliver(QStringLiteral("word%1 ").arg(i));
    }
    engine.end();
    settle();

    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 0);
    EXPECT_GE(redrawn.size(), 400U) << "the reply is redrawn as it grows";
    // Every recorded row must be row 3, so the count of that row has to equal the total.
    EXPECT_EQ(std::count(redrawn.begin(), redrawn.end(), replyRow), static_cast<long>(redrawn.size()))
        << "only the reply's row is redrawn";
    // Words are numbered from 0, so word499 is the last one: the end of the reply must arrive too.
    EXPECT_TRUE(rows.data(rows.index(replyRow), TranscriptModel::RichTextRole).toString().contains(u"word499"));
}

}
