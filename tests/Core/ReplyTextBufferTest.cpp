/*
 * Drives ReplyTextBuffer with times passed in by hand, so no test has to wait. Text is handed out
 * when 0.05 has passed since lastFlush and otherwise gathers in pending, where append returns
 * nullopt.
 */
#include "ReplyTextBuffer.h"

#include <gtest/gtest.h>

TEST(ReplyTextBuffer, FirstTextIsHandedOutAtOnce)
{
    ReplyTextBuffer buffer;
    EXPECT_EQ(buffer.append("Hi", 1234.5), QString("Hi"));
    EXPECT_EQ(buffer.pending, QString());
    EXPECT_EQ(buffer.lastFlush, 1234.5);
}

TEST(ReplyTextBuffer, TextWithinTheIntervalWaitsAndIsHandedOutTogether)
{
    ReplyTextBuffer buffer;
    EXPECT_EQ(buffer.append("a", 10.0), QString("a"));
    EXPECT_EQ(buffer.append("b", 10.01), std::nullopt);
    // The wait is measured from the hand-out at 10.0, not from the last append, so 10.04 is still
    // early and 10.06 is not.
    EXPECT_EQ(buffer.append("c", 10.04), std::nullopt);
    EXPECT_EQ(buffer.pending, QString("bc"));
    EXPECT_EQ(buffer.append("d", 10.06), QString("bcd"));
    EXPECT_EQ(buffer.pending, QString());
}

TEST(ReplyTextBuffer, HandsOutExactlyAtTheInterval)
{
    ReplyTextBuffer buffer;
    EXPECT_EQ(buffer.append("a", 0.0), QString("a"));
    EXPECT_EQ(buffer.append("b", 0.049), std::nullopt);
    // An empty chunk can release waiting text. Starting at 0.0 keeps the difference at exactly
    // 0.05, free of rounding.
    EXPECT_EQ(buffer.append("", 0.05), QString("b"));
}

TEST(ReplyTextBuffer, HandOutTimeMovesEvenWithNothingToHandOut)
{
    ReplyTextBuffer buffer;
    EXPECT_EQ(buffer.append("", 5.0), std::nullopt);
    EXPECT_EQ(buffer.lastFlush, 5.0);
    EXPECT_EQ(buffer.append("late", 5.02), std::nullopt);
    EXPECT_EQ(buffer.append("", 5.06), QString("late"));
}

TEST(ReplyTextBuffer, AResetBufferHandsOutAtOnce)
{
    ReplyTextBuffer buffer;
    EXPECT_EQ(buffer.append("a", 3.0), QString("a"));
    buffer = ReplyTextBuffer{};
    EXPECT_EQ(buffer.append("b", 3.001), QString("b"));
}
