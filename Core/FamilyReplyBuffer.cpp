/*
 * Rechecks the reply from its start on each call, up to the last white space, so an unfinished
 * word waits for its next chunk.
 */
#include "FamilyReplyBuffer.h"

#include "FamilyFriendly.h"
#include "Characters.h"

#include <algorithm>

namespace {

// Offset just past the last white-space character of `text` (0 when it holds none).
qsizetype endOfLastWhiteSpace(const QString& text)
{
    qsizetype end = 0;
    Characters::forEach(text, [&end](QStringView cluster, qsizetype start) {
        if (QChar::isSpace(Characters::firstCodePoint(cluster)))
            end = start + cluster.size();
    });
    return end;
}

}

QString FamilyReplyBuffer::append(const QString& chunk, bool finished)
{
    if (blocked)
        return {};
    raw += chunk;
    const qsizetype releasable = finished ? raw.size() : endOfLastWhiteSpace(raw);
    if (FamilyFriendly::blocked(raw.left(releasable))) {
        blocked = true;
        return {};
    }
    // Chunks "hel" and "lo wor" release nothing, then "hello "; finishing with an empty chunk
    // releases "wor".
    const QString text = releasable > released ? raw.sliced(released, releasable - released) : QString();
    released = std::max(released, releasable);
    return text;
}
