/*
 * Checks how conversations are ordered, titled and filtered for the sidebar, using plain values
 * with no store or window. The small builders make conversations and messages, and titles turns a
 * result back into readable strings, so order and content are compared in one step. Table cases
 * carry a description that is printed when they fail.
 */
#include "ConversationList.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// The title goes into customTitle, which wins over the other sources, so titles() gives back
// exactly this text.
Conversation conversation(const char* title, double updated, bool pinned = false)
{
    Conversation c;
    c.customTitle = QString::fromUtf8(title);
    c.updated = updated;
    c.pinned = pinned;
    return c;
}

Message message(const char* text)
{
    Message m;
    m.text = QString::fromUtf8(text);
    return m;
}

// The result points into the list, which must outlive it and not grow meanwhile.
std::vector<const Conversation*> pointers(const std::vector<Conversation>& list)
{
    std::vector<const Conversation*> out;
    for (const auto& c : list)
        out.push_back(&c);
    return out;
}

QStringList titles(const std::vector<const Conversation*>& list)
{
    QStringList out;
    for (const auto* c : list)
        out << ConversationList::shownTitle(*c);
    return out;
}

TEST(ConversationList, OrdersPinnedFirstThenNewestAndKeepsTies)
{
    struct Case {
        const char* fault;
        std::vector<Conversation> input;
        QStringList expected;
    };
    // Pinning outranks time, and time counts within each group: p1(1), u1(1), p2(2), u2(2) becomes
    // p2, p1, u2, u1. Equal times need a stable sort, or rows could swap places.
    const Case cases[] = {
        { "empty list", {}, {} },
        { "one conversation", { conversation("a", 1) }, { "a" } },
        { "old pinned before new unpinned", { conversation("new", 9), conversation("old pinned", 1, true) },
            { "old pinned", "new" } },
        { "newest first in each group",
            { conversation("p1", 1, true), conversation("u1", 1), conversation("p2", 2, true), conversation("u2", 2) },
            { "p2", "p1", "u2", "u1" } },
        { "equal keys keep stored order", { conversation("first", 5), conversation("second", 5), conversation("third", 5) },
            { "first", "second", "third" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(titles(ConversationList::ordered(pointers(c.input))), c.expected);
    }
}

TEST(ConversationList, ShownTitleFallsBackFromCustomToAutomaticToMessages)
{
    // One conversation gains a better title source at each step, and each new one must win over
    // those already set. The title taken from messages only has to be non-empty.
    Conversation c;
    c.messages = { message("Plan a trip to Lisbon") };
    const QString fallback = ConversationList::shownTitle(c);
    EXPECT_FALSE(fallback.isEmpty());
    c.automaticTitle = QStringLiteral("Lisbon trip");
    EXPECT_EQ(ConversationList::shownTitle(c), QStringLiteral("Lisbon trip"));
    c.customTitle = QStringLiteral("Holiday");
    EXPECT_EQ(ConversationList::shownTitle(c), QStringLiteral("Holiday"));
}

TEST(ConversationList, FiltersByTabAndSearch)
{
    AppData data;
    Conversation recipes = conversation("Recipes", 3);
    recipes.messages = { message("How long do I boil an egg?") };
    Conversation cafe = conversation("Café list", 2);
    Conversation archived = conversation("Old recipes", 1);
    // Having a value here is what puts a conversation on the archive tab.
    archived.archivedAt = 10;
    data.conversations = { recipes, cafe, archived };

    struct Case {
        const char* fault;
        bool archived;
        const char* search;
        QStringList expected;
    };
    // Searching "recipes" in the archive must not bring in "Recipes" from the other tab. The blank
    // search is two spaces: no title or message holds two in a row, so nothing matches, while a
    // trimmed search would list the whole tab.
    const Case cases[] = {
        { "empty search lists the tab", false, "", { "Recipes", "Café list" } },
        { "archive tab lists only archived", true, "", { "Old recipes" } },
        { "search applies within the tab", true, "recipes", { "Old recipes" } },
        { "letter case ignored", false, "RECIPES", { "Recipes" } },
        { "message text matches", false, "boil", { "Recipes" } },
        { "accents are not ignored", false, "cafe", {} },
        { "blanks are a real search", false, "  ", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(titles(ConversationList::chats(data, c.archived, QString::fromUtf8(c.search))), c.expected);
    }
}

}
