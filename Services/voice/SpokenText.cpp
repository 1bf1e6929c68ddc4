/*
 * Prepares reply text for speech along two paths. One cleans a piece of text and packs its words
 * into phrases under a limit; the other runs a cursor over a finished reply, and that cursor calls
 * the first path for each phrase it cuts.
 */
#include "SpokenText.h"

#include "FamilyFriendly.h"
#include "SpokenCharacters.h"
#include "SpokenReplyCursor.h"
#include "VoiceReplyText.h"

#include <QRegularExpression>

QStringList SpokenText::chunks(const QString& text, int limit)
{
    static const QRegularExpression codeBlock(QStringLiteral("```[\\s\\S]*?```"));
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\([^)]+\\)"));
    static const QRegularExpression marks(QStringLiteral("[*_`#]"));

    QString cleaned = FamilyFriendly::blocked(text) ? FamilyFriendly::refusal() : text;
    cleaned = VoiceReplyText::plain(cleaned);
    // Has to precede the removal of marks, which would strip the backticks this pattern looks for.
    cleaned.replace(codeBlock, QStringLiteral(" Code is in the chat. "));
    cleaned.replace(link, QStringLiteral("\\1"));
    cleaned.remove(marks);

    QStringList phrases;
    SpokenCharacters current;
    const auto flush = [&](const SpokenCharacters& phrase) { phrases.append(SpokenCharacters::join(phrase)); };
    for (SpokenCharacters word : SpokenCharacters(cleaned).words()) {
        // The 1 is the joining space: at limit 96, 90 characters still take a word of 5 but not
        // one of 6.
        if (!current.empty() && current.size() + 1 + word.size() > limit) {
            flush(current);
            current.clear();
        }
        // A word longer than the limit goes out in pieces of `limit` characters, each copied
        // once; its last piece goes on as the word.
        if (word.size() > limit) {
            // The check above has already flushed `current`, so order is kept. A 400-character
            // word at limit 180 gives two pieces of 180 and goes on as 40; the strict comparison
            // always leaves at least one character.
            qsizetype from = 0;
            for (; word.size() - from > limit; from += limit)
                flush(word.mid(from, limit));
            word = word.mid(from);
        }
        if (!current.empty())
            current.append(QStringLiteral(" "));
        current.append(word);
        if (current.size() > 44) {
            const QString& last = current.back();
            if (last == u'.' || last == u'?' || last == u'!') {
                flush(current);
                current.clear();
            }
        }
    }
    if (!current.empty())
        flush(current);
    return phrases;
}

QStringList SpokenText::readAloudChunks(const QString& text)
{
    // Judged on the whole reply, so a blocked one is replaced entirely by a single refusal, not
    // phrase by phrase.
    const QString whole = FamilyFriendly::blocked(text) ? FamilyFriendly::refusal() : text;
    SpokenReplyCursor cursor;
    QStringList phrases;
    for (QString phrase = cursor.next(whole, true); !phrase.isEmpty(); phrase = cursor.next(whole, true))
        phrases.append(phrase);
    return phrases;
}
