/*
 * Checks the title work of LocalModelService, which asks the model for a short title for
 * conversations that are due and writes the result to the store. A refresh returns a MainTask
 * while the engine works on its own executor, so the tests wait with QTest::qWaitFor, whose event
 * loop lets the task advance. A request with no reply queued stays open, and in that gap a test
 * sends a message, edits the conversation, cancels, unloads or destroys the service. After such an
 * interruption the conversation must still have no automatic title.
 */
#include "ServiceFixture.h"

#include "ConversationTitle.h"

#include <QTest>

#include <future>

#include <gmock/gmock.h>

class LocalModelServiceTitleTest : public ServiceFixture {
protected:
    // A conversation due for its first title: one user message and a reply.
    QUuid addConversation(const QString& question, double updated)
    {
        const QUuid id = QUuid::createUuid();
        store->editData([&](AppData& data) {
            Conversation conversation;
            conversation.id = id;
            conversation.updated = updated;
            conversation.messages = { chatMessage(question),
                chatMessage(QStringLiteral("Sure."), Message::Role::assistant) };
            data.conversations.push_back(conversation);
        });
        return id;
    }

    // Looks the conversation up again on each call, so a test sees the store as it stands after
    // the title work. The id must be in the store, because the search result is dereferenced
    // directly.
    const Conversation& conversation(const QUuid& id) const
    {
        return *std::find_if(store->data().conversations.begin(), store->data().conversations.end(),
            [&](const Conversation& c) { return c.id == id; });
    }
};

TEST_F(LocalModelServiceTitleTest, FiveDueConversationsAreTitledSelectedFirstThenMostRecent)
{
    LocalModelService& chat = readyService();
    std::vector<QUuid> ids;
    // The times run from 100 to 106. One refresh takes five conversations: first the selected
    // ids[1], although it is nearly the oldest, then 6, 5, 4 and 3 by falling time, which leaves 0
    // and 2 without a title.
    for (int i = 0; i < 7; ++i)
        ids.push_back(addConversation(QStringLiteral("Topic %1").arg(i), 100 + i));
    store->editData([&](AppData& data) { data.selectedConversation = ids[1]; });
    // The queued replies are used in request order, so the letters A to E show which conversation
    // was served when. The two pieces are joined and cleaned: "Title: Weekend " and "hiking plans
    // A." become "Weekend hiking plans A", without the label and the full stop.
    for (int i = 0; i < 5; ++i)
        engine.reply({ QStringLiteral("Title: Weekend "), QStringLiteral("hiking plans %1.").arg(QChar(u'A' + i)) });

    const MainTask refresh = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.isFinished(); }, 5000));

    const std::vector<FakeModelEngine::Request> requests = engine.requests();
    ASSERT_EQ(requests.size(), 5U);
    const int order[] = { 1, 6, 5, 4, 3 };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].instructions, LocalModelService::titlePrompt);
        EXPECT_EQ(requests[i].maxTokens, 32);
        ASSERT_EQ(requests[i].messages.size(), 1U);
        EXPECT_EQ(requests[i].messages[0].text, ConversationTitle::transcript(conversation(ids[order[i]])));
        EXPECT_EQ(conversation(ids[order[i]]).automaticTitle, QStringLiteral("Weekend hiking plans %1").arg(QChar(u'A' + i)));
        EXPECT_EQ(conversation(ids[order[i]]).titledUserTurns, 1);
    }
    EXPECT_EQ(conversation(ids[0]).automaticTitle, std::nullopt);
    EXPECT_EQ(conversation(ids[2]).automaticTitle, std::nullopt);
    EXPECT_EQ(conversation(ids[1]).updated, 101) << "a title does not touch the updated time";
    EXPECT_EQ(LocalModelService::titlePrompt.size(), 477);
}

TEST_F(LocalModelServiceTitleTest, AnUnusableAnswerGivesTheFallbackTitle)
{
    LocalModelService& chat = readyService();
    const QUuid id = addConversation(QStringLiteral("Can you help me?"), 1);
    // Thirteen words are too many for a title. The answer is not shortened to fit; the fallback
    // title is stored in its place.
    engine.reply({ QStringLiteral("This is a very long answer with far too many words in it") });
    const MainTask refresh = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.isFinished(); }, 5000));
    EXPECT_EQ(conversation(id).automaticTitle, QStringLiteral("A quick question"));
}

TEST_F(LocalModelServiceTitleTest, NoTitleWorkUnlessTheModelIsReadyAndIdle)
{
    installed.insert("Qwen3-8B");
    LocalModelService& chat = makeService();
    addConversation(QStringLiteral("Hello"), 1);
    const MainTask unloaded = chat.refreshConversationTitles(*store);
    EXPECT_TRUE(unloaded.isFinished());
    chat.load();
    const MainTask loading = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, 5000));
    settle();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Hi") }));
    // The reply's request has to reach the engine first. The count of 1 checked below then means
    // that none of the three refreshes asked for a title.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, 5000));
    const MainTask generating = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return generating.isFinished(); }, 5000));
    EXPECT_EQ(engine.requests().size(), 1U) << "only the reply";
    engine.end();
    settle();
}

TEST_F(LocalModelServiceTitleTest, ASendStopsTitleWorkBeforeItsReplyAndAFailureEndsTitlesSilently)
{
    LocalModelService& chat = readyService();
    const QUuid first = addConversation(QStringLiteral("First topic"), 2);
    const QUuid second = addConversation(QStringLiteral("Second topic"), 1);
    // Selecting the first conversation puts the message sent below into it, which changes it; the
    // second stays untouched for the retry.
    store->editData([&](AppData& data) { data.selectedConversation = first; });
    const MainTask refresh = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, 5000));

    // The send is accepted although a title request is still open. It ends the title work, and its
    // own request reaches the engine second.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Reply now") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.isFinished(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 2; }, 5000));
    EXPECT_EQ(engine.requests()[1].instructions.contains(QStringLiteral("reference transcript")), false);
    engine.reply({ QStringLiteral("Done.") });
    settle();
    EXPECT_EQ(conversation(first).automaticTitle, std::nullopt);
    EXPECT_EQ(conversation(second).automaticTitle, std::nullopt);

    // The first conversation changed (it got the reply), the second is still due.
    engine.fail(QStringLiteral("This message and its context are too long. Start a fresh chat or shorten your message."));
    const MainTask retry = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return retry.isFinished(); }, 5000));
    EXPECT_EQ(engine.requests().size(), 3U) << "a failure ends the title work";
    // A failed title leaves no error message, unlike a failed load.
    EXPECT_EQ(chat.errorMessage(), std::nullopt);
    EXPECT_EQ(conversation(second).automaticTitle, std::nullopt);
}

TEST_F(LocalModelServiceTitleTest, AConversationEditedBeforeTheAnswerKeepsItsTitle)
{
    LocalModelService& chat = readyService();
    const QUuid id = addConversation(QStringLiteral("Plans"), 1);
    const MainTask refresh = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, 5000));
    // The edit has to fall between the request and the answer. The added message means the title
    // was made from a transcript that is no longer the conversation's, so it is dropped.
    store->updateConversation(id, [](Conversation& c) { c.messages.push_back(chatMessage(QStringLiteral("More"))); });
    engine.reply({ QStringLiteral("Weekend plans") });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.isFinished(); }, 5000));
    EXPECT_EQ(conversation(id).automaticTitle, std::nullopt);
}

TEST_F(LocalModelServiceTitleTest, ASecondRefreshEndsTheFirstWhichLeavesTheSecondsTaskAlone)
{
    LocalModelService& chat = readyService();
    const QUuid id = addConversation(QStringLiteral("Gardening"), 1);
    const MainTask first = chat.refreshConversationTitles(*store);
    // No reply is queued, so the first refresh is still waiting for its answer when the second one
    // starts and ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, 5000));
    const MainTask second = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 2; }, 5000));
    EXPECT_TRUE(first.isFinished());
    EXPECT_EQ(conversation(id).automaticTitle, std::nullopt);

    // The second refresh's title task is still the one a lifecycle operation must stop.
    chat.unload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isFinished(); }, 5000));
    settle();
    EXPECT_EQ(chat.state(), LocalModelService::State::installed);
    EXPECT_EQ(conversation(id).automaticTitle, std::nullopt);
}

TEST_F(LocalModelServiceTitleTest, CancellingTheRefreshCancelsItsTitleTask)
{
    LocalModelService& chat = readyService();
    addConversation(QStringLiteral("Cooking"), 1);
    MainTask refresh = chat.refreshConversationTitles(*store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, 5000));
    refresh.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.isFinished(); }, 5000));
    // The send and its request reaching the engine show that the cancelled title task no longer
    // stands in the way.
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Now") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 2; }, 5000));
    engine.end();
    settle();
}

// The jobs a service queues on the engine's executor hold what they use, never the service:
// the service may go while one is queued or running (as at quit), and nothing it left behind
// reaches freed memory or changes the store afterwards.
TEST_F(LocalModelServiceTitleTest, TheServiceMayGoWhileATitleJobIsQueuedOrRunning)
{
    for (const bool running : { false, true }) {
        SCOPED_TRACE(running ? "running" : "queued");
        LocalModelService& chat = readyService();
        const QUuid id = addConversation(QStringLiteral("Packing list"), 1);
        const std::size_t before = engine.requests().size();
        std::promise<void> gate;
        // The waiting job occupies the executor, so the title job queues behind it and cannot
        // start until the gate opens.
        if (!running)
            engine.executor().async([&gate] { gate.get_future().wait(); });
        const MainTask refresh = chat.refreshConversationTitles(*store);
        if (running) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == before + 1; }, 5000));
        }
        service.reset();
        // A queued job starts after its cancellation and ends at once; a running one sees
        // its cancellation at the next step.
        if (running)
            engine.reply({ QStringLiteral("Trip packing list") });
        else
            gate.set_value();
        // Waits for the jobs queued before it, including the one that uses gate by reference and
        // must end before gate goes out of scope. The qWait after it runs the event loop, so that
        // anything posted to the main thread would arrive and show up in the checks.
        engine.executor().sync([] {});
        QTest::qWait(20);
        EXPECT_TRUE(refresh.isFinished()) << "the frame of a task whose owner is gone is freed";
        EXPECT_EQ(conversation(id).automaticTitle, std::nullopt);
        // Removes this round's conversation, which is still without a title, so that the next
        // round again has a single one due.
        store->editData([](AppData& data) { data.conversations.clear(); });
    }
}

TEST_F(LocalModelServiceTitleTest, TheServiceMayGoWhileItsReplyStreams)
{
    LocalModelService& chat = readyService();
    ASSERT_TRUE(chat.send({ .text = QStringLiteral("Tell me a story") }));
    deliver(QStringLiteral("Once "));
    // The task handle is taken while the service exists, since the reply cannot be reached through
    // the service afterwards.
    const MainTask reply = chat.generation();
    service.reset();
    // Supplied after the service is gone: had the rest of the reply still been written, the last
    // message would contain "upon".
    engine.reply({ QStringLiteral("upon "), QStringLiteral("a time.") });
    engine.executor().sync([] {});
    QTest::qWait(20);
    EXPECT_TRUE(reply.isFinished());
    EXPECT_FALSE(lastMessage().text.contains(QStringLiteral("upon")));
}
