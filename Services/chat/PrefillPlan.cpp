#include "PrefillPlan.h"

#include "Characters.h"
#include "ContextBuilder.h"

#include <algorithm>
#include <utility>

namespace {

// The part of a draft's text that further typing leaves as it is: all but its last word
// and the blanks before that word, which the word may still grow from or be joined to.
QString stableStart(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && !text[end - 1].isSpace())
        --end;
    while (end > 0 && text[end - 1].isSpace())
        --end;
    return text.left(end);
}

// The window a longer message than the one after `window` would move to.
std::vector<Message> laterWindow(const std::vector<Message>& window)
{
    auto start = window.begin();
    if (start != window.end())
        ++start;
    while (start != window.end() && start->role == Message::Role::assistant)
        ++start;
    return { start, window.end() };
}

std::vector<AIModelEngine::PrefillWindow> withLaterWindow(std::vector<Message> window, const QString& nextMessageStart)
{
    std::vector<AIModelEngine::PrefillWindow> windows;
    std::vector<Message> later = laterWindow(window);
    windows.push_back({ .messages = std::move(window), .nextMessageStart = nextMessageStart });
    if (!later.empty())
        windows.push_back({ .messages = std::move(later), .nextMessageStart = nextMessageStart });
    return windows;
}

}

PrefillPlan::PrefillPlan(Limits limits)
    : limits_(limits)
{
}

PrefillPlan::Prefill PrefillPlan::beforeSend(const std::vector<Message>& messages, const Message& draft) const
{
    const qsizetype draftLength = Characters::count(draft.modelText());
    const bool drafted = draftLength > 0 && draftLength <= limits_.messageCharacterLimit;
    // Without a draft, a message as long as the user's last one stands in for the next, so
    // that the window start it is likely to move to is ready before it comes.
    std::vector<Message> following;
    if (drafted)
        following.push_back(draft);
    else if (std::optional<Message> message = standIn(messages, Message::Role::user))
        following.push_back(*message);
    return { .windows = withLaterWindow(windowBefore(messages, following), drafted ? stableStart(draft.text) : QString()),
        .followsDraft = drafted };
}

std::vector<AIModelEngine::PrefillWindow> PrefillPlan::besideReply(const std::vector<Message>& messages) const
{
    std::vector<Message> following;
    for (const Message::Role role : { Message::Role::assistant, Message::Role::user }) {
        if (std::optional<Message> message = standIn(messages, role))
            following.push_back(*message);
    }
    std::vector<Message> window = windowBefore(messages, following);
    if (window.empty())
        return {};
    return withLaterWindow(std::move(window), QString());
}

std::optional<Message> PrefillPlan::standIn(const std::vector<Message>& messages, Message::Role role) const
{
    const auto last = std::find_if(messages.rbegin(), messages.rend(), [role](const Message& message) {
        return message.role == role && !message.interrupted && !message.modelText().isEmpty();
    });
    if (last == messages.rend())
        return std::nullopt;
    const qsizetype length = Characters::count(last->modelText());
    if (length > limits_.historyCharacterBudget)
        return std::nullopt;
    Message message;
    message.role = role;
    message.text = QString(length, u'x');
    return message;
}

std::vector<Message> PrefillPlan::windowBefore(std::vector<Message> messages, const std::vector<Message>& following) const
{
    messages.insert(messages.end(), following.begin(), following.end());
    std::vector<Message> window = ContextBuilder::recentMessages(messages, limits_.historyCharacterBudget);
    window.resize(window.size() - std::min(window.size(), following.size()));
    return window;
}
