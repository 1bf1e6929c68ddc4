/*
 * Runs VoiceReplyText::plain over a table of texts: emoji must go as whole sequences, with their
 * modifiers, joiners and selectors, while plain digits, accents and other scripts stay.
 */
#include "VoiceReplyText.h"

#include <gtest/gtest.h>

TEST(VoiceReplyText, RemovesEmojiCharactersWhole)
{
    struct Case {
        const char* what;
        QString text;
        QString plain;
    };
    // The digit 1 goes only as part of a keycap, when U+FE0F and U+20E3 follow it. Spaces around a
    // removed emoji are kept, so two can end up side by side.
    const Case cases[] = {
        {"emoji with skin tone", u8"Thumbs \U0001F44D\U0001F3FD up", "Thumbs  up"},
        {"keycap sequence", u8"Press 1\uFE0F\u20E3 now", "Press  now"},
        {"ASCII digits and symbols stay", "1 # * 2", "1 # * 2"},
        {"emoji-property symbols", u8"Acme\u00A9 Brand\u00AE Name\u2122", "Acme Brand Name"},
        {"joined family", u8"Hi \U0001F468\u200D\U0001F469\u200D\U0001F467 there", "Hi  there"},
        {"heart with and without selector", u8"\u2764\uFE0F love \u2764", " love "},
        {"flag", u8"Go \U0001F1EB\U0001F1F7!", "Go !"},
        {"accents and other scripts stay", u8"Cafe\u0301 \u00E9t\u00E9 \u4F60\u597D", u8"Cafe\u0301 \u00E9t\u00E9 \u4F60\u597D"},
        {"only emoji", u8"\U0001F680", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VoiceReplyText::plain(c.text).toStdString(), c.plain.toStdString());
    }
}
