/*
 * Checks how a token behaves with and without its optional extras, the object behind underscore()
 * that stores the rating. Tokens built directly have none, while those from the test helper do,
 * and the cases compare the two for rating, cloning and the printed description.
 */
#include "MToken.h"
#include "PhonemizerTestSupport.h"

#include <gtest/gtest.h>

TEST(MTokenTest, RatingWithoutExtrasReadsAbsentAndIgnoresWrites)
{
    MToken bare("word", "NN", " ");
    EXPECT_FALSE(bare.rating());
    // With no extras there is nowhere to keep the rating, so the write is dropped without an error
    // and the next read is still empty.
    bare.setRating(4);
    EXPECT_FALSE(bare.rating());
    EXPECT_FALSE(bare.underscore());

    MTokenPtr withExtras = PhonemizerTest::token("word");
    withExtras->setRating(3);
    EXPECT_EQ(withExtras->rating(), 3);
    EXPECT_EQ(withExtras->underscore()->rating, 3);
}

TEST(MTokenTest, ClonesShareNothingThatChanges)
{
    MToken bare("word", "NN", " ");
    auto bareCopy = bare.cloned();
    EXPECT_FALSE(bareCopy->underscore());
    bareCopy->phonemes = "wˈɜɹd";
    EXPECT_FALSE(bare.phonemes);

    MTokenPtr original = PhonemizerTest::token("word");
    original->underscore()->rating = 2;
    auto copy = original->cloned();
    copy->underscore()->alias = "other";
    copy->phonemes = "x";
    EXPECT_FALSE(original->underscore()->alias);
    EXPECT_FALSE(original->phonemes);
    EXPECT_EQ(copy->underscore()->rating, 2);
    // The clone carries the rating of 2 over but owns a separate extras object; a shared pointer
    // here would let the alias set on the copy appear in the original.
    EXPECT_NE(copy->underscore().get(), original->underscore().get());
}

TEST(MTokenTest, DescriptionShowsOptionalsAndStaysOnOneLine)
{
    MToken bare("a\"b", "NN", "\n");
    // Quotes and line breaks are escaped, so one token stays on one line of a log.
    EXPECT_EQ(bare.description(),
              "MToken(text: \"a\\\"b\", tag: \"NN\", whitespace: \"\\n\", phonemes: nil, rating: nil)");

    MTokenPtr resolved = PhonemizerTest::token("cat", "NN", " ");
    resolved->phonemes = "kˈæt";
    resolved->setRating(4);
    EXPECT_EQ(resolved->description(),
              "MToken(text: \"cat\", tag: \"NN\", whitespace: \" \", phonemes: Optional(\"kˈæt\"), rating: Optional(4))");
}
