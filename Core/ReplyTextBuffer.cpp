#include "ReplyTextBuffer.h"

#include <utility>

std::optional<QString> ReplyTextBuffer::append(const QString& chunk, double uptime)
{
    pending += chunk;
    if (uptime - lastFlush < flushInterval)
        return std::nullopt;
    // The hand-out time moves even when there is nothing to hand out.
    lastFlush = uptime;
    if (pending.isEmpty())
        return std::nullopt;
    return std::exchange(pending, QString());
}
