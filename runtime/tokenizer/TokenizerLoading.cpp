/*
 * Builds a ready BpeTokenizer from a model folder's JSON files and refuses layouts outside the few
 * it knows. The configuration's class name picks a family, and the family decides which checks and
 * which of two load paths apply. Both paths fill one ModelTables in the same order: id limit,
 * vocabulary, added tokens, byte tables, merges, because later steps look up what earlier ones
 * stored. JSON elements and string views point into the parser held by a JsonFile, so they must
 * not be used after that object is gone. Damaged and unsupported files leave by different
 * exceptions.
 */
#include "TokenizerLoading.h"

#include "BpeTokenizer.h"
#include "ByteLevel.h"
#include "TokenizerErrors.h"

#include "ModelFile.h"

#include <simdjson.h>

#include <algorithm>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Classes whose tokenizer.json describes a BPE this library implements: byte-level
// (Qwen) or SentencePiece-derived over characters with byte fallback (Gemma).
// Whisper: byte-level BPE whose post-processor template writes the decoder's prompt; the
// prompt comes from the model's generation settings instead, so the template is not applied.
enum class Family { ByteLevel, Pieces, Whisper };
// Names are compared whole and case-sensitively. The family only selects which checks run: a
// listed class is still refused if its tokenizer.json has another layout, for example a
// GPT2Tokenizer whose normalizer is anything but NFC.
constexpr std::pair<std::string_view, Family> supportedClasses[] = {{"Qwen2Tokenizer", Family::ByteLevel},
    {"Qwen2TokenizerFast", Family::ByteLevel}, {"GemmaTokenizer", Family::Pieces}, {"GemmaTokenizerFast", Family::Pieces},
    {"GPT2Tokenizer", Family::ByteLevel}, {"GPT2TokenizerFast", Family::ByteLevel},
    {"WhisperTokenizer", Family::Whisper}, {"WhisperTokenizerFast", Family::Whisper}};

// The split that a ByteLevel step with use_regex makes: GPT-2's pattern.
constexpr std::string_view gpt2Pattern
    = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Bounds for hostile files: the largest tokenizer.json of a supported model (Gemma's, with
// its 262144 entries) is about 33 MB, and none nests deeper than six levels.
constexpr std::uintmax_t fileLimit = std::uintmax_t{128} << 20;

// The bytes of a regular file of at most fileLimit bytes, with the padding simdjson reads past the end.
std::string readFile(const std::filesystem::path& folder, const std::string& name)
{
    using velmio::modelfile::ModelFileError;
    // ModelFileError is translated here so that file trouble reaches the caller as the
    // TokenizerError the header promises, with the file's name in front of the message.
    try {
        return velmio::modelfile::read(folder / name, fileLimit, simdjson::SIMDJSON_PADDING);
    } catch (const ModelFileError& error) {
        if (error.kind() == ModelFileError::Kind::missing)
            throw TokenizerError(name + ": file not found in " + folder.string());
        if (error.kind() == ModelFileError::Kind::tooLarge)
            throw TokenizerError(name + ": " + error.what() + " as a tokenizer file");
        throw TokenizerError(name + ": " + error.what());
    }
}

// Keeps the parser next to the root element because simdjson's DOM elements are only handles into
// the parser's document. A JsonFile must therefore outlive each element and string_view taken from
// it; text that has to live longer is copied into a std::string.
class JsonFile {
public:
    JsonFile(const std::filesystem::path& folder, std::string name) : name_(std::move(name))
    {
        // The text is needed only during the parse, since the DOM keeps its own copy of the
        // strings. It must arrive with its spare capacity intact: padded_string_view takes the
        // padding from the string's capacity, and an ordinary copy of the string could lose it.
        const std::string text = readFile(folder, name_);
        // Allocating before parsing sets the nesting limit, so a document nested deeper than
        // jsonDepthLimit ends in a parse error.
        if (const auto error = parser_.allocate(text.size(), velmio::modelfile::jsonDepthLimit))
            throw TokenizerError(name_ + ": cannot be read (" + simdjson::error_message(error) + ")");
        if (const auto error = parser_.parse(simdjson::padded_string_view(text)).get(root_))
            throw TokenizerError(name_ + ": not valid JSON (" + simdjson::error_message(error) + ")");
        if (root_.type() != element_type::OBJECT)
            throw TokenizerError(name_ + ": the top level is not an object");
    }

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] element root() const { return root_; }

    // For values that are wrong or missing; unsupported() below is for valid files that ask for
    // something not implemented. Both are noreturn, so callers can dereference an optional
    // straight after the check that calls them.
    [[noreturn]] void fail(const std::string& field, const std::string& problem) const
    {
        throw TokenizerError(name_ + ": " + field + " " + problem);
    }
    [[noreturn]] void unsupported(const std::string& what) const
    {
        throw UnsupportedTokenizerError(name_ + ": " + what + " is not supported");
    }

private:
    std::string name_;
    simdjson::dom::parser parser_;
    element root_;
};

// Treats an absent key, an explicit null and a parent that is not an object alike: all give
// nullopt. Thus "dropout": null passes checkModel just as a missing dropout does.
std::optional<element> member(element object, std::string_view key)
{
    element value;
    // simdjson's get() returns an error code, so a true result means failure, here and in the
    // conditions throughout this file.
    if (object.type() != element_type::OBJECT || object.at_key(key).get(value) || value.type() == element_type::NULL_VALUE)
        return std::nullopt;
    return value;
}

// The field argument only feeds the error message; key does the lookup. The returned view points
// into the file's parser, and an empty string is accepted.
std::string_view stringMember(const JsonFile& file, element object, std::string_view key, const std::string& field)
{
    const auto value = member(object, key);
    std::string_view text;
    if (!value || value->get_string().get(text))
        file.fail(field, "must be a string");
    return text;
}

bool boolMember(const JsonFile& file, element object, std::string_view key, const std::string& field, bool fallback)
{
    // The fallback covers only an absent or null value. A value of another type, such as 1 or
    // "true", fails instead of quietly taking the default.
    const auto value = member(object, key);
    if (!value)
        return fallback;
    bool flag = false;
    if (value->get_bool().get(flag))
        file.fail(field, "must be true or false");
    return flag;
}

std::string typeOf(const JsonFile& file, element component, const std::string& field)
{
    return std::string(stringMember(file, component, "type", field + ".type"));
}

// A special token in tokenizer_config.json: a string, an added-token object with
// "content", or null.
std::optional<std::string> specialToken(const JsonFile& config, std::string_view key)
{
    const auto value = member(config.root(), key);
    if (!value)
        return std::nullopt;
    std::string_view text;
    // A value that is not a string must be an object with a string "content". A number, for
    // example, has no members, so stringMember fails and names the field as bos_token.content or
    // the like.
    if (!value->get_string().get(text))
        return std::string(text);
    return std::string(stringMember(config, *value, "content", std::string(key) + ".content"));
}

Family checkTokenizerClass(const JsonFile& config)
{
    // A class that is absent or not a string counts as unsupported rather than damaged, because
    // without it no family can be chosen and guessing one could give wrong token ids.
    const auto value = member(config.root(), "tokenizer_class");
    std::string_view name;
    if (!value || value->get_string().get(name))
        throw UnsupportedTokenizerError(config.name() + ": names no tokenizer_class");
    for (const auto& [supported, family] : supportedClasses) {
        if (name == supported)
            return family;
    }
    throw UnsupportedTokenizerError(config.name() + ": tokenizer class \"" + std::string(name) + "\" is not supported");
}

bool readNormalizer(const JsonFile& file)
{
    // Used on the byte-level path only. No normalizer means the text is left as it is; a Sequence
    // is refused even if NFC is its only step, since just the outer type is compared.
    const auto normalizer = member(file.root(), "normalizer");
    if (!normalizer)
        return false;
    const std::string type = typeOf(file, *normalizer, "normalizer");
    if (type != "NFC")
        file.unsupported("normalizer \"" + type + "\"");
    return true;
}

// A prefix space changes what a ByteLevel pre-tokenizer encodes; in a decoder or a
// post-processor it changes nothing this library produces, so `allowRegex` there allows it too.
void checkByteLevel(const JsonFile& file, element component, const std::string& field, bool allowRegex)
{
    if (typeOf(file, component, field) != "ByteLevel")
        file.unsupported(field + " \"" + typeOf(file, component, field) + "\"");
    if (!allowRegex && boolMember(file, component, "add_prefix_space", field + ".add_prefix_space", false))
        file.unsupported(field + " with add_prefix_space");
    // A missing use_regex counts as true, so a ByteLevel step that follows a Split must say
    // "use_regex": false outright. Otherwise the text would be split a second time by GPT-2's
    // pattern.
    if (!allowRegex && boolMember(file, component, "use_regex", field + ".use_regex", true))
        file.unsupported(field + " with its own GPT-2 split (use_regex)");
}

// What PreTokenizer needs to cut text into words. isolateDigits is set only for the layout that
// starts with a Digits step, which has no pattern of its own to carry that rule.
struct SplitRule {
    std::string pattern;
    bool isolateDigits = false;
};

// A ByteLevel pre-tokenizer step that splits with GPT-2's pattern itself, without a prefix space.
void checkGpt2ByteLevel(const JsonFile& file, element component, const std::string& field)
{
    // Passing true skips both flag checks in checkByteLevel, because this layout needs the
    // opposite answer on use_regex: here the ByteLevel step is the only one that splits words, so
    // true or absent is required and false is refused.
    checkByteLevel(file, component, field, true);
    if (boolMember(file, component, "add_prefix_space", field + ".add_prefix_space", false))
        file.unsupported(field + " with add_prefix_space");
    if (!boolMember(file, component, "use_regex", field + ".use_regex", true))
        file.unsupported(field + " without its GPT-2 split and no Split before it");
}

// The layouts of the byte-level families: Sequence[Split(Regex, Isolated), ByteLevel(no
// regex)] (Qwen), ByteLevel with its GPT-2 split (GPT-2), or Sequence[Digits(individual
// digits), ByteLevel with its GPT-2 split] (SmolLM).
SplitRule readSplitPattern(const JsonFile& file)
{
    const auto preTokenizer = member(file.root(), "pre_tokenizer");
    if (!preTokenizer)
        file.unsupported("a missing pre_tokenizer");
    if (typeOf(file, *preTokenizer, "pre_tokenizer") == "ByteLevel") {
        checkGpt2ByteLevel(file, *preTokenizer, "pre_tokenizer");
        return {std::string(gpt2Pattern), false};
    }
    if (typeOf(file, *preTokenizer, "pre_tokenizer") != "Sequence")
        file.unsupported("pre_tokenizer \"" + typeOf(file, *preTokenizer, "pre_tokenizer") + "\"");
    const auto steps = member(*preTokenizer, "pretokenizers");
    simdjson::dom::array list;
    // The size is checked before list.at(0) and list.at(1) are read below, which is what makes
    // value_unsafe valid there.
    if (!steps || steps->get_array().get(list) || list.size() != 2)
        file.unsupported("a pre_tokenizer sequence other than Split then ByteLevel");
    const element split = list.at(0).value_unsafe();
    if (typeOf(file, split, "pre_tokenizer.pretokenizers[0]") == "Digits") {
        // A missing individual_digits counts as false and is refused, since the returned rule can
        // only express digits that stand alone.
        if (!boolMember(file, split, "individual_digits", "pre_tokenizer Digits.individual_digits", false))
            file.unsupported("a Digits step that keeps runs of digits together");
        checkGpt2ByteLevel(file, list.at(1).value_unsafe(), "pre_tokenizer.pretokenizers[1]");
        return {std::string(gpt2Pattern), true};
    }
    if (typeOf(file, split, "pre_tokenizer.pretokenizers[0]") != "Split")
        file.unsupported("pre_tokenizer step \"" + typeOf(file, split, "pre_tokenizer.pretokenizers[0]") + "\"");
    const auto pattern = member(split, "pattern");
    // A pattern given as {"String": ...} is refused here, because PreTokenizer receives the text
    // as a regular expression and literal characters such as "." would change meaning.
    if (!pattern || !member(*pattern, "Regex"))
        file.unsupported("a Split pattern other than Regex");
    const std::string_view behavior = stringMember(file, split, "behavior", "pre_tokenizer Split.behavior");
    if (behavior != "Isolated")
        file.unsupported("Split behavior \"" + std::string(behavior) + "\"");
    if (boolMember(file, split, "invert", "pre_tokenizer Split.invert", false))
        file.unsupported("an inverted Split");
    checkByteLevel(file, list.at(1).value_unsafe(), "pre_tokenizer.pretokenizers[1]", false);
    return {std::string(stringMember(file, *pattern, "Regex", "pre_tokenizer Split.pattern.Regex")), false};
}

void checkModel(const JsonFile& file, element model, Family family)
{
    if (typeOf(file, model, "model") != "BPE")
        file.unsupported("model \"" + typeOf(file, model, "model") + "\"");
    // Byte fallback is accepted for the Pieces family alone, whose "<0x41>" style entries are
    // collected by resolvePieces. Byte-level vocabularies already have an entry for each byte,
    // which resolveBytes enforces.
    if (family != Family::Pieces && boolMember(file, model, "byte_fallback", "model.byte_fallback", false))
        file.unsupported("BPE byte_fallback");
    if (boolMember(file, model, "ignore_merges", "model.ignore_merges", false))
        file.unsupported("BPE ignore_merges");
    // Any value other than null is refused, 0 included, because the test is for presence and the
    // number is not read.
    if (member(model, "dropout"))
        file.unsupported("BPE dropout");
    for (const std::string_view affix : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        const auto value = member(model, affix);
        std::string_view text;
        // Null and an empty string both count as no affix. A value that is not a string is refused
        // along with a non-empty one.
        if (value && (value->get_string().get(text) || !text.empty()))
            file.unsupported("BPE " + std::string(affix));
    }
}

void checkDecoderAndPostProcessor(const JsonFile& file, Family family)
{
    const auto decoder = member(file.root(), "decoder");
    if (!decoder)
        file.unsupported("a missing decoder");
    checkByteLevel(file, *decoder, "decoder", true);
    const auto post = member(file.root(), "post_processor");
    // The post-processor may be absent, unlike the decoder. Whisper's TemplateProcessing is let
    // through without being read; in the GPT-2 and Qwen classes the same type reaches
    // checkByteLevel and is refused.
    if (post && !(family == Family::Whisper && typeOf(file, *post, "post_processor") == "TemplateProcessing"))
        checkByteLevel(file, *post, "post_processor", true);
}

// Tables are sized by the largest id, so ids may run only a little past the number of
// entries the file holds: one id of 16777216 must not cost a gigabyte.
int readId(const JsonFile& file, element value, const std::string& field, int idLimit)
{
    // A fraction, or a number beyond 64-bit signed range, fails in get_int64. The later cast to
    // int loses nothing, because idLimit is at most 16777216.
    std::int64_t id = 0;
    if (value.get_int64().get(id) || id < 0)
        file.fail(field, "must be a non-negative integer token id");
    if (id >= idLimit)
        file.fail(field, "is id " + std::to_string(id) + ", far past the " + std::to_string(idLimit)
            + " ids that the file's entries can fill");
    return static_cast<int>(id);
}

void place(const JsonFile& file, Vocabulary& vocabulary, int id, std::string_view token, const std::string& field)
{
    // An empty token is refused because an empty string is how an id without an entry is
    // recognised later: resolveBytes skips such ids as gaps.
    if (token.empty())
        file.fail(field, "holds an empty token");
    if (!vocabulary.assign(id, token))
        file.fail(field, "gives id " + std::to_string(id) + " to both \"" + std::string(vocabulary.token(id)) + "\" and \""
            + std::string(token) + "\"");
}

constexpr std::size_t maxAddedTokenBytes = 1024;

// The working tables of one load. vocabularyBytes is indexed by token id and byteIds by byte
// value, with -1 for a byte that has no entry. merges and mergedIds run in parallel: merging the
// pair merges[i] gives the token mergedIds[i], and i follows the file's order, which in BPE is the
// priority.
struct ModelTables {
    int idLimit = 0;
    Vocabulary vocabulary;
    std::vector<std::string> vocabularyBytes;
    std::vector<BpeTokenizer::AddedToken> addedTokens;
    std::array<int, 256> byteIds{};
    std::vector<BpeModel::Merge> merges;
    std::vector<int> mergedIds;
};

// Twice the entries of the vocabulary and the added tokens, with room for a few reserved ids.
int idLimitOf(const JsonFile& file, element model)
{
    // With 1000 vocabulary entries and 5 added tokens the limit is 1005 * 2 + 1024 = 3034, so 3033
    // is the highest id accepted. A list that is missing or of the wrong type adds nothing here
    // and is dealt with by the function that reads it. The cap of 2^24 keeps the result within
    // int.
    std::size_t entries = 0;
    simdjson::dom::object vocab;
    if (const auto value = member(model, "vocab"); value && !value->get_object().get(vocab))
        entries += vocab.size();
    simdjson::dom::array added;
    if (const auto value = member(file.root(), "added_tokens"); value && !value->get_array().get(added))
        entries += added.size();
    return static_cast<int>(std::min<std::size_t>(entries * 2 + 1024, std::size_t{1} << 24));
}

void readVocabulary(const JsonFile& file, element model, ModelTables& tables)
{
    simdjson::dom::object vocab;
    const auto value = member(model, "vocab");
    if (!value || value->get_object().get(vocab))
        file.fail("model.vocab", "must be an object");
    // Ids come from the values, not from the position, so entries may stand in any order and leave
    // gaps.
    for (const auto [token, id] : vocab)
        place(file, tables.vocabulary, readId(file, id, "model.vocab[\"" + std::string(token) + "\"]", tables.idLimit), token,
            "model.vocab");
}

void readAddedTokens(const JsonFile& file, ModelTables& tables)
{
    const auto value = member(file.root(), "added_tokens");
    if (!value)
        return;
    simdjson::dom::array list;
    if (value->get_array().get(list))
        file.fail("added_tokens", "must be a list");
    std::size_t index = 0;
    for (const element entry : list) {
        const std::string field = "added_tokens[" + std::to_string(index++) + "]";
        const auto id = member(entry, "id");
        if (!id)
            file.fail(field + ".id", "is missing");
        // The initialisers are positional and must follow the field order of AddedToken. A flag
        // the file leaves out is false.
        BpeTokenizer::AddedToken token{
            readId(file, *id, field + ".id", tables.idLimit),
            std::string(stringMember(file, entry, "content", field + ".content")),
            boolMember(file, entry, "special", field + ".special", false),
            boolMember(file, entry, "lstrip", field + ".lstrip", false),
            boolMember(file, entry, "rstrip", field + ".rstrip", false),
        };
        if (boolMember(file, entry, "single_word", field + ".single_word", false))
            file.unsupported(field + " with single_word");
        if (token.content.size() > maxAddedTokenBytes) // each is looked for at every position of a text
            file.fail(field + ".content", "is longer than " + std::to_string(maxAddedTokenBytes) + " bytes");
        // The token goes into the vocabulary before it is moved into the list, since its content
        // is still needed here. Being in the vocabulary also lets merges, the unknown token and
        // the prefix token refer to it by name.
        place(file, tables.vocabulary, token.id, token.content, field);
        tables.addedTokens.push_back(std::move(token));
    }
}

// Decodes vocabulary entries from GPT-2's printable byte alphabet into raw bytes: an entry "Ġthe"
// becomes " the", and the entry "Ġ" alone fills byteIds[32]. It must run after readAddedTokens,
// because added tokens are plain text rather than that alphabet and have to be known in order to
// be skipped.
void resolveBytes(const JsonFile& file, ModelTables& tables)
{
    tables.byteIds.fill(-1);
    tables.vocabularyBytes.resize(tables.vocabulary.size());
    std::vector<bool> added(tables.vocabulary.size(), false);
    for (const auto& token : tables.addedTokens)
        added[static_cast<std::size_t>(token.id)] = true;
    for (std::size_t id = 0; id < tables.vocabulary.size(); ++id) {
        const std::string_view token = tables.vocabulary.token(static_cast<int>(id));
        if (token.empty() || added[id])
            continue;
        auto bytes = byteLevel::bytesOf(token);
        if (!bytes)
            file.fail("model.vocab", "entry \"" + std::string(token) + "\" is not written in byte-level characters");
        if (bytes->size() == 1)
            tables.byteIds[static_cast<unsigned char>((*bytes)[0])] = static_cast<int>(id);
        tables.vocabularyBytes[id] = std::move(*bytes);
    }
    // Encoding starts from single bytes, so each of the 256 needs an entry or some input could not
    // be encoded. An added token does not count, as the loop above skips it.
    for (int byte = 0; byte < 256; ++byte) {
        if (tables.byteIds[static_cast<std::size_t>(byte)] < 0)
            file.fail("model.vocab", "has no entry for byte " + std::to_string(byte));
    }
}

// Needs the complete vocabulary, because both halves and their joined text are turned into ids.
// For "th e" the halves are "th" and "e", and "the" must be an entry too; if one of the three is
// missing the load fails rather than dropping the merge, which would change how text is encoded.
void readMerges(const JsonFile& file, element model, ModelTables& tables)
{
    const auto idOf = [&tables](std::string_view token) { return tables.vocabulary.find(token); };

    simdjson::dom::array list;
    const auto value = member(model, "merges");
    if (!value || value->get_array().get(list))
        file.fail("model.merges", "must be a list");
    tables.merges.reserve(list.size());
    tables.mergedIds.reserve(list.size());
    std::size_t index = 0;
    std::string joined;
    for (const element entry : list) {
        std::string_view left;
        std::string_view right;
        std::string_view line;
        simdjson::dom::array pair;
        if (!entry.get_string().get(line)) { // "a b", as older files write it
            // Exactly one space is allowed, as with two it would be unclear where the left token
            // ends. The pair form below has no such limit, so its tokens may contain spaces.
            const auto space = line.find(' ');
            if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos)
                file.fail("model.merges[" + std::to_string(index) + "]", "must be two tokens separated by one space");
            left = line.substr(0, space);
            right = line.substr(space + 1);
        } else if (entry.get_array().get(pair) || pair.size() != 2 || pair.at(0).get_string().get(left)
            || pair.at(1).get_string().get(right)) {
            file.fail("model.merges[" + std::to_string(index) + "]", "must be a pair of tokens");
        }
        joined.assign(left).append(right);
        const auto leftId = idOf(left);
        const auto rightId = idOf(right);
        const auto mergedId = idOf(joined);
        if (!leftId || !rightId || !mergedId)
            file.fail("model.merges[" + std::to_string(index) + "]",
                "(\"" + std::string(left) + "\", \"" + std::string(right) + "\") names a token outside the vocabulary");
        // Both lists grow together, keeping each merge and its result at the same index.
        tables.merges.push_back({*leftId, *rightId});
        tables.mergedIds.push_back(*mergedId);
        ++index;
    }
}

// Returns null when the folder has no template, which is not a loading error. The file
// chat_template.jinja wins even if the configuration has a template as well, and the
// configuration's value is then not looked at.
std::shared_ptr<const jinja::Template> readChatTemplate(const std::filesystem::path& folder, const JsonFile& config)
{
    if (std::filesystem::exists(folder / "chat_template.jinja")) {
        return std::make_shared<const jinja::Template>(readFile(folder, "chat_template.jinja"), "chat_template.jinja");
    }
    const auto value = member(config.root(), "chat_template");
    if (!value)
        return nullptr;
    std::string_view text;
    if (!value->get_string().get(text))
        return std::make_shared<const jinja::Template>(std::string(text), "tokenizer_config.json chat_template");
    // A list of named templates: the one named "default" serves chat.
    simdjson::dom::array named;
    if (value->get_array().get(named))
        config.fail("chat_template", "must be a string or a list of named templates");
    // The first entry named "default" is taken and later ones are not examined. An entry before it
    // without a string name fails the load, while a list with no "default" gives null.
    for (const element entry : named) {
        if (stringMember(config, entry, "name", "chat_template[].name") == "default")
            return std::make_shared<const jinja::Template>(
                std::string(stringMember(config, entry, "template", "chat_template[].template")),
                "tokenizer_config.json chat_template \"default\"");
    }
    return nullptr;
}


// A component that must be {"type": type, "pattern": {"String": from}, "content": to}.
bool isStringReplace(element component, std::string_view from, std::string_view to)
{
    // Answers false for any mismatch or wrong type instead of throwing, so the caller can word the
    // error. The optionals are tested before they are dereferenced, which the order of the &&
    // terms guarantees.
    std::string_view type, pattern, content;
    const auto patternObject = member(component, "pattern");
    const auto text = patternObject ? member(*patternObject, "String") : std::nullopt;
    const auto replacement = member(component, "content");
    return !component.at_key("type").get_string().get(type) && type == "Replace" && text
        && !text->get_string().get(pattern) && pattern == from && replacement
        && !replacement->get_string().get(content) && content == to;
}

// The Gemma layout: spaces normalised to "▁", no word splitting (a Split on " " finds
// nothing once the normaliser has run), and the decoder that turns "▁" and byte tokens back.
void checkPieceComponents(const JsonFile& file)
{
    const auto normalizer = member(file.root(), "normalizer");
    // The condition in the message matters: typeOf may only be called when there is a normalizer
    // to dereference.
    if (!normalizer || !isStringReplace(*normalizer, " ", "\u2581"))
        file.unsupported(normalizer ? "normalizer \"" + typeOf(file, *normalizer, "normalizer") + "\" of this form"
                                    : std::string("a missing normalizer"));
    // A pre-tokenizer is optional here. The Split's behavior is not read, since a split that finds
    // nothing has no pieces to treat one way or another; an inverted one would match everything
    // else and is refused.
    if (const auto preTokenizer = member(file.root(), "pre_tokenizer")) {
        std::string_view pattern;
        const auto patternObject = member(*preTokenizer, "pattern");
        const auto text = patternObject ? member(*patternObject, "String") : std::nullopt;
        if (typeOf(file, *preTokenizer, "pre_tokenizer") != "Split" || !text || text->get_string().get(pattern)
            || pattern != " " || boolMember(file, *preTokenizer, "invert", "pre_tokenizer.invert", false))
            file.unsupported("pre_tokenizer \"" + typeOf(file, *preTokenizer, "pre_tokenizer") + "\" of this form");
    }
    const auto decoder = member(file.root(), "decoder");
    simdjson::dom::array steps;
    const auto list = decoder ? member(*decoder, "decoders") : std::nullopt;
    // The size is checked before the steps are indexed, and the three must come in this order. A
    // decoder with an extra step, such as one that strips a leading space, is refused because it
    // would change the decoded text.
    if (!decoder || typeOf(file, *decoder, "decoder") != "Sequence" || !list || list->get_array().get(steps)
        || steps.size() != 3 || !isStringReplace(steps.at(0).value_unsafe(), "\u2581", " ")
        || typeOf(file, steps.at(1).value_unsafe(), "decoder.decoders[1]") != "ByteFallback"
        || typeOf(file, steps.at(2).value_unsafe(), "decoder.decoders[2]") != "Fuse")
        file.unsupported("a decoder other than Replace(\u2581, space), ByteFallback, Fuse");
}

// The id the post-processor writes before a single text: none, or one special token.
std::optional<int> readPrefixId(const JsonFile& file, const Vocabulary& vocabulary)
{
    const auto post = member(file.root(), "post_processor");
    if (!post)
        return std::nullopt;
    simdjson::dom::array single;
    const auto steps = member(*post, "single");
    // "single" may hold the text alone, or one special token and then the text. For [SpecialToken
    // "<bos>", Sequence] the result is the id of "<bos>"; for [Sequence] it is nullopt.
    if (typeOf(file, *post, "post_processor") != "TemplateProcessing" || !steps || steps->get_array().get(single)
        || single.size() < 1 || single.size() > 2)
        file.unsupported("post_processor \"" + typeOf(file, *post, "post_processor") + "\" of this form");
    std::optional<int> prefix;
    if (single.size() == 2) {
        const auto special = member(single.at(0).value_unsafe(), "SpecialToken");
        if (!special)
            file.unsupported("a post_processor that writes more than a special token before the text");
        // Despite its key, this "id" is the token's text, so it is looked up in the vocabulary to
        // get the number.
        const std::string_view name = stringMember(file, *special, "id", "post_processor.single[0].SpecialToken.id");
        prefix = vocabulary.find(name);
        if (!prefix)
            file.fail("post_processor.single[0]", "names \"" + std::string(name) + "\", which is not in the vocabulary");
    }
    // The last entry must be the text itself, so a template made of special tokens only is refused
    // here.
    if (!member(single.at(single.size() - 1).value_unsafe(), "Sequence"))
        file.unsupported("a post_processor that writes tokens after the text");
    return prefix;
}

// "<0x41>" -> 0x41
std::optional<unsigned char> byteToken(std::string_view token)
{
    if (token.size() != 6 || !token.starts_with("<0x") || token[5] != '>')
        return std::nullopt;
    // For "<0x41>" the digits give 4, then 4 * 16 + 1 = 65. Only upper-case hex digits count, so
    // "<0x0a>" is left as ordinary text.
    int value = 0;
    for (const char c : token.substr(3, 2)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<unsigned char>(value);
}

// The text each ordinary entry decodes to ("▁" as a space, byte tokens as their byte) and
// the byte-fallback ids.
void resolvePieces(ModelTables& tables)
{
    // Bytes without a "<0x..>" entry stay at -1; unlike resolveBytes, this function does not
    // demand all 256. Added tokens are resolved here as well, since their text uses the same
    // notation.
    tables.byteIds.fill(-1);
    tables.vocabularyBytes.resize(tables.vocabulary.size());
    for (std::size_t id = 0; id < tables.vocabulary.size(); ++id) {
        const std::string_view token = tables.vocabulary.token(static_cast<int>(id));
        if (const auto byte = byteToken(token)) {
            tables.byteIds[*byte] = static_cast<int>(id);
            tables.vocabularyBytes[id] = std::string(1, static_cast<char>(*byte));
            continue;
        }
        std::string& text = tables.vocabularyBytes[id];
        for (std::size_t at = 0; at < token.size();) {
            // "▁" takes three bytes in UTF-8, hence the step of 3: the six bytes of "▁the" become
            // the four of " the". Copying other text byte by byte is fine, because in UTF-8 this
            // sequence cannot begin in the middle of another character.
            if (token.substr(at).starts_with("\u2581")) {
                text += ' ';
                at += 3;
            } else {
                text += token[at++];
            }
        }
    }
}

std::unique_ptr<Tokenizer> loadPieceTokenizer(const std::filesystem::path& folder, const JsonFile& config,
    const JsonFile& data, element model)
{
    checkPieceComponents(data);
    ModelTables tables;
    tables.idLimit = idLimitOf(data, model);
    readVocabulary(data, model, tables);
    readAddedTokens(data, tables);
    resolvePieces(tables);
    readMerges(data, model, tables);
    // The unknown token is optional, but a name that is given must be found. The assignment inside
    // the condition stores the id and tests it at once.
    std::optional<int> unknownId;
    if (const auto unknown = member(model, "unk_token")) {
        std::string_view name;
        if (unknown->get_string().get(name) || !(unknownId = tables.vocabulary.find(name)))
            data.fail("model.unk_token", "must name an entry of the vocabulary");
    }
    // The prefix and the unknown token are looked up before the parts are built, because the first
    // initialiser below moves the vocabulary out of tables and braced initialisers run from left
    // to right. A lookup placed after it would search a moved-from object.
    std::optional<int> prefixId = readPrefixId(data, tables.vocabulary);
    PieceSymbols pieceSymbols(tables.byteIds, unknownId);
    return std::make_unique<BpeTokenizer>(BpeTokenizer::Parts{
        std::move(tables.vocabulary),
        std::move(tables.vocabularyBytes),
        BpeModel(tables.byteIds, tables.merges, tables.mergedIds),
        std::nullopt,
        std::move(tables.addedTokens),
        BpeTokenizer::SpecialTokens{specialToken(config, "bos_token"), specialToken(config, "eos_token"),
            specialToken(config, "unk_token"), specialToken(config, "pad_token")},
        readChatTemplate(folder, config),
        std::move(pieceSymbols),
        prefixId,
    });
}

} // namespace

std::unique_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& folder)
{
    const JsonFile config(folder, "tokenizer_config.json");
    // The class is checked before tokenizer.json is opened, so an unsupported model is turned away
    // without parsing a file that can be many megabytes.
    const Family family = checkTokenizerClass(config);
    const JsonFile data(folder, "tokenizer.json");
    const auto model = member(data.root(), "model");
    if (!model)
        data.fail("model", "is missing");
    checkModel(data, *model, family);
    if (family == Family::Pieces)
        return loadPieceTokenizer(folder, config, data, *model);
    // From here on the family is ByteLevel or Whisper. The component checks come before the tables
    // are filled, so an unsupported layout fails early.
    checkDecoderAndPostProcessor(data, family);
    const bool normalizeNfc = readNormalizer(data);
    const SplitRule split = readSplitPattern(data);
    PreTokenizer preTokenizer(split.pattern, normalizeNfc, split.isolateDigits);

    ModelTables tables;
    tables.idLimit = idLimitOf(data, *model);
    readVocabulary(data, *model, tables);
    readAddedTokens(data, tables);
    resolveBytes(data, tables);
    readMerges(data, *model, tables);

    // The vocabulary is moved, so nothing after this point may look tokens up in tables. The
    // trailing parts that the piece path fills, its symbols and prefix id, are left at their
    // defaults.
    return std::make_unique<BpeTokenizer>(BpeTokenizer::Parts{
        std::move(tables.vocabulary),
        std::move(tables.vocabularyBytes),
        BpeModel(tables.byteIds, tables.merges, tables.mergedIds),
        std::move(preTokenizer),
        std::move(tables.addedTokens),
        BpeTokenizer::SpecialTokens{specialToken(config, "bos_token"), specialToken(config, "eos_token"),
            specialToken(config, "unk_token"), specialToken(config, "pad_token")},
        readChatTemplate(folder, config),
    });
}
