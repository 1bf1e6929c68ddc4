/*
 * Runs a LocalModelService in tests over a store in the fixture's own folder and an engine fed
 * chunk by chunk; waits spin the Qt event loop, and results are read back from the store.
 */
#include "ServiceFixture.h"

#include <QCoreApplication>
#include <QTest>

ServiceFixture::ServiceFixture()
    : previousDataHome(qgetenv("XDG_DATA_HOME"))
{
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    store = std::make_unique<AppStore>(folder.filePath(QStringLiteral("store")), clock);
}

ServiceFixture::~ServiceFixture()
{
    // The service was built on the store, so it goes first.
    service.reset();
    store.reset();
    qputenv("XDG_DATA_HOME", previousDataHome);
}

LocalModelService& ServiceFixture::makeService()
{
    // Assignment alone would construct the new service while the old one still used the same store
    // and engine.
    service.reset();
    service = std::make_unique<LocalModelService>(preferences, *store, engine,
        [this](const ChatModel& model) { return installed.count(model.id) > 0; },
        LocalModelService::Surroundings { .clock = &clock });
    return *service;
}

LocalModelService& ServiceFixture::readyService()
{
    installed.insert(ChatModel::find(preferences.string(LocalModelService::selectedModelKey)).id);
    LocalModelService& ready = makeService();
    ready.load();
    settle();
    EXPECT_EQ(ready.state(), LocalModelService::State::ready);
    return ready;
}

void ServiceFixture::settle()
{
    EXPECT_TRUE(QTest::qWaitFor([this] { return !service->isWorking() && !service->isGenerating(); }, 5000));
    QCoreApplication::processEvents();
}

void ServiceFixture::deliver(const QString& chunk)
{
    // Read before the chunk is handed over, so that a delivery finishing at once still counts as
    // new.
    const int before = engine.delivered();
    engine.chunk(chunk);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.delivered() > before; }, 5000));
    QCoreApplication::processEvents();
}

const Message& ServiceFixture::lastMessage() const
{
    return store->data().conversations.front().messages.back();
}

const Conversation& ServiceFixture::onlyConversation() const
{
    EXPECT_EQ(store->data().conversations.size(), 1U);
    return store->data().conversations.front();
}
