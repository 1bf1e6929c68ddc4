#pragma once

#include "AppData.h"
#include "Message.h"

#include <QString>

#include <vector>

// What the chat model sees on every turn: the system prompt and the window of recent history.
namespace ContextBuilder {

// The system prompt built from the assistant's personality, the user's name, the approved memories
// (only while memory is on), the voice rules when `voiceMode` is on, and the family-friendly rules last.
QString instructions(const AppData& data, bool voiceMode);

// The newest messages whose model texts fit `characterBudget` user-perceived characters, oldest first.
// Interrupted and empty messages are skipped; the walk stops at the first message that does not fit;
// each kept message carries its model text as `text` and no attachments; the window never opens
// with an assistant message.
std::vector<Message> recentMessages(const std::vector<Message>& messages, qsizetype characterBudget);

}
