#pragma once

#include "AIModelEngine.h"
#include "Message.h"

#include <QString>

#include <optional>
#include <vector>

// Which windows of a conversation the chat engine prefills in the background, the most
// wanted first. The first is the history window a send would give ahead of the message
// that comes next, less that message. Where that message is not known yet, the second is
// the window a shorter one would give: the first and the messages back to the user's
// message before it (none when no message of at least one character gives that); where it
// is being typed, the window of the draft as it stands, when that differs from the first.
// Last, the window a longer message would move to: the first less its first message and
// the replies after it (none when that leaves nothing). Where a message is not known yet,
// a stand-in takes its place: as long as the median model text of the last messages of its
// role that the history window would not skip (the shorter of the two middle ones), and
// none when there is no such message or that length is past the history budget; a draft
// shorter than that stand-in is taken to grow to its length.
class PrefillPlan {
public:
    struct Limits {
        // The history window's budget, in user-perceived characters.
        qsizetype historyCharacterBudget;
        // The longest model text a send accepts, in user-perceived characters.
        qsizetype messageCharacterLimit;
    };

    struct Prefill {
        std::vector<AIModelEngine::PrefillWindow> windows;
        // Whether the windows are those of the draft, so that its voice mode applies.
        bool followsDraft = false;
    };

    explicit PrefillPlan(Limits limits);

    // How many of the last messages of a role set a stand-in's length.
    static constexpr std::size_t usualLengthMessages = 7;

    // Before the next send after `messages`, where `draft` is the message a send of the
    // draft would append: the windows ahead of the draft (or of the user's usual message,
    // where the draft is shorter), with its text up to its last word as the next message's
    // start. With an empty draft or one past the message limit, the
    // windows ahead of a stand-in for the user's message, with no start.
    [[nodiscard]] Prefill beforeSend(const std::vector<Message>& messages, const Message& draft) const;

    // While the reply to the last of `messages` runs: the windows of the send after it up to
    // the last of `messages`, ahead of a stand-in for the reply and one for the user's next
    // message, with no start; none when that window is empty.
    [[nodiscard]] std::vector<AIModelEngine::PrefillWindow> besideReply(const std::vector<Message>& messages) const;

private:
    // The stand-in for the next message of `role` after `messages`.
    [[nodiscard]] std::optional<Message> standIn(const std::vector<Message>& messages, Message::Role role) const;
    // The window a send would see after `messages` and then `following`, less `following`.
    [[nodiscard]] std::vector<Message> windowBefore(
        std::vector<Message> messages, const std::vector<Message>& following) const;
    // The windows ahead of `following` after `messages`, where the last of `following`
    // stands in for a message not known yet.
    [[nodiscard]] std::vector<AIModelEngine::PrefillWindow> windowsAheadOfStandIn(
        const std::vector<Message>& messages, std::vector<Message> following) const;

    Limits limits_;
};
