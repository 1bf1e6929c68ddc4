// The passes after tagging: folding, subtokens and groups, the backwards walk over the lexicon,
// and the spacing and stress inside groups.

#include "G2P.h"

#include "PhonemeTables.h"
#include "Stress.h"
#include "Text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>

using PhonemeTables::contains;

namespace {

// The subtoken pattern, compiled once for the whole program.
const icu::RegexPattern& subtokenPattern()
{
    // A function-local static is initialized once, even when several threads call at the same
    // time. A pattern that fails to compile ends the program, because words could not be cut
    // without it.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Alternatives are tried in order. The one stopping where a small letter meets a capital
        // comes before the one taking all letters, so "iPhone" gives "i" and "Phone", while
        // "don't" stays whole. A hyphen belongs to a number only at the start of the word: "-5" is
        // one piece, "10-20" is three.
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                "^['‘’]+|\\p{Lu}(?=\\p{Lu}\\p{Ll})|(?:^-)?(?:\\d?[,.]?\\d)+|[-_]+|['‘’]{2,}|"
                "\\p{L}*?(?:['‘’]\\p{L})*?\\p{Ll}(?=\\p{Lu})|\\p{L}+(?:['‘’]\\p{L})*|[^-_\\p{L}'‘’\\d]|['‘’]+$"),
            0, status));
        if (U_FAILURE(status))
            std::abort();
        return compiled;
    }();
    return *pattern;
}

bool allJunk(const std::string& text)
{
    // Empty text has no character that fails the test and counts as junk.
    for (char32_t c : Text::toUtf32(text))
        if (!contains(PhonemeTables::subtokenJunks, c))
            return false;
    return true;
}

bool hasAliasOrPhonemes(const MToken& token)
{
    // An empty phoneme string still counts as phonemes: it marks a token settled as silent, unlike
    // an absent one.
    return token.phonemes || (token.underscore() && token.underscore()->alias);
}

bool startsWithLetter(const std::string& text)
{
    std::u32string chars = Text::toUtf32(text);
    return !chars.empty() && Text::isLetter(chars.front());
}

bool endsWithLetter(const std::string& text)
{
    std::u32string chars = Text::toUtf32(text);
    return !chars.empty() && Text::isLetter(chars.back());
}

// Decimal digits only, so "½" does not make a hyphen beside it a number range.
bool isDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

bool isHyphen(const std::string& text) { return text == "-" || text == "–"; }

// A hyphen or en dash between a piece ending in a digit and one starting with a digit ("10-20",
// "2024-05-01").
bool joinsNumbers(const TokenGroup& pieces, std::size_t j)
{
    if (j == 0 || j + 1 >= pieces.size() || !isHyphen(pieces[j]->text))
        return false;
    std::u32string before = Text::toUtf32(pieces[j - 1]->text), after = Text::toUtf32(pieces[j + 1]->text);
    return !before.empty() && isDigit(before.back()) && !after.empty() && isDigit(after.front());
}

MToken* lastToken(TokenUnit& unit)
{
    if (auto* token = std::get_if<MTokenPtr>(&unit))
        return token->get();
    // Groups are created with one token and only grow, so back() is valid here. The pointer is
    // borrowed from the unit.
    return std::get<TokenGroup>(unit).back().get();
}

}  // namespace

// Joins tokens into a new one and leaves the inputs as they are. Without unk the phonemes stay
// absent, which is the form resolveGroup needs for a lookup; with unk they are joined, and unk
// stands in for each token that has none.
MTokenPtr mergeTokens(const std::vector<MTokenPtr>& tokens, const std::optional<std::string>& unk)
{
    // The code below takes front() and back(), so an empty list is answered here with an empty
    // head token.
    if (tokens.empty())
        return std::make_shared<MToken>(
            "", "", "", unk ? std::optional<std::string>("") : std::nullopt, std::nullopt, std::nullopt,
            std::make_shared<MToken::Underscore>(true, std::nullopt, std::nullopt, std::nullopt, "", false, std::nullopt));

    // Small sorted sets: a merge touches a handful of tokens.
    std::vector<double> stresses;
    std::vector<std::string> currencies;
    std::string flags;
    bool allRated = true;
    std::int64_t lowest = 0;
    bool firstRating = true;
    for (const auto& token : tokens) {
        const auto& extras = token->underscore();
        // Only distinct values are gathered, because the merged token gets a stress just when one
        // value remains: 1 and 1 give 1, 1 and -1 give none. Tokens without a stress have no say.
        if (extras && extras->stress && std::find(stresses.begin(), stresses.end(), *extras->stress) == stresses.end())
            stresses.push_back(*extras->stress);
        if (extras && extras->currency &&
            std::find(currencies.begin(), currencies.end(), *extras->currency) == currencies.end())
            currencies.push_back(*extras->currency);
        if (extras)
            flags += extras->numFlags;
        // One token without a rating leaves the merged token unrated; otherwise the lowest rating
        // counts.
        if (!extras || !extras->rating) {
            allRated = false;
        } else if (firstRating || *extras->rating < lowest) {
            lowest = *extras->rating;
            firstRating = false;
        }
    }

    std::optional<std::string> phonemes;
    if (unk) {
        std::string joined;
        for (const auto& token : tokens) {
            const auto& extras = token->underscore();
            // The emptiness test must come before back(). A space is added only between sounds:
            // not at the start, not after another space and not before a silent token.
            if (extras && extras->prespace && !joined.empty() && !Text::isWhitespace(Text::toUtf32(joined).back()) &&
                token->phonemes && !token->phonemes->empty())
                joined += " ";
            joined += token->phonemes.value_or(*unk);
        }
        phonemes = std::move(joined);
    }

    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        text += tokens[i]->text + (i + 1 < tokens.size() ? tokens[i]->whitespace : std::string());

    const MToken* tagged = tokens.front().get();
    // The tag comes from the token with the most letters, capitals counting double: in "i" +
    // "Phone" the scores are 1 and 6. The strict comparison lets the earlier token win a tie, and
    // starting at -1 lets even an empty text be chosen.
    int bestScore = -1;
    for (const auto& token : tokens) {
        int score = 0;
        for (std::size_t i = 0; i < token->text.size();)
            score += Text::isUppercase(Text::decodeNext(token->text, i)) ? 2 : 1;
        if (score > bestScore) {
            bestScore = score;
            tagged = token.get();
        }
    }

    // The flags become a sorted set: "ba" and "a" give "ab".
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    const auto& firstExtras = tokens.front()->underscore();
    return std::make_shared<MToken>(
        std::move(text), tagged->tag, tokens.back()->whitespace, std::move(phonemes), tokens.front()->startTS,
        tokens.back()->endTS,
        std::make_shared<MToken::Underscore>(
            firstExtras ? firstExtras->isHead : true, std::nullopt,
            stresses.size() == 1 ? std::optional(stresses.front()) : std::nullopt,
            currencies.empty() ? std::nullopt : std::optional(*std::max_element(currencies.begin(), currencies.end())),
            std::move(flags),
            firstExtras ? firstExtras->prespace : false, allRated ? std::optional(lowest) : std::nullopt));
}

std::vector<MTokenPtr> G2P::foldLeft(const std::vector<MTokenPtr>& tokens) const
{
    std::vector<MTokenPtr> result;
    result.reserve(tokens.size());
    for (const auto& token : tokens) {
        // A token that is not a head is merged into the result so far, so a head followed by two
        // such tokens folds in two steps. The first token is kept as it is even when it is not a
        // head, as there is nothing to its left.
        if (!result.empty() && token->underscore() && !token->underscore()->isHead) {
            MTokenPtr last = result.back();
            result.back() = mergeTokens({last, token}, unk_);
        } else {
            result.push_back(token);
        }
    }
    return result;
}

// Cuts each word into pieces and sorts them into units. Pieces with settled phonemes or most
// aliases stand alone; ordinary ones gather in groups while they touch. The pending currency lives
// outside the loop, since a symbol and its number may be separate words.
std::vector<TokenUnit> G2P::retokenize(const std::vector<MTokenPtr>& words)
{
    std::vector<TokenUnit> units;
    std::optional<std::string> currency;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(subtokenPattern().matcher(status));

    auto appendOrdinary = [&](const MTokenPtr& token) {
        // A group stays open while its last piece has no whitespace, so even pieces of different
        // words can join it. A piece that joins is no longer a head, which makes foldLeft merge it
        // later. A unit standing alone in between closes the group.
        if (!units.empty()) {
            if (auto* group = std::get_if<TokenGroup>(&units.back()); group && group->back()->whitespace.empty()) {
                token->underscore()->isHead = false;
                group->push_back(token);
                return;
            }
        }
        if (!token->whitespace.empty())
            units.emplace_back(token);
        else
            units.emplace_back(TokenGroup{token});
    };

    for (std::size_t i = 0; i < words.size(); ++i) {
        const MTokenPtr& word = words[i];
        std::vector<MTokenPtr> subtokens;
        if (hasAliasOrPhonemes(*word)) {
            subtokens.push_back(word);
        } else {
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(word->text);
            // The matcher refers to this string instead of copying it, so the string must outlive
            // the find loop.
            matcher->reset(text);
            const auto& extras = word->underscore();
            while (matcher->find(status) && U_SUCCESS(status)) {
                std::string piece;
                matcher->group(status).toUTF8String(piece);
                subtokens.push_back(std::make_shared<MToken>(
                    std::move(piece), word->tag, "", std::nullopt, word->startTS, word->endTS,
                    std::make_shared<MToken::Underscore>(true, std::nullopt, extras ? extras->stress : std::nullopt,
                                                         std::nullopt, extras ? extras->numFlags : std::string(), false,
                                                         std::nullopt)));
            }
        }
        // A word that yields no piece is dropped; back() below needs at least one.
        if (subtokens.empty())
            continue;
        // The pieces were made without whitespace. Giving the word's own to the last one lets a
        // group end where the written word ends.
        subtokens.back()->whitespace = word->whitespace;

        const std::size_t n = subtokens.size();
        for (std::size_t j = 0; j < n; ++j) {
            const MTokenPtr& token = subtokens[j];
            if (hasAliasOrPhonemes(*token)) {
                // A word read in its place ends a currency's reach ("$10, e.g. 12 people").
                currency.reset();
                units.emplace_back(token);
                continue;
            }
            if (token->tag == "$" && PhonemeTables::currencies().count(token->text)) {
                // A symbol after a number and before no other ("20€", "500 ¥") names that number's currency.
                MToken* number = units.empty() ? nullptr : lastToken(units.back());
                // In "20€" the symbol goes back to 20. In "5 $10" a number follows, so the symbol
                // is kept for 10 even though 5 stands before it.
                const bool after = j == 0 && number && number->tag == "CD" && number->underscore() &&
                                   !hasAliasOrPhonemes(*number) && !number->underscore()->currency &&
                                   (number->whitespace.empty() || number->whitespace == " ") &&
                                   (i + 1 == words.size() || words[i + 1]->tag != "CD");
                if (after)
                    number->underscore()->currency = token->text;
                else
                    currency = token->text;
                token->phonemes = "";
                token->setRating(4);
                units.emplace_back(token);
                continue;
            }
            if (token->tag == ":" && (token->text == "-" || token->text == "–")) {
                token->phonemes = "—";
                token->setRating(3);
                units.emplace_back(token);
                continue;
            }
            if (PhonemeTables::punctTags().count(token->tag)) {
                std::u32string chars = Text::toUtf32(token->text);
                // A token tagged as punctuation but made of ASCII letters alone falls through and
                // is treated as a word.
                if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return !Text::isAsciiLetter(c); })) {
                    const auto& tagPhonemes = PhonemeTables::punctTagPhonemes();
                    if (auto found = tagPhonemes.find(token->tag); found != tagPhonemes.end()) {
                        token->phonemes = found->second;
                    } else {
                        std::string kept;
                        for (char32_t c : chars)
                            if (contains(PhonemeTables::puncts, c))
                                Text::appendUtf8(kept, c);
                        token->phonemes = std::move(kept);
                    }
                    token->setRating(4);
                    units.emplace_back(token);
                    continue;
                }
            }
            // Any other tag ends the currency's reach. In a row of number words only the last
            // piece of the last word gets it: in "$5 million", with both tagged CD, that is
            // "million".
            if (currency) {
                if (token->tag != "CD")
                    currency.reset();
                else if (j + 1 == n && (i + 1 == words.size() || words[i + 1]->tag != "CD"))
                    token->underscore()->currency = currency;
            }
            // In "P2P" the digit reads "to". The alias makes it a unit of its own further down, so
            // the letters on both sides are resolved separately.
            if (j > 0 && j + 1 < n && token->text == "2" && endsWithLetter(subtokens[j - 1]->text) &&
                startsWithLetter(subtokens[j + 1]->text))
                token->underscore()->alias = "to";
            // A range of two numbers ("10-20"): the hyphen reads "to" and the second number is a
            // word of its own; both stay in the group, which spaces its pieces.
            const bool range = n == 3 && joinsNumbers(subtokens, 1);
            if (range && j == 1) {
                token->underscore()->alias = "to";
                appendOrdinary(token);
            } else if (hasAliasOrPhonemes(*token)) {
                units.emplace_back(token);
            } else {
                // appendOrdinary clears isHead when a piece joins a group, so the second number of
                // a range must be made a head again after the call.
                appendOrdinary(token);
                if (range && j == 2)
                    token->underscore()->isHead = true;
            }
        }
    }

    for (auto& unit : units)
        if (auto* group = std::get_if<TokenGroup>(&unit); group && group->size() == 1) {
            // The copy keeps the token alive: assigning to the unit destroys the group that held
            // it.
            MTokenPtr single = group->front();
            unit = single;
        }
    return units;
}

TokenContext G2P::tokenContext(const TokenContext& ctx, const std::optional<std::string>& phonemes, const MToken& token)
{
    // The vowel answer is carried over from the right when this token has no phonemes or none from
    // the three sets, so a silent token does not hide the word behind it. nextIsTo starts afresh
    // with each token.
    TokenContext next{ctx.nextStartsWithVowel, false};
    if (phonemes) {
        // The first character found in one of the sets decides, and others are skipped.
        // Punctuation leaves the answer absent.
        for (char32_t c : Text::toUtf32(*phonemes)) {
            bool vowel = contains(PhonemeTables::vowels, c);
            bool punctuation = contains(PhonemeTables::nonQuotePuncts, c);
            if (vowel || punctuation || contains(PhonemeTables::consonants, c)) {
                next.nextStartsWithVowel = punctuation ? std::nullopt : std::optional(vowel);
                break;
            }
        }
    }
    // In capitals the tag must agree, since "TO" may be an abbreviation.
    next.nextIsTo = token.text == "to" || token.text == "To" ||
                    (token.text == "TO" && (token.tag == "TO" || token.tag == "IN"));
    return next;
}

void G2P::resolve(std::vector<TokenUnit>& units) const
{
    TokenContext ctx;
    // Runs from the last unit to the first because a word's reading can depend on what follows it.
    // Tokens that already have phonemes are not looked up but still set the context for the word
    // to their left.
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
        if (auto* token = std::get_if<MTokenPtr>(&*unit)) {
            MToken& t = **token;
            if (!t.phonemes) {
                LookupResult found = lexicon_(*t.cloned(), ctx);
                if (!found.phonemes)
                    found = lexicon_.readUnknown(t.text);
                t.phonemes = found.phonemes;
                t.setRating(found.rating);
            }
            ctx = tokenContext(ctx, t.phonemes, t);
        } else {
            resolveGroup(std::get<TokenGroup>(*unit), ctx);
        }
    }
}

// Looks for the longest known run ending at right, shortening it from the left. For pieces A B C
// it asks for ABC, BC and C. If BC is known, A is next; if even C is not, C gets a fallback and
// the search goes on with AB.
void G2P::resolveGroup(TokenGroup& group, TokenContext& ctx) const
{
    // prefix[i]: UTF-16 length of the first i pieces; a run's text is its pieces' texts joined.
    std::vector<std::int64_t> prefix(group.size() + 1, 0);
    for (std::size_t i = 0; i < group.size(); ++i)
        prefix[i + 1] = prefix[i] + icu::UnicodeString::fromUTF8(group[i]->text).length();
    auto firstLeft = [&](std::size_t right) -> std::size_t {
        if (right == 0)
            return 0;
        // The sums never decrease, so a binary search finds the leftmost start whose run fits.
        // With a limit of 5 and lengths 3, 4, 2 the sums are 0, 3, 7, 9; for right = 3 the start
        // must reach 4, which gives piece 2. The min below keeps one piece in the run even when it
        // alone is too long.
        auto start = std::lower_bound(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(right),
                                      prefix[right] - maxRunLength);
        return std::min(static_cast<std::size_t>(start - prefix.begin()), right - 1);
    };

    std::size_t right = group.size();
    std::size_t left = firstLeft(right);
    while (left < right) {
        std::vector<MTokenPtr> run(group.begin() + static_cast<std::ptrdiff_t>(left),
                                   group.begin() + static_cast<std::ptrdiff_t>(right));
        // A piece read as another word ("to" of a range) is asked about by itself only.
        const bool aliasOnly = run.size() == 1 && !run.front()->phonemes && run.front()->underscore() &&
                               run.front()->underscore()->alias;
        // A run containing a settled piece is not looked up as a whole; the left end moves on
        // until that piece is outside or alone.
        bool blocked = std::any_of(run.begin(), run.end(), [](const MTokenPtr& t) { return hasAliasOrPhonemes(*t); });
        LookupResult found;
        MTokenPtr candidate;
        if (aliasOnly || !blocked) {
            candidate = aliasOnly ? run.front()->cloned() : mergeTokens(run, std::nullopt);
            found = lexicon_(*candidate, ctx);
        }
        if (found.phonemes) {
            // The first piece carries the sound of the whole run. The others get empty strings,
            // not absent ones, so they count as settled and add nothing when joined.
            for (std::size_t k = left; k < right; ++k) {
                group[k]->phonemes = k == left ? *found.phonemes : std::string();
                group[k]->setRating(found.rating);
            }
            ctx = tokenContext(ctx, found.phonemes, *candidate);
            right = left;
            left = firstLeft(right);
        } else if (left + 1 < right) {
            ++left;
        } else {
            // No run ending here was known, so right now points at the piece that failed by
            // itself. The order of the cases matters: junk is silenced before an address piece
            // would be spelled. Neither of these two changes the context, so the word to the left
            // still sees the last sounded one.
            --right;
            MToken& piece = *group[right];
            if (!piece.phonemes && allJunk(piece.text)) {
                piece.phonemes = "";
                piece.setRating(3);
            } else if (!piece.phonemes && piece.tag == "ADD") {
                // An address's unknown pieces are spelled ("www"), its other marks silent.
                piece.phonemes = lexicon_.getNNP(piece.text).phonemes.value_or("");
                piece.setRating(3);
            } else if (!piece.phonemes && !hasAliasOrPhonemes(piece)) {
                LookupResult guessed = lexicon_.readUnknown(piece.text);
                // A failed guess leaves the phonemes absent and the context as it was.
                if (guessed.phonemes) {
                    piece.phonemes = guessed.phonemes;
                    piece.setRating(guessed.rating);
                    ctx = tokenContext(ctx, piece.phonemes, piece);
                }
            }
            left = firstLeft(right);
        }
    }
    resolveTokens(group);
}

// Settles leftover marks, decides whether the pieces are spoken apart, and if they are not,
// weakens some stresses so that the group sounds like one word.
void G2P::resolveTokens(TokenGroup& tokens)
{
    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        text += tokens[i]->text + (i + 1 < tokens.size() ? tokens[i]->whitespace : std::string());
    std::u32string chars = Text::toUtf32(text);
    bool letter = false, number = false, other = false;
    for (char32_t c : chars) {
        if (contains(PhonemeTables::subtokenJunks, c))
            continue;
        if (Text::isLetter(c))
            letter = true;
        else if (Text::isNumeric(c))
            number = true;
        else
            other = true;
    }
    // Pieces of an address, pieces read as other words and numbers joined by hyphens are words
    // of their own.
    bool separateWords = false;
    for (std::size_t i = 0; i < tokens.size() && !separateWords; ++i)
        separateWords = tokens[i]->tag == "ADD" || (tokens[i]->underscore() && tokens[i]->underscore()->alias) ||
                        joinsNumbers(tokens, i);
    // Two kinds of character are enough to set the pieces apart: "3D" has a number and a letter.
    // Letters alone, without space, slash or separate words, stay together.
    const bool prespace = text.find(' ') != std::string::npos || text.find('/') != std::string::npos ||
                          (int(letter) + int(number) + int(other)) >= 2 || separateWords;

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        MToken& token = *tokens[i];
        if (!token.phonemes) {
            std::u32string own = Text::toUtf32(token.text);
            // A single mark at the very end reads as itself; this test comes first, so such a mark
            // is not silenced as junk.
            if (i + 1 == tokens.size() && own.size() == 1 && contains(PhonemeTables::nonQuotePuncts, own[0])) {
                token.phonemes = token.text;
                token.setRating(3);
            } else if (allJunk(token.text)) {
                token.phonemes = "";
                token.setRating(3);
            }
        }
        // The first piece is left out because the space would fall before the whole group.
        // mergeTokens turns this flag into the space.
        if (token.phonemes && i > 0 && token.underscore())
            token.underscore()->prespace = prespace;
    }
    // Pieces spoken apart keep their own stresses.
    if (prespace)
        return;

    struct Weighed {
        bool stressed;
        std::size_t weight;
        std::size_t position;
    };
    std::vector<Weighed> collected;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& phonemes = tokens[i]->phonemes;
        // Silent pieces are left out, so the counts below cover sounded ones only.
        if (!phonemes || phonemes->empty())
            continue;
        std::size_t weight = 0;
        for (char32_t c : Text::toUtf32(*phonemes))
            weight += contains(PhonemeTables::diphthongs, c) ? 2 : 1;
        collected.push_back({phonemes->find("ˈ") != std::string::npos, weight, i});
    }
    // A one-letter piece before a single other one, as in "i" + "Phone", leaves the stress to the
    // letter, whatever marks the two carry.
    if (collected.size() == 2 && Text::length(tokens[collected[0].position]->text) == 1) {
        MToken& second = *tokens[collected[1].position];
        second.phonemes = applyStress(second.phonemes, -0.5);
        return;
    }
    const std::size_t count = collected.size();
    const auto marked = static_cast<std::size_t>(
        std::count_if(collected.begin(), collected.end(), [](const Weighed& w) { return w.stressed; }));
    // Nothing changes while at most half the pieces, rounded up, carry a primary stress: two of
    // three are accepted, three of three are not.
    if (count < 2 || marked <= (count + 1) / 2)
        return;
    // Puts unstressed pieces first, then lighter ones, then earlier ones. Positions differ, so no
    // two entries compare equal.
    std::stable_sort(collected.begin(), collected.end(), [](const Weighed& a, const Weighed& b) {
        if (a.stressed != b.stressed)
            return !a.stressed;
        if (a.weight != b.weight)
            return a.weight < b.weight;
        return a.position < b.position;
    });
    // Unstressed pieces use up places in the first half. With three of four stressed, the two
    // handled are the unstressed one and the lightest stressed one; with three of three and
    // weights 4, 2, 3, only the piece of weight 2 is.
    for (std::size_t k = 0; k < count / 2; ++k) {
        MToken& token = *tokens[collected[k].position];
        token.phonemes = applyStress(token.phonemes, -0.5);
    }
}
