// Word lookup: special cases, the dictionaries with tag-dependent entries, possessives, the -s,
// -ed and -ing rules on a known stem, and letter-by-letter reading.

#include "Lexicon.h"

#include "NumberWords.h"
#include "PhonemeTables.h"
#include "Stress.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <regex>

using PhonemeTables::contains;

namespace {

// An absent tag matches no prefix. "NN" also covers longer tags such as "NNP" and "NNS".
bool hasTagPrefix(const std::optional<std::string>& tag, std::string_view prefix)
{
    return tag && tag->starts_with(prefix);
}

// Counts bytes, and needs a word of at least count bytes: with a shorter one the subtraction wraps
// round and the whole word comes back.
std::string dropLast(const std::string& word, std::size_t count)  // the dropped characters are ASCII
{
    return word.substr(0, word.size() - count);
}

// Empty text is not letters, so a word made up only of dots or apostrophes fails once those are
// removed. ASCII text is judged without a conversion to UTF-32.
bool lettersOnly(std::string_view text)
{
    if (Text::isAscii(text))
        return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return Text::isAsciiLetter(c); });
    std::u32string chars = Text::toUtf32(text);
    return !chars.empty() && std::all_of(chars.begin(), chars.end(), Text::isLetter);
}

// Works on whole characters because many phonemes take several bytes in UTF-8. Empty text gives 0.
char32_t lastCharacter(const std::string& text)
{
    std::u32string chars = Text::toUtf32(text);
    return chars.empty() ? 0 : chars.back();
}

bool isVulgarFraction(char32_t c)
{
    return std::any_of(NumberWords::fractions.begin(), NumberWords::fractions.end(),
                       [c](const NumberWords::Fraction& fraction) { return fraction.character == c; });
}

// The compatibility form (NFKC) with the vulgar fractions kept whole: NFKC writes "½" as "1⁄2",
// and "2½" as "21⁄2".
std::string compatibilityForm(const std::string& word)
{
    // The characters between fractions gather in run and are normalised together. For "2½" the "2"
    // is flushed to out first and "½" follows unchanged.
    std::string out, run;
    for (char32_t c : Text::toUtf32(word)) {
        if (isVulgarFraction(c)) {
            out += Text::nfkc(run);
            run.clear();
        }
        Text::appendUtf8(isVulgarFraction(c) ? out : run, c);
    }
    return out + Text::nfkc(run);
}

// The phonemes with their first stressed vowel (or their first vowel) under the primary mark and
// any other stressed vowel under the secondary one.
std::string withOnePrimary(const std::string& phonemes)
{
    std::string stressed = *applyStress(phonemes, 0.0);
    // Only the first secondary mark is raised to primary; later ones stay secondary.
    if (std::size_t at = stressed.find("ˌ"); at != std::string::npos)
        stressed.replace(at, std::string("ˌ").size(), "ˈ");
    return stressed;
}

// A lower-case word that reads as a word rather than as letters: it has a vowel (y counts after
// the first letter), and its consonant runs are ones English words have: at most three at the
// start, four at the end and five inside, a digraph (ch, sh, th, ph, gh, wh, ck) or a doubled
// letter counting as one.
bool looksPronounceable(std::string_view word)
{
    // In "yes" the y is a consonant, in "gym" it is the vowel.
    auto vowel = [&](std::size_t i) {
        return std::string_view("aeiou").find(word[i]) != std::string_view::npos || (word[i] == 'y' && i > 0);
    };
    bool anyVowel = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (vowel(i)) {
            // Before the first vowel the limit is three: in "schlep" s, c and l count while h
            // joins c, so the run is exactly 3 and passes.
            if (!anyVowel && run > 3)
                return false;
            anyVowel = true;
            run = 0;
            continue;
        }
        const bool sameSound =
            run > 0 && (word[i] == word[i - 1] ||
                        (word[i] == 'h' && std::string_view("cstpgw").find(word[i - 1]) != std::string_view::npos) ||
                        (word[i] == 'k' && word[i - 1] == 'c'));
        // A letter that joins the one before it skips the increment, because the left side of the
        // condition is already false.
        if (!sameSound && ++run > 5)
            return false;
    }
    // The final run has its own limit: "strengths" ends in n, g, t and s, with h joined to t,
    // which makes 4 and passes. A word without a vowel is refused here.
    return anyVowel && run <= 4;
}

// The word with its accents dropped and the Latin letters that carry no accent written in ASCII
// ("Søren", "Łukasz", "Þór").
std::string latinLetters(const std::string& word)
{
    static const std::array<std::pair<char32_t, std::string_view>, 18> letters = {{
        {U'ø', "o"}, {U'Ø', "O"}, {U'ł', "l"}, {U'Ł', "L"}, {U'æ', "ae"}, {U'Æ', "Ae"}, {U'œ', "oe"}, {U'Œ', "Oe"},
        {U'ß', "ss"}, {U'đ', "d"}, {U'Đ', "D"}, {U'ð', "d"}, {U'Ð', "D"}, {U'þ', "th"}, {U'Þ', "Th"}, {U'ı', "i"},
        {U'ħ', "h"}, {U'Ħ', "H"}}};
    std::string out;
    // Accents go first, so the table needs only the letters that removing accents leaves as they
    // are. Characters in neither group pass through unchanged, and readUnknown then rejects the
    // word as non-ASCII.
    for (char32_t c : Text::toUtf32(Text::withoutDiacritics(word))) {
        auto found = std::find_if(letters.begin(), letters.end(), [c](const auto& letter) { return letter.first == c; });
        if (found != letters.end())
            out += found->second;
        else
            Text::appendUtf8(out, c);
    }
    return out;
}

// Letter-rule phonemes with one primary stress: on the first stressed vowel the rules mark, or
// when they mark none on the first full vowel (not ə or ᵻ), else on the first vowel.
std::string stressedGuess(std::string phonemes)
{
    if (phonemes.find("ˈ") == std::string::npos) {
        std::u32string chars = Text::toUtf32(phonemes);
        auto full = std::find_if(chars.begin(), chars.end(), [](char32_t c) {
            return contains(PhonemeTables::vowels, c) && c != U'ə' && c != U'ᵻ';
        });
        // When the phonemes hold no full vowel they are left unmarked here and withOnePrimary
        // places the stress.
        if (full != chars.end()) {
            chars.insert(full, U'ˈ');
            phonemes = Text::toUtf8(chars);
        }
    }
    return withOnePrimary(phonemes);
}

}  // namespace

// Resolves one token. The spelling is normalised, capitals are turned into a stress, getWord tries
// the dictionaries and suffix rules, and number reading is the last resort. The result is empty
// when none of them applies.
LookupResult Lexicon::operator()(const MToken& token, const TokenContext& ctx) const
{
    const auto& extras = token.underscore();
    std::string word = extras && extras->alias ? *extras->alias : token.text;
    if (!Text::isAscii(word)) {
        // Curly apostrophes become straight ones because the possessive rules compare with "'"
        // only.
        word = compatibilityForm(Text::replaceAll(Text::replaceAll(std::move(word), "‘", "'"), "’", "'"));
        std::string folded;
        for (char32_t c : Text::toUtf32(word))
            folded += numericIfNeeded(c);
        word = std::move(folded);
    }
    std::optional<double> stress;
    const std::string lowered = Text::lower(word);
    // Capitals ask for emphasis: "PARIS" gets 2.0, "Paris" gets 0.5, and "paris" or "12", which
    // equal their lower-case form, get none.
    if (word != lowered)
        stress = word == Text::upper(word) ? capStresses_.second : capStresses_.first;

    std::optional<std::string> currency = extras ? extras->currency : std::nullopt;
    bool isHead = extras ? extras->isHead : true;
    LookupResult result = getWord(word, token.tag, stress, ctx);
    if (!result.phonemes && !Text::isAscii(word)) {
        // "Café" is looked up as "Cafe".
        if (std::string plain = Text::withoutDiacritics(word); plain != word)
            result = getWord(plain, token.tag, stress, ctx);
    }
    // A dictionary reading wins over number reading. Here the currency is appended to the phonemes
    // found, while getNumber receives it as an argument.
    if (result.phonemes)
        result.phonemes = appendCurrency(*result.phonemes, currency);
    else if (isNumber(word, isHead))
        result = getNumber(word, currency, isHead, extras ? extras->numFlags : std::string());
    else
        return {};
    // The token's own stress is applied last, on top of any stress the capitals gave.
    result.phonemes = applyStress(result.phonemes, extras ? extras->stress : std::nullopt);
    return result;
}

// The attempts run from the most exact to the loosest: special cases, the word itself, plural
// possessives and a trailing apostrophe, then the -s, -ed and -ing rules. The first one that gives
// phonemes ends the search.
LookupResult Lexicon::getWord(const std::string& input, const std::optional<std::string>& tag,
                              std::optional<double> stress, const TokenContext& ctx) const
{
    if (LookupResult special = getSpecialCase(input, tag, stress, ctx); special.phonemes)
        return special;

    std::string word = input;
    const std::string lower = Text::lower(word);
    const std::size_t length = Text::length(word);
    // Decides whether the capitals can be ignored. That needs a spelling found in neither
    // dictionary and a lower-case form that some lookup or suffix rule can read.
    auto lowerCaseWanted = [&] {
        if (length < 2 || !lettersOnly(Text::removeAll(word, '\'')) || word == lower)
            return false;
        // A short proper noun keeps its capitals, so "UNESCO" with tag NNP, six letters long, can
        // still be spelled out.
        if (tag == "NNP" && length < 8)
            return false;
        if (gold(word) || silver(word))
            return false;
        std::u32string chars = Text::toUtf32(word);
        std::string rest = Text::toUtf8(std::u32string_view(chars).substr(1));
        // Accepts "WALKED" and "Walked" but leaves inner capitals alone: in "iPhone" the rest is
        // "Phone", not "phone".
        if (word != Text::upper(word) && rest != Text::lower(rest))
            return false;
        return gold(lower) || silver(lower) || stemS(lower, tag, stress, ctx).phonemes ||
               stemED(lower, tag, stress, ctx).phonemes || stemING(lower, tag, stress, ctx).phonemes;
    };
    if (lowerCaseWanted())
        word = lower;

    // Being known also covers words that lookup will spell, such as all capitals, so those never
    // reach the suffix rules as whole words.
    if (isKnown(word, tag))
        return lookup(word, tag, stress, ctx);
    // A plural possessive is tried under its singular form, "boys'" as "boy's". If that is
    // unknown, the next test drops just the apostrophe and tries "boys".
    if (word.ends_with("s'") && isKnown(dropLast(word, 2) + "'s", tag))
        return lookup(dropLast(word, 2) + "'s", tag, stress, ctx);
    if (word.ends_with("'") && isKnown(dropLast(word, 1), tag))
        return lookup(dropLast(word, 1), tag, stress, ctx);
    if (LookupResult s = stemS(word, tag, stress, ctx); s.phonemes)
        return s;
    if (LookupResult ed = stemED(word, tag, stress, ctx); ed.phonemes)
        return ed;
    // Unlike the other two rules, -ing puts a stress of 0.5 on the stem when the caller gives
    // none.
    LookupResult ing = stemING(word, tag, stress ? stress : 0.5, ctx);
    if (!ing.phonemes)
        ing.rating.reset();
    return ing;
}

// Handles words whose reading depends on the tag or on the next word. A result without phonemes,
// even one that carries a rating, sends getWord on to the dictionaries.
LookupResult Lexicon::getSpecialCase(const std::string& word, const std::optional<std::string>& tag,
                                     std::optional<double> stress, const TokenContext& ctx) const
{
    const auto& addSymbols = PhonemeTables::addSymbols();
    const auto& symbols = PhonemeTables::symbols();
    // With this tag the addSymbols table is asked before the general one, so its reading of a
    // shared symbol wins.
    if (tag == "ADD") {
        if (auto found = addSymbols.find(word); found != addSymbols.end())
            return lookup(found->second, {.stress = -0.5, .ctx = ctx});
    }
    if (auto found = symbols.find(word); found != symbols.end())
        return lookup(found->second, {.ctx = ctx});

    // Dotted abbreviations such as "U.S." and "e.g.".
    std::size_t first = word.find('.') == std::string::npos ? std::string::npos : word.find_first_not_of('.');
    std::size_t last = word.find_last_not_of('.');
    // There must be a dot between letters: "U.S." trimmed is "U.S" and qualifies, while "etc."
    // trimmed is "etc" and does not.
    if (first != std::string::npos && word.substr(first, last - first + 1).find('.') != std::string::npos &&
        lettersOnly(Text::removeAll(word, '.'))) {
        std::size_t longest = 0;
        std::size_t start = 0;
        // Finds the longest piece between dots. "Ph.D." gives 2, 1 and 0, so it is spelled out;
        // "node.js" gives 4 and is left to the later rules.
        for (std::size_t dot = word.find('.'); ; dot = word.find('.', start)) {
            std::size_t end = dot == std::string::npos ? word.size() : dot;
            longest = std::max(longest, Text::length(std::string_view(word).substr(start, end - start)));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (longest < 3)
            return getNNP(word);
    }

    if (word == "a" || word == "A")
        return {tag == "DT" ? "ɐ" : "ˈA", 4};
    if (word == "am" || word == "Am" || word == "AM") {
        if (hasTagPrefix(tag, "NN"))
            return getNNP(word);
        // This tests whether the next sound is known at all, not whether it is a vowel. The full
        // form is used when it is unknown, when the word has capitals or when stress is asked for;
        // otherwise the weak form follows.
        if (!ctx.nextStartsWithVowel || word != "am" || (stress && *stress > 0))
            return {goldString("am"), 4};
        return {"ɐm", 4};
    }
    if (word == "an" || word == "An" || word == "AN") {
        if (word == "AN" && hasTagPrefix(tag, "NN"))
            return getNNP(word);
        return {"ɐn", 4};
    }
    if (word == "I" && tag == "PRP")
        return {"ˌI", 4};
    // parentTag turns "RB" into "ADV", so only the adverb gets this stressed form; other uses fall
    // through to the dictionary.
    if ((word == "by" || word == "By" || word == "BY") && parentTag(tag) == "ADV")
        return {"bˈI", 4};
    if (word == "to" || word == "To" || (word == "TO" && (tag == "TO" || tag == "IN"))) {
        // With no known next sound the full form is used, falling back on "tu" when gold has no
        // entry. Before a vowel the word becomes "tʊ", before a consonant "tə".
        if (!ctx.nextStartsWithVowel)
            return {goldString("to").value_or("tu"), 4};
        return {*ctx.nextStartsWithVowel ? "tʊ" : "tə", 4};
    }
    if (word == "in" || word == "In" || (word == "IN" && tag != "NNP")) {
        // The weak form needs both the preposition tag and a known next sound, so "in" with
        // nothing after it keeps its stress.
        bool unstressed = tag && ctx.nextStartsWithVowel && tag == "IN";
        return {unstressed ? "ɪn" : "ˈɪn", 4};
    }
    // Comparing with true sends both a consonant and an unknown next sound to "ðə".
    if (word == "the" || word == "The" || (word == "THE" && tag == "DT"))
        return {ctx.nextStartsWithVowel == true ? "ði" : "ðə", 4};
    if (tag == "IN") {
        std::string lowered = Text::lower(word);
        if (lowered == "vs" || lowered == "vs.")
            return lookup("versus", {.ctx = ctx});
    }
    if (word == "used" || word == "Used" || word == "USED") {
        if (const LexiconValue* used = gold("used")) {
            if (const auto* tags = std::get_if<LexiconTagMap>(used)) {
                // Separates "used to" from the verb in "used it": the VBD reading is taken only
                // when the next word is "to" and the tag fits.
                bool past = (tag == "VBD" || tag == "JJ" || tag == "VB") && ctx.nextIsTo;
                auto value = tags->find(past ? "VBD" : "DEFAULT");
                return {value != tags->end() ? value->second : std::nullopt, 4};
            }
        }
    }
    return {};
}

// Looks in gold first (rating 4), then silver (rating 3), and finally spells the word. The stress
// is applied to dictionary phonemes only; a spelled word is returned with the stress getNNP gave
// it.
LookupResult Lexicon::lookup(std::string word, const std::optional<std::string>& tag, std::optional<double> stress,
                             const std::optional<TokenContext>& ctx) const
{
    bool isNNP = false;
    // Capitals that gold does not list are looked up in lower case. isNNP remembers that the word
    // was a capitalised proper noun, which the steps below need once the capitals are gone.
    if (!word.empty() && word == Text::upper(word) && !gold(word)) {
        word = Text::lower(word);
        isNNP = tag == "NNP";
    }
    std::optional<std::string> phonemes;
    std::optional<std::int64_t> rating;
    if (const LexiconValue* found = gold(word)) {
        if (const auto* single = std::get_if<std::string>(found)) {
            phonemes = *single;
        } else {
            const auto& tags = std::get<LexiconTagMap>(*found);
            std::optional<std::string> key;
            // The "None" reading goes before the part of speech when a context is given but the
            // next sound is unknown.
            if (ctx && !ctx->nextStartsWithVowel && tags.count("None"))
                key = "None";
            else if (!tag)
                key = "DEFAULT";
            else if (tags.count(*tag))
                key = tag;
            else
                key = parentTag(tag);
            auto value = tags.find(*key);
            // DEFAULT steps in only when the chosen tag is missing. A tag present with null keeps
            // its empty value and leads on to silver.
            if (value == tags.end())
                value = tags.find("DEFAULT");
            if (value != tags.end())
                phonemes = value->second;
        }
        if (phonemes) {
            // A proper noun in capitals is spelled when the gold reading has no primary stress:
            // "IT" tagged NNP is not read as "it" if that entry is unstressed.
            if (isNNP && phonemes->find("ˈ") == std::string::npos) {
                if (LookupResult spelled = getNNP(word); spelled.phonemes)
                    return spelled;
            }
            rating = 4;
        }
    }
    if (!phonemes) {
        // Capitalised proper nouns skip silver and are spelled instead.
        const std::string* silverPhonemes = isNNP ? nullptr : silver(word);
        if (!silverPhonemes)
            return getNNP(word);
        phonemes = *silverPhonemes;
        rating = 3;
    }
    return {applyStress(phonemes, stress), rating};
}

// Reads an entry without tag or context: the single string, or the DEFAULT value of a tag map.
// Absent and null both give nothing.
std::optional<std::string> Lexicon::goldString(const std::string& word) const
{
    const LexiconValue* found = gold(word);
    if (!found)
        return std::nullopt;
    if (const auto* single = std::get_if<std::string>(found))
        return *single;
    const auto& tags = std::get<LexiconTagMap>(*found);
    auto value = tags.find("DEFAULT");
    return value == tags.end() ? std::nullopt : value->second;
}

// Spells a word by joining the gold entries of its upper-cased letters, then keeps one primary
// stress for the whole. Dots, digits and letters without an entry are skipped, so "U.S." reads as
// U and S; if nothing is left the result is empty.
LookupResult Lexicon::getNNP(const std::string& word) const
{
    std::string joined;
    bool taken = false;
    for (char32_t c : Text::toUtf32(Text::withoutDiacritics(word))) {
        if (!Text::isLetter(c))
            continue;
        std::string letter;
        Text::appendUtf8(letter, c);
        if (std::optional<std::string> phonemes = goldString(Text::upper(letter))) {
            joined += *phonemes;
            taken = true;
        }
    }
    if (!taken || joined.empty())
        return {};
    return {withOnePrimary(joined), 3};
}

LookupResult Lexicon::readUnknown(const std::string& word) const
{
    const std::string plain = Text::removeAll(Text::isAscii(word) ? word : latinLetters(word), '\'');
    // The test for capitals has to come before the word is lowered. It spares a single letter,
    // which would otherwise always count as an initialism when capitalised.
    if (!letterRules_ || plain.size() > maxUnknownLength || !Text::isAscii(plain) || !lettersOnly(plain) ||
        (plain.size() > 1 && plain == Text::upper(plain)))
        return {};
    const std::string lower = Text::lower(plain);
    if (!looksPronounceable(lower))
        return {};
    std::optional<std::string> phonemes = letterRules_->phonemes(lower);
    if (!phonemes || phonemes->empty())
        return {};
    return {stressedGuess(*phonemes), 2};
}

// Tells whether lookup is worth calling, not whether a dictionary has the word: single letters and
// capitals count because lookup can spell them. The tag has no influence.
bool Lexicon::isKnown(const std::string& word, const std::optional<std::string>&) const
{
    if (gold(word) || PhonemeTables::symbols().count(word) || silver(word))
        return true;
    // Goes byte by byte, so a non-ASCII letter also ends the test; such words are known only
    // through the tables above.
    for (unsigned char c : word)
        if (c != '\'' && !Text::isAsciiLetter(c))
            return false;
    if (word.size() == 1)
        return true;
    if (!word.empty() && word == Text::upper(word) && gold(Text::lower(word)))
        return true;
    // The first letter is left out of the comparison. "TV" is known this way, which lets stemS
    // read "TVs" as the spelled letters plus an ending.
    std::string rest = word.empty() ? word : word.substr(1);
    return rest == Text::upper(rest);
}

// Maps a detailed tag to its broad class, "VBD" to "VERB" and "NNP" to "NOUN". Other tags come
// back unchanged, so a present tag always gives a value and lookup may dereference the result.
std::optional<std::string> Lexicon::parentTag(const std::optional<std::string>& tag)
{
    if (!tag)
        return std::nullopt;
    if (tag->starts_with("VB"))
        return "VERB";
    if (tag->starts_with("NN"))
        return "NOUN";
    if (tag->starts_with("ADV") || tag->starts_with("RB"))
        return "ADV";
    if (tag->starts_with("ADJ") || tag->starts_with("JJ"))
        return "ADJ";
    return tag;
}

// The stress is settled on the stem before the ending is added, and the stem's rating is kept. If
// the stem or the ending yields nothing, both fields are empty.
LookupResult Lexicon::withSuffix(const std::string& stem, const std::optional<std::string>& tag,
                                 std::optional<double> stress, const std::optional<TokenContext>& ctx,
                                 SuffixRule suffix) const
{
    LookupResult result = lookup(stem, tag, stress, ctx);
    std::optional<std::string> phonemes = (this->*suffix)(result.phonemes);
    return phonemes ? LookupResult{phonemes, result.rating} : LookupResult{};
}

LookupResult Lexicon::stemS(const std::string& word, const std::optional<std::string>& tag,
                            std::optional<double> stress, const std::optional<TokenContext>& ctx) const
{
    const std::size_t length = Text::length(word);
    if (length < 3 || !word.ends_with("s"))
        return {};
    std::string stem;
    // The shortest cut is tried first. "cats" gives "cat"; "boxes" fails as "boxe" and gives
    // "box"; "flies" fails as "flie" and gives "fly". Words in "ss" such as "glass" are not taken
    // for plurals.
    if (!word.ends_with("ss") && isKnown(dropLast(word, 1), tag))
        stem = dropLast(word, 1);
    else if ((word.ends_with("'s") || (length >= 5 && word.ends_with("es") && !word.ends_with("ies"))) &&
             isKnown(dropLast(word, 2), tag))
        stem = dropLast(word, 2);
    else if (length >= 5 && word.ends_with("ies") && isKnown(dropLast(word, 3) + "y", tag))
        stem = dropLast(word, 3) + "y";
    else
        return {};
    return withSuffix(stem, tag, stress, ctx, &Lexicon::pluralSuffix);
}

LookupResult Lexicon::stemED(const std::string& word, const std::optional<std::string>& tag,
                             std::optional<double> stress, const std::optional<TokenContext>& ctx) const
{
    const std::size_t length = Text::length(word);
    if (length < 4 || !word.ends_with("d"))
        return {};
    std::string stem;
    // Dropping only the d comes first, so "baked" gives "bake"; "walked" fails as "walke" and then
    // gives "walk". The "eed" test keeps "exceed" from being cut to "exce".
    if (!word.ends_with("dd") && isKnown(dropLast(word, 1), tag))
        stem = dropLast(word, 1);
    else if (length >= 5 && word.ends_with("ed") && !word.ends_with("eed") && isKnown(dropLast(word, 2), tag))
        stem = dropLast(word, 2);
    else
        return {};
    return withSuffix(stem, tag, stress, ctx, &Lexicon::edSuffix);
}

LookupResult Lexicon::stemING(const std::string& word, const std::optional<std::string>& tag,
                              std::optional<double> stress, const std::optional<TokenContext>& ctx) const
{
    // Matches a doubled consonant before -ing, or "cking" for verbs such as "picnicking" from
    // "picnic". It is static so the pattern is compiled once.
    static const std::regex doubled("([bcdgklmnprstvxz])\\1ing$|cking$");
    const std::size_t length = Text::length(word);
    if (length < 5 || !word.ends_with("ing"))
        return {};
    std::string stem;
    // The order matters: "filling" stops at "fill" before the doubled letter could be cut.
    // "making" needs the added e, and "running" fails as "runn" and "runne" before it gives "run".
    if (length >= 6 && isKnown(dropLast(word, 3), tag))
        stem = dropLast(word, 3);
    else if (isKnown(dropLast(word, 3) + "e", tag))
        stem = dropLast(word, 3) + "e";
    else if (length >= 6 && std::regex_search(word, doubled) && isKnown(dropLast(word, 4), tag))
        stem = dropLast(word, 4);
    else
        return {};
    return withSuffix(stem, tag, stress, ctx, &Lexicon::ingSuffix);
}

// The ending follows the last phoneme, not the spelling: "s" after a voiceless sound, an extra
// vowel plus "z" after a hissing one, and "z" after the rest.
std::optional<std::string> Lexicon::pluralSuffix(const std::optional<std::string>& stem) const
{
    if (!stem || stem->empty())
        return std::nullopt;
    char32_t last = lastCharacter(*stem);
    if (contains(U"ptkfθ", last))
        return *stem + "s";
    if (contains(U"szʃʒʧʤ", last))
        return *stem + (british_ ? "ɪz" : "ᵻz");
    return *stem + "z";
}

std::optional<std::string> Lexicon::edSuffix(const std::optional<std::string>& stem) const
{
    if (!stem || stem->empty())
        return std::nullopt;
    std::u32string chars = Text::toUtf32(*stem);
    char32_t last = chars.back();
    if (contains(U"pkfθʃsʧ", last))
        return *stem + "t";
    // Must come before the general case below, which would put a bare "d" straight after another
    // d.
    if (last == U'd')
        return *stem + (british_ ? "ɪd" : "ᵻd");
    if (last != U't')
        return *stem + "d";
    // A stem of one symbol has nothing before its t, so it leaves here before the index
    // chars.size() - 2 could wrap round.
    if (british_ || chars.size() < 2)
        return *stem + "ɪd";
    // In the American reading a t after one of these symbols is replaced by the tap "ɾ". The t is
    // one byte, so dropLast removes exactly that symbol.
    if (contains(PhonemeTables::usTaus, chars[chars.size() - 2]))
        return dropLast(*stem, 1) + "ɾᵻd";
    return *stem + "ᵻd";
}

std::optional<std::string> Lexicon::ingSuffix(const std::optional<std::string>& stem) const
{
    if (!stem || stem->empty())
        return std::nullopt;
    std::u32string chars = Text::toUtf32(*stem);
    char32_t last = chars.back();
    // The same tap as in edSuffix; the size test again guards the look at the symbol before the t.
    if (!british_ && last == U't' && chars.size() >= 2 && contains(PhonemeTables::usTaus, chars[chars.size() - 2]))
        return dropLast(*stem, 1) + "ɾɪŋ";
    // British stems ending in "ə" or "ː" get no -ing form, so withSuffix returns an empty result
    // and stemING reports no reading.
    if (british_ && (last == U'ə' || last == U'ː'))
        return std::nullopt;
    return *stem + "ɪŋ";
}
