#pragma once

#include "AppData.h"
#include "Conversation.h"

#include <QString>

#include <vector>

// The sidebar's rows: which conversations it lists for a tab and a search, under what title,
// and in what order.
namespace ConversationList {

// The custom title, else the automatic title, else the fallback title of the messages.
QString shownTitle(const Conversation& conversation);

// Pinned before unpinned, then the later `updated` first; a stable sort, so conversations
// equal in both keep their order.
std::vector<const Conversation*> ordered(std::vector<const Conversation*> conversations);

// The conversations of the tab (`archived` or live) whose shown title, or else any message
// text, contains `search` ignoring letter case (not accents), in the order above. An empty
// search keeps all; the search is not trimmed. The pointers are into `data`.
std::vector<const Conversation*> chats(const AppData& data, bool archived, const QString& search);

}
