#pragma once

#include <QString>

#include <limits>
#include <optional>

// Coalesces streamed text so that a reply is rewritten at most every `flushInterval` seconds.
struct ReplyTextBuffer {
    static constexpr double flushInterval = 0.05; // seconds

    QString pending; // received but not yet handed out
    double lastFlush = -std::numeric_limits<double>::infinity(); // uptime seconds of the last hand-out

    // Adds `chunk`; at `uptime` seconds (monotonic) returns the pending text when at least
    // `flushInterval` has passed since the last hand-out and there is text, otherwise none.
    std::optional<QString> append(const QString& chunk, double uptime);

    bool operator==(const ReplyTextBuffer&) const = default;
};
