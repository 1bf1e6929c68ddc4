#pragma once

#include "Message.h"
#include "Timestamp.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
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

    bool operator==(const Conversation&) const = default;
};
