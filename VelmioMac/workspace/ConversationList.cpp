/*
 * Filters the conversations in one pass into pointers, not copies, then sorts them. The search
 * tests shownTitle, so it matches the very title a row displays. The result holds only while the
 * conversation list in `data` is not modified.
 */
#include "ConversationList.h"

#include "ConversationTitle.h"

#include <algorithm>

namespace ConversationList {

QString shownTitle(const Conversation& conversation)
{
    // Presence decides, not content: a custom title that is set but empty still wins.
    if (conversation.customTitle)
        return *conversation.customTitle;
    if (conversation.automaticTitle)
        return *conversation.automaticTitle;
    return ConversationTitle::fallback(conversation.messages);
}

std::vector<const Conversation*> ordered(std::vector<const Conversation*> conversations)
{
    std::stable_sort(conversations.begin(), conversations.end(), [](const Conversation* a, const Conversation* b) {
        // A pinned chat updated at 1 precedes an unpinned one updated at 9; times only decide
        // between equals.
        if (a->pinned != b->pinned)
            return a->pinned;
        return a->updated > b->updated;
    });
    return conversations;
}

std::vector<const Conversation*> chats(const AppData& data, bool archived, const QString& search)
{
    const auto matches = [&](const Conversation& c) {
        if (search.isEmpty())
            return true;
        if (shownTitle(c).contains(search, Qt::CaseInsensitive))
            return true;
        return std::any_of(c.messages.begin(), c.messages.end(),
            [&](const Message& m) { return m.text.contains(search, Qt::CaseInsensitive); });
    };
    std::vector<const Conversation*> included;
    for (const Conversation& c : data.conversations) {
        if (c.isArchived() == archived && matches(c))
            included.push_back(&c);
    }
    return ordered(std::move(included));
}

}
