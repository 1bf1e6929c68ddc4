#pragma once

#include "Conversation.h"
#include "Message.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// When a conversation is due for an automatic title, what the title model reads, how its answer is
// cleaned, and the rule-based title used when there is no usable answer.
namespace ConversationTitle {

// 0 to 3 for that many user messages, 4 for 4 to 7, and 5 from the 8th user message on.
std::int64_t checkpoint(const Conversation& conversation);

// False with a custom title or without user messages; otherwise true when the automatic title was
// not made at the current checkpoint.
bool needsUpdate(const Conversation& conversation);

// One line per chosen message ("user: ..." or "assistant: ...", at most 260 characters of text and an
// attachment tag), joined by line feeds: all eligible messages when fewer than 5, otherwise the first
// 4 and the last one (5 eligible) or last two (6 or more).
QString transcript(const Conversation& conversation);

// The title model's answer made into a title of at most 7 words and 55 characters, or none when the
// answer is blocked, empty, has no letter, or looks like anything other than a title.
std::optional<QString> clean(const QString& answer);

// A title from the user's messages alone, for when the title model gives none. Never empty.
QString fallback(const std::vector<Message>& messages);

}
