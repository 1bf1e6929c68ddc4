/*
 * Checks which parts of a conversation PrefillPlan picks for the engine to prefill, before a send
 * and at a send. Both tests run tables of cases: the plan returns windows of messages with the
 * start of the next message, positions() turns the messages into history indexes, and the result
 * is compared with the expected windows in order. The length of what is still to come is taken
 * from a draft or estimated from earlier messages, and it decides how many of the oldest messages
 * must go for a window to stay within the budget.
 */
#include "PrefillPlan.h"
#include "ServiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

// Small limits, so that each case's lengths can be counted by eye.
constexpr PrefillPlan::Limits limits { .historyCharacterBudget = 12, .messageCharacterLimit = 6 };

Message user(const QString& text) { return chatMessage(text); }
Message reply(const QString& text) { return chatMessage(text, Message::Role::assistant); }
Message stoppedReply(const QString& text)
{
    Message message = reply(text);
    message.interrupted = true;
    return message;
}
// An empty message stands for having no draft, so the plan has to estimate the length of the next
// message.
const Message noDraft = user(QString());

// A window as the positions of its messages in the history; -1 for a message that is not
// one of the history's, such as a stand-in left in.
struct Window {
    std::vector<int> messages;
    // The beginning of the next message that can already be counted on; empty when there is none,
    // as with a draft of one word.
    QString start;
    bool operator==(const Window&) const = default;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Window.
// Without it a failed comparison would print the struct as raw bytes.
void PrintTo(const Window& window, std::ostream* os)
{
    *os << "{ messages " << ::testing::PrintToString(window.messages) << ", start \""
        << window.start.toStdString() << "\" }";
}

// Turns windows of messages into indexes, so the tables can be read against their histories.
// Matching is by equality and takes the first equal message.
std::vector<Window> positions(const std::vector<Message>& history, const std::vector<AIModelEngine::PrefillWindow>& windows)
{
    std::vector<Window> result;
    for (const AIModelEngine::PrefillWindow& window : windows) {
        Window& described = result.emplace_back(Window { .messages = {}, .start = window.nextMessageStart });
        for (const Message& message : window.messages) {
            const auto found = std::find(history.begin(), history.end(), message);
            described.messages.push_back(found == history.end() ? -1 : static_cast<int>(found - history.begin()));
        }
    }
    return result;
}

// Eleven characters: a message of two more moves the window start past the first pair,
// one of one more does not.
const std::vector<Message> eleven { user("aa"), reply("AA"), user("bb"), reply("B"), user("ccc"), reply("C") };

}

TEST(PrefillPlanTest, BeforeASendTheDraftOrAStandInForTheUsersMessageSetsTheWindows)
{
    struct Case {
        const char* what;
        std::vector<Message> history;
        Message draft;
        std::vector<Window> windows;
        // True when the draft took part in setting the windows; false when it is empty or over the
        // message limit and is left out.
        bool followsDraft;
    };
    // Lengths are counted against the budget of 12, and 12 itself still fits. In the first case
    // the user's lengths 2, 2 and 3 have the median 2, and 11 + 2 = 13 is too much, so the first
    // pair goes and 0 to 5 becomes 2 to 5. A one-character message would give exactly 12, hence
    // the second window with the whole history. The last window is the first one moved on by one
    // more pair.
    const Case cases[] = {
        { "no draft: a stand-in of the user's usual length, not the reply after it, moves the start; a shorter "
          "message keeps the first pair",
            eleven, noDraft, { { { 2, 3, 4, 5 }, "" }, { { 0, 1, 2, 3, 4, 5 }, "" }, { { 4, 5 }, "" } }, false },
        { "no draft after a long message: the usual length, shorter than the last, keeps the whole history",
            { user("a"), reply("A"), user("b"), reply("B"), user("cccc"), reply("C") }, noDraft,
            { { { 0, 1, 2, 3, 4, 5 }, "" }, { { 2, 3, 4, 5 }, "" } }, false },
        { "no draft: the usual length is the median of the user's last seven messages, not of older ones",
            { user("a"), reply("A"), user("b"), reply("B"), user("ccc"), reply("C"), user("ddd"), reply("D"),
                user("eee"), reply("E"), user("fff"), reply("F"), user("g"), reply("G"), user("h"), reply("H"),
                user("i"), reply("I") },
            noDraft,
            { { { 12, 13, 14, 15, 16, 17 }, "" }, { { 10, 11, 12, 13, 14, 15, 16, 17 }, "" },
                { { 14, 15, 16, 17 }, "" } },
            false },
        { "no draft and the shorter window past the budget with any message: no shorter window",
            { user("aaaaa"), reply("AA"), user("b"), reply("BB"), user("cc"), reply("C") }, noDraft,
            { { { 2, 3, 4, 5 }, "" }, { { 4, 5 }, "" } }, false },
        { "no draft and a stand-in that fits: the whole history",
            { user("aa"), reply("AA"), user("b"), reply("BBB") }, noDraft, { { { 0, 1, 2, 3 }, "" }, { { 2, 3 }, "" } },
            false },
        { "a draft at the message limit that fits: up to its last word and the blanks before it",
            { user("aa"), reply("A"), user("b"), reply("B") }, user("to  be"),
            { { { 0, 1, 2, 3 }, "to" }, { { 2, 3 }, "to" } }, true },
        { "a draft of one word: no start yet", { user("aa"), reply("A"), user("b"), reply("B") }, user("see"),
            { { { 0, 1, 2, 3 }, "" }, { { 2, 3 }, "" } }, true },
        { "a draft past the budget with the history: the start moves past the first pair", eleven, user("go on"),
            { { { 2, 3, 4, 5 }, "go" }, { { 4, 5 }, "go" } }, true },
        { "a draft shorter than the user's usual message: the usual message's window first, then the draft's own",
            eleven, user("g"), { { { 2, 3, 4, 5 }, "" }, { { 0, 1, 2, 3, 4, 5 }, "" }, { { 4, 5 }, "" } }, true },
        { "a draft shorter than the usual message that gives the same window: that window once, with the draft's start",
            { user("aaaa"), reply("A"), user("bbbb"), reply("B") }, user("a b"), { { { 2, 3 }, "a" } }, true },
        { "a draft as long as the usual message: its own window", eleven, user("gg"),
            { { { 2, 3, 4, 5 }, "" }, { { 4, 5 }, "" } }, true },
        { "a draft past the message limit: the stand-in's windows, not its own", eleven, user("go on!!"),
            { { { 2, 3, 4, 5 }, "" }, { { 0, 1, 2, 3, 4, 5 }, "" }, { { 4, 5 }, "" } }, false },
        { "one pair: no later window", { user("aa"), reply("AA") }, user("go on"), { { { 0, 1 }, "go" } }, true },
        { "an empty conversation: the instructions alone", {}, noDraft, { { {}, "" } }, false },
        { "an empty conversation with a draft", {}, user("so do"), { { {}, "so" } }, true },
        { "only replies: nothing stands in and the window is empty", { reply("AA") }, noDraft, { { {}, "" } },
            false },
    };
    const PrefillPlan plan(limits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PrefillPlan::Prefill prefill = plan.beforeSend(c.history, c.draft);
        EXPECT_EQ(positions(c.history, prefill.windows), c.windows);
        EXPECT_EQ(prefill.followsDraft, c.followsDraft);
    }
}

TEST(PrefillPlanTest, AtASendTheWindowsOfTheNextTurnStandInForItsReplyAndMessage)
{
    struct Case {
        const char* what;
        std::vector<Message> history;
        std::vector<Window> windows;
    };
    // Two lengths are estimated here: the reply about to come and the user's message after it. In
    // the second case the history has 10 characters; a reply of 1, like the last one, and a
    // message of 2, the median of 2, 1 and 2, make 13, so the first pair goes. An empty list means
    // there is nothing to prefill, which differs from the single empty window that beforeSend()
    // gives for an empty conversation.
    const Case cases[] = {
        { "the turn fits: the whole conversation up to the message sent",
            { user("a"), reply("AA"), user("b") }, { { { 0, 1, 2 }, "" }, { { 2 }, "" } } },
        { "the turn past the budget: the start moves past the first pair; a shorter message keeps it",
            { user("aa"), reply("AAAA"), user("b"), reply("B"), user("cc") },
            { { { 2, 3, 4 }, "" }, { { 0, 1, 2, 3, 4 }, "" }, { { 4 }, "" } } },
        { "after a long message: stand-ins of the usual lengths keep the whole conversation",
            { user("a"), reply("A"), user("b"), reply("B"), user("cccc") },
            { { { 0, 1, 2, 3, 4 }, "" }, { { 2, 3, 4 }, "" } } },
        { "a first message: only the message stands in", { user("hello") }, { { { 0 }, "" } } },
        { "a stopped reply: the last whole reply stands in, and the window skips the stopped one",
            { user("aa"), reply("AAAAA"), user("b"), stoppedReply("B"), user("c") },
            { { { 2, 4 }, "" }, { { 4 }, "" } } },
        { "a reply past the budget: it does not stand in", { user("a"), reply(QString(13, u'A')), user("b") },
            { { { 2 }, "" } } },
        { "stand-ins past the budget together: no windows", { user("aaaaaa"), reply("AAAAAAA"), user("bbbbbb") }, {} },
        { "an empty conversation: no windows", {}, {} },
    };
    const PrefillPlan plan(limits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(positions(c.history, plan.besideReply(c.history)), c.windows);
    }
}
