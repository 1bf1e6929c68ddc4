/*
 * Feeds replies to FamilyReplyBuffer in chunks and compares what each append releases. Text goes
 * out up to the latest whitespace, the unfinished last word waits, and the finished flag lets the
 * rest go. Once the text so far is blocked, later calls release nothing, so one buffer serves one
 * reply and the order of its chunks matters.
 */
#include "FamilyReplyBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The released text is what this one append returns, not the running total.
struct Step {
    QString chunk;
    bool finished;
    QString released;
};

void expectReleases(const std::vector<Step>& steps)
{
    FamilyReplyBuffer buffer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buffer.append(steps[i].chunk, steps[i].finished).toStdString(), steps[i].released.toStdString());
    }
}

}

TEST(FamilyReplyBuffer, ReleasesWholeWordsOnly)
{
    expectReleases({{"Hello wor", false, "Hello "}, {"ld", false, ""}, {"", true, "world"}});
    expectReleases({{"One", false, ""}, {" two\tthree\nfo", false, "One two\tthree\n"}, {"ur", true, "four"}});
    expectReleases({{"done", true, "done"}, {"", true, ""}});
}

TEST(FamilyReplyBuffer, BlockStaysForTheRestOfTheReply)
{
    // The piece fu is held as an unfinished word, so when ck completes it no part of it has been
    // shown.
    expectReleases({{"Well ", false, "Well "}, {"fu", false, ""}, {"ck you ", false, ""}, {"fine ", false, ""},
                    {"", true, ""}});
    expectReleases({{"All good until the end: da", false, "All good until the end: "}, {"mn", true, ""}});
}

TEST(FamilyReplyBuffer, RetestsTheWholeReleasedPrefix)
{
    // Neither piece is blocked on its own; together they spell a listed word.
    FamilyReplyBuffer buffer;
    EXPECT_EQ(buffer.append("s. h. ", false), "s. h. ");
    EXPECT_EQ(buffer.append("i. t. ", false), "");
    EXPECT_TRUE(buffer.blocked);
    EXPECT_EQ(buffer.append("more text ", true), "");
}

TEST(FamilyReplyBuffer, ReleasedPiecesRebuildTheReply)
{
    // Characters are split across chunks here: a skin tone apart from its emoji, an accent apart
    // from its e. The last stream has no space after its first chunk, so its tail waits for the
    // finish.
    const std::vector<std::vector<QString>> streams = {
        {"Thumbs ", u8"\U0001F44D", u8"\U0001F3FD up ", "ok"},
        {"caf", "e", u8"\u0301 ", u8"\u0301later"},
        {u8"\u4F60\u597D ", u8"\u4E16", u8"\u754C"},
    };
    for (const auto& chunks : streams) {
        FamilyReplyBuffer buffer;
        QString reply;
        QString shown;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            reply += chunks[i];
            shown += buffer.append(chunks[i], i + 1 == chunks.size());
        }
        EXPECT_EQ(shown.toStdString(), reply.toStdString());
    }
}
