#include "SpokenReplyCursor.h"

#include "SpokenCharacters.h"
#include "SpokenText.h"

#include <algorithm>
#include <array>

namespace {

// Where the next phrase of `rest` ends, or 0 when no cut is found. Looks at no character past
// rest[limit + 1], so the first limit + 2 characters of the rest give the same cut as all of it.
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
        if (rest[i] == u'`' || rest[i] == u'[') {
            stop = i;
            break;
        }
    }

    for (qsizetype i = 1; i < std::min({ stop, limit, n }); ++i) {
        if (!isCut(rest[i]) || i + 1 >= n || !SpokenCharacters::isWhitespace(rest[i + 1]))
            continue;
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

    if (stop >= limit && limit < n) {
        for (qsizetype k = limit - 1; k >= 32; --k) {
            if (SpokenCharacters::isWhitespace(rest[k]))
                return k;
        }
    }
    return 0;
}

// The first `count` characters of `text` from the code unit `from` on, or all that are left.
// Only a window of code units is segmented, doubled until it holds one character more than
// asked: the window's last character may be cut short, those before it are whole, since a
// boundary between characters depends on no text past the character after it.
SpokenCharacters leadingCharacters(const QString& text, qsizetype from, qsizetype count)
{
    for (qsizetype window = count + 1;; window *= 2) {
        const SpokenCharacters characters(text.mid(from, window));
        if (characters.size() > count || from + window >= text.size())
            return characters.left(count);
    }
}

}

QString SpokenReplyCursor::next(const QString& text, bool finished)
{
    for (;;) {
        if (!queue_.isEmpty())
            return queue_.takeFirst();
        const int limit = started_ ? 180 : 96;
        const SpokenCharacters lead = leadingCharacters(text, consumed_, limit + 2);
        if (lead.empty())
            return {};
        const qsizetype cut = cutLength(lead, limit);
        if (cut == 0 && !finished)
            return {};
        const QString phrase = cut == 0 ? text.mid(consumed_) : SpokenCharacters::join(lead.left(cut));
        consumed_ += phrase.size();
        queue_ = SpokenText::chunks(phrase, limit);
        if (!queue_.isEmpty())
            started_ = true;
    }
}
