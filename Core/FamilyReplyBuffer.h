#pragma once

#include <QString>

// Releases a streaming reply word by word, and only while everything released so far passes the
// family-friendly filter. Once the reply fails the filter it stays blocked.
struct FamilyReplyBuffer {
    QString raw; // the whole reply received so far
    qsizetype released = 0; // UTF-16 offset in `raw` up to which text has been handed out
    bool blocked = false;

    // Adds `chunk` and returns the text that may now be shown (possibly empty): up to the last
    // white-space character of the reply, or all of it once `finished`.
    QString append(const QString& chunk, bool finished);

    bool operator==(const FamilyReplyBuffer&) const = default;
};
