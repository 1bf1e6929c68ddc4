/*
 * Hands out a growing reply text in speakable phrases. Each call to next first empties the queue
 * of chunks already made; only then does it look at the text past consumed_, let cutLength choose
 * where the next piece ends and queue what SpokenText makes of it. Only a position is remembered,
 * so a caller must pass the whole text each time with its consumed start unchanged. An empty
 * result means there is nothing to speak yet, or, once finished is true, nothing left.
 */
#include "SpokenReplyCursor.h"

#include "SpokenCharacters.h"
#include "SpokenText.h"

#include <algorithm>
#include <array>

namespace {

// Where the next phrase of `rest` ends, or 0 when no cut is found.
qsizetype cutLength(const SpokenCharacters& rest, qsizetype limit)
{
    static const std::array<QString, 8> abbreviations { QStringLiteral("mr."), QStringLiteral("mrs."),
        QStringLiteral("ms."), QStringLiteral("dr."), QStringLiteral("e.g."), QStringLiteral("i.e."),
        QStringLiteral("vs."), QStringLiteral("etc.") };
    const auto isSentenceEnd = [](const QString& c) { return c == u'.' || c == u'?' || c == u'!'; };
    const auto isCut = [&](const QString& c) { return isSentenceEnd(c) || c == u',' || c == u';' || c == u':'; };

    const qsizetype n = rest.size();
    qsizetype stop = n;
    for (qsizetype i = 0; i < n; ++i) {
        // No punctuation cut is taken beyond the first backtick or opening bracket, so a marked
        // span is not split in the middle.
        if (rest[i] == u'`' || rest[i] == u'[') {
            stop = i;
            break;
        }
    }

    // The character after the mark must already be there and be whitespace: "3." at the end of a
    // partial text may still become "3.5".
    for (qsizetype i = 1; i < std::min({ stop, limit, n }); ++i) {
        if (!isCut(rest[i]) || i + 1 >= n || !SpokenCharacters::isWhitespace(rest[i + 1]))
            continue;
        // A comma, semicolon or colon must sit at index 35 or later, so a clause cut gives at
        // least 36 characters; a sentence end may cut earlier.
        if (!isSentenceEnd(rest[i]) && i <= 34)
            continue;
        qsizetype wordStart = i;
        while (wordStart > 0 && !SpokenCharacters::isWhitespace(rest[wordStart - 1]))
            --wordStart;
        const QString word = SpokenCharacters::join(rest.mid(wordStart).left(i + 1 - wordStart)).toLower();
        if (std::find(abbreviations.begin(), abbreviations.end(), word) != abbreviations.end())
            continue;
        return i + 1;
    }

    // Text longer than the limit without a usable mark is cut at the last whitespace from index
    // limit - 1 down to 32. The whitespace itself stays in the rest.
    if (stop >= limit && limit < n) {
        for (qsizetype k = limit - 1; k >= 32; --k) {
            if (SpokenCharacters::isWhitespace(rest[k]))
                return k;
        }
    }
    return 0;
}

}

QString SpokenReplyCursor::next(const QString& text, bool finished)
{
    // A piece can yield no chunks at all. The loop then moves on to the text behind it, and it
    // ends because each pass consumes at least one character.
    for (;;) {
        if (!queue_.isEmpty())
            return queue_.takeFirst();
        const SpokenCharacters rest = SpokenCharacters(text).mid(consumed_);
        if (rest.empty())
            return {};
        // The smaller limit holds until a first chunk exists, so the first phrase is ready after
        // less text.
        const int limit = started_ ? 180 : 96;
        qsizetype cut = cutLength(rest, limit);
        if (cut == 0) {
            if (!finished)
                return {};
            cut = rest.size();
        }
        consumed_ += cut;
        queue_ = SpokenText::chunks(SpokenCharacters::join(rest.left(cut)), limit);
        if (!queue_.isEmpty())
            started_ = true;
    }
}
