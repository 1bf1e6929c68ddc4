#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The id a QML row or chip passes back as text; none for text that is no id.
inline std::optional<QUuid> itemId(const QString& text)
{
    const QUuid id(text);
    return id.isNull() ? std::nullopt : std::optional(id);
}
