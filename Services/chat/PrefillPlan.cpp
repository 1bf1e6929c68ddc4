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

// Whether the history window counts `message` (it skips the others).
bool counted(const Message& message)
{
    return !message.interrupted && !message.modelText().isEmpty();
}

qsizetype length(const Message& message)
{
    return Characters::count(message.modelText());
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

void addLaterWindow(std::vector<AIModelEngine::PrefillWindow>& windows, const QString& nextMessageStart)
{
    if (std::vector<Message> later = laterWindow(windows.front().messages); !later.empty())
        windows.push_back({ .messages = std::move(later), .nextMessageStart = nextMessageStart });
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
    if (drafted) {
        // The message will be at least as long as the draft, and likely as long as the user's
        // usual one: the window such a message gives comes first, then the draft's own.
        const QString start = stableStart(draft.text);
        const std::optional<Message> usual = standIn(messages, Message::Role::user);
        const Message& likely = usual && length(*usual) > draftLength ? *usual : draft;
        std::vector<AIModelEngine::PrefillWindow> windows { { .messages = windowBefore(messages, { likely }),
            .nextMessageStart = start } };
        if (std::vector<Message> own = windowBefore(messages, { draft }); own.size() != windows.front().messages.size())
            windows.push_back({ .messages = std::move(own), .nextMessageStart = start });
        addLaterWindow(windows, start);
        return { .windows = std::move(windows), .followsDraft = true };
    }
    // Without a draft, a message of the user's usual length stands in for the next, so that
    // the window start it is likely to move to is ready before it comes.
    std::vector<Message> following;
    if (std::optional<Message> message = standIn(messages, Message::Role::user))
        following.push_back(*message);
    return { .windows = windowsAheadOfStandIn(messages, std::move(following)), .followsDraft = false };
}

std::vector<AIModelEngine::PrefillWindow> PrefillPlan::besideReply(const std::vector<Message>& messages) const
{
    std::vector<Message> following;
    for (const Message::Role role : { Message::Role::assistant, Message::Role::user }) {
        if (std::optional<Message> message = standIn(messages, role))
            following.push_back(*message);
    }
    std::vector<AIModelEngine::PrefillWindow> windows = windowsAheadOfStandIn(messages, std::move(following));
    if (windows.front().messages.empty())
        return {};
    return windows;
}

std::optional<Message> PrefillPlan::standIn(const std::vector<Message>& messages, Message::Role role) const
{
    std::vector<qsizetype> lengths;
    for (auto message = messages.rbegin(); message != messages.rend() && lengths.size() < usualLengthMessages; ++message) {
        if (message->role == role && counted(*message))
            lengths.push_back(length(*message));
    }
    if (lengths.empty())
        return std::nullopt;
    const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>((lengths.size() - 1) / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    if (*middle > limits_.historyCharacterBudget)
        return std::nullopt;
    Message message;
    message.role = role;
    message.text = QString(*middle, u'x');
    return message;
}

std::vector<AIModelEngine::PrefillWindow> PrefillPlan::windowsAheadOfStandIn(
    const std::vector<Message>& messages, std::vector<Message> following) const
{
    std::vector<AIModelEngine::PrefillWindow> windows {
        { .messages = windowBefore(messages, following), .nextMessageStart = {} }
    };
    const std::vector<Message>& window = windows.front().messages;
    if (!window.empty() && !following.empty()) {
        // The stand-in shortened until the window reaches back to the user's message before it.
        qsizetype total = 0;
        for (const Message& message : window)
            total += length(message);
        for (auto message = following.begin(); message + 1 < following.end(); ++message)
            total += length(*message);
        const auto first = std::find_if(
            messages.begin(), messages.end(), [&window](const Message& message) { return message.id == window.front().id; });
        bool reachedUser = false;
        for (auto message = std::make_reverse_iterator(first); message != messages.rend() && !reachedUser; ++message) {
            if (!counted(*message))
                continue;
            total += length(*message);
            reachedUser = message->role == Message::Role::user;
        }
        if (const qsizetype shorter = limits_.historyCharacterBudget - total; reachedUser && shorter > 0) {
            following.back().text = QString(shorter, u'x');
            windows.push_back({ .messages = windowBefore(messages, following), .nextMessageStart = {} });
        }
    }
    addLaterWindow(windows, QString());
    return windows;
}

std::vector<Message> PrefillPlan::windowBefore(std::vector<Message> messages, const std::vector<Message>& following) const
{
    messages.insert(messages.end(), following.begin(), following.end());
    std::vector<Message> window = ContextBuilder::recentMessages(messages, limits_.historyCharacterBudget);
    window.resize(window.size() - std::min(window.size(), following.size()));
    return window;
}
