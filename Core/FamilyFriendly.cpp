/*
 * Screens text by reducing it to a plain lower-case form and searching that with one regular
 * expression. blocked() folds the text through normalised() and matches it with pattern(), which
 * is built from the word list on first use and then kept. The two have to agree: list words are
 * not folded, so one written with an accent or a digit such as 0 would never match. A missing list
 * or a pattern that does not compile ends the program instead of leaving text unscreened.
 */
#include "FamilyFriendly.h"

#include <QFile>
#include <QStringList>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

namespace {

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// The blocked words, from the list compiled into the library.
QStringList blockedWords()
{
    QFile file(QStringLiteral(":/Core/Resources/family-friendly-words.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("FamilyFriendly: the compiled-in word list is missing");
    QStringList words;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString word = line.trimmed();
        if (!word.isEmpty() && !word.startsWith(QLatin1Char('#')))
            words.append(word);
    }
    // An empty list would leave an empty group in the pattern, which matches even an empty text.
    if (words.isEmpty())
        qFatal("FamilyFriendly: the compiled-in word list is empty");
    return words;
}

// A word whose letters may be separated by any run of white space, punctuation, symbols or underscores.
QString punctuationTolerant(const QString& word)
{
    QStringList letters;
    for (const QChar letter : word)
        letters.append(letter.isLetterOrNumber() ? QString(letter) : QStringLiteral("\\") + letter);
    // With this between its letters, "bad" also matches "b.a-d" and "b a d".
    return letters.join(QStringLiteral("[\\s\\p{P}\\p{S}_]*"));
}

QString patternSource()
{
    QStringList pieces;
    for (const QString& word : blockedWords())
        pieces.append(punctuationTolerant(word));
    // The look-arounds keep list matches to whole words: "bad" is not found in "badge". They let
    // an underscore count as an edge, which \b does not.
    return QStringLiteral("(?<![\\p{L}\\p{N}])(?:") + pieces.join(QLatin1Char('|'))
        + QStringLiteral(")(?![\\p{L}\\p{N}])"
                         "|\\b(?:explicit sexual|graphic gore|sexual intercourse|nude photos|naked bodies)\\b"
                         "|\\b(?:f[\\*#]+ck|sh[\\*#]+t)\\b");
}

// Full-width and half-width forms become their normal-width counterparts.
icu::UnicodeString widthFolded(const icu::UnicodeString& text, const icu::Normalizer2& compatibility)
{
    icu::UnicodeString folded;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapped;
        // Only width variants are mapped; full compatibility normalisation would also change
        // characters such as ligatures and superscripts.
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && compatibility.getRawDecomposition(c, mapped))
            folded += mapped;
        else
            folded += c;
    }
    return folded;
}

// `text` without the code points of general category `type`.
icu::UnicodeString withoutCharacterType(const icu::UnicodeString& text, UCharCategory type)
{
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_charType(c) != type)
            kept += c;
    }
    return kept;
}

// Accents and other non-spacing marks removed from the canonical decomposition.
icu::UnicodeString diacriticFolded(const icu::UnicodeString& text, const icu::Normalizer2& canonical)
{
    UErrorCode status = U_ZERO_ERROR;
    // Decomposing splits an accented "e" into the letter and a mark, so dropping marks leaves the
    // letter. If it fails, the text goes on with its accents.
    const icu::UnicodeString decomposed = canonical.normalize(text, status);
    if (U_FAILURE(status))
        return text;
    return withoutCharacterType(decomposed, U_NON_SPACING_MARK);
}

icu::UnicodeString withoutFormatCharacters(const icu::UnicodeString& text)
{
    return withoutCharacterType(text, U_FORMAT_CHAR);
}

icu::UnicodeString normalised(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* canonical = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* compatibility = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        qFatal("FamilyFriendly: ICU normalisation data is unavailable: %s", u_errorName(status));

    // Width goes first, because canonical decomposition leaves full-width letters as they are.
    icu::UnicodeString folded = diacriticFolded(widthFolded(toIcu(text), *compatibility), *canonical);
    // The root locale keeps "I" turning into "i"; Turkish rules would give a dotless letter.
    folded.toLower(icu::Locale::getRoot());
    // Invisible characters such as a zero-width space would otherwise split a word, since the
    // pattern's separators do not include them.
    folded = withoutFormatCharacters(folded);

    static constexpr std::pair<char16_t, char16_t> lookAlikes[] = {
        {u'0', u'o'}, {u'1', u'i'}, {u'3', u'e'}, {u'4', u'a'}, {u'5', u's'}, {u'7', u't'}, {u'@', u'a'}, {u'$', u's'},
    };
    // "h3ll0" becomes "hello", and ordinary numbers change too: "10" becomes "io". Only the copy
    // used for matching is affected.
    for (const auto& [symbol, letter] : lookAlikes)
        folded.findAndReplace(icu::UnicodeString(symbol), icu::UnicodeString(letter));
    return folded;
}

}

QString FamilyFriendly::refusal()
{
    return QStringLiteral("I can\u2019t help with that topic. Please choose a different topic.");
}

const icu::RegexPattern& FamilyFriendly::pattern()
{
    // A function-level static is built once, even when several threads arrive together.
    static const std::unique_ptr<icu::RegexPattern> compiled = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> built(
            icu::RegexPattern::compile(toIcu(patternSource()), UREGEX_CASE_INSENSITIVE, where, status));
        if (U_FAILURE(status))
            qFatal("FamilyFriendly: the pattern does not compile at offset %d: %s", where.offset, u_errorName(status));
        return built;
    }();
    return *compiled;
}

bool FamilyFriendly::blocked(const QString& text)
{
    const icu::UnicodeString subject = normalised(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `subject` without copying it, so the string must outlive the matcher.
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern().matcher(subject, status));
    if (U_FAILURE(status))
        qFatal("FamilyFriendly: cannot start a match: %s", u_errorName(status));
    const bool found = matcher->find(0, status);
    // A search that ICU gives up on (stack or time limit) cannot vouch for the text.
    return found || U_FAILURE(status);
}
