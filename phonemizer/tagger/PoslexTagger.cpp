#include "PoslexTagger.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// The lexicon's form of a word: lower case, with straight apostrophes.
std::string lexiconForm(const icu::UnicodeString& text, std::int32_t start, std::int32_t end)
{
    icu::UnicodeString part = text.tempSubStringBetween(start, end);
    part.toLower(icu::Locale::getRoot());
    part.findAndReplace(u"\u2019", u"'");
    std::string out;
    part.toUTF8String(out);
    return out;
}

bool isWordCharacter(UChar32 c) { return u_isalnum(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE; }

bool isApostrophe(UChar c) { return c == u'\'' || c == u'\u2019'; }

struct Segment {
    std::int32_t start;
    std::int32_t end;
};

// Penn-style contraction endings, split from the word before them.
std::int32_t contractionSplit(const icu::UnicodeString& text, const Segment& segment)
{
    const std::int32_t length = segment.end - segment.start;
    auto lowerAt = [&](std::int32_t i) { return static_cast<UChar>(u_tolower(text.charAt(segment.start + i))); };
    if (length > 3 && isApostrophe(text.charAt(segment.end - 2)) && lowerAt(length - 3) == u'n' &&
        lowerAt(length - 1) == u't')
        return segment.end - 3;  // n't
    static const std::array<const char16_t*, 6> endings = {u"s", u"re", u"ve", u"ll", u"d", u"m"};
    for (const char16_t* ending : endings) {
        std::int32_t size = static_cast<std::int32_t>(std::char_traits<char16_t>::length(ending));
        std::int32_t at = segment.end - size - 1;
        if (at <= segment.start || !isApostrophe(text.charAt(at)))
            continue;
        bool matches = true;
        for (std::int32_t k = 0; k < size; ++k)
            matches = matches && lowerAt(at - segment.start + 1 + k) == static_cast<UChar>(ending[k]);
        if (matches && u_isalpha(text.char32At(at - 1)))
            return at;
    }
    return -1;
}

std::vector<Segment> cutWords(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    static std::mutex mutex;
    static std::unique_ptr<icu::BreakIterator> prototype(
        icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
    std::unique_ptr<icu::BreakIterator> words;
    {
        std::lock_guard lock(mutex);
        if (!prototype)
            throw std::runtime_error("no ICU word boundary rules");
        words.reset(prototype->clone());
    }
    words->setText(text);

    std::vector<Segment> segments;
    for (std::int32_t start = words->first(), end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        bool blank = true;
        for (std::int32_t i = start; i < end && blank; i = text.moveIndex32(i, 1))
            blank = u_isUWhiteSpace(text.char32At(i));
        if (!blank)
            segments.push_back({start, end});
    }

    // Hyphenated compounds ("well-known", "21st-century") stay one word.
    std::vector<Segment> joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment current = segments[i];
        while (i + 2 < segments.size() && text.charAt(segments[i + 1].start) == u'-' &&
               segments[i + 1].end - segments[i + 1].start == 1 && segments[i + 1].start == current.end &&
               segments[i + 2].start == segments[i + 1].end && isWordCharacter(text.char32At(current.end - 1)) &&
               isWordCharacter(text.char32At(segments[i + 2].start))) {
            current.end = segments[i + 2].end;
            i += 2;
        }
        std::int32_t split = contractionSplit(text, current);
        if (split > current.start) {
            joined.push_back({current.start, split});
            joined.push_back({split, current.end});
        } else {
            joined.push_back(current);
        }
    }
    return joined;
}

bool isOneOf(const std::string& word, std::initializer_list<std::string_view> words)
{
    for (auto w : words)
        if (word == w)
            return true;
    return false;
}

bool isModal(const std::string& word)
{
    return isOneOf(word, {"will", "would", "can", "could", "shall", "should", "may", "might", "must", "'ll", "'d"});
}

// After these a content word is a verb in the third person ("it objects").
bool isSubjectPronoun(const std::string& word) { return isOneOf(word, {"he", "she", "it"}); }

bool isDeterminerOrPossessive(const std::string& word, const std::string& tag)
{
    if (isOneOf(word, {"the", "a", "an", "my", "your", "his", "her", "its", "our", "their", "this", "these", "those",
                       "'s"}))
        return true;
    return tag == "dt" || tag == "prp$" || tag == "pos" || tag == "wp$";
}

bool isContentTag(const std::string& tag)
{
    return tag.starts_with("nn") || tag.starts_with("jj") || tag.starts_with("vb");
}

std::string punctuationClass(const icu::UnicodeString& text, std::int32_t start)
{
    UChar32 c = text.char32At(start);
    switch (c) {
    case u'.': case u'!': case u'?': case u'…': return std::string(LexicalClass::sentenceTerminator);
    case u'(': case u'[': case u'{': return std::string(LexicalClass::openParenthesis);
    case u')': case u']': case u'}': return std::string(LexicalClass::closeParenthesis);
    case u'“': case u'‘': case u'`': return std::string(LexicalClass::openQuote);
    case u'”': case u'’': return std::string(LexicalClass::closeQuote);
    case u'"': {
        bool opening = start == 0 || u_isUWhiteSpace(text.char32At(start - 1)) || text.charAt(start - 1) == u'(';
        return std::string(opening ? LexicalClass::openQuote : LexicalClass::closeQuote);
    }
    case u'-': case u'–': case u'—': return std::string(LexicalClass::dash);
    // Symbols read as the words they stand for ("percent", "and", "plus", "at", "equals"); "#" only
    // before a digit ("number"), so that a heading's marks stay silent.
    case u'%': case u'&': case u'+': case u'@': case u'=': return std::string(LexicalClass::noun);
    case u'#':
        return std::string(u_isdigit(text.char32At(start + 1)) ? LexicalClass::noun : LexicalClass::otherPunctuation);
    default: return std::string(LexicalClass::otherPunctuation);
    }
}

bool endsWith(const std::string& word, std::string_view suffix) { return word.ends_with(suffix); }

}  // namespace

PoslexTagger::PoslexTagger(const PosLexicon& lexicon) : lexicon_(lexicon) {}

std::string PoslexTagger::pennTag(const std::string& word, bool titleCase) const
{
    if (const PosLexicon::Tags* tags = lexicon_.find(word))
        return tags->front().first;
    if (titleCase)
        return "nnp";
    for (auto suffix : {"ing"})
        if (endsWith(word, suffix) && word.size() > 4)
            return "vbg";
    if (endsWith(word, "ed") && word.size() > 3)
        return "vbd";
    if (endsWith(word, "ly") && word.size() > 3)
        return "rb";
    for (auto suffix : {"tion", "sion", "ness", "ment", "ity", "ism", "ist", "ship", "hood"})
        if (endsWith(word, suffix))
            return "nn";
    for (auto suffix : {"able", "ible", "ful", "ous", "ive", "ic", "al", "less", "ish"})
        if (endsWith(word, suffix))
            return "jj";
    if (endsWith(word, "s") && !endsWith(word, "ss"))
        return "nns";
    return "nn";
}

std::string PoslexTagger::lexicalClass(const std::string& tag)
{
    namespace LC = LexicalClass;
    if (tag.starts_with("nn"))
        return std::string(LC::noun);
    if (tag.starts_with("vb") || tag == "md" || tag == "pos")
        return std::string(LC::verb);
    if (tag.starts_with("jj"))
        return std::string(LC::adjective);
    if (tag.starts_with("rb") || tag == "wrb")
        return std::string(LC::adverb);
    if (tag.starts_with("prp") || tag.starts_with("wp") || tag == "ex")
        return std::string(LC::pronoun);
    if (tag == "dt" || tag == "pdt" || tag == "wdt")
        return std::string(LC::determiner);
    if (tag == "in" || tag == "to")
        return std::string(LC::preposition);
    if (tag == "cc")
        return std::string(LC::conjunction);
    if (tag == "uh")
        return std::string(LC::interjection);
    if (tag == "cd")
        return std::string(LC::number);
    if (tag == "rp")
        return std::string(LC::particle);
    if (tag == "sym")
        return std::string(LC::otherPunctuation);
    return std::string(LC::otherWord);
}

std::vector<TaggedWord> PoslexTagger::tagWords(const icu::UnicodeString& text) const
{
    std::vector<Segment> segments = cutWords(text);
    std::vector<TaggedWord> words;
    words.reserve(segments.size());
    std::string previousWord, previousTag;
    for (const Segment& segment : segments) {
        bool hasLetter = false, hasDigit = false;
        for (std::int32_t i = segment.start; i < segment.end; i = text.moveIndex32(i, 1)) {
            UChar32 c = text.char32At(i);
            hasLetter = hasLetter || u_isalpha(c);
            hasDigit = hasDigit || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
        }
        TaggedWord word{segment.start, segment.end, std::nullopt};
        std::string lower = lexiconForm(text, segment.start, segment.end);
        std::string tag;
        if (hasDigit) {
            tag = "cd";
        } else if (!hasLetter) {
            const bool apostrophes = isApostrophe(text.charAt(segment.start));
            word.tag = punctuationClass(text, segment.start);
            tag = apostrophes ? "pos" : "punc";
        } else {
            UChar32 first = text.char32At(segment.start);
            bool titleCase = u_isupper(first) && !previousTag.empty() && previousTag != "punc";
            tag = pennTag(lower, titleCase);
            const PosLexicon::Tags* tags = lexicon_.find(lower);
            // A content word after a modal, after "to" (unless it is a plural noun: "listen to
            // records") or, in -s, after "he", "she", "it" is a verb.
            const bool content = (isContentTag(tag) || !tags) && !titleCase;
            const bool pluralNoun = tag.starts_with("nn") && lower.ends_with("s") && !lower.ends_with("ss");
            if (content && (isModal(previousWord) || (previousWord == "to" && !pluralNoun) ||
                            (isSubjectPronoun(previousWord) && lower.ends_with("s")))) {
                tag = "vb";
            } else if (isDeterminerOrPossessive(previousWord, previousTag) && tag.starts_with("vb")) {
                tag = "nn";
                if (tags)
                    for (const auto& [t, p] : *tags)
                        if (t.starts_with("nn") || t.starts_with("jj")) {
                            tag = t;
                            break;
                        }
            }
        }
        if (!word.tag)
            word.tag = lexicalClass(tag);
        words.push_back(word);
        previousWord = std::move(lower);
        previousTag = std::move(tag);
    }
    return words;
}
