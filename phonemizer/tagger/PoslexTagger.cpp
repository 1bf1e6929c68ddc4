#include "PoslexTagger.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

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

// P(tag | suffix) for a word the lexicon lacks, guessed from English morphology.
struct Guess {
    std::string_view tag;
    double probability;
};

std::vector<Guess> guessedTags(const std::string& word, bool titleCase)
{
    if (titleCase)
        return {{"nnp", 0.9}, {"nn", 0.1}};
    auto endsWithAny = [&](std::initializer_list<std::string_view> suffixes) {
        return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return word.ends_with(s); });
    };
    if (word.ends_with("ing") && word.size() > 4)
        return {{"vbg", 0.6}, {"nn", 0.3}, {"jj", 0.1}};
    if (word.ends_with("ed") && word.size() > 3)
        return {{"vbd", 0.45}, {"vbn", 0.45}, {"jj", 0.1}};
    if (word.ends_with("ly") && word.size() > 3)
        return {{"rb", 0.9}, {"jj", 0.1}};
    if (endsWithAny({"tion", "sion", "ness", "ment", "ity", "ism", "ist", "ship", "hood"}))
        return {{"nn", 0.9}, {"jj", 0.05}, {"vb", 0.05}};
    if (endsWithAny({"able", "ible", "ful", "ous", "ive", "ic", "al", "less", "ish"}))
        return {{"jj", 0.85}, {"nn", 0.15}};
    if (word.ends_with("s") && !word.ends_with("ss"))
        return {{"nns", 0.8}, {"vbz", 0.2}};
    return {{"nn", 0.6}, {"jj", 0.2}, {"vb", 0.1}, {"vbp", 0.1}};
}

// The count an unseen reading gets, shared by the word's count + 1: measured on the heteronym
// sentences (0.25: 93.4%, 0.5: 94.2%, 1: 95.1% but single-tag words alone lose their tag).
constexpr double unseenShare = 0.5;

bool isPastTimeWord(const std::string& word) { return word == "yesterday" || word == "ago" || word == "last"; }

// Words after which no verb comes: articles, and possessives that are never objects ("his" ends a
// clause when it stands alone; "her" is left out: "let her go").
bool isDeterminerWord(const std::string& word)
{
    static const std::array<std::string_view, 12> words = {"the", "a", "an", "no", "every", "my", "your", "his",
                                                           "our", "their", "its", "whose"};
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that open a verb's object ("Close the window", "Wind it"): after a sentence's first word
// they make it an instruction.
bool opensObject(const std::string& word)
{
    static const std::array<std::string_view, 11> words = {"this", "these", "those", "it",   "them", "me",
                                                           "us",   "him",   "her",   "some", "any"};
    return isDeterminerWord(word) || std::find(words.begin(), words.end(), word) != words.end();
}

// Pronouns that are only ever subjects ("you" is an object as often).
bool isSubjectPronoun(const std::string& word) { return word == "i" || word == "we" || word == "they"; }

// Words after which a verb keeps its base form ("does he read", "can she read").
bool isAuxiliary(const std::string& word)
{
    static const std::array<std::string_view, 14> words = {"do",    "does",   "did", "can",   "could", "will", "would",
                                                           "shall", "should", "may", "might", "must",  "let",  "'ll"};
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A text without sentence terminators is searched in pieces of this many words, which bounds the
// search's memory.
constexpr std::size_t maxSentenceWords = 1000;

bool isAmbiguityMark(std::string_view tag) { return tag == "1" || tag == "2"; }

}  // namespace

PoslexTagger::PoslexTagger(const PosLexicon& lexicon, const PosTrigram& trigram)
    : lexicon_(lexicon),
      trigram_(trigram),
      tags_{.nn = tagIndex("nn"), .punc = tagIndex("punc"), .cd = tagIndex("cd"), .pos = tagIndex("pos"),
            .vb = tagIndex("vb"), .vbp = tagIndex("vbp"), .vbd = tagIndex("vbd"), .vbn = tagIndex("vbn"),
            .md = tagIndex("md")}
{
    auto indices = [&](std::initializer_list<std::string_view> tags) {
        std::vector<std::size_t> out;
        for (std::string_view tag : tags)
            out.push_back(tagIndex(tag));
        return out;
    };
    sameForms_ = {indices({"vb", "vbp"}), indices({"vbd", "vbn"})};
    readingFamilies_ = {indices({"nn", "jj", "vb", "vbp"}), indices({"nns", "vbz"})};
    // A word seen once under a tag has the tag's smallest probability, 1 / (the tag's count).
    logTagCounts_.assign(trigram_.tagCount(), 0.0);
    for (const auto& [word, tags] : lexicon_.entries())
        for (const auto& [tag, logProbability] : tags)
            if (std::optional<std::size_t> index = trigram_.index(tag))
                logTagCounts_[*index] = std::max(logTagCounts_[*index], -logProbability);
}

std::size_t PoslexTagger::tagIndex(std::string_view tag) const
{
    std::optional<std::size_t> index = trigram_.index(tag);
    if (!index)
        throw PosTrigram::LoadError("the part-of-speech n-gram has no tag \"" + std::string(tag) + "\"");
    return *index;
}

// The lexicon's numbers are ln P(word | tag), not ln P(tag | word): over all the words of a tag
// they sum (as probabilities) to one (nn 0.9996, vb 1.0001, vbd 1.0000, jj 0.983), while the tags
// of one word do not. So they enter the search as they are, beside ln P(tag | two tags before),
// as in festival's own tagger. Left out when the word has other tags: "1" and "2", the treebank's
// marks of an undecided tag, with no word class; and, for a word written in lower case, the
// proper-noun tags, which the lexicon took from capitalised text ("cat" is only "nnp" there): a
// lower-case word with no other tag is guessed as an unknown one.
std::vector<PoslexTagger::Candidate> PoslexTagger::candidates(const std::string& word, Case writing) const
{
    const PosLexicon::Tags* tags = lexicon_.find(word);
    if (!tags)
        return guesses(word, writing == Case::titleMidSentence);
    auto unlikely = [&](const std::string& tag) {
        return isAmbiguityMark(tag) || (writing == Case::lower && tag.starts_with("nnp"));
    };
    std::vector<Candidate> out;
    auto add = [&](bool withUnlikely) {
        for (const auto& [tag, logProbability] : *tags) {
            std::optional<std::size_t> index = trigram_.index(tag);
            if (index && (withUnlikely || !unlikely(tag)) &&
                std::none_of(out.begin(), out.end(), [&](const Candidate& c) { return c.tag == *index; }))
                out.push_back({*index, logProbability});
        }
    };
    add(false);
    if (out.empty() && writing != Case::lower)
        add(true);
    if (out.empty())
        return guesses(word, false);
    addUnseenReadings(out);
    return out;
}

// The lexicon saw each word a few times only ("object" never as a noun, "tear" never as one).
// Tags of one written form (vb and vbp, vbd and vbn) share a word's probability; beyond that a
// word with a noun, adjective or verb tag may take the other readings of its family (nn, jj, vb,
// vbp; nns, vbz) with a count of unseenShare / (the word's count + 1), so that a word seen often
// keeps its tags.
void PoslexTagger::addUnseenReadings(std::vector<Candidate>& candidates) const
{
    auto find = [&](std::size_t tag) {
        return std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.tag == tag; });
    };
    double count = 0;
    for (const Candidate& c : candidates)
        count += std::exp(c.logLikelihood + logTagCounts_[c.tag]);
    for (const std::vector<std::size_t>& form : sameForms_)
        for (std::size_t seen : form)
            if (auto found = find(seen); found != candidates.end()) {
                const double logLikelihood = found->logLikelihood;
                for (std::size_t tag : form)
                    if (find(tag) == candidates.end())
                        candidates.push_back({tag, logLikelihood});
                break;
            }
    const double logShare = std::log(unseenShare / (count + 1));
    for (const std::vector<std::size_t>& family : readingFamilies_) {
        if (std::none_of(family.begin(), family.end(), [&](std::size_t tag) { return find(tag) != candidates.end(); }))
            continue;
        for (std::size_t tag : family)
            if (find(tag) == candidates.end())
                candidates.push_back({tag, logShare - logTagCounts_[tag]});
    }
}

// Where the word before decides the class, the candidates of the other classes go (when any
// candidate is left): the trigram alone lets a reading the lexicon saw far more often win against
// the context ("the object", "their presents", "it objects", "to conflict", "who desert").
// Measured on the heteronym frames and sentences: each of these rules helps; one after a modal
// does not (the trigram already gives a verb there) and is left to it. After "he" or "she", a
// verb without -s that has a past reading is the past ("he read"), unless an auxiliary or a modal
// asked the question ("does he read", "can she read").
void PoslexTagger::applyContext(const std::string& wordBefore, const std::string& previousWord,
                                const std::string& word, std::vector<Candidate>& candidates) const
{
    auto isVerb = [&](const Candidate& c) {
        const std::string& tag = trigram_.tag(c.tag);
        return tag.starts_with("vb") || tag == "md";
    };
    auto keep = [&](auto&& wanted) {
        if (std::any_of(candidates.begin(), candidates.end(), wanted))
            std::erase_if(candidates, [&](const Candidate& c) { return !wanted(c); });
    };
    const bool plural = word.ends_with("s") && !word.ends_with("ss");
    if (isDeterminerWord(previousWord))
        keep([&](const Candidate& c) { return !isVerb(c); });
    else if (previousWord == "to" && !plural)
        keep(isVerb);
    else if ((previousWord == "he" || previousWord == "she" || previousWord == "it") && plural)
        keep(isVerb);
    else if (isSubjectPronoun(previousWord) && !plural)
        keep(isVerb);
    else if ((previousWord == "he" || previousWord == "she") && !plural && !isAuxiliary(wordBefore) &&
             std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.tag == tags_.vbd; }))
        std::erase_if(candidates, [&](const Candidate& c) { return c.tag == tags_.vb || c.tag == tags_.vbp; });
    else if (previousWord == "who")
        keep([&](const Candidate& c) { return isVerb(c) || trigram_.tag(c.tag).starts_with("rb"); });
}

// A sentence that opens with a verb of one form for the base and the past ("Read", "Cut", "Set")
// gives an instruction far more often in a reply than the news text the trigram counts; one whose
// first word can be a verb and whose second opens an object ("Close the window", "Wind it") is
// one, whatever else the first word can be, unless it can be a modal ("Will it"). The candidates
// are the first word's.
void PoslexTagger::preferImperative(std::vector<Candidate>& candidates, bool objectFollows) const
{
    const std::size_t base = tags_.vb;
    if (std::none_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.tag == base; }) ||
        (objectFollows && std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
             return c.tag == tags_.md;
         })))
        return;
    std::erase_if(candidates, [&](const Candidate& c) {
        return objectFollows ? c.tag != base : c.tag == tags_.vbd || c.tag == tags_.vbn;
    });
}

// The trigram cannot tell a present from a past of one form ("I read"): the rest of the sentence
// can. A sentence with another verb in the past, or a word of past time ("yesterday", "ago",
// "last"), takes the past.
void PoslexTagger::agreeTense(const std::vector<std::vector<Candidate>>& sentence, std::vector<std::size_t>& path,
                              bool pastTime) const
{
    const std::size_t present = tags_.vbp, past = tags_.vbd;
    auto tagAt = [&](std::size_t i) { return sentence[i][path[i]].tag; };
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        if (tagAt(i) != present)
            continue;
        auto pastReading = std::find_if(sentence[i].begin(), sentence[i].end(),
                                        [&](const Candidate& c) { return c.tag == past; });
        if (pastReading == sentence[i].end())
            continue;
        bool pastVerb = pastTime;
        for (std::size_t k = 0; k < sentence.size() && !pastVerb; ++k)
            pastVerb = k != i && tagAt(k) == past;
        if (pastVerb)
            path[i] = static_cast<std::size_t>(pastReading - sentence[i].begin());
    }
}

// A guess gives P(tag | word) where the search needs P(word | tag) = P(tag | word) P(word) / P(tag);
// P(word) is the same for every tag of the word, so dividing by the tag's prior is enough.
std::vector<PoslexTagger::Candidate> PoslexTagger::guesses(const std::string& word, bool titleCase) const
{
    std::vector<Candidate> out;
    for (const Guess& guess : guessedTags(word, titleCase)) {
        std::size_t index = tagIndex(guess.tag);
        out.push_back({index, std::log(guess.probability) - trigram_.logPrior(index)});
    }
    return out;
}

// Second-order Viterbi: a state is the pair (candidate of the word before, candidate of this
// word); a sentence starts after the tags "nn" "punc", as festival's does, and ends with "punc".
std::vector<std::size_t> PoslexTagger::bestPath(const std::vector<std::vector<Candidate>>& sentence) const
{
    const std::size_t startTags[2] = {tags_.nn, tags_.punc};
    const auto count = [&](std::ptrdiff_t i) { return i < 0 ? std::size_t{1} : sentence[i].size(); };
    const auto tagAt = [&](std::ptrdiff_t i, std::size_t k) { return i < 0 ? startTags[i + 2] : sentence[i][k].tag; };
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(sentence.size());

    // scores[a * count(i) + b]: the best path ending in candidate a of word i-1 and b of word i;
    // back[i] the same index gives that path's candidate of word i-2, a byte: the candidates of a
    // word have distinct tags.
    static_assert(PosTrigram::maxTags <= 256);
    std::vector<double> scores, previous;
    std::vector<std::vector<std::uint8_t>> back(sentence.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::size_t before = count(i - 1), here = count(i), twoBefore = count(i - 2);
        previous.swap(scores);
        scores.assign(before * here, -std::numeric_limits<double>::infinity());
        back[i].assign(before * here, 0);
        for (std::size_t a = 0; a < before; ++a)
            for (std::size_t b = 0; b < here; ++b) {
                double& best = scores[a * here + b];
                for (std::size_t z = 0; z < twoBefore; ++z) {
                    double score = (i > 0 ? previous[z * before + a] : 0.0) +
                                   trigram_.logProbability(tagAt(i - 2, z), tagAt(i - 1, a), tagAt(i, b));
                    if (score > best) {
                        best = score;
                        back[i][a * here + b] = static_cast<std::uint8_t>(z);
                    }
                }
                best += sentence[i][b].logLikelihood;
            }
    }

    std::vector<std::size_t> path(sentence.size());
    if (n == 0)
        return path;
    // A sentence that does not end in punctuation ends as if it did.
    std::vector<double>& last = scores;
    if (sentence.back().size() != 1 || sentence.back()[0].tag != startTags[1])
        for (std::size_t a = 0; a < count(n - 2); ++a)
            for (std::size_t b = 0; b < count(n - 1); ++b)
                last[a * count(n - 1) + b] += trigram_.logProbability(tagAt(n - 2, a), tagAt(n - 1, b), startTags[1]);
    std::size_t state = static_cast<std::size_t>(std::max_element(last.begin(), last.end()) - last.begin());
    std::size_t a = state / count(n - 1), b = state % count(n - 1);
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
        path[i] = b;
        std::size_t z = back[i][a * count(i) + b];
        b = a;
        a = z;
    }
    return path;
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
    if (tag == "in" || tag == "to" || tag == "of")  // festival's lexicon gives "of" a tag of its own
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

std::vector<PoslexTagger::PennWord> PoslexTagger::pennWords(const icu::UnicodeString& text) const
{
    std::vector<Segment> segments = cutWords(text);
    std::vector<PennWord> words;
    words.reserve(segments.size());
    std::vector<std::vector<Candidate>> sentence;
    std::size_t sentenceStart = 0;
    std::string wordBefore, previousWord;
    bool pastTime = false;
    bool firstIsWord = false, objectAfterFirst = false;
    auto tagSentence = [&] {
        // A question opens with an auxiliary or a modal ("Can it run?"), not an instruction.
        const bool question = !words.empty() && words.back().punctuation && text.charAt(words.back().start) == u'?';
        if (objectAfterFirst && !question)
            preferImperative(sentence.front(), true);
        objectAfterFirst = false;
        std::vector<std::size_t> path = bestPath(sentence);
        agreeTense(sentence, path, pastTime);
        for (std::size_t i = 0; i < sentence.size(); ++i)
            words[sentenceStart + i].tag = trigram_.tag(sentence[i][path[i]].tag);
        sentence.clear();
        sentenceStart = words.size();
        pastTime = false;
    };
    for (const Segment& segment : segments) {
        bool hasLetter = false, hasDigit = false;
        for (std::int32_t i = segment.start; i < segment.end; i = text.moveIndex32(i, 1)) {
            UChar32 c = text.char32At(i);
            hasLetter = hasLetter || u_isalpha(c);
            hasDigit = hasDigit || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
        }
        const bool punctuation = !hasLetter && !hasDigit;
        if (sentence.empty())
            firstIsWord = !hasDigit && !punctuation;
        if (hasDigit) {
            sentence.push_back({{tags_.cd, 0.0}});
        } else if (punctuation) {
            sentence.push_back({{isApostrophe(text.charAt(segment.start)) ? tags_.pos : tags_.punc, 0.0}});
        } else {
            const bool afterWord = !words.empty() && !words.back().punctuation;
            const Case writing = !u_isupper(text.char32At(segment.start)) ? Case::lower
                                 : afterWord                              ? Case::titleMidSentence
                                                                          : Case::capitalised;
            std::string lower = lexiconForm(text, segment.start, segment.end);
            sentence.push_back(candidates(lower, writing));
            if (sentence.size() == 1)
                preferImperative(sentence.back(), false);
            else if (sentence.size() == 2 && firstIsWord && writing == Case::lower && opensObject(lower))
                objectAfterFirst = true;
            if (writing == Case::lower)
                applyContext(wordBefore, previousWord, lower, sentence.back());
            pastTime = pastTime || isPastTimeWord(lower);
            wordBefore = std::exchange(previousWord, std::move(lower));
        }
        if (hasDigit || punctuation) {
            wordBefore.clear();
            previousWord.clear();
        }
        words.push_back({segment.start, segment.end, std::string(), punctuation});
        if ((punctuation && punctuationClass(text, segment.start) == LexicalClass::sentenceTerminator) ||
            sentence.size() == maxSentenceWords)
            tagSentence();
    }
    tagSentence();
    return words;
}

std::vector<TaggedWord> PoslexTagger::tagWords(const icu::UnicodeString& text) const
{
    std::vector<TaggedWord> out;
    for (const PennWord& word : pennWords(text))
        out.push_back({word.start, word.end,
                       word.punctuation ? punctuationClass(text, word.start) : lexicalClass(word.tag),
                       word.tag == "vbd" || word.tag == "vbn"});
    return out;
}
