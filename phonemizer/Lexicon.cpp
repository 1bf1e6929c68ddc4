/*
 * Builds the two pronunciation dictionaries in memory and answers exact-spelling queries on them.
 * Gold and silver JSON text is parsed into hash maps keyed by NFC spelling; growDictionary then
 * adds case variants, and validate checks the gold phonemes against the vocabulary of the chosen
 * accent. The constructor fills the bit table after both maps are complete, because gold and
 * silver consult it through mayHold before they touch the maps. A broken dictionary ends
 * construction with an exception, while an absent letter-rules file does not.
 */
#include "Lexicon.h"

#include "JsonReader.h"
#include "PhonemeTables.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

// The base class is initialised before the members, so detail is still whole when the message is
// put together and is moved into payload only afterwards.
Lexicon::LexiconError::LexiconError(Kind errorKind, std::string detail)
    : std::runtime_error(
          (errorKind == Kind::missingResource     ? "missing resource: "
           : errorKind == Kind::malformedResource ? "malformed resource: "
                                                  : "invalid phoneme: ") +
          detail),
      kind(errorKind), payload(std::move(detail))
{
}

namespace {

// Must stay a power of two, since the hash is cut down with wordBitCount - 1 as a mask, and a
// multiple of 64, the size of one storage word.
constexpr std::size_t wordBitCount = std::size_t{1} << 22;  // 512 KB

std::filesystem::path resourceFile(const std::filesystem::path& folder, const std::string& name)
{
    std::filesystem::path file = folder / (name + ".json");
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined is reported as a
    // missing resource too.
    if (!std::filesystem::is_regular_file(file, error))
        throw Lexicon::LexiconError(Lexicon::LexiconError::Kind::missingResource, name);
    return file;
}

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The test is on the input stream: a file that did not open fails it, while an empty file
    // passes and yields an empty string, because inserting nothing sets the fail bit on text
    // alone.
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + file.string());
    return text.str();
}

}  // namespace

Lexicon::Lexicon(bool british, const std::filesystem::path& resources) : british_(british)
{
    const std::string prefix = british ? "gb_" : "us_";
    golds_ = loadLexicon(resourceFile(resources, prefix + "gold"), prefix + "gold", true);

    const std::string silverName = prefix + "silver";
    std::string text = readWhole(resourceFile(resources, silverName));
    JsonReader reader(text, silverName + ".json");
    std::unordered_map<std::string, std::string> silvers;
    silvers.reserve(std::min<std::size_t>(2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 16,
                                          text.size() / 4));
    reader.expect('{');
    if (!reader.consumeIf('}')) {
        do {
            // Keys are stored in NFC, so "é" as one code point and as a letter plus accent are one
            // entry.
            std::string word = Text::nfc(reader.readString());
            reader.expect(':');
            if (reader.peek() != '"')
                reader.fail("expected a string value for \"" + word + "\"");
            // Assignment evaluates its right side first, so the value is read before the key is
            // moved in. A repeated word keeps its last value.
            silvers[std::move(word)] = reader.readString();
        } while (reader.consumeIf(','));
        reader.expect('}');
    }
    reader.expectEnd();
    silvers_ = growDictionary(std::move(silvers));

    validate(golds_, british_);

    const std::string rulesName = prefix + "letter_rules";
    std::error_code error;
    // Without this file letterRules_ stays empty and readUnknown answers nothing.
    if (std::filesystem::is_regular_file(resources / (rulesName + ".json"), error))
        letterRules_.emplace(readWhole(resources / (rulesName + ".json")), rulesName);

    // Filled after growDictionary has run on both maps: a variant that was not marked here would
    // be denied by mayHold although the map holds it.
    wordBits_.assign(wordBitCount / 64, 0);
    auto mark = [&](const std::string& word) {
        // The low 22 bits of the hash choose the bit; bit 130, for example, is bit 2 of storage
        // word 2. mayHold must compute it in the same way.
        std::size_t bit = std::hash<std::string>{}(word) & (wordBitCount - 1);
        wordBits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    };
    for (const auto& [word, value] : golds_)
        mark(word);
    for (const auto& [word, value] : silvers_)
        mark(word);
}

// A clear bit proves the word is in neither dictionary. A set bit may come from another word with
// the same low hash bits, so the caller still has to search its map.
bool Lexicon::mayHold(const std::string& word) const
{
    std::size_t bit = std::hash<std::string>{}(word) & (wordBitCount - 1);
    return (wordBits_[bit / 64] >> (bit % 64)) & 1;
}

// Null when the word is absent. Otherwise the pointer leads into the map itself and must not
// outlive the lexicon.
const LexiconValue* Lexicon::gold(const std::string& word) const
{
    if (!mayHold(word))
        return nullptr;
    auto found = golds_.find(word);
    return found == golds_.end() ? nullptr : &found->second;
}

const std::string* Lexicon::silver(const std::string& word) const
{
    if (!mayHold(word))
        return nullptr;
    auto found = silvers_.find(word);
    return found == silvers_.end() ? nullptr : &found->second;
}

std::unordered_map<std::string, LexiconValue> Lexicon::loadLexicon(const std::filesystem::path& file,
                                                                   const std::string& name, bool mixed)
{
    std::string text = readWhole(file);
    JsonReader reader(text, name + ".json");
    // The whole text is parsed before a wrong shape is reported, so a syntax error anywhere wins.
    bool malformed = false;
    std::unordered_map<std::string, LexiconValue> result;
    if (reader.peek() != '{') {
        reader.skipValue();
        reader.expectEnd();
        throw LexiconError(LexiconError::Kind::malformedResource, name);
    }
    reader.expect('{');
    // Room for the entries and their case variants; a line per entry is the generated layout.
    result.reserve(std::min<std::size_t>(2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 16,
                                         text.size() / 4));
    if (!reader.consumeIf('}')) {
        do {
            std::string word = Text::nfc(reader.readString());
            reader.expect(':');
            char next = reader.peek();
            if (next == '"') {
                // A word repeated in the file takes its last value.
                result.insert_or_assign(std::move(word), LexiconValue(reader.readString()));
            } else if (next == '{' && mixed && !malformed) {
                reader.expect('{');
                LexiconTagMap tags;
                if (!reader.consumeIf('}')) {
                    do {
                        std::string tag = reader.readString();
                        reader.expect(':');
                        char kind = reader.peek();
                        if (kind == '"') {
                            tags[std::move(tag)] = reader.readString();
                        } else if (kind == 'n') {
                            reader.readNull();
                            // A null is stored as a present tag without a value. Lookup then finds
                            // the tag and goes on to silver instead of falling back to DEFAULT.
                            tags[std::move(tag)] = std::nullopt;
                        } else {
                            malformed = true;
                            reader.skipValue();
                        }
                    } while (reader.consumeIf(','));
                    reader.expect('}');
                }
                result[std::move(word)] = std::move(tags);
            } else {
                malformed = true;
                reader.skipValue();
            }
        } while (reader.consumeIf(','));
        reader.expect('}');
    }
    reader.expectEnd();
    if (malformed)
        throw LexiconError(LexiconError::Kind::malformedResource, name);
    return growDictionary(std::move(result));
}

// Gives a lower-case key its capitalised form and a capitalised key its lower-case form: "house"
// adds "House", "Paris" adds "paris". "NASA" differs from "Nasa" and gets no variant.
template <typename Value>
std::unordered_map<std::string, Value> Lexicon::growDictionary(std::unordered_map<std::string, Value> dictionary)
{
    // Holds pointers to values in the map, which stay valid because nothing is inserted until the
    // values have been copied into added.
    std::vector<std::pair<std::string, const Value*>> additions;
    additions.reserve(dictionary.size() / 4);
    for (const auto& [key, value] : dictionary) {
        // One-character keys get no variant, so an entry for "b" does not also answer for the
        // letter name "B" that getNNP asks for.
        if (Text::length(key) < 2)
            continue;
        std::string lowered = Text::lower(key);
        if (key == lowered) {
            std::string capitalised = Text::upperFirst(key);
            if (capitalised != key)
                additions.emplace_back(std::move(capitalised), &value);
        } else if (key == Text::capitalizedWords(lowered)) {
            additions.emplace_back(std::move(lowered), &value);
        }
    }
    // Entries of the file win over variants; among variants of one key the later one wins.
    std::vector<std::pair<std::string, Value>> added;
    added.reserve(additions.size());
    // Walking backwards puts the later variant first, and try_emplace below keeps the first one it
    // is given.
    for (auto addition = additions.rbegin(); addition != additions.rend(); ++addition)
        if (!dictionary.count(addition->first))
            added.emplace_back(std::move(addition->first), *addition->second);
    dictionary.reserve(dictionary.size() + added.size());
    for (auto& [key, value] : added)
        dictionary.try_emplace(std::move(key), std::move(value));
    return dictionary;
}

// Throws at the first bad entry. A tag map must have the DEFAULT key, which lookup falls back on,
// though its value may be null.
void Lexicon::validate(const std::unordered_map<std::string, LexiconValue>& golds, bool british)
{
    const std::u32string_view vocab = british ? PhonemeTables::gbVocab : PhonemeTables::usVocab;
    // ASCII symbols are checked through a table; the rest are few.
    std::array<bool, 128> asciiAllowed{};
    for (char32_t c : vocab)
        if (c < 128)
            asciiAllowed[c] = true;
    auto check = [&](const std::string& phonemes) {
        for (std::size_t i = 0; i < phonemes.size();) {
            // decodeNext moves i past the character it reads, which is why the loop has no step of
            // its own.
            char32_t c = Text::decodeNext(phonemes, i);
            // The range test comes first because asciiAllowed has room for 128 symbols only.
            if (c < 128 ? !asciiAllowed[c] : !PhonemeTables::contains(vocab, c))
                throw LexiconError(LexiconError::Kind::invalidPhoneme, phonemes);
        }
    };
    for (const auto& [word, value] : golds) {
        if (const auto* single = std::get_if<std::string>(&value)) {
            check(*single);
            continue;
        }
        const auto& tags = std::get<LexiconTagMap>(value);
        if (tags.empty() || !tags.count("DEFAULT"))
            throw LexiconError(LexiconError::Kind::malformedResource, "DEFAULT missing");
        for (const auto& [tag, phonemes] : tags)
            if (phonemes)
                check(*phonemes);
    }
}
