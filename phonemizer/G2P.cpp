#include "G2P.h"

#include "PhonemeTables.h"
#include "SpokenText.h"
#include "Text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <set>

namespace {

std::string utf8(const icu::UnicodeString& text, std::int32_t start, std::int32_t end)
{
    std::string out;
    text.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

// `text` with each run of combining marks cut to its first G2P::maxClusterMarks.
icu::UnicodeString withCappedMarks(const icu::UnicodeString& text)
{
    icu::UnicodeString capped;
    std::int32_t marks = 0;
    for (std::int32_t index = 0; index < text.length(); index = text.moveIndex32(index, 1)) {
        const UChar32 character = text.char32At(index);
        marks = (U_GET_GC_MASK(character) & U_GC_M_MASK) != 0 ? marks + 1 : 0;
        if (marks <= G2P::maxClusterMarks)
            capped.append(character);
    }
    return capped;
}

// The pattern of a link, "[visible](feature)", compiled once.
const icu::RegexPattern& linkPattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\\[([^\\]]+)\\]\\(([^)]*)\\)"), 0, status));
        if (U_FAILURE(status))
            std::abort();
        return compiled;
    }();
    return *pattern;
}

// strtod in the C locale, whatever the user's locale is.
std::optional<double> parseDouble(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty() || Text::isWhitespace(static_cast<unsigned char>(text.front())) || !cLocale)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return std::nullopt;
    return value;
}

bool isApostrophe(UChar32 c) { return c == u'\'' || c == u'‘' || c == u'’'; }

bool isWordCharacter(UChar32 c) { return u_isalnum(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE; }

// A tagger's word with what the converter settles before the tag table: a tag of its own (an
// address), a text looked up in its place, or phonemes (the silent scheme of an address).
struct SettledWord {
    TaggedWord word;
    std::optional<std::string> tag;
    std::optional<std::string> alias;
    std::optional<std::string> phonemes;
};

// Web and mail addresses, up to the punctuation that ends a sentence around them.
const icu::RegexPattern& addressPattern()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(?:[A-Za-z][A-Za-z0-9+.-]*://|www\\.)[^\\s]*[^\\s.,;:!?)\\]}'\"”’]|"
                                         "[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+|"
                                         "[\\w-]+(?:\\.[\\w-]+)*\\.[A-Za-z]{2,}/(?:[^\\s]*[^\\s.,;:!?)\\]}'\"”’])?"),
            0, status));
        if (U_FAILURE(status))
            std::abort();
        return compiled;
    }();
    return *pattern;
}

// One word over the words [first, last] of the list, with the given lexical class.
TaggedWord spanning(const std::vector<TaggedWord>& words, std::size_t first, std::size_t last,
                    const std::optional<std::string>& lexicalClass)
{
    return {words[first].start, words[last].end, lexicalClass};
}

// A web or mail address: the range it covers and the end of its scheme ("https://"), which is
// its start when it has none.
struct Address {
    std::int32_t start, schemeEnd, end;
};

// The addresses of the text, searched for within each run of non-space characters of up to
// maxAddressLength: the search costs the square of a run's length, and a longer run is read as
// glued pieces.
std::vector<Address> findAddresses(const icu::UnicodeString& text)
{
    std::vector<Address> addresses;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(addressPattern().matcher(text, status));
    for (std::int32_t runStart = 0; U_SUCCESS(status) && runStart < text.length();) {
        std::int32_t runEnd = runStart;
        while (runEnd < text.length() && !u_isUWhiteSpace(text.char32At(runEnd)))
            runEnd = text.moveIndex32(runEnd, 1);
        if (runEnd - runStart <= G2P::maxAddressLength) {
            matcher->region(runStart, runEnd, status);
            while (U_SUCCESS(status) && matcher->find(status)) {
                std::int32_t start = matcher->start(status), end = matcher->end(status);
                std::int32_t scheme = text.indexOf(u"://", start);
                addresses.push_back({start, scheme >= 0 && scheme < end ? scheme + 3 : start, end});
            }
        }
        runStart = runEnd < text.length() ? text.moveIndex32(runEnd, 1) : runEnd;
    }
    return addresses;
}

// Joins the pieces the tagger cut that are read as one word: a web or mail address (its scheme
// silent), a sign or decimal point with the number after it ("-4", "−2024", ".5"), the letter n
// between apostrophes ("'n'", read "and"), and words glued by "&" or "/" ("Q&A", "24/7"), numbers
// by an en dash ("10–20") and a minus sign before a digit ("10−5"); and the words a written form
// covers ("3.5 kg", "10:05"), which take the form's phonemes.
std::vector<SettledWord> settleWords(const icu::UnicodeString& text, const std::vector<TaggedWord>& words,
                                     const std::vector<SpokenSpan>& spokenSpans)
{
    auto touching = [&](std::size_t i) { return i + 1 < words.size() && words[i].end == words[i + 1].start; };
    auto textOf = [&](std::size_t i) { return utf8(text, words[i].start, words[i].end); };
    auto first = [&](std::size_t i) { return text.char32At(words[i].start); };
    auto last = [&](std::size_t i) { return text.char32At(text.moveIndex32(words[i].end, -1)); };
    auto lone = [&](std::size_t i) { return words[i].end - words[i].start == 1; };
    auto quotedN = [&](std::size_t i) {
        return touching(i) && touching(i + 1) && lone(i) && isApostrophe(first(i)) &&
               (textOf(i + 1) == "n" || textOf(i + 1) == "N") && lone(i + 2) && isApostrophe(first(i + 2));
    };

    const std::vector<Address> addresses = findAddresses(text);
    std::vector<SettledWord> settled;
    std::size_t address = 0, spoken = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        while (address < addresses.size() && addresses[address].end <= words[i].start)
            ++address;
        // An address a written form covers whole is read as that form.
        const bool spokenAddress =
            address < addresses.size() &&
            std::any_of(spokenSpans.begin(), spokenSpans.end(), [&](const SpokenSpan& span) {
                return span.start == addresses[address].start && span.end == addresses[address].end;
            });
        if (address < addresses.size() && addresses[address].start <= words[i].start &&
            words[i].end <= addresses[address].end && !spokenAddress) {
            const Address& span = addresses[address];
            std::size_t end = i;
            while (end + 1 < words.size() && words[end + 1].end <= span.end)
                ++end;
            std::size_t schemeLast = i;
            while (schemeLast <= end && words[schemeLast].end <= span.schemeEnd)
                ++schemeLast;
            if (schemeLast > i)
                settled.push_back({spanning(words, i, schemeLast - 1, std::nullopt), std::nullopt, std::nullopt, ""});
            if (schemeLast <= end)
                settled.push_back({spanning(words, schemeLast, end, std::nullopt), "ADD", std::nullopt, std::nullopt});
            i = end;
            continue;
        }

        // A phrase read whole (a number with its unit, a time, a date ...), when it covers whole words.
        while (spoken < spokenSpans.size() && spokenSpans[spoken].end <= words[i].start)
            ++spoken;
        if (spoken < spokenSpans.size() && spokenSpans[spoken].start == words[i].start) {
            std::size_t end = i;
            while (end + 1 < words.size() && words[end + 1].end <= spokenSpans[spoken].end)
                ++end;
            if (words[end].end == spokenSpans[spoken].end) {
                settled.push_back(
                    {spanning(words, i, end, words[i].tag), std::nullopt, std::nullopt, spokenSpans[spoken].phonemes});
                i = end;
                continue;
            }
        }

        if (quotedN(i)) {
            settled.push_back({spanning(words, i, i + 2, std::string(LexicalClass::conjunction)), std::nullopt, "and",
                               std::nullopt});
            i += 2;
            continue;
        }

        const std::string own = textOf(i);
        // A sign or a point directly before a digit, and after no letter, digit or full stop ("x-4",
        // "3.5", "wait...5").
        const bool freeStanding = i == 0 || words[i - 1].end < words[i].start ||
                                  (!isWordCharacter(last(i - 1)) && last(i - 1) != u'.');
        std::size_t digits = i;
        if (own == "-" || own == "−")
            ++digits;
        if (digits < words.size() && (digits == i || touching(i)) && textOf(digits) == ".")
            ++digits;
        if (digits > i && freeStanding && touching(digits - 1) && u_isdigit(first(digits))) {
            std::string joined = utf8(text, words[i].start, words[digits].end);
            std::optional<std::string> alias;
            if (joined.find("−") != std::string::npos)
                alias = Text::replaceAll(joined, "−", "-");
            settled.push_back({spanning(words, i, digits, words[digits].tag), std::nullopt, alias, std::nullopt});
            i = digits;
            continue;
        }

        // A joiner between the word settled last and the next one; a minus sign before a digit.
        const bool joiner = own == "&" || own == "/" || own == "–" || own == "−";
        if (joiner && !settled.empty() && i > 0 && words[i - 1].end == words[i].start && touching(i) &&
            settled.back().word.end == words[i].start && !settled.back().tag && !settled.back().alias &&
            !settled.back().phonemes) {
            const bool betweenWords = isWordCharacter(last(i - 1)) && isWordCharacter(first(i + 1));
            const bool betweenNumbers = u_isdigit(last(i - 1)) && u_isdigit(first(i + 1));
            const bool beforeDigit = betweenWords && u_isdigit(first(i + 1));
            if (own == "–" ? betweenNumbers : own == "−" ? beforeDigit : betweenWords) {
                settled.back().word.end = words[i + 1].end;
                ++i;
                continue;
            }
        }
        settled.push_back({words[i], std::nullopt, std::nullopt, std::nullopt});
    }
    return settled;
}

// A capitalised first word of a sentence that is a verb as well as a noun ("Use the tool"), read as
// the verb unless "of" or a verb follows it.
bool imperativeAtSentenceStart(const Lexicon& lexicon, const icu::UnicodeString& text,
                               const std::vector<SettledWord>& words, std::size_t i,
                               const std::vector<MTokenPtr>& before, const std::string& word)
{
    const bool sentenceStart = before.empty() || before.back()->tag == ".";
    if (!sentenceStart || !isTitleCaseWord(word) || i + 1 >= words.size())
        return false;
    auto entry = lexicon.golds().find(Text::lower(word));
    const auto* tags = entry == lexicon.golds().end() ? nullptr : std::get_if<LexiconTagMap>(&entry->second);
    if (!tags)
        return false;
    auto verb = tags->find("VERB"), fallback = tags->find("DEFAULT");
    if (verb == tags->end() || fallback == tags->end() || verb->second == fallback->second)
        return false;
    const TaggedWord& next = words[i + 1].word;
    return next.tag != LexicalClass::verb && next.tag != LexicalClass::sentenceTerminator &&
           Text::lower(utf8(text, next.start, next.end)) != "of";
}

// "lead" before a noun is read as in "lead singer", except before the nouns that the metal forms
// ("lead mine", "lead paint").
bool metalBeforeNoun(const icu::UnicodeString& text, const std::vector<SettledWord>& words, std::size_t i,
                     const std::string& word)
{
    static const std::set<std::string, std::less<>> metalNouns = {
        "acid", "balloon", "content", "crystal", "exposure", "mine", "mines", "ore", "paint", "pencil",
        "pencils", "pipe", "pipes", "poisoning", "roof", "sheet", "shot", "weight", "weights"};
    if (Text::lower(word) != "lead" || i + 1 >= words.size())
        return false;
    const TaggedWord& next = words[i + 1].word;
    return metalNouns.count(Text::lower(utf8(text, next.start, next.end))) > 0;
}

// "content" is an adjective only after a linking verb ("I'm content", "seemed perfectly content");
// before a noun or after a quantifier it is the noun ("a content creator", "more content").
bool contentAsNoun(const std::vector<MTokenPtr>& before, const std::string& word)
{
    static const std::set<std::string, std::less<>> linkingVerbs = {
        "'m", "’m", "am", "'re", "’re", "are", "'s", "’s", "is", "was", "were", "be", "been", "being", "feel",
        "feels", "felt", "seem", "seems", "seemed", "look", "looks", "looked", "remain", "remains", "remained",
        "stay", "stayed", "become", "became"};
    if (Text::lower(word) != "content")
        return false;
    auto previous = before.rbegin();
    while (previous != before.rend() && (*previous)->tag == "RB")
        ++previous;
    return previous == before.rend() || !linkingVerbs.count(Text::lower((*previous)->text));
}

// "tear" as a noun is a drop from the eye, but a rip where something holds it ("a tear in her
// dress", "tears along the seam"), unless that is the eye or the face ("a tear in her eye").
bool tearAsRip(const icu::UnicodeString& text, const std::vector<SettledWord>& words, std::size_t i,
               const std::string& word)
{
    static const std::set<std::string, std::less<>> holders = {"in", "on", "along", "at"};
    static const std::set<std::string, std::less<>> faceWords = {"eye", "eyes", "cheek", "cheeks", "face", "faces"};
    const std::string lower = Text::lower(word);
    if ((lower != "tear" && lower != "tears") || i + 1 >= words.size())
        return false;
    auto wordAt = [&](std::size_t k) { return Text::lower(utf8(text, words[k].word.start, words[k].word.end)); };
    if (!holders.count(wordAt(i + 1)))
        return false;
    for (std::size_t k = i + 2; k < words.size() && k < i + 6; ++k) {
        if (words[k].word.tag == LexicalClass::sentenceTerminator)
            break;
        if (faceWords.count(wordAt(k)))
            return false;
    }
    return true;
}

}  // namespace

G2P::G2P(std::optional<std::string> version, bool british, std::string unk, const std::filesystem::path& resources,
         std::shared_ptr<const WordTagger> tagger)
    : version_(std::move(version)), british_(british), lexicon_(british, resources), unk_(std::move(unk)),
      tagger_(std::move(tagger))
{
}

G2P::Output G2P::operator()(const std::string& text, bool preprocess) const
{
    icu::UnicodeString input = withCappedMarks(icu::UnicodeString::fromUTF8(text));
    PreprocessResult prepared{input, {}};
    if (preprocess)
        prepared = G2P::preprocess(input);
    std::vector<MTokenPtr> tokens = foldLeft(tokenize(prepared.text, prepared.featureSpans));
    std::vector<TokenUnit> units = retokenize(tokens);
    resolve(units);

    Output output;
    for (auto& unit : units) {
        if (auto* token = std::get_if<MTokenPtr>(&unit))
            output.tokens.push_back(*token);
        else
            output.tokens.push_back(mergeTokens(std::get<TokenGroup>(unit), unk_));
    }
    const bool flapsKept = version_ == "2.0";
    for (auto& token : output.tokens) {
        if (token->phonemes && !flapsKept)
            token->phonemes = Text::replaceAll(Text::replaceAll(*token->phonemes, "ɾ", "T"), "ʔ", "t");
        output.phonemes += token->phonemes.value_or(unk_) + token->whitespace;
    }
    return output;
}

G2P::PreprocessResult G2P::preprocess(const icu::UnicodeString& original)
{
    std::int32_t leading = 0;
    while (leading < original.length() && u_isUWhiteSpace(original.char32At(leading)))
        leading = original.moveIndex32(leading, 1);
    icu::UnicodeString text = original.tempSubString(leading);

    PreprocessResult result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(linkPattern().matcher(text, status));
    std::int32_t previousEnd = 0;
    while (U_SUCCESS(status) && matcher->find(status)) {
        std::int32_t start = matcher->start(status);
        result.text.append(text, previousEnd, start - previousEnd);
        std::int32_t spanStart = result.text.length();
        result.text.append(matcher->group(1, status));
        std::string feature;
        matcher->group(2, status).toUTF8String(feature);
        if (std::optional<FeatureSpan::Kind> kind = parseFeature(feature))
            result.featureSpans.push_back({spanStart, result.text.length(), *kind});
        previousEnd = matcher->end(status);
    }
    result.text.append(text, previousEnd, text.length() - previousEnd);
    return result;
}

std::optional<FeatureSpan::Kind> G2P::parseFeature(const std::string& feature)
{
    if (std::optional<double> value = parseDouble(feature))
        return FeatureSpan::Stress{*value};
    std::u32string chars = Text::toUtf32(feature);
    if (chars.size() >= 2 && chars.front() == U'/' && chars.back() == U'/')
        return FeatureSpan::PhonemeOverride{Text::toUtf8(chars.substr(1, chars.size() - 2))};
    if (chars.size() >= 2 && chars.front() == U'#' && chars.back() == U'#')
        return FeatureSpan::NumFlags{Text::toUtf8(chars.substr(1, chars.size() - 2))};
    return std::nullopt;
}

std::vector<MTokenPtr> G2P::tokenize(const icu::UnicodeString& text, const std::vector<FeatureSpan>& featureSpans) const
{
    std::vector<SettledWord> words = settleWords(text, tagger_->tagWords(text), findSpokenSpans(text, lexicon_));
    std::vector<MTokenPtr> tokens;
    tokens.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const TaggedWord& word = words[i].word;
        std::int32_t whitespaceEnd = i + 1 < words.size() ? words[i + 1].word.start : text.length();
        std::string wordText = utf8(text, word.start, word.end);
        std::string tag = words[i].tag.value_or(mapTag(wordText, word.tag, word.pastTense));
        if (tag == "NNP" && imperativeAtSentenceStart(lexicon_, text, words, i, tokens, wordText))
            tag = "VB";
        else if (tag == "JJ" && (metalBeforeNoun(text, words, i, wordText) || contentAsNoun(tokens, wordText)))
            tag = "NN";
        else if (tag.starts_with("NN") && tearAsRip(text, words, i, wordText))
            tag = "VB";  // the verb's reading
        tokens.push_back(std::make_shared<MToken>(
            std::move(wordText), std::move(tag), utf8(text, word.end, std::max(word.end, whitespaceEnd)),
            words[i].phonemes, std::nullopt, std::nullopt,
            std::make_shared<MToken::Underscore>(true, words[i].alias, std::nullopt, std::nullopt, "", false,
                                                 words[i].phonemes ? std::optional<std::int64_t>(3) : std::nullopt)));
    }
    for (const FeatureSpan& span : featureSpans) {
        std::vector<MToken*> touched;
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i].word.start < span.end && span.start < words[i].word.end)
                touched.push_back(tokens[i].get());
        for (std::size_t k = 0; k < touched.size(); ++k) {
            MToken::Underscore& extras = *touched[k]->underscore();
            if (const auto* stress = std::get_if<FeatureSpan::Stress>(&span.kind)) {
                extras.stress = stress->value;
            } else if (const auto* override = std::get_if<FeatureSpan::PhonemeOverride>(&span.kind)) {
                extras.isHead = k == 0;
                touched[k]->phonemes = k == 0 ? override->phonemes : std::string();
                extras.rating = 5;
            } else {
                extras.numFlags = std::get<FeatureSpan::NumFlags>(span.kind).flags;
            }
        }
    }
    return tokens;
}

std::string G2P::mapTag(const std::string& text, const std::optional<std::string>& tag, bool pastTense)
{
    namespace LC = LexicalClass;
    if (PhonemeTables::currencies().count(text))
        return "$";
    std::u32string chars = Text::toUtf32(text);
    for (char32_t c : chars)
        if (Text::isNumeric(c))
            return "CD";
    auto fallback = [&] {
        for (char32_t c : chars)
            if (!Text::isLetter(c))
                return std::string("NFP");
        return std::string("NN");
    };
    if (!tag)
        return fallback();
    const std::string& t = *tag;
    if (t == LC::personalName || t == LC::placeName || t == LC::organizationName)
        return "NNP";
    if (t == LC::noun) {
        if (!text.empty() && text == Text::upper(text) && chars.size() < 5)
            return "NNP";
        return isTitleCaseWord(text) ? "NNP" : "NN";
    }
    if (t == LC::verb) {
        std::string lower = Text::lower(text);
        if (pastTense || lower == "used" || lower.ends_with("ed") || lower == "was" || lower == "were" || lower == "did" ||
            lower == "had")
            return "VBD";
        if (lower.ends_with("ing"))
            return "VBG";
        if (lower.ends_with("s"))
            return "VBZ";
        return "VB";
    }
    if (t == LC::adjective)
        return "JJ";
    if (t == LC::adverb)
        return "RB";
    if (t == LC::pronoun)
        return "PRP";
    if (t == LC::determiner)
        return "DT";
    if (t == LC::preposition)
        return Text::lower(text) == "to" ? "TO" : "IN";
    if (t == LC::conjunction)
        return "CC";
    if (t == LC::interjection)
        return "UH";
    if (t == LC::classifier)
        return "CD";
    if (t == LC::openParenthesis)
        return "-LRB-";
    if (t == LC::closeParenthesis)
        return "-RRB-";
    if (t == LC::openQuote)
        return "``";
    if (t == LC::closeQuote)
        return "\"\"";
    if (t == LC::sentenceTerminator)
        return ".";
    if (t == LC::dash)
        return ":";
    if (t == LC::wordJoiner || t == LC::otherPunctuation) {
        if (text == "," || text == "$" || text == "#")
            return text;
        return ":";
    }
    return fallback();
}
