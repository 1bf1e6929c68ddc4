#pragma once

#include <QString>

#include <unicode/regex.h>

// The family-friendly content filter, applied to the user's input and attachment text, streamed
// replies, generated titles and spoken text.
namespace FamilyFriendly {

// The sentence that replaces blocked content wherever it is refused.
QString refusal();

// True when `text` contains blocked language. The text is first folded (accents and full-width forms
// removed), lower-cased, stripped of format characters, and look-alike digits and symbols are read as
// the letters they stand for.
bool blocked(const QString& text);

// The case-insensitive expression that blocked() searches: every blocked word, letters separated by
// any run of white space, punctuation, symbols or underscores, never inside a longer word; a few
// phrases; and masked forms. Built once on first use, shared and immutable.
const icu::RegexPattern& pattern();

}
