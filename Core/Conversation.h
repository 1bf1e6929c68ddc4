#pragma once

#include "Message.h"
#include "Timestamp.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct Conversation {
    QUuid id = QUuid::createUuid();
    double created = Timestamp::now();
    double updated = created; // last change through the store's conversation update
    std::vector<Message> messages; // oldest first
    bool pinned = false;
    std::optional<QString> customTitle;
    std::optional<QString> automaticTitle;
    std::optional<std::int64_t> titledUserTurns; // title checkpoint at which automaticTitle was made
    std::optional<double> archivedAt;

    bool isArchived() const { return archivedAt.has_value(); }

    // The first message with the id, or none.
    [[nodiscard]] const Message* message(const std::optional<QUuid>& messageId) const
    {
        const auto found = std::find_if(messages.begin(), messages.end(),
            [&messageId](const Message& message) { return message.id == messageId; });
        return found == messages.end() ? nullptr : &*found;
    }
    [[nodiscard]] Message* message(const std::optional<QUuid>& messageId)
    {
        return const_cast<Message*>(std::as_const(*this).message(messageId));
    }

    bool operator==(const Conversation&) const = default;
};
