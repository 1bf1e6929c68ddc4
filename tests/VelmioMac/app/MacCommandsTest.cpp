/*
 * Checks which menu commands the state of the chat-model service enables, and what running them
 * does to the service and to the navigation object. One test walks a single service from not
 * downloaded to unloaded, while the other runs the commands and reads the requests they leave
 * behind.
 */
#include "MacCommands.h"
#include "MacNavigation.h"

#include "ServiceFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class MacCommandsTest : public ServiceFixture {
protected:
    MacNavigation navigation;
};

TEST_F(MacCommandsTest, ItemsAreEnabledExactlyAsTheModelAllows)
{
    struct Expect {
        bool newChat, stopReply, unload;
    };
    const auto check = [](const MacCommands& c, Expect e) {
        EXPECT_EQ(c.newChatEnabled(), e.newChat);
        EXPECT_EQ(c.stopReplyEnabled(), e.stopReply);
        EXPECT_EQ(c.unloadEnabled(), e.unload);
    };

    makeService();
    {
        SCOPED_TRACE("not downloaded");
        check(MacCommands(*service, navigation), { true, false, false });
    }
    readyService();
    // Kept through all later steps, so the changing answers prove that it reads the service's
    // current state.
    MacCommands commands(*service, navigation);
    {
        SCOPED_TRACE("ready and idle");
        check(commands, { true, false, true });
    }
    ASSERT_TRUE(service->send({ .text = QStringLiteral("Hi") }));
    {
        SCOPED_TRACE("reply running");
        check(commands, { false, true, false });
    }
    // A reply is running, so the call itself must do nothing: the request count stays 0.
    commands.newChat();
    EXPECT_EQ(navigation.newChatRequest(), 0);
    commands.stopReply();
    settle();
    {
        SCOPED_TRACE("reply stopped");
        check(commands, { true, false, true });
    }
    // Checked before `settle()`, so Unload must already be disabled while the unload is still
    // under way.
    commands.unloadChatModel();
    {
        SCOPED_TRACE("unloading");
        check(commands, { true, false, false });
    }
    settle();
    EXPECT_EQ(service->state(), LocalModelService::State::installed);
}

TEST_F(MacCommandsTest, CommandsRaiseTheNavigationRequests)
{
    makeService();
    MacCommands commands(*service, navigation);
    QSignalSpy models(&navigation, &MacNavigation::modelsChanged);
    commands.newChat();
    commands.findChat();
    commands.attachFiles();
    commands.attachFiles();
    // Attaching counts requests, so two calls give 2; the models sheet is a flag, so the second
    // call signals no change.
    commands.manageModels();
    commands.manageModels();
    commands.voiceConversation();
    EXPECT_EQ(navigation.newChatRequest(), 1);
    EXPECT_EQ(navigation.searchRequest(), 1);
    EXPECT_EQ(navigation.attachmentRequest(), 2);
    EXPECT_TRUE(navigation.models());
    EXPECT_EQ(models.count(), 1);
    EXPECT_TRUE(navigation.voice());
    EXPECT_TRUE(MacCommands::privacyPolicyURL().endsWith(u"/privacy.html"));
}

}
