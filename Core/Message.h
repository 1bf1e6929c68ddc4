/*
 * One chat message with its attachments, and the text form that includes them.
 */
#pragma once

#include "ChatAttachment.h"
#include "Timestamp.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

struct Message {
    enum class Role { user, assistant };

    // A new message gets a fresh id, so restoring one means overwriting it.
    QUuid id = QUuid::createUuid();
    Role role = Role::user;
    QString text;
    double created = Timestamp::now();
    bool interrupted = false;
    std::optional<std::vector<ChatAttachment>> attachments; // absent when there are none

    QString modelText() const;
    bool operator==(const Message&) const = default;
};
