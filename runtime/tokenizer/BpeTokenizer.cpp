/*
 * Turns text into token ids and back and renders chat prompts, all from the data held in parts_.
 * The constructor derives by-id tables and a byte trie of the added tokens, which the const
 * methods then only read. Encoding alternates between two steps: findAddedToken locates the next
 * added token, and encodeOrdinaryText handles the stretch before it by one of two paths, chosen by
 * whether pieceSymbols is set. Decoding joins the bytes of all ids before it repairs UTF-8.
 */
#include "BpeTokenizer.h"

#include "TokenizerErrors.h"
#include "Utf8.h"

namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Packs a trie edge into one integer: node 3 and 'a' (0x61) give 0x361. The cast to unsigned char
// keeps a byte of 0x80 or more from sign-extending over the node bits.
std::uint64_t BpeTokenizer::edgeKey(std::uint32_t node, char byte)
{
    return (std::uint64_t{node} << 8) | static_cast<unsigned char>(byte);
}

BpeTokenizer::BpeTokenizer(Parts parts) : parts_(std::move(parts))
{
    const std::size_t idCount = parts_.vocabulary.size();
    // Both tables are indexed by token id without a check below, so an added token's id must be
    // less than the vocabulary size.
    isSpecial_.assign(idCount, false);
    addedTokenText_.assign(idCount, {});
    // Node 0, the root, ends no token. The vector's size doubles as the number of the next new
    // node.
    addedTokenEnding_.push_back(nullptr);
    for (const AddedToken& token : parts_.addedTokens) {
        const auto id = static_cast<std::size_t>(token.id);
        isSpecial_[id] = token.special;
        addedTokenText_[id] = token.content;
        if (!token.content.empty())
            startsAddedToken_[static_cast<unsigned char>(token.content[0])] = true;
        std::uint32_t node = 0;
        for (const char c : token.content) {
            // The candidate number is used only if the edge is new, and the push below keeps
            // vector and numbering in step. With "<a>" then "<b>", the first makes nodes 1, 2 and
            // 3; the second reuses 1 for "<" and adds 4 and 5.
            const auto [edge, added] = addedTokenEdges_.try_emplace(edgeKey(node, c), static_cast<std::uint32_t>(addedTokenEnding_.size()));
            if (added)
                addedTokenEnding_.push_back(nullptr);
            node = edge->second;
        }
        // Empty content leaves node at the root; recording it there would make an empty match
        // possible.
        if (node != 0 && !addedTokenEnding_[node]) // of two tokens with one text, the first is found
            addedTokenEnding_[node] = &token;
    }
}

std::optional<BpeTokenizer::Match> BpeTokenizer::findAddedToken(std::string_view text, std::size_t from) const
{
    for (std::size_t at = from; at < text.size(); ++at) {
        // Skips most positions without a hash lookup, as only a first byte of some added token can
        // begin a match.
        if (!startsAddedToken_[static_cast<unsigned char>(text[at])])
            continue;
        const AddedToken* longest = nullptr;
        std::uint32_t node = 0;
        for (std::size_t end = at; end < text.size(); ++end) {
            const auto edge = addedTokenEdges_.find(edgeKey(node, text[end]));
            if (edge == addedTokenEdges_.end())
                break;
            node = edge->second;
            // Keep walking after a hit, since a longer token may continue from here; if it fails
            // to complete, the last hit stands.
            if (addedTokenEnding_[node])
                longest = addedTokenEnding_[node];
        }
        if (!longest)
            continue;
        Match match{at, at + longest->content.size(), longest->id};
        if (longest->stripLeft) {
            // Stops at from, because text before it has already been encoded by the caller.
            while (match.begin > from && isAsciiSpace(text[match.begin - 1]))
                --match.begin;
        }
        if (longest->stripRight) {
            while (match.end < text.size() && isAsciiSpace(text[match.end]))
                ++match.end;
        }
        return match;
    }
    return std::nullopt;
}

void BpeTokenizer::encodeOrdinaryText(std::string_view text, std::vector<int>& ids) const
{
    if (text.empty())
        return;
    // The character path merges the whole stretch at once. Without pieceSymbols, preTokenizer must
    // be set, as it is dereferenced unchecked.
    if (parts_.pieceSymbols) {
        std::vector<int> symbols;
        parts_.pieceSymbols->symbolsOf(PieceSymbols::normalize(text), parts_.vocabulary, symbols);
        // Marks where this stretch's ids start, so that unknown tokens are fused after merging and
        // never with ids from earlier stretches.
        const std::size_t from = ids.size();
        parts_.model.encodeSymbols(symbols, ids);
        parts_.pieceSymbols->fuseUnknown(ids, from);
        return;
    }
    // The pieces are views into normalized, so it has to outlive the loop that encodes them.
    std::string normalized;
    std::vector<std::string_view> pieces;
    parts_.preTokenizer->split(text, normalized, pieces);
    for (const std::string_view piece : pieces)
        parts_.model.encode(piece, ids);
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool addSpecialTokens) const
{
    std::vector<int> ids;
    ids.reserve(text.size() / 3);
    if (addSpecialTokens && parts_.prefixId)
        ids.push_back(*parts_.prefixId);
    std::size_t at = 0;
    // For "Hi<x>yo" with added token "<x>", this encodes "Hi", pushes the token's id, then encodes
    // "yo" and returns. A match covers at least one byte, so at moves forward each round.
    for (;;) {
        const auto match = findAddedToken(text, at);
        encodeOrdinaryText(text.substr(at, (match ? match->begin : text.size()) - at), ids);
        if (!match)
            return ids;
        ids.push_back(match->id);
        at = match->end;
    }
}

std::string BpeTokenizer::decode(std::span<const int> ids, bool skipSpecialTokens) const
{
    std::string bytes;
    for (const int id : ids) {
        // The sign is tested first, as a negative id cast to size_t would become a huge index.
        if (id < 0 || static_cast<std::size_t>(id) >= parts_.vocabulary.size())
            continue;
        const auto at = static_cast<std::size_t>(id);
        if (skipSpecialTokens && isSpecial_[at])
            continue;
        // The Gemma decoder turns "▁" back into spaces in added tokens too ("▁▁▁▁" is one).
        const bool asWritten = !addedTokenText_[at].empty() && !parts_.pieceSymbols;
        bytes += asWritten ? addedTokenText_[at] : std::string_view(parts_.vocabularyBytes[at]);
    }
    // Repair waits until all bytes are joined: one character's bytes may be spread over several
    // tokens, and repairing each token alone would damage it.
    std::string text;
    text.reserve(bytes.size());
    utf8::appendLossy(text, bytes);
    return text;
}

std::optional<int> BpeTokenizer::tokenToId(std::string_view token) const
{
    return parts_.vocabulary.find(token);
}

std::optional<std::string> BpeTokenizer::idToToken(int id) const
{
    const std::string_view token = parts_.vocabulary.token(id);
    if (token.empty())
        return std::nullopt;
    return std::string(token);
}

std::string BpeTokenizer::renderChatTemplate(const std::vector<jinja::Value>& messages,
    const std::optional<std::vector<jinja::Value>>& tools, const std::optional<jinja::Object>& additionalContext) const
{
    if (!parts_.chatTemplate)
        throw MissingChatTemplateError();
    jinja::Object context;
    // Overwrites an existing name instead of adding a second entry, so the last call for a name
    // decides its value.
    const auto set = [&context](const std::string& name, jinja::Value value) {
        for (auto& entry : context) {
            if (entry.first == name) {
                entry.second = std::move(value);
                return;
            }
        }
        context.emplace_back(name, std::move(value));
    };
    set("messages", jinja::Array(messages));
    if (tools)
        set("tools", jinja::Array(*tools));
    set("add_generation_prompt", true);
    const SpecialTokens& special = parts_.specialTokens;
    const std::pair<const char*, const std::optional<std::string>*> named[] = {
        {"bos_token", &special.bos}, {"eos_token", &special.eos}, {"unk_token", &special.unknown}, {"pad_token", &special.padding}};
    for (const auto& [name, token] : named) {
        if (*token)
            set(name, **token);
    }
    // Applied last so that the caller's values replace messages, tools and the special tokens set
    // above.
    if (additionalContext) {
        for (const auto& [name, value] : *additionalContext)
            set(name, value);
    }
    return parts_.chatTemplate->render(context);
}
