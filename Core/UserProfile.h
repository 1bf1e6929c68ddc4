#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the user told about themselves.
struct UserProfile {
    QString name;
    QString about;
    std::optional<QByteArray> photo; // image bytes, kept and written back uninterpreted

    bool operator==(const UserProfile&) const = default;
};
