/*
 * Checks how text becomes phrases for speech: markup and emoji are dropped, code blocks are
 * replaced by a short notice, and the rest is cut to a limit counted in user-perceived characters.
 * SpokenText takes a finished text at once, while SpokenReplyCursor takes a reply that is still
 * growing and hands out one phrase per call. The cursor keeps its place between calls, so it is
 * given the whole reply so far each time and drained until it returns an empty string. Passing
 * true says the reply is finished and releases the rest; both ways must end in the same phrases.
 */
#include "SpokenCharacters.h"
#include "SpokenReplyCursor.h"
#include "SpokenText.h"

#include "FamilyFriendly.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// A row of the table below: chunks(text, limit) must give exactly these phrases in this order, and
// the name is printed when it doesn't.
struct ChunkCase {
    const char* name;
    QString text;
    int limit;
    QStringList phrases;
};

QString repeated(QChar c, int count) { return QString(count, c); }

}

TEST(SpokenTextTest, CleansAndPacksPhrases)
{
    // 200 characters against a limit of 96 force cuts inside the word, 96 + 96 + 8, and the last 8
    // leave room for " end" in the same phrase.
    const QString longWord = repeated(u'a', 200);
    // The "early flush" row would fit in one phrase, 52 + 1 + 24 = 77 of 180 characters. Its long
    // first sentence still goes out alone, while the 10 characters of "Short one." wait for the
    // words after them.
    const std::vector<ChunkCase> cases {
        { "empty", QString(), 180, {} },
        { "marks only", QStringLiteral("** ## __"), 180, {} },
        { "markdown", QStringLiteral("Use **bold** and [the guide](guide.md) for `code`."), 180,
            { QStringLiteral("Use bold and the guide for code.") } },
        { "code block", QStringLiteral("Before\n```\nlet x = 1\nprint(x)\n```\nafter"), 180,
            { QStringLiteral("Before Code is in the chat. after") } },
        { "early flush", QStringLiteral("This first sentence is long enough to be sent alone. Short one. Then the rest"),
            180,
            { QStringLiteral("This first sentence is long enough to be sent alone."),
                QStringLiteral("Short one. Then the rest") } },
        { "long word", QStringLiteral("Look: ") + longWord + QStringLiteral(" end"), 96,
            { QStringLiteral("Look:"), repeated(u'a', 96), repeated(u'a', 96), repeated(u'a', 8) + QStringLiteral(" end") } },
        { "emoji", QStringLiteral("Great 👍 news 🎉!"), 180, { QStringLiteral("Great news !") } },
        { "empty link target keeps brackets", QStringLiteral("See [this]() now"), 180,
            { QStringLiteral("See [this]() now") } },
        { "whitespace runs", QStringLiteral("one\t\ttwo\n\nthree   four"), 180, { QStringLiteral("one two three four") } },
        // Combining accents make two code units one character: eight such characters fit in 8.
        { "user-perceived characters", QStringLiteral("e\u0301e\u0301e\u0301e\u0301 e\u0301e\u0301e\u0301"), 8,
            { QStringLiteral("e\u0301e\u0301e\u0301e\u0301 e\u0301e\u0301e\u0301") } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenText::chunks(c.text, c.limit), c.phrases) << c.name;
}

TEST(SpokenTextTest, PhrasesStayWithinTheLimit)
{
    QString text;
    // The longest word, "word59", has 6 characters and fits the smallest limit of 8, so no word is
    // cut and joining the phrases with blanks restores the text. Plain ASCII also lets size()
    // stand for the character count.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    for (const int limit : { 8, 20, 96 }) {
        const QStringList phrases = SpokenText::chunks(text, limit);
        ASSERT_FALSE(phrases.isEmpty());
        for (const QString& phrase : phrases) {
            EXPECT_LE(phrase.size(), limit);
            EXPECT_FALSE(phrase.isEmpty());
        }
        EXPECT_EQ(phrases.join(u' '), text.trimmed());
    }
}

TEST(SpokenTextTest, BlockedTextIsSpokenAsTheRefusal)
{
    const QString blocked = QStringLiteral("what the fuck");
    ASSERT_TRUE(FamilyFriendly::blocked(blocked));
    const QString refusal = QStringLiteral("I can’t help with that topic. Please choose a different topic.");
    // Pins the wording, so a changed refusal fails here and not in the comparisons below. Those
    // join the phrases first, so they don't depend on where the refusal is cut.
    ASSERT_EQ(FamilyFriendly::refusal(), refusal);
    EXPECT_EQ(SpokenText::chunks(blocked, 180).join(u' '), refusal);
    EXPECT_EQ(SpokenText::readAloudChunks(blocked).join(u' '), refusal);
}

TEST(SpokenTextTest, ReadAloudCutsAtSentencesAndLateCommas)
{
    // The stops in "Dr." and "e.g." end no phrase. A comma cuts only once enough text stands
    // before it: "Here is the plan: first we pack the bags," has 41 characters and is cut, while
    // "then we drive to the lake," with 26 and "He knows the answer," with 20 are not.
    const struct {
        QString text;
        QStringList phrases;
    } cases[] {
        { QStringLiteral("Hi. I think so, but let me check with the Dr. first. He knows the answer, and he will reply soon."),
            { QStringLiteral("Hi."), QStringLiteral("I think so, but let me check with the Dr. first."),
                QStringLiteral("He knows the answer, and he will reply soon.") } },
        { QStringLiteral("Sure! Here is the plan: first we pack the bags, then we drive to the lake, and finally we rest."),
            { QStringLiteral("Sure!"), QStringLiteral("Here is the plan: first we pack the bags,"),
                QStringLiteral("then we drive to the lake, and finally we rest.") } },
        { QStringLiteral("Use e.g. this one. Done."), { QStringLiteral("Use e.g. this one."), QStringLiteral("Done.") } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenText::readAloudChunks(c.text), c.phrases) << c.text.toStdString();
}

TEST(SpokenReplyCursorTest, BacksOffToTheLastBlankBeforeTheLimit)
{
    SpokenReplyCursor cursor;
    const QString start = QStringLiteral("Hello there, this is a reply that is still being written and has no");
    ASSERT_EQ(start.size(), 67);
    // 67 characters without a stop are below the first phrase's limit of 96, so the cursor waits
    // for more text.
    EXPECT_EQ(cursor.next(start, false), QString());
    const QString grown = start + QStringLiteral(" punctuation yet but keeps going on and on without any stop");
    ASSERT_EQ(grown.size(), 126);
    // With 126 characters the limit is passed. The phrase ends after "keeps" at 93 characters,
    // because "going" would take it to 99.
    EXPECT_EQ(cursor.next(grown, false),
        QStringLiteral("Hello there, this is a reply that is still being written and has no punctuation yet but keeps"));
    // The 32 characters left are again too few to cut while the reply may still grow; only the
    // finished flag releases them.
    EXPECT_EQ(cursor.next(grown, false), QString());
    EXPECT_EQ(cursor.next(grown, true), QStringLiteral("going on and on without any stop"));
    EXPECT_EQ(cursor.next(grown, true), QString());
}

TEST(SpokenReplyCursorTest, WaitsForTheReplyAtCodeAndLinks)
{
    const QString text = QStringLiteral("First part is here. Then see `code` and more words. Last.");
    SpokenReplyCursor cursor;
    // This sentence ends before the first backtick, so it can be spoken although the markup after
    // it may still be incomplete.
    EXPECT_EQ(cursor.next(text, false), QStringLiteral("First part is here."));
    // The full stop after «words» lies past the backtick, so nothing is cut until the end.
    EXPECT_EQ(cursor.next(text, false), QString());
    // Once the reply is finished the markup can be resolved, and the rest comes as one phrase
    // without its backticks.
    EXPECT_EQ(cursor.next(text, true), QStringLiteral("Then see code and more words. Last."));
    EXPECT_EQ(cursor.next(text, true), QString());
}

TEST(SpokenReplyCursorTest, LaterPhrasesMayGrowTo180)
{
    QString words;
    // 40 words of 5 characters with their blanks, plus "end", leave 203 characters after the first
    // sentence. That is more than 180, so the second phrase is cut by the limit even though the
    // reply is unfinished.
    for (int i = 0; i < 40; ++i)
        words += QStringLiteral("word ");
    const QString text = QStringLiteral("Short start. ") + words + QStringLiteral("end");
    SpokenReplyCursor cursor;
    EXPECT_EQ(cursor.next(text, false), QStringLiteral("Short start."));
    const QString second = cursor.next(text, false);
    // More than 96 shows that the first phrase's limit no longer applies: 36 words with blanks
    // between them take 179 characters.
    EXPECT_GT(second.size(), 96);
    EXPECT_LE(second.size(), 180);
    EXPECT_TRUE(second.startsWith(QStringLiteral("word word")));
}

TEST(SpokenReplyCursorTest, AFinishedRestWithoutCutsIsSplitAtTheLimit)
{
    const QString text = repeated(u'x', 250);
    SpokenReplyCursor cursor;
    // Although 250 characters are well past the limit, there is no blank to back off to, so an
    // unfinished reply yields nothing.
    EXPECT_EQ(cursor.next(text, false), QString());
    QStringList phrases;
    for (QString p = cursor.next(text, true); !p.isEmpty(); p = cursor.next(text, true))
        phrases.append(p);
    // 250 = 96 + 96 + 58: without a cut to be found, the later pieces keep to 96 and don't grow to
    // 180.
    EXPECT_THAT(phrases, ElementsAre(repeated(u'x', 96), repeated(u'x', 96), repeated(u'x', 58)));
}

TEST(SpokenReplyCursorTest, SkipsPiecesThatHoldNoWords)
{
    SpokenReplyCursor cursor;
    const QString text = QStringLiteral("Hello there friend. 👍🎉 **");
    EXPECT_EQ(cursor.next(text, true), QStringLiteral("Hello there friend."));
    // What is left is only emoji and markup. An empty string is also what ends a caller's loop, so
    // such a piece must not come out as a phrase.
    EXPECT_EQ(cursor.next(text, true), QString());
    EXPECT_THAT(SpokenText::readAloudChunks(QStringLiteral("** ##")), IsEmpty());
}

namespace {

// Every phrase's length in user-perceived characters.
std::vector<qsizetype> lengths(const QStringList& phrases)
{
    std::vector<qsizetype> out;
    for (const QString& phrase : phrases)
        out.push_back(SpokenCharacters(phrase).size());
    return out;
}

}

// One word of a megabyte once took time growing with the square of its length.
TEST(SpokenTextTest, OneUnbrokenMegabyteIsCutIntoPiecesOfTheLimit)
{
    const QString text = repeated(u'a', 1 << 20); // 5,825 × 180 + 76; 10,922 × 96 + 64
    struct Case {
        const char* path;
        QStringList phrases;
        int limit;
        qsizetype last;
    };
    const Case cases[] = {
        { "chunks", SpokenText::chunks(text, 180), 180, 76 },
        { "read aloud: no blank to cut at, so all at the first phrase's limit", SpokenText::readAloudChunks(text), 96, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Division rounded up: 5,826 phrases for a limit of 180 and 10,923 for 96. The shorter
        // last phrase accounts for the extra one.
        ASSERT_EQ(c.phrases.size(), (text.size() + c.limit - 1) / c.limit);
        EXPECT_EQ(c.phrases.join(QString()), text);
        EXPECT_EQ(c.phrases.front(), repeated(u'a', c.limit));
        EXPECT_EQ(c.phrases.back().size(), c.last);
    }
}

TEST(SpokenTextTest, TwentyFiveThousandCombiningMarksAreReadByCharacter)
{
    // All on one letter: one character, one phrase.
    const QString accented = u'a' + repeated(QChar(0x0301), 25'000);
    EXPECT_EQ(SpokenText::chunks(accented, 180), QStringList { accented });
    EXPECT_EQ(SpokenText::readAloudChunks(accented), QStringList { accented });

    // Each alone on its line: 25,000 one-character words in phrases of at most 96, then 180.
    const QString mark(QChar(0x0301));
    // Unicode ends a character at a line feed, so each mark stays on its own and doesn't join what
    // stands before it.
    const QString lines = (u'\n' + mark).repeated(25'000);
    const QString words = QStringList(25'000, mark).join(u' ');
    const QStringList chunked = SpokenText::chunks(lines, 180);
    EXPECT_EQ(chunked.join(u' '), words);
    EXPECT_THAT(lengths(chunked), testing::Each(testing::Le(180)));
    const QStringList read = SpokenText::readAloudChunks(lines);
    EXPECT_EQ(read.join(u' '), words);
    ASSERT_FALSE(read.isEmpty());
    EXPECT_LE(lengths(read).front(), 96);
    EXPECT_THAT(lengths(read), testing::Each(testing::Le(180)));
}

// The cursor segments only the front of the reply; cutting a long reply as it grows, in pieces
// that end inside words and characters, gives the phrases of the whole reply read at once.
TEST(SpokenReplyCursorTest, AReplyCutAsItGrowsGivesThePhrasesOfTheWholeReply)
{
    QString reply;
    for (int i = 0; i < 400; ++i)
        reply += QStringLiteral("Sentence %1 has e\u0301 in it, and more words; 👍 then a stop. ").arg(i);
    SpokenReplyCursor cursor;
    QStringList streamed;
    // Steps of 37 code units also end between an "e" and its accent or between the two halves of
    // an emoji. The loop stops short of the full length, which is left to the finished pass below.
    for (qsizetype end = 7; end < reply.size(); end += 37) {
        const QString soFar = reply.left(end);
        // Drains the cursor before the text grows, since one step may complete more than one
        // phrase.
        for (QString p = cursor.next(soFar, false); !p.isEmpty(); p = cursor.next(soFar, false))
            streamed.append(p);
    }
    for (QString p = cursor.next(reply, true); !p.isEmpty(); p = cursor.next(reply, true))
        streamed.append(p);
    EXPECT_EQ(streamed, SpokenText::readAloudChunks(reply));
    // More phrases than the 400 sentences means that some were cut inside as well, and rules out
    // two empty lists comparing equal.
    EXPECT_GT(streamed.size(), 400);
}
