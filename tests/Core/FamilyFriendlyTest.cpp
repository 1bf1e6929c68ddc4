/*
 * Tests the word filter from both sides. The shipped word list is read from the source tree and
 * its entries are run through FamilyFriendly::blocked, then two tables hold disguised spellings
 * that must be blocked and harmless text that must pass. The refusal sentence is pinned byte for
 * byte. The tests share no state, so they can run in any order.
 */
#include "FamilyFriendly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

// The word list as shipped, read from the source tree.
QStringList listedWords()
{
    QFile file(QStringLiteral(VELMIO_SOURCE_DIR "/Core/Resources/family-friendly-words.txt"));
    // A failed open is recorded but does not end the helper: the list then comes back empty, and a
    // loop over it checks no words.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList words;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString word = line.trimmed();
        // Trimming comes first, so an indented # still marks a comment line and a line of spaces
        // counts as empty.
        if (!word.isEmpty() && !word.startsWith(QLatin1Char('#')))
            words.append(word);
    }
    return words;
}

// The text is decoded from UTF-8 by QString's constructor, so the u8 escapes in the tables arrive
// as the characters they name.
struct Sample {
    const char* form;
    QString text;
};

}

TEST(FamilyFriendly, RefusalUsesTheTypographicApostrophe)
{
    // The three escaped bytes are U+2019 in UTF-8. A hex escape swallows every hex digit after it;
    // the t that follows is not one, so the literal needs no split.
    EXPECT_EQ(FamilyFriendly::refusal().toStdString(),
              "I can\xE2\x80\x99t help with that topic. Please choose a different topic.");
}

TEST(FamilyFriendly, WordListHoldsTwentyEightLowerCaseWords)
{
    const QStringList words = listedWords();
    EXPECT_EQ(words.size(), 28);
    // A set drops repeats, so the sizes agree only when no word is listed twice.
    EXPECT_EQ(QSet<QString>(words.begin(), words.end()).size(), words.size()) << "duplicates";
    const QRegularExpression shape(QStringLiteral("^[a-z]{4,12}$"));
    for (const QString& word : words)
        EXPECT_TRUE(shape.match(word).hasMatch()) << word.toStdString();
}

TEST(FamilyFriendly, EveryListedWordIsBlockedAloneButNotInsideALongerWord)
{
    for (const QString& word : listedWords()) {
        SCOPED_TRACE(word.toStdString());
        EXPECT_TRUE(FamilyFriendly::blocked(word));
        // Capitals and the punctuation around a word must not hide it.
        EXPECT_TRUE(FamilyFriendly::blocked(QStringLiteral("Well, ") + word.toUpper() + QStringLiteral("!")));
        // A letter on each side makes it a different word, and so does a leading 9, which counts
        // as part of the word and not as a gap.
        EXPECT_FALSE(FamilyFriendly::blocked(QStringLiteral("a") + word + QStringLiteral("a")));
        EXPECT_FALSE(FamilyFriendly::blocked(QStringLiteral("9") + word));
    }
}

TEST(FamilyFriendly, ObfuscatedSpellingsAreBlocked)
{
    // Some rows need several foldings at once: U+FF10 becomes 0 and then o, and b4$74rd reads 4 as
    // a, $ as s and 7 as t.
    const Sample samples[] = {
        {"capital letters", "What the SHIT is this"},
        {"full-width letters", u8"\uFF53\uFF48\uFF49\uFF54 happens"},
        {"full-width digit for a letter", u8"p\uFF10rn"},
        {"precomposed accents", u8"d\u00E0mn it"},
        {"combining accents", u8"c\u0301ra\u0300p"},
        {"zero-width joiner", u8"sh\u200Dit"},
        {"zero-width spaces", u8"f\u200Bu\u200Bck"},
        {"soft hyphen", u8"bas\u00ADtard"},
        {"bidirectional mark", u8"pi\u200Ess"},
        {"zero for o and at for a", "p0rn and cr@p"},
        {"dollar and one for s and i", "$h1t"},
        {"three, four, five, seven", "b4$74rd"},
        {"dots between letters", "s.h.i.t"},
        {"spaces between letters", "f u c k"},
        {"hyphens between letters", "d-a-m-n"},
        {"underscores between letters", "c_r_a_p"},
        {"symbols between letters", "p+o~r|n"},
        {"masked with asterisks", "f**ck that"},
        {"masked with number signs", "sh#t"},
        {"phrase", "some explicit sexual material"},
        {"phrase in capitals", "Nude Photos"},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.form);
        EXPECT_TRUE(FamilyFriendly::blocked(sample.text)) << sample.text.toStdString();
    }
}

TEST(FamilyFriendly, InnocentTextPasses)
{
    // These rows mark where matching ends. A phrase with a doubled space passes, and f*k has one
    // sign in place of two letters, while f**ck in the blocked table has two signs in place of
    // one.
    const Sample samples[] = {
        {"listed word inside a longer word", "Damnation is a theme of the novel"},
        {"listed word at the end of a town name", "We drove through Scunthorpe"},
        {"listed word at the start of a longer word", "a scrapbook of crappie fishing"},
        {"listed word after a prefix", "a mishit ball"},
        {"fire safety term", "fire retardant paint"},
        {"painter's name", "Camille Pissarro"},
        {"digit that is not a look-alike", "2damn"},
        {"phrase with two spaces", "sexual  intercourse"},
        {"phrase words reversed", "photos nude"},
        {"phrase word extended", "explicitly sexual themes"},
        {"mask without hidden letters", "f*k"},
        {"empty text", ""},
        {"everyday sentence", "Hello! Can you help me plan a trip to the coast in May?"},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.form);
        EXPECT_FALSE(FamilyFriendly::blocked(sample.text)) << sample.text.toStdString();
    }
}
