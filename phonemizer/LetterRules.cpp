/*
 * Loads one decision tree per letter from JSON and uses the trees to turn a word into phonemes.
 * The constructor checks what the later walk depends on: branches point forward and stay inside
 * their tree, and leaves hold only known phonemes. That lets phonemes follow branches without
 * bounds tests, from the first node of each letter's tree to a leaf. A letter given no nodes keeps
 * an empty tree, and a word containing it gets no answer.
 */
#include "LetterRules.h"

#include "JsonReader.h"
#include "Lexicon.h"
#include "PhonemeTables.h"
#include "Text.h"

#include <charconv>

namespace {

bool isRuleLetter(char c) { return (c >= 'a' && c <= 'z') || c == '#' || c == '0'; }

}  // namespace

LetterRules::LetterRules(std::string_view text, const std::string& name)
{
    // Bad structure is reported under the bare name, while broken JSON syntax leaves as the
    // reader's own JsonError.
    auto malformed = [&] { return Lexicon::LexiconError(Lexicon::LexiconError::Kind::malformedResource, name); };
    JsonReader reader(text, name + ".json");
    reader.expect('{');
    if (!reader.consumeIf('}')) {
        do {
            std::string letter = reader.readString();
            reader.expect(':');
            if (letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z')
                throw malformed();
            std::vector<Node>& tree = trees_[static_cast<std::size_t>(letter[0] - 'a')];
            // A letter listed twice keeps only its last tree.
            tree.clear();
            reader.expect('[');
            if (!reader.consumeIf(']')) {
                do {
                    if (reader.peek() != '"')
                        throw malformed();
                    tree.push_back({});
                    Node& node = tree.back();
                    const std::string entry = reader.readString();
                    if (entry.starts_with("=")) {
                        // A bare "=" is a valid leaf without phonemes: the letter is silent.
                        node.leaf = true;
                        node.phonemes = Text::toUtf32(std::string_view(entry).substr(1));
                        for (char32_t c : node.phonemes)
                            if (!PhonemeTables::contains(PhonemeTables::usVocab, c))
                                throw Lexicon::LexiconError(Lexicon::LexiconError::Kind::invalidPhoneme, entry.substr(1));
                        // In a do-while, continue goes to the condition, so the comma is still
                        // consumed.
                        continue;
                    }
                    // "?<letter><offset> <yes> <no>", the offset from -3 to 3, both branches later nodes.
                    if (entry.size() < 3 || entry[0] != '?' || !isRuleLetter(entry[1]))
                        throw malformed();
                    const char* end = entry.data() + entry.size();
                    int offset = 0;
                    // "?e-1 4 7" gives letter e, offset -1, yes 4 and no 7; from_chars accepts a
                    // minus sign but no plus.
                    auto parsed = std::from_chars(entry.data() + 2, end, offset);
                    if (parsed.ec != std::errc() || offset < -3 || offset > 3 || parsed.ptr >= end || *parsed.ptr != ' ')
                        throw malformed();
                    node.offset = static_cast<std::int8_t>(offset);
                    node.letter = entry[1];
                    parsed = std::from_chars(parsed.ptr + 1, end, node.yes);
                    if (parsed.ec != std::errc() || parsed.ptr >= end || *parsed.ptr != ' ')
                        throw malformed();
                    parsed = std::from_chars(parsed.ptr + 1, end, node.no);
                    // Requiring both branches to lie above the node's own index rules out loops;
                    // their upper bound can only be tested once the whole tree is read.
                    const std::size_t index = tree.size() - 1;
                    if (parsed.ec != std::errc() || parsed.ptr != end || node.yes <= index || node.no <= index)
                        throw malformed();
                } while (reader.consumeIf(','));
                reader.expect(']');
            }
            for (const Node& node : tree)
                if (!node.leaf && (node.yes >= tree.size() || node.no >= tree.size()))
                    throw malformed();
        } while (reader.consumeIf(','));
        reader.expect('}');
    }
    reader.expectEnd();
}

std::optional<std::string> LetterRules::phonemes(std::string_view word) const
{
    if (word.empty())
        return std::nullopt;
    for (char c : word)
        if (c < 'a' || c > 'z' || trees_[static_cast<std::size_t>(c - 'a')].empty())
            return std::nullopt;
    // "cat" becomes "#cat#": at c, offset -1 reads '#', while offset -3 falls outside and letterAt
    // gives '0'.
    const std::string padded = "#" + std::string(word) + "#";
    auto letterAt = [&](std::ptrdiff_t position) {
        return position < 0 || position >= static_cast<std::ptrdiff_t>(padded.size()) ? '0' : padded[position];
    };
    std::u32string out;
    for (std::ptrdiff_t position = 1; position + 1 < static_cast<std::ptrdiff_t>(padded.size()); ++position) {
        const std::vector<Node>& tree = trees_[static_cast<std::size_t>(padded[position] - 'a')];
        const Node* node = &tree.front();
        while (!node->leaf)  // every branch leads to a later node, so the walk ends
            node = &tree[letterAt(position + node->offset) == node->letter ? node->yes : node->no];
        // The merge below compares sounds, not letters, and drops one code point at most: if k
        // counts as a consonant, a leaf "ks" after "k" adds only "s".
        std::u32string_view sounds = node->phonemes;
        // A doubled consonant letter is one sound ("bb" in "rabbit").
        if (!out.empty() && !sounds.empty() && out.back() == sounds.front() &&
            PhonemeTables::contains(PhonemeTables::consonants, sounds.front()))
            sounds.remove_prefix(1);
        out += sounds;
    }
    // When every letter is silent the result is an empty string, not an absent one.
    return Text::toUtf8(out);
}
