/*
 * Follows a message through the service, from the checks in send() to the finished text in the
 * store, with a fake engine that the test feeds chunk by chunk. An accepted message is stored
 * together with an empty reply, which fills up as chunks arrive and is completed when the engine
 * ends, fails or is stopped. The clock is the test's own, so the pause between two writes passes
 * only when a test moves it. Once a reply has been started, the test must queue an end or a
 * failure or stop the reply, and then call settle(), because the engine otherwise keeps waiting
 * for its next step.
 */
#include "ServiceFixture.h"

#include "ExecutorCall.h"

#include "ContextBuilder.h"
#include "FamilyFriendly.h"

#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

const QString tooLong = QStringLiteral(
    "This message and its context are too long. Start a fresh chat or shorten your message.");

}

// Adds to the shared fixture a record of the texts a reply went through, for tests where the steps
// in between matter as much as the final text.
class LocalModelServiceReplyTest : public ServiceFixture {
protected:
    // Every non-empty text the reply held, in order, as the store changed.
    void watchReplyTexts()
    {
        // The connected handler holds its own share of the list. The store belongs to the base
        // class and outlives this class's fields, so a change signalled during teardown still has
        // a list to write to.
        auto texts = std::make_shared<std::vector<QString>>();
        QObject::connect(store.get(), &AppStore::dataChanged, store.get(), [this, texts] {
            const auto& conversations = store->data().conversations;
            if (conversations.empty() || conversations.front().messages.empty())
                return;
            const Message& last = conversations.front().messages.back();
            // The empty reply stored at the start is passed over, and so is a change that leaves
            // the text as it was, since dataChanged also fires for edits elsewhere. The list thus
            // holds one entry for each visible step.
            if (last.role == Message::Role::assistant && !last.text.isEmpty()
                && (texts->empty() || texts->back() != last.text))
                texts->push_back(last.text);
        });
        replyTexts = texts;
    }

    // Null until watchReplyTexts() has been called.
    std::shared_ptr<std::vector<QString>> replyTexts;
};

TEST_F(LocalModelServiceReplyTest, NothingIsSentUnlessReadyIdleAndNonEmpty)
{
    LocalModelService& notReady = makeService();
    EXPECT_FALSE(notReady.send({ .text = QStringLiteral("Hello") }));
    EXPECT_TRUE(store->data().conversations.empty());

    LocalModelService& chat = readyService();
    // One character over the limit, so it is refused and sets an error. The blank message sent
    // next must be refused without clearing or replacing that error.
    chat.send({ .text = QString(12'001, u'x') }); // leaves a message to keep
    const auto before = chat.errorMessage();
    EXPECT_FALSE(chat.send({ .text = QStringLiteral("  \n\t \n") }));
    EXPECT_EQ(chat.errorMessage(), before);
    EXPECT_TRUE(store->data().conversations.empty());
    EXPECT_TRUE(engine.requests().empty());
}

TEST_F(LocalModelServiceReplyTest, LimitsCountUserPerceivedCharactersOfTextAndModelText)
{
    LocalModelService& chat = readyService();
    // Three emoji of two units each, with two joiners of one unit between them.
    const QString family = QStringLiteral("👨‍👩‍👧"); // one character, eight UTF-16 units
    QString exactly;
    for (int i = 0; i < 12'000; ++i)
        exactly += family;
    // The text alone is 12,000 characters but 96,000 UTF-16 units; with the extra letter it is
    // 12,001 characters. Counting units would also refuse the message that is accepted further
    // down.
    EXPECT_FALSE(chat.send({ .text = exactly + u'x' }));
    EXPECT_EQ(chat.errorMessage(), QStringLiteral("Please shorten your message to 12,000 characters."));
    EXPECT_TRUE(store->data().conversations.empty());

    // The typed text is only 9 characters and within its own limit; together with the attachment
    // it is over 12,000, which gives a different sentence.
    EXPECT_FALSE(chat.send({ .text = QStringLiteral("Read this"), .attachments = { textAttachment(QString(12'000, u'a')) } }));
    EXPECT_EQ(chat.errorMessage(),
        QStringLiteral("There is too much attachment text for one message. Remove a file or shorten your message."));
    EXPECT_TRUE(store->data().conversations.empty());

    // Comes last because an accepted message clears the error and creates the conversation that
    // the checks above expect to be missing.
    EXPECT_TRUE(chat.send({ .text = exactly }));
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    EXPECT_EQ(onlyConversation().messages.front().text, exactly);
    engine.end();
    settle();
}

TEST_F(LocalModelServiceReplyTest, AReplyStreamsWholeWordsAtMostEveryFiftyMillisecondsAndEndsInTheStore)
{
    LocalModelService& chat = readyService();
    watchReplyTexts();
    // The blanks around the text are dropped before it is stored. The reply is stored in the same
    // step, still empty, so two messages are there before the first chunk.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("  Hi!  ") }));
    EXPECT_TRUE(chat.isGenerating());
    const Conversation& conversation = onlyConversation();
    ASSERT_EQ(conversation.messages.size(), 2U);
    EXPECT_EQ(conversation.messages[0].text, QStringLiteral("Hi!"));
    EXPECT_EQ(conversation.messages[1].role, Message::Role::assistant);
    EXPECT_EQ(conversation.messages[1].text, QString());

    deliver(QStringLiteral("Hel"));
    EXPECT_EQ(lastMessage().text, QString()) << "a word still being written is held back";
    // Completes "Hello " and begins a new word. The blank is what shows that a word is over, so
    // "the" stays behind.
    deliver(QStringLiteral("lo the"));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Hello ")) << "the first piece is written at once";
    deliver(QStringLiteral("re, "));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Hello ")) << "within 0.05 s of the last write";
    // One millisecond short of the pause. "there, " is complete by now and is held back by the
    // clock alone.
    clock.advance(49ms);
    deliver(QStringLiteral("fr"));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Hello "));
    // Brings the time since the last write to exactly 50 ms, which is enough. The next chunk then
    // releases all the complete words gathered so far in a single write.
    clock.advance(1ms);
    deliver(QStringLiteral("iend! "));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Hello there, friend! "));
    deliver(QStringLiteral("Bye"));
    engine.end();
    // The held-back word is released at the end, however soon it comes.
    settle();
    EXPECT_EQ(lastMessage().text, QStringLiteral("Hello there, friend! Bye"));
    EXPECT_FALSE(lastMessage().interrupted);
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    EXPECT_FALSE(chat.isGenerating());
    EXPECT_TRUE(chat.generation().isFinished());
    // The full list of steps shows that no half-written word and no extra write slipped in between
    // the checks above.
    EXPECT_THAT(*replyTexts, ::testing::ElementsAre(QStringLiteral("Hello "), QStringLiteral("Hello there, friend! "),
                                 QStringLiteral("Hello there, friend! Bye")));
}

TEST_F(LocalModelServiceReplyTest, TheFinalTextIsInTheStoreBeforeGeneratingTurnsFalse)
{
    LocalModelService& chat = readyService();
    QString textWhenIdle;
    // Reads the store inside the signal handler, at the very moment the flag changes; a check
    // after settle() could not tell which of the two came first.
    QObject::connect(&chat, &LocalModelService::isGeneratingChanged, &chat, [&] {
        if (!chat.isGenerating())
            textWhenIdle = lastMessage().text;
    });
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Hi") }));
    deliver(QStringLiteral("One "));
    // The clock stands still in this test, so after "One " the later words are held back. They can
    // reach the store only through the final write, which has to come before the signal.
    deliver(QStringLiteral("two "));
    engine.reply({ QStringLiteral("three") });
    settle();
    EXPECT_EQ(textWhenIdle, QStringLiteral("One two three"));
    EXPECT_FALSE(lastMessage().interrupted);
    // The file is written some time after the reply ends, so the event loop is run for up to two
    // seconds until it appears.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(store->dataFile()); }, 2000)) << "saved when the reply ends";
}

TEST_F(LocalModelServiceReplyTest, TheEngineGetsTheSystemPromptHistoryAndTheTokenLimitOfTheReplyLength)
{
    // The names are matched with their exact case: "brief" is not "Brief" and gets 512, as an
    // empty setting does.
    const std::pair<const char*, int> limits[] = { { "Brief", 256 }, { "Balanced", 512 }, { "Detailed", 1024 },
        { "brief", 512 }, { "", 512 } };
    LocalModelService& chat = readyService();
    // All five rounds go into the same conversation, so the history grows with each one.
    for (const auto& [length, tokens] : limits) {
        SCOPED_TRACE(length);
        store->editData([&](AppData& data) { data.ai.responseLength = QString::fromUtf8(length); });
        ASSERT_TRUE(chat.send({ .text = QStringLiteral("Question"), .voiceMode = true }));
        engine.reply({ QStringLiteral("Answer.") });
        settle();
        const FakeModelEngine::Request request = engine.requests().back();
        EXPECT_EQ(request.maxTokens, tokens);
        EXPECT_EQ(request.instructions, ContextBuilder::instructions(store->data(), true));
    }
    const auto history = engine.requests().back().messages;
    std::vector<Message> before = store->data().conversations.front().messages;
    before.pop_back(); // the reply, appended after the history was taken
    EXPECT_EQ(history, ContextBuilder::recentMessages(before, 12'000));
    // Five questions and four answers: the reply to the fifth question was not yet part of the
    // history when the request was made.
    EXPECT_EQ(history.size(), 9U);
    EXPECT_EQ(history.back().text, QStringLiteral("Question"));
}

TEST_F(LocalModelServiceReplyTest, AMessageGoesIntoTheSelectedConversationOrANewOne)
{
    LocalModelService& chat = readyService();
    const QUuid first = store->newConversation();
    // One message in each conversation, so the counts show where the new pair went: the selected
    // one grows from 1 to 3 and the other stays at 1.
    store->updateConversation(first, [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("Old"))); });
    const QUuid second = store->newConversation();
    store->updateConversation(second, [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("Older"))); });
    // Selects the older conversation explicitly, so that a send which simply took the newest one
    // would be noticed.
    store->editData([&](AppData& data) { data.selectedConversation = first; });

    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Into the first") }));
    engine.end();
    settle();
    const auto find = [&](const QUuid& id) {
        return *std::find_if(store->data().conversations.begin(), store->data().conversations.end(),
            [&](const Conversation& c) { return c.id == id; });
    };
    EXPECT_EQ(find(first).messages.size(), 3U);
    EXPECT_EQ(find(second).messages.size(), 1U);

    // An id that belongs to no conversation. The message must not be lost or land in one of the
    // other two, so a third is created.
    store->editData([](AppData& data) { data.selectedConversation = QUuid::createUuid(); });
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Somewhere new") }));
    engine.end();
    settle();
    EXPECT_EQ(store->data().conversations.size(), 3U);
}

TEST_F(LocalModelServiceReplyTest, BlockedInputGetsTheRefusalAndNoReplyStarts)
{
    const QString refusal = QStringLiteral("I can’t help with that topic. Please choose a different topic.");
    // Pins the wording here, since the checks below would otherwise follow a change to it
    // unnoticed.
    ASSERT_EQ(FamilyFriendly::refusal(), refusal);
    LocalModelService& chat = readyService();
    // Leaves an error behind, to show that a message answered with the refusal clears it.
    chat.send({ .text = QString(12'001, u'x') });
    ASSERT_TRUE(chat.errorMessage());

    // The blocked word is only in the attachment, so the check has to cover its text as well as
    // what was typed. send() still returns true: the message counts as accepted and is stored with
    // its answer, though the engine is never asked.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Summarise this"), .attachments = { textAttachment(QStringLiteral("some fuck words")) } }));
    EXPECT_FALSE(chat.isGenerating());
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    const Conversation& conversation = onlyConversation();
    ASSERT_EQ(conversation.messages.size(), 2U);
    EXPECT_EQ(conversation.messages[0].text, QStringLiteral("Summarise this"));
    EXPECT_EQ(conversation.messages[1].text, refusal);
    EXPECT_FALSE(conversation.messages[1].interrupted);
    EXPECT_TRUE(engine.requests().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(store->dataFile()); }, 2000));
}

TEST_F(LocalModelServiceReplyTest, ABlockedReplyIsReplacedByTheRefusalWithoutEverShowingTheWord)
{
    LocalModelService& chat = readyService();
    watchReplyTexts();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Tell me") }));
    // Held here: the task may end, and leave generation(), as soon as it is cancelled.
    const MainTask reply = chat.generation();
    deliver(QStringLiteral("Well "));
    // More than the pause between writes, so from here on the clock holds nothing back. That "fu"
    // and "ck" stay hidden is due only to the word not being finished.
    clock.advance(1s);
    deliver(QStringLiteral("fu"));
    deliver(QStringLiteral("ck"));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Well "));
    // The leading blank ends the word that was split over two chunks. It is checked before it
    // would be shown, and the refusal then takes the place of the whole reply, including the "Well
    // " already visible.
    deliver(QStringLiteral(" that"));
    EXPECT_EQ(lastMessage().text, FamilyFriendly::refusal());
    EXPECT_TRUE(reply.isCancelled());
    // A chunk that comes after the cancellation must not be appended to the refusal.
    engine.chunk(QStringLiteral(" never"));
    settle();
    EXPECT_EQ(lastMessage().text, FamilyFriendly::refusal());
    EXPECT_FALSE(lastMessage().interrupted);
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    // The final text alone would not show a word that was visible for a moment, so every recorded
    // step is checked.
    for (const QString& text : *replyTexts)
        EXPECT_THAT(text.toStdString(), ::testing::Not(HasSubstr("fuck")));
}

TEST_F(LocalModelServiceReplyTest, StoppingHalfWayThroughAWordKeepsItMarksTheMessageAndShowsNoError)
{
    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Go") }));
    deliver(QStringLiteral("Half a wo"));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Half a "));
    chat.stopReply();
    // Read after the stop and before the next chunk is queued. An equal count at the end proves
    // that this chunk was never handed over, so the "wo" that appears in the final text is the
    // part held back earlier.
    const int delivered = engine.delivered();
    engine.chunk(QStringLiteral("rd and more"));
    settle();
    EXPECT_EQ(lastMessage().text, QStringLiteral("Half a wo"));
    EXPECT_TRUE(lastMessage().interrupted);
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    EXPECT_EQ(engine.delivered(), delivered) << "the engine stops asking for chunks";
    EXPECT_FALSE(chat.isGenerating());
}

TEST_F(LocalModelServiceReplyTest, AnEngineFailureMarksTheReplyAndShowsItsSentence)
{
    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Long") }));
    // Fails before the first chunk, so the stored reply stays empty and only its mark shows what
    // happened. The service stays ready: a failed reply does not count as a failed model.
    engine.fail(tooLong);
    settle();
    EXPECT_EQ(lastMessage().text, QString());
    EXPECT_TRUE(lastMessage().interrupted);
    EXPECT_EQ(chat.errorMessage(), tooLong);
    EXPECT_EQ(chat.state(), LocalModelService::State::ready);
}

TEST_F(LocalModelServiceReplyTest, SendingWhileAReplyStreamsIsRefused)
{
    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("One") }));
    // The second message is neither stored nor kept for later; the conversation still holds just
    // the first one and its empty reply.
    EXPECT_FALSE(chat.send({ .text = QStringLiteral("Two") }));
    EXPECT_EQ(onlyConversation().messages.size(), 2U);
    engine.end();
    settle();
}

TEST_F(LocalModelServiceReplyTest, RegeneratingReplacesTheLastReplyButNeverAUserMessage)
{
    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Question") }));
    engine.reply({ QStringLiteral("First answer") });
    settle();
    // The question is already stored, so regenerating takes away the last reply and adds a new one
    // without adding the question again. A second copy would make three messages.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Question"), .regenerate = true }));
    engine.reply({ QStringLiteral("Second answer") });
    settle();
    auto messages = onlyConversation().messages;
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].text, QStringLiteral("Question"));
    EXPECT_EQ(messages[1].text, QStringLiteral("Second answer"));

    // Takes the reply away, so the conversation now ends with the user's message. Regenerating has
    // nothing to remove and must leave that message in place.
    store->updateConversation(onlyConversation().id, [](Conversation& c) { c.messages.pop_back(); });
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Question"), .regenerate = true }));
    engine.reply({ QStringLiteral("Third") });
    settle();
    messages = onlyConversation().messages;
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].text, QStringLiteral("Question"));
    EXPECT_EQ(messages[1].text, QStringLiteral("Third"));
}

TEST_F(LocalModelServiceReplyTest, AVoiceReplyNeverHoldsEmoji)
{
    const std::pair<bool, const char*> modes[] = { { true, "Sure thing" }, { false, "Sure thing 🙂" } };
    LocalModelService& chat = readyService();
    for (const auto& [voiceMode, stored] : modes) {
        SCOPED_TRACE(voiceMode);
        ASSERT_TRUE(chat.send({ .text = QStringLiteral("Okay?"), .voiceMode = voiceMode }));
        // The emoji comes in a chunk of its own with a blank before it. That blank may stay in a
        // voice reply, which is why the stored text is trimmed before it is compared.
        engine.reply({ QStringLiteral("Sure thing"), QStringLiteral(" 🙂") });
        settle();
        EXPECT_EQ(lastMessage().text.trimmed(), QString::fromUtf8(stored));
    }
}

TEST_F(LocalModelServiceReplyTest, AfterAReplyAndAfterALoadTheEnginePrefillsTheNextTurn)
{
    LocalModelService& chat = readyService();
    callOn(engine.executor(), [] { });
    EXPECT_TRUE(engine.prefills().empty()) << "no send has named the store yet";
    // Sent in voice mode, to show that later prefills keep the instructions of the last send, even
    // after the model has been unloaded and loaded again.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Question"), .voiceMode = true }));
    engine.reply({ QStringLiteral("Answer.") });
    settle();
    chat.unload();
    settle();
    chat.load();
    settle();
    callOn(engine.executor(), [] { });

    std::vector<FakeModelEngine::Request> prefills = engine.prefills();
    ASSERT_EQ(prefills.size(), 3U) << "one beside the reply, one after it, one after the load";
    ASSERT_EQ(prefills.front().messages.size(), 1U);
    EXPECT_EQ(prefills.front().messages.back().text, QStringLiteral("Question")) << "the turn after the reply";
    // The first prefill was made while the reply was still running and ends with the question. The
    // other two come after the reply and must both hold the finished pair.
    prefills.erase(prefills.begin());
    for (const FakeModelEngine::Request& prefill : prefills) {
        EXPECT_EQ(prefill.instructions, ContextBuilder::instructions(store->data(), true));
        EXPECT_EQ(prefill.messages, ContextBuilder::recentMessages(onlyConversation().messages, 12'000));
        ASSERT_EQ(prefill.messages.size(), 2U);
        EXPECT_EQ(prefill.messages.back().text, QStringLiteral("Answer.")) << "the finished reply is part of it";
    }
}

TEST_F(LocalModelServiceReplyTest, ANamedStoreIsPrefilledBeforeAnySendOnceAModelIsReady)
{
    LocalModelService& chat = readyService();
    chat.unload();
    settle();
    // Names the store without sending anything. With the model unloaded this only takes effect
    // later, and the load below then starts the one prefill.
    chat.startPrefilling();
    callOn(engine.executor(), [] { });
    EXPECT_TRUE(engine.prefills().empty()) << "no model is ready";

    chat.load();
    settle();
    callOn(engine.executor(), [] { });
    const std::vector<FakeModelEngine::Request> prefills = engine.prefills();
    ASSERT_EQ(prefills.size(), 1U);
    // No send has set a mode yet, so the instructions are those of a typed message, not of a
    // spoken one.
    EXPECT_EQ(prefills[0].instructions, ContextBuilder::instructions(store->data(), false));
    EXPECT_TRUE(prefills[0].messages.empty()) << "no conversation yet: the system prompt alone";
}
