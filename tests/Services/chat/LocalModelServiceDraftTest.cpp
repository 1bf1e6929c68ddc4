/*
 * Checks what the service hands to the engine's prefill() while a draft is typed, beside a running
 * reply and after it, mostly by sending a message afterwards and comparing the history the engine
 * then receives. A draft takes effect once the test clock has moved by draftInterval and no reply
 * is running. The prefill itself runs on the engine's serial executor, so the tests queue an empty
 * call there and wait for it before they read or count prefills(). Counts are taken relative to a
 * number read beforehand, because a send and a finished reply start prefills of their own.
 */
#include "ServiceFixture.h"

#include "ExecutorCall.h"

#include "ContextBuilder.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

class LocalModelServiceDraftTest : public ServiceFixture {
protected:
    // Lets the draft's interval pass and the engine take what it was given.
    void passInterval()
    {
        // The order matters: moving the clock makes the service queue the prefill, and the empty
        // call then lines up behind it on the serial executor. The other way round, the call could
        // finish before the prefill was queued.
        clock.advance(LocalModelService::draftInterval);
        callOn(engine.executor(), [] { });
    }

    // A conversation of `pairs` question-and-answer pairs of 1,000 characters each.
    void fillConversation(int pairs)
    {
        const QUuid id = store->newConversation();
        for (int pair = 0; pair < pairs; ++pair) {
            // Each pair has its own letter, a and A for the first, f and F for the sixth, so
            // windows that start at different pairs compare unequal. Six pairs make 12,000
            // characters, the same figure these tests give ContextBuilder::recentMessages() as its
            // limit.
            store->appendMessage(id, chatMessage(QString(1000, QChar(u'a' + pair % 26))));
            store->appendMessage(id, chatMessage(QString(1000, QChar(u'A' + pair % 26)), Message::Role::assistant));
        }
    }
};

// Whatever the draft, a send of it gives the engine the instructions and the history
// window the prefill had, and its message begins with the prefilled start.
TEST_F(LocalModelServiceDraftTest, ADraftIsPrefilledAsItsSendWouldBeginUpToItsLastWord)
{
    struct Case {
        const char* what;
        LocalModelService::SendRequest draft;
        QString start;
    };
    // The last word is left out even when blanks follow it, since further typing could still
    // change it: "what time is it" gives "what time is", and a lone "Hello" gives nothing. Blanks
    // at both ends go too, as they do when a message is sent. In the last case 900 times "word "
    // is 4,500 characters, and the start is 4,499 without the final blank.
    const Case cases[] = {
        { "text with blanks around it", { .text = QStringLiteral("  Tell me about the  sea \n") },
            QStringLiteral("Tell me about the") },
        { "one word", { .text = QStringLiteral("Hello") }, QString() },
        { "spoken", { .text = QStringLiteral("what time is it"), .voiceMode = true }, QStringLiteral("what time is") },
        { "a note whose length moves the window start",
            { .text = QStringLiteral("Summarise these notes"), .attachments = { textAttachment(QString(2500, u'n')) } },
            QStringLiteral("Summarise these") },
        { "a long message that moves it further", { .text = QStringLiteral("word ").repeated(900) + QStringLiteral("end") },
            QStringLiteral("word ").repeated(900).trimmed() },
    };
    fillConversation(6);
    LocalModelService& chat = readyService();
    // The cases share one conversation, so each send leaves a further pair in the history that the
    // next case is prefilled with.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callOn(engine.executor(), [] { }); // the prefill after the last reply
        const std::size_t before = engine.prefills().size();
        chat.setDraft(c.draft);
        passInterval();
        // A copy of the engine's list: the reference taken from it below stays good while the send
        // adds prefills of its own.
        const std::vector<FakeModelEngine::Request> prefills = engine.prefills();
        ASSERT_EQ(prefills.size(), before + 1);
        const FakeModelEngine::Request& prefill = prefills.back();
        EXPECT_EQ(prefill.nextMessageStart, c.start);
        EXPECT_EQ(prefill.instructions, ContextBuilder::instructions(store->data(), c.draft.voiceMode));

        ASSERT_TRUE(chat.send(c.draft));
        engine.reply({ QStringLiteral("Fine.") });
        settle();
        // Copied because requests() returns a temporary vector; a reference to its last element
        // would dangle.
        const FakeModelEngine::Request sent = engine.requests().back();
        EXPECT_EQ(sent.instructions, prefill.instructions);
        ASSERT_FALSE(sent.messages.empty());
        // For the one-word draft the start is empty, and this holds for whatever text was sent.
        EXPECT_TRUE(sent.messages.back().text.startsWith(prefill.nextMessageStart));
        // The last message is the one just sent; all before it must equal the prefilled history
        // exactly, first message included.
        EXPECT_EQ(std::vector<Message>(sent.messages.begin(), sent.messages.end() - 1), prefill.messages);
    }
    // The conversation now holds 22 messages: the 12 it was filled with and five sent pairs.
    EXPECT_LT(engine.requests().back().messages.size(), onlyConversation().messages.size())
        << "the drafts moved the window start";
}

TEST_F(LocalModelServiceDraftTest, TheLatestDraftIsPrefilledOncePerIntervalAndAfterARunningReply)
{
    LocalModelService& chat = readyService();
    callOn(engine.executor(), [] { });
    const std::size_t atStart = engine.prefills().size();
    chat.setDraft({ .text = QStringLiteral("Where do") });
    // Replaces the first draft before its interval is over. The start expected below tells the two
    // apart: this draft gives "Where do", the first would have given "Where".
    chat.setDraft({ .text = QStringLiteral("Where do whales") });
    // The clock has not moved, so this call finds nothing queued ahead of it.
    callOn(engine.executor(), [] { });
    EXPECT_EQ(engine.prefills().size(), atStart) << "nothing before the interval has passed";
    passInterval();
    ASSERT_EQ(engine.prefills().size(), atStart + 1);
    EXPECT_EQ(engine.prefills().back().nextMessageStart, QStringLiteral("Where do"));

    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Where do whales sleep?") }));
    chat.setDraft({ .text = QStringLiteral("And dolphins as") });
    // The interval passes during the reply, yet the draft must wait for its end. The send accounts
    // for atStart + 2 and the waiting draft for atStart + 3; a draft prefilled during the reply as
    // well would make it one more.
    clock.advance(LocalModelService::draftInterval); // the engine is busy with the reply
    engine.reply({ QStringLiteral("In the deep.") });
    settle();
    callOn(engine.executor(), [] { });
    ASSERT_EQ(engine.prefills().size(), atStart + 3) << "one beside the reply, no draft's while it ran, one after it";
    const FakeModelEngine::Request afterReply = engine.prefills().back();
    EXPECT_EQ(afterReply.nextMessageStart, QStringLiteral("And dolphins"));
    ASSERT_FALSE(afterReply.messages.empty());
    EXPECT_EQ(afterReply.messages.back().text, QStringLiteral("In the deep.")) << "the reply is in its window";

    chat.setDraft({});
    passInterval();
    ASSERT_EQ(engine.prefills().size(), atStart + 4);
    EXPECT_EQ(engine.prefills().back().nextMessageStart, QString()) << "an emptied draft: the next message's start";
    // The conversation is one short pair, which fits whole with or without the draft, so only the
    // start of the next message changes.
    EXPECT_EQ(engine.prefills().back().messages, afterReply.messages);
}

// Without a draft, the window of a message of the user's usual length (1,000 characters
// here, not the 3,000 of the last one) comes first, then those of a shorter and a longer one.
TEST_F(LocalModelServiceDraftTest, WithoutADraftTheWindowOfAMessageOfTheUsualLengthIsPrefilledBesideItsNeighbours)
{
    fillConversation(6);
    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QString(3000, u'q') }));
    engine.reply({ QStringLiteral("Fine.") });
    settle();
    callOn(engine.executor(), [] { });
    const FakeModelEngine::Request prefill = engine.prefills().back();
    EXPECT_EQ(prefill.nextMessageStart, QString());
    const std::vector<Message> history = onlyConversation().messages;
    // Works out the history a message of the given length would be sent with: a trial message is
    // appended, the builder picks what fits into 12,000, and the trial message is taken off again
    // because a prefill holds only what comes before it.
    const auto windowOf = [&history](qsizetype length) {
        std::vector<Message> messages = history;
        messages.push_back(chatMessage(QString(length, u'r')));
        std::vector<Message> window = ContextBuilder::recentMessages(messages, 12'000);
        window.pop_back();
        return window;
    };
    ASSERT_EQ(prefill.windows.size(), 3U);
    EXPECT_EQ(prefill.windows[0].messages, windowOf(1000));
    EXPECT_NE(prefill.windows[0].messages, windowOf(3000)) << "the last message's length gives another window";
    EXPECT_EQ(prefill.windows[1].messages.size(), prefill.windows[0].messages.size() + 2) << "one pair earlier";
    EXPECT_EQ(prefill.windows[2].messages.size() + 2, prefill.windows[0].messages.size()) << "one pair later";

    // A message of the usual length confirms the guess: its history is the first window, prefilled
    // before the message existed.
    ASSERT_TRUE(chat.send({ .text = QString(1000, u'r') }));
    engine.reply({ QStringLiteral("Done.") });
    settle();
    const FakeModelEngine::Request sent = engine.requests().back();
    EXPECT_EQ(std::vector<Message>(sent.messages.begin(), sent.messages.end() - 1), prefill.messages);
}

// Beside the draft's window, the one a longer message would move to: a send long enough to
// push out the oldest pair sees exactly that window.
TEST_F(LocalModelServiceDraftTest, TheWindowALongerMessageWouldMoveToIsPrefilledSecond)
{
    fillConversation(6);
    LocalModelService& chat = readyService();
    callOn(engine.executor(), [] { });
    chat.setDraft({ .text = QStringLiteral("What next") });
    passInterval();
    const FakeModelEngine::Request prefill = engine.prefills().back();
    ASSERT_EQ(prefill.windows.size(), 2U);
    // Refers into the local copy of the request, so it stays valid during the send below.
    const std::vector<Message>& later = prefill.windows[1].messages;
    ASSERT_EQ(later.size() + 2, prefill.messages.size());
    // Safe to compare from the third message on because the sizes were checked first: what is left
    // after skipping one pair is exactly as long as the later window.
    EXPECT_TRUE(std::equal(later.begin(), later.end(), prefill.messages.begin() + 2)) << "one pair later";
    EXPECT_EQ(prefill.windows[1].nextMessageStart, QStringLiteral("What"));

    // At 2,510 characters this is long enough to move the window by a pair. It still begins with
    // "What", the start prefilled along with that second window.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("What next ") + QString(2500, u'w') }));
    engine.reply({ QStringLiteral("Fine.") });
    settle();
    const FakeModelEngine::Request sent = engine.requests().back();
    EXPECT_EQ(std::vector<Message>(sent.messages.begin(), sent.messages.end() - 1), later);
}

// While a reply runs, the engine prefills the turn after it: with a reply and a message as
// long as the last ones, the next send's window up to the sent message is the first one.
TEST_F(LocalModelServiceDraftTest, BesideAReplyTheWindowsOfTheTurnAfterItArePrefilled)
{
    fillConversation(6);
    LocalModelService& chat = readyService();
    callOn(engine.executor(), [] { });
    // Also serves as an index further down: the first prefill added after this point is the one
    // beside the reply.
    const std::size_t before = engine.prefills().size();
    const QString question = QString(1000, u'q');
    ASSERT_TRUE(chat.send({ .text = question }));
    // As long as the earlier replies, so the length the service reckoned with while this reply was
    // still running turns out right.
    engine.reply({ QString(1000, u'R') });
    settle();
    callOn(engine.executor(), [] { });
    ASSERT_EQ(engine.prefills().size(), before + 2) << "one beside the reply, one after it";
    const FakeModelEngine::Request beside = engine.prefills()[before];
    ASSERT_EQ(beside.windows.size(), 2U);
    ASSERT_FALSE(beside.messages.empty());
    EXPECT_EQ(beside.messages.back().text, question) << "up to the message just sent";
    EXPECT_EQ(beside.nextMessageStart, QString());
    // The running request needed room for the question alone. The next turn adds a reply and
    // another message of about 1,000 characters each, so its window has to start later.
    EXPECT_LT(beside.messages.size(), engine.requests().back().messages.size()) << "the start a turn more moves to";

    ASSERT_TRUE(chat.send({ .text = QString(1000, u's') }));
    engine.reply({ QStringLiteral("Done.") });
    settle();
    const FakeModelEngine::Request sent = engine.requests().back();
    // Without two messages at least, end() - 2 below would point before the beginning.
    ASSERT_GE(sent.messages.size(), 2U);
    // Leaves out the reply and the new message, neither of which existed when the window was
    // prefilled; what remains ends with the first question.
    EXPECT_EQ(std::vector<Message>(sent.messages.begin(), sent.messages.end() - 2), beside.messages);
}
