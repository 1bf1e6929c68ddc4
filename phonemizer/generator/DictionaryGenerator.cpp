// Builds the phonemizer's American dictionaries (us_gold.json, us_silver.json) from Debian's
// pronunciation data: festlex-cmu's cmudict-0.4.out and the addenda in cmulex.scm for gold,
// pocketsphinx-en-us's cmudict-en-us.dict for the words gold lacks. Fails (exit status 1) when an
// output would not pass the phonemizer's own checks.
//
// usage: velmio_dictionary_generator <cmudict-0.4.out> <cmulex.scm> <cmudict-en-us.dict> <output folder>
//        [<cmu_lts_rules.scm>, festlex-cmu's letter-to-sound rules, written as us_letter_rules.json]

#include "../NumberWords.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// A festival s-expression: an atom, a string or a list.
struct Expr {
    // The default matters: ExprReader::read declares a bare Expr for a list and sets the kind
    // explicitly just for strings and atoms. The text belongs to atoms and strings, the items to
    // lists; numbers are not parsed, so a stress mark 1 is an atom with the text "1".
    enum class Kind { atom, string, list } kind = Kind::list;
    std::string text;
    std::vector<Expr> items;
};

// A cursor over text that it does not own: the string behind the view must outlive the reader. The
// Expr it returns holds copies, so that may outlive both. Text after the expression read is left
// alone.
class ExprReader {
public:
    // maxDepth bounds the nesting: 16 for an entry, more for a letter rule's decision tree.
    explicit ExprReader(std::string_view text, int maxDepth = 16) : text_(text), maxDepth_(maxDepth) {}

    std::size_t position() const { return pos_; }

    // Reads one expression by recursive descent and leaves pos_ just behind it. Any malformed
    // input ends in fail(), so a caller gets a whole expression or an exception.
    Expr read(int depth = 0)
    {
        // The outermost expression is at depth 0. In ("A" nil (((ey) 1))) the syllable list is at
        // 1, the syllable at 2, its phone list at 3 and the atom ey at 4, well inside the default
        // of 16.
        if (depth > maxDepth_)
            fail("nesting too deep");
        skipSpace();
        if (pos_ >= text_.size())
            fail("unexpected end");
        char c = text_[pos_];
        // A quote is dropped and what follows is read in its place, at the same depth: '(a b)
        // gives the same list as (a b).
        if (c == '\'') {
            ++pos_;
            return read(depth);
        }
        if (c == '(') {
            ++pos_;
            Expr list;
            for (;;) {
                skipSpace();
                if (pos_ >= text_.size())
                    fail("unclosed list");
                // The list takes its own closing parenthesis here, before read() is called for
                // another item, so the ")" check further down fires just for one that no list has
                // opened.
                if (text_[pos_] == ')') {
                    ++pos_;
                    return list;
                }
                list.items.push_back(read(depth + 1));
            }
        }
        if (c == '"') {
            ++pos_;
            Expr string{Expr::Kind::string, {}, {}};
            while (pos_ < text_.size() && text_[pos_] != '"') {
                char character = text_[pos_++];
                // A backslash that is the last byte of the text has nothing to escape; it is kept,
                // and the missing closing quote is then reported below.
                if (character == '\\' && pos_ < text_.size())
                    character = escaped(text_[pos_++]);
                string.text += character;
            }
            // The loop ends at a closing quote or at the end of the text; this tells the two apart
            // before the quote is skipped.
            if (pos_ >= text_.size())
                fail("unclosed string");
            ++pos_;
            return string;
        }
        // Without this check a stray parenthesis would give an empty atom and leave pos_ where it
        // was.
        if (c == ')')
            fail("unexpected )");
        Expr atom{Expr::Kind::atom, {}, {}};
        // Whitespace or a parenthesis ends an atom; a semicolon or a quote inside one belongs to
        // it. The cast is needed because std::isspace is undefined for negative values, which
        // UTF-8 bytes can be where char is signed.
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '(' &&
               text_[pos_] != ')')
            atom.text += text_[pos_++];
        return atom;
    }

private:
    // The character a backslash escape stands for: "\\n" is a line feed, not the letter n.
    static char escaped(char c)
    {
        switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        default: return c;
        }
    }

    // Skips whitespace and comments that run from a semicolon to the end of the line. The line
    // feed itself is left for the next turn of the loop, which takes it as whitespace.
    void skipSpace()
    {
        while (pos_ < text_.size()) {
            if (std::isspace(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            else if (text_[pos_] == ';')
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            else
                break;
        }
    }
    [[noreturn]] void fail(const std::string& what) const
    {
        // The position counts from the start of this reader's view, which may be one line or the
        // tail of a file, so the callers add where that view lies.
        throw std::runtime_error(what + " at byte " + std::to_string(pos_));
    }

    std::string_view text_;
    int maxDepth_;
    std::size_t pos_ = 0;
};

struct Syllable {
    // Lowercase ARPAbet names without stress digits, in spoken order.
    std::vector<std::string> phones;
    // One flag for all degrees of stress: primarySyllable decides later which stressed syllable is
    // the primary one.
    bool stressed = false;
};

// The transparent comparator lets isVowel look up a string_view without building a std::string.
const std::set<std::string, std::less<>> arpabetVowels = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh", "er",
                                                          "ey", "ih", "iy", "ow", "oy", "uh", "uw"};

bool isVowel(std::string_view phone) { return arpabetVowels.count(phone) > 0; }

// American symbols of the ARPAbet phones; "ah" and "er" depend on stress and are handled apart.
std::string symbolOf(const std::string& phone, bool stressed)
{
    // Each vowel here maps to one code point, diphthongs included ("ey" to "A"), which is why
    // stressedVowels can compare a vowel with a single symbol. The keys are lowercase, so phones
    // must be lowered first.
    static const std::unordered_map<std::string, std::string> table = {
        {"aa", "ɑ"}, {"ae", "æ"}, {"ao", "ɔ"}, {"aw", "W"}, {"ax", "ə"}, {"ay", "I"}, {"eh", "ɛ"},
        {"ey", "A"}, {"ih", "ɪ"}, {"iy", "i"}, {"ow", "O"}, {"oy", "Y"}, {"uh", "ʊ"}, {"uw", "u"},
        {"ch", "ʧ"}, {"jh", "ʤ"}, {"dh", "ð"}, {"th", "θ"}, {"g", "ɡ"}, {"hh", "h"}, {"ng", "ŋ"},
        {"r", "ɹ"},  {"sh", "ʃ"}, {"zh", "ʒ"}, {"y", "j"},  {"b", "b"},  {"d", "d"},  {"f", "f"},
        {"k", "k"},  {"l", "l"},  {"m", "m"},  {"n", "n"},  {"p", "p"},  {"s", "s"},  {"t", "t"},
        {"v", "v"},  {"w", "w"},  {"z", "z"},
    };
    // The stress flag affects these two phones alone. "er" gives two symbols, so code that splits
    // a reading sees the vowel "ɜ" or "ə" followed by the consonant "ɹ".
    if (phone == "ah")
        return stressed ? "ʌ" : "ə";
    if (phone == "er")
        return stressed ? "ɜɹ" : "əɹ";
    // An unknown phone stops the whole run instead of being left out, as a reading with a missing
    // sound would still pass validate().
    auto found = table.find(phone);
    if (found == table.end())
        throw std::runtime_error("unknown phone \"" + phone + "\"");
    return found->second;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first: for a text shorter than the suffix the subtraction would wrap
    // around and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool hasVowel(const Syllable& syllable)
{
    return std::any_of(syllable.phones.begin(), syllable.phones.end(), [](const auto& p) { return isVowel(p); });
}

// The data marks syllables only as stressed or not. The primary is the last stressed syllable unless
// that one ends the word, then the stressed syllable before it; words ending in a suffix that carries
// a secondary stress (-ate, -ary, -ize, -ator, ...) take the stressed syllable before the suffix;
// words ending in a suffix that takes the main stress (-ee, -eer, -ese, -ique, ...), and two-stress
// words of a prefix such as un-, re-, over- ("unfulfilled", "overhaul"), their final syllable.
std::optional<std::size_t> primarySyllable(const std::string& word, const std::vector<Syllable>& syllables)
{
    // Indexes of the stressed syllables, in order. One without a vowel is left out because
    // goldPhonemes would have no vowel to put its mark on.
    std::vector<std::size_t> stressed;
    for (std::size_t i = 0; i < syllables.size(); ++i)
        if (syllables[i].stressed && hasVowel(syllables[i]))
            stressed.push_back(i);
    if (stressed.empty())
        return std::nullopt;
    // A lone stress is the primary whatever the spelling. From here on there are at least two,
    // which makes the size() - 2 below valid.
    if (stressed.size() == 1)
        return stressed.front();
    std::string lower = word;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::vector<std::string_view> stressTaking = {"ee", "ees", "eer", "eers", "ese", "ique",
                                                               "iques", "ette", "ettes", "oon", "oons", "esque"};
    static const std::vector<std::string_view> stressLeaving = {
        "ate", "ates", "ated", "ating", "ary", "aries", "ory", "ories", "ery", "eries", "ize", "izes",
        "ized", "izing", "izer", "izers", "ise", "ises", "ised", "ising", "ism", "isms", "ator", "ators"};
    static const std::vector<std::string_view> prefixes = {"un", "re", "over", "under", "out", "up", "mis", "dis"};
    // Tells whether the word ends in a stressed syllable, not whether its last stress is a strong
    // one. For stresses on syllables 0 and 2 it is true with three syllables and false with four.
    bool lastIsFinal = stressed.back() == syllables.size() - 1;
    for (auto suffix : stressTaking)
        if (endsWith(lower, suffix) && lastIsFinal)
            return stressed.back();
    // This does not ask for a final stress, since -ator or -ating has a syllable after the
    // stressed one. "operator" with stresses on 0 and 2 of four syllables gets 0; the general rule
    // at the end would give 2. It also comes before the prefixes, so that "realize" follows -ize
    // and not re-.
    for (auto suffix : stressLeaving)
        if (endsWith(lower, suffix))
            return stressed[stressed.size() - 2];
    // With three or more stresses a prefix says nothing here, and the general rule applies.
    if (lastIsFinal && stressed.size() == 2)
        for (auto prefix : prefixes)
            if (lower.starts_with(prefix))
                return stressed.back();
    // The general rule: stresses 0, 2 and 3 give 2 when the word has four syllables, and 3 when it
    // has five.
    return lastIsFinal ? stressed[stressed.size() - 2] : stressed.back();
}

// Joins the symbols of all syllables, with the mark directly before the vowel and not at the start
// of the syllable. "résumé" from addAddendum has stresses 0 and 2 of three syllables, so the
// primary is 0 and the result "ɹˈɛzəmˌA".
std::string goldPhonemes(const std::string& word, const std::vector<Syllable>& syllables)
{
    std::optional<std::size_t> primary = primarySyllable(word, syllables);
    std::string out;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        for (const auto& phone : syllables[i].phones) {
            // The mark goes on each vowel of a stressed syllable, so the data must give a syllable
            // one vowel; two in the primary syllable would make two primary marks, which
            // validate() refuses.
            bool stressedVowel = syllables[i].stressed && isVowel(phone) && hasVowel(syllables[i]);
            // An empty optional equals no index. That case cannot reach this line, as a stressed
            // vowel here means that primarySyllable found at least one candidate.
            if (stressedVowel)
                out += primary == i ? "ˈ" : "ˌ";
            out += symbolOf(phone, stressedVowel);
        }
    }
    return out;
}

// Silver entries carry no stress: the primary goes on the first full vowel (not "ah"), skipping an
// unstressed-looking prefix vowel (be-, de-, re-, pre-, e-) when a later full vowel exists.
std::string silverPhonemes(const std::string& word, const std::vector<std::string>& phones)
{
    // Both hold indexes into phones: all the vowels, and those other than "ah".
    std::vector<std::size_t> vowels, full;
    for (std::size_t i = 0; i < phones.size(); ++i)
        if (isVowel(phones[i])) {
            vowels.push_back(i);
            if (phones[i] != "ah")
                full.push_back(i);
        }
    std::optional<std::size_t> primary;
    if (!full.empty()) {
        primary = full.front();
        bool prefix = word.starts_with("be") || word.starts_with("de") || word.starts_with("re") ||
                      word.starts_with("pre") || word.starts_with("e");
        // Spelling alone would move the stress of "better" as well, so the first vowel of the word
        // must also be "ih" or "iy". "decide" as d ih s ay d has full vowels at 1 and 3, passes
        // both tests and becomes "dɪsˈId".
        bool weakFirst = full.front() == vowels.front() && (phones[full.front()] == "ih" || phones[full.front()] == "iy");
        if (prefix && weakFirst && full.size() > 1)
            primary = full[1];
    } else if (!vowels.empty()) {
        // A word whose vowels are all "ah" takes the stress on its first: b ah t gives "bˈʌt". A
        // word with no vowel at all leaves primary empty and gets no mark, which validate()
        // accepts.
        primary = vowels.front();
    }
    std::string out;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        bool stressed = primary == i;
        if (stressed)
            out += "ˈ";
        // The flag also picks the symbol, so the one stressed "ah" becomes "ʌ" while the others
        // become "ə".
        out += symbolOf(phones[i], stressed);
    }
    return out;
}

// Turns ((phones) stress) items into syllables, in order. A wrong shape throws, and the callers
// that read files add the place.
std::vector<Syllable> syllablesOf(const Expr& list)
{
    std::vector<Syllable> syllables;
    for (const auto& item : list.items) {
        if (item.kind != Expr::Kind::list || item.items.size() < 2 || item.items[0].kind != Expr::Kind::list)
            throw std::runtime_error("malformed syllable");
        Syllable syllable;
        for (const auto& phone : item.items[0].items)
            syllable.phones.push_back(phone.text);
        // Anything but "0" counts as stressed, so the 2 in the noun "update" is a stress like 1.
        syllable.stressed = item.items[1].text != "0";
        syllables.push_back(std::move(syllable));
    }
    return syllables;
}

// Pronunciations of one word by tag; the empty tag holds an untagged entry.
using TagMap = std::map<std::string, std::string>;

// There are three outcomes: no value means that the entry is to be dropped, an empty string that
// it counts as untagged, and other text is the tag. A part of speech missing from the table falls
// under untagged, not under dropped.
std::optional<std::string> tagOf(const std::string& pos)
{
    static const std::unordered_map<std::string, std::string> table = {
        {"n", "NOUN"},  {"v", "VERB"}, {"j", "ADJ"},  {"dt", "DT"},    {"v_p", "VBD"},
        {"red", "VBD"}, {"led", "VBD"}, {"riid", "VERB"}, {"liid", "VERB"}};
    if (pos == "punc" || pos == "to")
        return std::nullopt;
    auto found = table.find(pos);
    return found == table.end() ? std::string() : found->second;
}

// Runs on words whose escapes are already resolved, so a line feed written as an escape is seen as
// the control character it is. The unsigned char parameter keeps the character tests defined for
// UTF-8 bytes.
bool usableWord(const std::string& word)
{
    return !word.empty() && std::none_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isspace(c) || std::iscntrl(c) || c == '\\';
    });
}

// Adds one festival entry ("word" pos syllables); a later entry of the same word and tag replaces
// the earlier one, as festival's own addenda do.
void addEntry(std::map<std::string, TagMap>& words, const Expr& entry)
{
    if (entry.items.size() < 3 || entry.items[0].kind == Expr::Kind::list)
        throw std::runtime_error("malformed entry");
    const std::string& word = entry.items[0].text;
    // A list in this place, like nil, makes the entry untagged.
    std::string pos = entry.items[1].kind == Expr::Kind::list ? std::string() : entry.items[1].text;
    if (pos == "nil")
        pos.clear();
    std::optional<std::string> tag = tagOf(pos);
    // A well-formed entry that is of no use here is skipped silently; a malformed one throws
    // above.
    if (!tag || !usableWord(word) || entry.items[2].kind != Expr::Kind::list || entry.items[2].items.empty())
        return;
    // The lookup creates the word, so it comes after the checks: a skipped entry leaves no word
    // without readings behind.
    TagMap& tags = words[word];
    if (tag->empty() && tags.count(""))
        return;  // a repeated untagged entry: the first one stands
    tags[*tag] = goldPhonemes(word, syllablesOf(entry.items[2]));
}

std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are, so the positions in error messages match the file
    // on all platforms.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expects a whole entry on one line. Lines that do not begin with a parenthesis are passed over,
// while an entry broken across lines fails as unclosed.
void readCmudict(const std::filesystem::path& path, std::map<std::string, TagMap>& words)
{
    std::istringstream lines(readFile(path));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.empty() || line[0] != '(')
            continue;
        try {
            addEntry(words, ExprReader(line).read());
        } catch (const std::exception& error) {
            // The reader counts bytes from the start of the line, so the path and the line number
            // are added here.
            throw std::runtime_error(path.string() + " line " + std::to_string(number) + ": " + error.what());
        }
    }
}

// Searches for the calls as text and does not parse the Scheme around them. It runs after
// readCmudict: tagged addenda replace what that found, untagged ones just fill gaps.
void readAddenda(const std::filesystem::path& path, std::map<std::string, TagMap>& words)
{
    std::string text = readFile(path);
    const std::string marker = "(lex.add.entry";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t lineStart = text.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        // When there is no semicolon, find returns npos, the largest value, and the comparison is
        // false. One after the call on the same line does not count either.
        if (text.find(';', lineStart) < at)
            continue;  // commented out
        // The entry is the quoted list after the call's name. If no quote follows this call, none
        // follows a later one, so the search ends.
        std::size_t quote = text.find('\'', at);
        if (quote == std::string::npos)
            break;
        ExprReader reader(std::string_view(text).substr(quote));
        try {
            addEntry(words, reader.read());
        } catch (const std::exception& error) {
            // Two positions end up in the message: this one is the call's in the file, the
            // reader's own counts from the quote.
            throw std::runtime_error(path.string() + " byte " + std::to_string(at) + ": " + error.what());
        }
    }
}

// Entries of our own: the letters (for spelling names), "used" with its "used to" reading, number
// words that neither source holds, "NASA" (festival's addendum stresses its last syllable, whose
// vowel the word's own entry reduces), "résumé" (the sources only hold "resume"), the readings
// the sources lack of "lead" before a noun ("lead singer"), the noun "wound", the noun "update",
// the adjective "content", the verbs "sow", "dove" and "winds", and the adjective "minute" (the source
// stresses its first syllable), "Polish" of Poland beside the verb that opens a sentence; and
// "bass" in its commoner sense, of music, where the source holds only the fish.
void addAddendum(std::map<std::string, TagMap>& words)
{
    // Written in festival's form so that they pass through the same reader, tags and stress rules
    // as the sources. The noun "update" has stresses 0 and 1; -ate picks 0 before up- could pick
    // the final syllable, giving "ˈʌpdˌAt".
    static const char* entries[] = {
        R"(("A" nil (((ey) 1))))",          R"(("B" nil (((b iy) 1))))",
        R"(("C" nil (((s iy) 1))))",        R"(("D" nil (((d iy) 1))))",
        R"(("E" nil (((iy) 1))))",          R"(("F" nil (((eh f) 1))))",
        R"(("G" nil (((jh iy) 1))))",       R"(("H" nil (((ey ch) 1))))",
        R"(("I" nil (((ay) 1))))",          R"(("J" nil (((jh ey) 1))))",
        R"(("K" nil (((k ey) 1))))",        R"(("L" nil (((eh l) 1))))",
        R"(("M" nil (((eh m) 1))))",        R"(("N" nil (((eh n) 1))))",
        R"(("O" nil (((ow) 1))))",          R"(("P" nil (((p iy) 1))))",
        R"(("Q" nil (((k y uw) 1))))",      R"(("R" nil (((aa r) 1))))",
        R"(("S" nil (((eh s) 1))))",        R"(("T" nil (((t iy) 1))))",
        R"(("U" nil (((y uw) 1))))",        R"(("V" nil (((v iy) 1))))",
        R"(("W" nil (((d ah) 1) ((b ax l) 0) ((y uw) 0))))",
        R"(("X" nil (((eh k s) 1))))",      R"(("Y" nil (((w ay) 1))))",
        R"(("Z" nil (((z iy) 1))))",
        R"(("used" nil (((y uw z d) 1))))", R"(("used" v_p (((y uw s t) 1))))",
        R"(("zeroth" nil (((z iy) 1) ((r ow th) 0))))",
        R"(("trillionth" nil (((t r ih l) 1) ((y ax n th) 0))))",
        R"(("quadrillion" nil (((k w aa) 0) ((d r ih l) 1) ((y ax n) 0))))",
        R"(("quadrillionth" nil (((k w aa) 0) ((d r ih l) 1) ((y ax n th) 0))))",
        R"(("quintillion" nil (((k w ih n) 0) ((t ih l) 1) ((y ax n) 0))))",
        R"(("quintillionth" nil (((k w ih n) 0) ((t ih l) 1) ((y ax n th) 0))))",
        R"(("NASA" n (((n ae) 1) ((s ax) 0))))",
        R"(("résumé" nil (((r eh) 1) ((z ax) 0) ((m ey) 1))))",
        R"(("lead" j (((l iy d) 1))))",
        R"(("wound" n (((w uw n d) 1))))",  R"(("wound" v (((w aw n d) 1))))",
        R"(("update" n (((ah p) 1) ((d ey t) 2))))", R"(("update" v (((ax p) 0) ((d ey t) 1))))",
        R"(("content" j (((k ax n) 0) ((t eh n t) 1))))",
        R"(("minute" j (((m ay) 0) ((n uw t) 1))))",
        R"(("sow" v (((s ow) 1))))",         R"(("dove" v_p (((d ow v) 1))))",
        R"(("bass" nil (((b ey s) 1))))",   R"(("basses" nil (((b ey) 1) ((s ih z) 0))))",
        R"(("winds" n (((w ih n d z) 1))))", R"(("winds" v (((w ay n d z) 1))))",
        R"(("Polish" n (((p ow) 1) ((l ih sh) 0))))", R"(("Polish" v (((p aa) 1) ((l ih sh) 0))))",
    };
    // addEntry keeps an existing untagged reading, so the sources' one must go first for these
    // four words. This needs a pass of its own: erasing while adding would drop the new untagged
    // "used" again when its second entry, with v_p, comes up.
    for (const char* entry : entries) {
        std::string word = ExprReader(entry).read().items[0].text;
        if (word == "used" || word == "bass" || word == "basses" || word == "winds")
            words[word].erase("");
    }
    // Tagged entries replace the sources' readings of the same tag. Untagged ones, such as the
    // letters, take effect where no untagged reading exists yet.
    for (const char* entry : entries)
        addEntry(words, ExprReader(entry).read());
}

// A reading as its symbols, each one code point in UTF-8.
std::vector<std::string> symbolsOf(const std::string& phonemes)
{
    std::vector<std::string> symbols;
    for (unsigned char c : phonemes) {
        // A byte of the form 10xxxxxx continues the current symbol, any other starts a new one.
        // "ˈɑ" is four bytes and gives two symbols. The empty test protects back() on the first
        // byte.
        if ((c & 0xC0) != 0x80 || symbols.empty())
            symbols.emplace_back();
        symbols.back() += static_cast<char>(c);
    }
    return symbols;
}

// A stressed vowel of a reading with the consonants on either side of it, up to the next vowel or
// stress mark.
struct StressedVowel {
    // An index into the symbols, not a byte position, so that americanBathVowels can replace the
    // vowel in place.
    std::size_t at;
    // Both in reading order and without the stress mark; empty where a vowel, a mark or the edge
    // of the word comes next.
    std::string before, after;
};

std::vector<StressedVowel> stressedVowels(const std::vector<std::string>& symbols, std::string_view vowel)
{
    static const std::set<std::string, std::less<>> vowels = {"ɑ", "æ", "ə", "ɛ", "ɪ", "i", "u", "ʊ",
                                                              "ɔ", "ʌ", "O", "A", "I", "W", "Y", "ɜ"};
    // Whatever is neither a listed vowel nor a stress mark counts as a consonant.
    auto consonant = [&](std::size_t i) { return !vowels.count(symbols[i]) && symbols[i] != "ˈ" && symbols[i] != "ˌ"; };
    std::vector<StressedVowel> found;
    // Starts at 1 because a match needs a mark before it. In "ɛntɹˈænst" the vowel "æ" is found
    // with "ntɹ" before and "nst" after.
    for (std::size_t i = 1; i < symbols.size(); ++i) {
        if (symbols[i] != vowel || (symbols[i - 1] != "ˈ" && symbols[i - 1] != "ˌ"))
            continue;
        StressedVowel v{i, {}, {}};
        // k starts at the mark, so the first symbol looked at is the one before it. Inserting at
        // the front keeps the consonants in reading order while walking backwards.
        for (std::size_t k = i - 1; k > 0 && consonant(k - 1); --k)
            v.before.insert(0, symbols[k - 1]);
        for (std::size_t k = i + 1; k < symbols.size() && consonant(k); ++k)
            v.after += symbols[k];
        found.push_back(std::move(v));
    }
    return found;
}

// The consonants after the vowel of "bath", "staff", "dance", "sample": British English reads it
// /ɑ/, American /æ/.
bool bathConsonants(std::string_view after)
{
    // These are beginnings, not whole clusters: "nst" matches through "ns" and "ntɹ" through "nt".
    for (std::string_view start : {"f", "s", "θ", "nt", "ns", "nd", "nʧ", "mp"})
        if (after.starts_with(start))
            return true;
    return false;
}

// The inflections of a word: its plural or third person, its past and its -ing form.
std::vector<std::string> inflectionsOf(const std::string& word)
{
    const bool sibilant = endsWith(word, "s") || endsWith(word, "x") || endsWith(word, "z") || endsWith(word, "sh") ||
                          endsWith(word, "ch");
    // The e is dropped before -ing in "dance" but kept in "free", which gives "freeing".
    const bool silentE = endsWith(word, "e") && !endsWith(word, "ee");
    return {word + (sibilant ? "es" : "s"), word + (endsWith(word, "e") ? "d" : "ed"),
            (silentE ? word.substr(0, word.size() - 1) : word) + "ing"};
}

// A stressed /ɑ/ before the consonants of "bath" where an inflection of the same stem, or the stem
// of an inflection, reads the vowel /æ/ between the same consonants is a British reading among
// American ones ("entrance", to charm, beside "entranced"): it takes the American vowel, and the
// entries it changes are checked again until none is left. Returns the entries changed.
std::vector<std::string> americanBathVowels(std::map<std::string, TagMap>& words)
{
    // The links run both ways, so a stem can correct its inflection and the reverse. They are
    // built once, which is enough because the loop below changes readings and neither adds nor
    // removes words.
    std::map<std::string, std::vector<std::string>> relatives;
    for (const auto& [word, tags] : words)
        for (const std::string& inflection : inflectionsOf(word))
            if (words.count(inflection)) {
                relatives[word].push_back(inflection);
                relatives[inflection].push_back(word);
            }
    // Both at() calls rely on the setup: the loop skips words without relatives, and a relative
    // was listed after being found in words.
    auto americanBeside = [&](const std::string& word, const StressedVowel& british) {
        for (const std::string& relative : relatives.at(word))
            for (const auto& [tag, phonemes] : words.at(relative))
                for (const StressedVowel& v : stressedVowels(symbolsOf(phonemes), "æ"))
                    if (v.before == british.before && bathConsonants(v.after) &&
                        (v.after.starts_with(british.after) || british.after.starts_with(v.after)))
                        return true;
        return false;
    };
    std::vector<std::string> changed;
    // A corrected entry can in turn be the evidence for its own relatives, hence the repeated
    // passes. They come to an end because each change turns an "ɑ" into "æ" and none turns it
    // back.
    for (bool again = true; again;) {
        again = false;
        for (auto& [word, tags] : words) {
            if (!relatives.count(word))
                continue;
            for (auto& [tag, phonemes] : tags) {
                std::vector<std::string> symbols = symbolsOf(phonemes);
                bool american = false;
                for (const StressedVowel& v : stressedVowels(symbols, "ɑ"))
                    if (bathConsonants(v.after) && americanBeside(word, v)) {
                        // One element is replaced by one element, so the indexes of the vowels
                        // still to be looked at stay valid.
                        symbols[v.at] = "æ";
                        american = true;
                    }
                if (!american)
                    continue;
                std::string reading;
                for (const std::string& symbol : symbols)
                    reading += symbol;
                // The message needs the old reading, so it is built before phonemes is
                // overwritten.
                changed.push_back(word + (tag.empty() ? "" : "/" + tag) + " " + phonemes + " → " + reading);
                phonemes = std::move(reading);
                again = true;
            }
        }
    }
    return changed;
}

// Holds one of two shapes: single set and variants empty, or single empty and variants with a
// "DEFAULT" key. The JSON writer and the checks choose by single.
struct GoldValue {
    std::optional<std::string> single;
    std::map<std::string, std::string> variants;
};

// Needs at least one tag, since the last fallback takes the first element; main skips words that
// have none.
GoldValue goldValueOf(const TagMap& tags)
{
    std::set<std::string> distinct;
    for (const auto& [tag, phonemes] : tags)
        distinct.insert(phonemes);
    // Tags that all carry the same reading say nothing, so the word becomes a plain string.
    if (distinct.size() == 1)
        return {*distinct.begin(), {}};
    GoldValue value;
    for (const auto& [tag, phonemes] : tags)
        if (!tag.empty())
            value.variants[tag] = phonemes;
    // The untagged reading comes last and is written nowhere else, so it is lost when a noun or
    // verb reading exists. "used" has just an untagged and a VBD reading, so "DEFAULT" is the
    // untagged "jˈuzd".
    for (const char* preferred : {"NOUN", "VERB", ""}) {
        auto found = tags.find(preferred);
        if (found != tags.end()) {
            value.variants["DEFAULT"] = found->second;
            break;
        }
    }
    // Reached when the tags are all others, such as ADJ and VBD; the map's order then makes ADJ
    // the default.
    if (!value.variants.count("DEFAULT"))
        value.variants["DEFAULT"] = tags.begin()->second;
    return value;
}

void writeJsonString(std::ostream& out, const std::string& text)
{
    out << '"';
    // With a signed char the bytes of "ˈ" would be negative and be taken for control characters.
    // As unsigned they fall through to the last branch and are written as UTF-8.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out << '\\' << c;
        else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            // The two digits are the high and the low half of the byte: 0x1f gives 1 and f.
            out << "\\u00" << hex[c >> 4] << hex[c & 15];
        } else
            out << c;
    }
    out << '"';
}

// The phonemes without stress marks.
std::string unstressed(const std::string& phonemes)
{
    std::string out;
    for (std::size_t i = 0; i < phonemes.size(); ++i) {
        // Both marks are two bytes long. The step here and the loop's own increment together skip
        // the whole mark.
        if (phonemes.compare(i, std::string("ˈ").size(), "ˈ") == 0 || phonemes.compare(i, std::string("ˌ").size(), "ˌ") == 0)
            i += std::string("ˈ").size() - 1;
        else
            out += phonemes[i];
    }
    return out;
}

// A source line for a control character whose escape is misread gives a letter the control's
// name (festival's "\\n" as "n" read "newline"): no entry of one character may sound like one.
std::vector<std::string> controlNameFaults(const std::map<std::string, GoldValue>& gold,
                                           const std::map<std::string, std::string>& silver)
{
    static const std::vector<std::vector<std::string>> names = {
        {"new", "line"}, {"line", "feed"}, {"carriage", "return"}, {"return"}, {"tab"}, {"space"}};
    // The reading to compare with: the plain one, or the default of a word with several.
    // goldValueOf puts in a "DEFAULT" whenever single is empty, so at() finds it.
    auto goldDefault = [&](const std::string& word) -> std::optional<std::string> {
        auto found = gold.find(word);
        if (found == gold.end())
            return std::nullopt;
        return found->second.single ? found->second.single : found->second.variants.at("DEFAULT");
    };
    std::map<std::string, std::string> spoken;  // unstressed phonemes to the control's name
    for (const auto& parts : names) {
        std::string phonemes, name;
        bool complete = true;
        for (const auto& part : parts) {
            std::optional<std::string> partPhonemes = goldDefault(part);
            complete = complete && partPhonemes;
            phonemes += partPhonemes ? unstressed(*partPhonemes) : "";
            name += part;
        }
        // A name with a part missing from gold cannot be spelled out and is left out of the
        // comparison. With "nˈu" and "lˈIn" the first name is stored as "nulIn".
        if (complete)
            spoken[phonemes] = name;
    }
    std::vector<std::string> faults;
    auto check = [&](const std::string& word, const std::string& phonemes) {
        // Stress is removed on both sides, since a compound may be stressed differently from its
        // parts: "nˈulˌIn" still matches "nulIn".
        if (auto found = spoken.find(unstressed(phonemes)); found != spoken.end())
            faults.push_back(word + ": reads as the control name \"" + found->second + "\"");
    };
    auto oneCharacter = [](const std::string& word) {
        // Counts the bytes that start a code point, so an accented letter of two bytes is one
        // character too.
        return !word.empty() && std::count_if(word.begin(), word.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }) == 1;
    };
    for (const auto& [word, value] : gold) {
        if (!oneCharacter(word))
            continue;
        if (value.single)
            check(word, *value.single);
        // Does nothing for a word with a single reading, whose variants are empty.
        for (const auto& [tag, phonemes] : value.variants)
            check(word, phonemes);
    }
    for (const auto& [word, phonemes] : silver)
        if (oneCharacter(word))
            check(word, phonemes);
    return faults;
}

// Checks every phoneme string against the American symbol set and the stress marks; returns the
// faults found.
std::vector<std::string> validate(const std::map<std::string, GoldValue>& gold,
                                  const std::map<std::string, std::string>& silver)
{
    // One element per code point, so that a find tests a whole symbol and not a byte of one.
    static const std::u32string vocab = U"AIOWYbdfhijklmnpstuvwzæðŋɑɔəɛɜɡɪɹɾʃʊʌʒʤʧˈˌθᵊᵻʔ";
    std::vector<std::string> faults;
    auto check = [&](const std::string& word, const std::string& phonemes) {
        std::u32string decoded;
        for (std::size_t i = 0; i < phonemes.size();) {
            unsigned char c = phonemes[i];
            // The first byte gives the length and its low bits start the value. For "ˈ", 0xCB
            // means two bytes and leaves 0x0B; shifted by six and joined with the low six bits of
            // 0x88 that is 0x2C8. The reading must be well-formed UTF-8, which holds as it is put
            // together from whole symbols.
            int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            char32_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
            for (int k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(phonemes[i + k]) & 0x3F);
            decoded += cp;
            i += length;
        }
        if (decoded.empty())
            faults.push_back(word + ": empty phonemes");
        for (char32_t cp : decoded)
            if (vocab.find(cp) == std::u32string::npos) {
                faults.push_back(word + ": symbol outside the vocabulary in \"" + phonemes + "\"");
                // One message per reading is enough, however many symbols are unknown.
                break;
            }
        auto primaries = std::count(decoded.begin(), decoded.end(), U'ˈ');
        auto secondaries = std::count(decoded.begin(), decoded.end(), U'ˌ');
        // A reading without any mark passes. Once there is a mark, a secondary alone or a second
        // primary is a fault.
        if (primaries + secondaries > 0 && primaries != 1)
            faults.push_back(word + ": not exactly one primary stress in \"" + phonemes + "\"");
    };
    for (const auto& [word, value] : gold) {
        if (value.single) {
            check(word, *value.single);
            continue;
        }
        if (!value.variants.count("DEFAULT"))
            faults.push_back(word + ": DEFAULT missing");
        for (const auto& [tag, phonemes] : value.variants)
            check(word + "/" + tag, phonemes);
    }
    for (const auto& [word, phonemes] : silver)
        check(word, phonemes);
    // An entry in silver does not count here: the number words must be in gold.
    for (auto word : NumberWords::allWords())
        if (!gold.count(std::string(word)))
            faults.push_back("number word \"" + std::string(word) + "\" missing from gold");
    // The keys are capitals, which addAddendum supplies for the whole alphabet.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (!gold.count(std::string(1, letter)))
            faults.push_back(std::string("letter ") + letter + " missing from gold");
    // Faults are collected and returned together, not thrown at the first, so one run shows them
    // all.
    std::vector<std::string> controls = controlNameFaults(gold, silver);
    faults.insert(faults.end(), controls.begin(), controls.end());
    return faults;
}

// Needs the finished gold, as a word found there is skipped. The comparison is by exact spelling:
// "Polish" in gold does not keep "polish" out of silver.
std::map<std::string, std::string> readSilver(const std::filesystem::path& path,
                                              const std::map<std::string, GoldValue>& gold)
{
    std::istringstream lines(readFile(path));
    std::map<std::string, std::string> silver;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word.empty() || word.find('(') != std::string::npos)
            continue;  // alternative pronunciations: the first one stands
        // Capitals, digits and bytes outside ASCII rule a word out; apostrophe, hyphen and full
        // stop are let through.
        bool letters = std::all_of(word.begin(), word.end(), [](unsigned char c) {
            return std::islower(c) || c == '\'' || c == '-' || c == '.';
        });
        if (!letters || gold.count(word) || silver.count(word))
            continue;
        std::vector<std::string> phones;
        for (std::string phone; fields >> phone;) {
            // symbolOf and isVowel know lowercase names, and a phone left in capitals would end
            // the run as unknown.
            for (char& c : phone)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            phones.push_back(phone);
        }
        if (!phones.empty())
            silver[word] = silverPhonemes(word, phones);
    }
    return silver;
}

// Writes beside the target and then renames, so the old file stays until the text has been
// written. Being in the same folder keeps the rename within one file system. A failed write throws
// and leaves the ".partial" file behind.
void writeAtomically(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        // The enclosing block closes the stream, and with it writes out the buffer, before the
        // rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, path);
}


// The letter-rule tree nodes of one letter in pre-order, each a text the phonemizer reads:
// "?<letter><offset> <yes> <no>" asks whether the letter at that offset from this one is the given
// one ("#" the word's edge, "0" beyond it); "=<phonemes>" is a leaf, with "ˈ" before a stressed vowel.
std::size_t flattenTree(const Expr& node, std::vector<std::string>& nodes)
{
    // The place is reserved before the children are added, so a parent comes before them and the
    // root is 0. It is kept as an index because the recursion can reallocate the vector and would
    // leave a reference dangling.
    const std::size_t index = nodes.size();
    nodes.emplace_back();
    // A question has the form ((feature is letter) yes no); any other shape must be a leaf.
    if (node.kind == Expr::Kind::list && node.items.size() == 3 && node.items[0].kind == Expr::Kind::list &&
        node.items[0].items.size() == 3 && node.items[0].items[1].text == "is") {
        static const std::map<std::string, std::string, std::less<>> offsets = {
            {"p.p.p.name", "-3"}, {"p.p.name", "-2"}, {"p.name", "-1"}, {"name", "0"},
            {"n.name", "1"},      {"n.n.name", "2"},  {"n.n.n.name", "3"}};
        auto offset = offsets.find(node.items[0].items[0].text);
        const std::string& letter = node.items[0].items[2].text;
        if (offset == offsets.end() || letter.size() != 1)
            throw std::runtime_error("unknown letter-rule question");
        // Two separate statements fix the order, so the yes branch follows its question directly.
        // A root asking for "e" at p.name with a leaf on each side is stored as "?e-1 1 2".
        std::size_t yes = flattenTree(node.items[1], nodes);
        std::size_t no = flattenTree(node.items[2], nodes);
        nodes[index] = "?" + letter + offset->second + " " + std::to_string(yes) + " " + std::to_string(no);
        return index;
    }
    // A leaf is a list holding one list, of which the last item, an atom, is the answer; the items
    // before it are not used.
    if (node.kind != Expr::Kind::list || node.items.size() != 1 || node.items[0].kind != Expr::Kind::list ||
        node.items[0].items.empty() || node.items[0].items.back().kind != Expr::Kind::atom)
        throw std::runtime_error("malformed letter-rule node");
    std::string phonemes;
    // An answer may be several phones joined by hyphens: "y-uw1" gives "=jˈu". "_epsilon_" alone
    // gives "=", a letter without a sound.
    std::istringstream phones(node.items[0].items.back().text);
    for (std::string phone; std::getline(phones, phone, '-');) {
        if (phone == "_epsilon_")
            continue;
        bool stressed = false;
        if (!phone.empty() && std::isdigit(static_cast<unsigned char>(phone.back()))) {
            // The digit must come off before symbolOf, which knows names without one: "ah0" gives
            // "ə" and "ah1" gives "ˈʌ".
            stressed = phone.back() != '0';
            phone.pop_back();
        }
        // A digit on a consonant is dropped and gives no mark.
        stressed = stressed && isVowel(phone);
        phonemes += (stressed ? "ˈ" : "") + symbolOf(phone, stressed);
    }
    nodes[index] = "=" + phonemes;
    return index;
}

// festival's letter-to-sound rules for the words no dictionary holds (cmu_lts_rules.scm, trained
// on cmudict): one decision tree per letter.
std::map<std::string, std::vector<std::string>> readLetterRules(const std::filesystem::path& path)
{
    std::string text = readFile(path);
    std::size_t start = text.find("cmu_lts_rules '(");
    if (start == std::string::npos)
        throw std::runtime_error(path.string() + ": no cmu_lts_rules");
    // Starts at the parenthesis after the quote. The trees nest one level or more per question,
    // far deeper than an entry, hence the larger limit.
    Expr rules = ExprReader(std::string_view(text).substr(text.find('(', start)), 4096).read();
    std::map<std::string, std::vector<std::string>> trees;
    for (const Expr& rule : rules.items) {
        if (rule.kind != Expr::Kind::list || rule.items.size() != 2 || rule.items[0].text.size() != 1)
            throw std::runtime_error(path.string() + ": malformed letter rule");
        // Each letter has its own vector, and the node numbers count from its start. One rule per
        // letter is expected, so that node 0 is the root.
        flattenTree(rule.items[1], trees[rule.items[0].text]);
    }
    return trees;
}

// One array per letter. The position in the array is the number that the questions refer to, so
// the nodes must stay in this order.
std::string letterRulesJson(const std::map<std::string, std::vector<std::string>>& trees)
{
    std::ostringstream json;
    json << "{";
    // The separator goes before an item and gains its comma after the first, so no comma trails
    // the last one. The dictionaries in main are written in the same way.
    const char* separator = "\n";
    for (const auto& [letter, nodes] : trees) {
        json << separator;
        writeJsonString(json, letter);
        json << ":[";
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            json << (i ? "," : "");
            writeJsonString(json, nodes[i]);
        }
        json << "]";
        separator = ",\n";
    }
    json << "\n}\n";
    return json.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: " << argv[0]
                  << " <cmudict-0.4.out> <cmulex.scm> <cmudict-en-us.dict> <output folder> [<cmu_lts_rules.scm>]\n";
        return 2;
    }
    try {
        std::map<std::string, TagMap> words;
        // The order of these three calls is part of the result: the first untagged reading of a
        // word stands, while the last reading of a tag wins.
        readCmudict(argv[1], words);
        readAddenda(argv[2], words);
        addAddendum(words);
        // Runs once all entries are in, since any of them can be a relative, and before
        // goldValueOf, which copies the readings.
        for (const std::string& change : americanBathVowels(words))
            std::cout << "American bath vowel: " << change << '\n';

        std::map<std::string, GoldValue> gold;
        for (const auto& [word, tags] : words)
            if (!tags.empty())
                gold[word] = goldValueOf(tags);
        std::map<std::string, std::string> silver = readSilver(argv[3], gold);

        std::vector<std::string> faults = validate(gold, silver);
        // The outputs are written after this point, so a failed check leaves the existing
        // dictionaries as they were.
        if (!faults.empty()) {
            for (const auto& fault : faults)
                std::cerr << "dictionary check failed: " << fault << '\n';
            return 1;
        }

        // Parsed before the first file is written, so a malformed rule file does not leave new
        // dictionaries beside old rules.
        const std::string letterRules = argc == 6 ? letterRulesJson(readLetterRules(argv[5])) : std::string();

        std::ostringstream goldJson;
        goldJson << "{";
        const char* separator = "\n";
        for (const auto& [word, value] : gold) {
            goldJson << separator;
            writeJsonString(goldJson, word);
            goldJson << ":";
            // A word becomes a plain string or an object of tags, so a reader of the JSON has to
            // accept both.
            if (value.single) {
                writeJsonString(goldJson, *value.single);
            } else {
                goldJson << "{";
                const char* tagSeparator = "";
                for (const auto& [tag, phonemes] : value.variants) {
                    goldJson << tagSeparator;
                    writeJsonString(goldJson, tag);
                    goldJson << ":";
                    writeJsonString(goldJson, phonemes);
                    tagSeparator = ",";
                }
                goldJson << "}";
            }
            separator = ",\n";
        }
        goldJson << "\n}\n";

        std::ostringstream silverJson;
        silverJson << "{";
        separator = "\n";
        for (const auto& [word, phonemes] : silver) {
            silverJson << separator;
            writeJsonString(silverJson, word);
            silverJson << ":";
            writeJsonString(silverJson, phonemes);
            separator = ",\n";
        }
        silverJson << "\n}\n";

        std::filesystem::path folder = argv[4];
        // Creates missing parent folders too, and an existing folder is no error.
        std::filesystem::create_directories(folder);
        writeAtomically(folder / "us_gold.json", goldJson.str());
        writeAtomically(folder / "us_silver.json", silverJson.str());
        if (argc == 6)
            writeAtomically(folder / "us_letter_rules.json", letterRules);
        std::cout << "dictionaries: " << gold.size() << " gold and " << silver.size() << " silver entries\n";
    } catch (const std::exception& error) {
        // Unreadable input, malformed data and failed writes all end here, with the same exit
        // status as a failed check; wrong usage gives 2.
        std::cerr << "dictionary generation failed: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
