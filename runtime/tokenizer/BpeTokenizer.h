#pragma once

#include "BpeModel.h"
#include "PieceSymbols.h"
#include "PreTokenizer.h"
#include "Tokenizer.h"
#include "Vocabulary.h"
#include "jinja/Template.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The BPE tokenizers of the Qwen and Gemma families: added tokens are matched in the raw
// text first; each stretch between them is normalised, then either split by the
// pre-tokenizer pattern and merged by BPE over its UTF-8 bytes (Qwen), or merged whole
// from its characters with byte fallback (Gemma, pieceSymbols). Built by loadTokenizer()
// from a model folder.
class BpeTokenizer final : public Tokenizer {
public:
    struct AddedToken {
        int id;
        std::string content;
        bool special; // left out by decode(..., skipSpecialTokens = true)
        bool stripLeft; // takes the whitespace before it
        bool stripRight; // takes the whitespace after it
    };

    struct SpecialTokens {
        std::optional<std::string> bos;
        std::optional<std::string> eos;
        std::optional<std::string> unknown;
        std::optional<std::string> padding;
    };

    struct Parts {
        Vocabulary vocabulary; // entries as written in tokenizer.json, added tokens included
        std::vector<std::string> vocabularyBytes; // by id, the raw bytes each ordinary entry (in the Gemma family, every entry) stands for
        BpeModel model;
        std::optional<PreTokenizer> preTokenizer; // the byte-level path
        std::vector<AddedToken> addedTokens;
        SpecialTokens specialTokens;
        std::shared_ptr<const jinja::Template> chatTemplate; // null when the folder has none
        std::optional<PieceSymbols> pieceSymbols = {}; // the character path, in place of the pre-tokenizer
        std::optional<int> prefixId = {}; // written before a text encoded with special tokens
    };

    explicit BpeTokenizer(Parts parts);
    // Lookup tables point into `parts_`.
    BpeTokenizer(const BpeTokenizer&) = delete;
    BpeTokenizer& operator=(const BpeTokenizer&) = delete;

    [[nodiscard]] std::vector<int> encode(std::string_view text, bool addSpecialTokens = true) const override;
    [[nodiscard]] std::string decode(std::span<const int> ids, bool skipSpecialTokens = false) const override;
    [[nodiscard]] std::optional<int> tokenToId(std::string_view token) const override;
    [[nodiscard]] std::optional<std::string> idToToken(int id) const override;
    [[nodiscard]] std::optional<std::string> bosToken() const override { return parts_.specialTokens.bos; }
    [[nodiscard]] std::optional<std::string> eosToken() const override { return parts_.specialTokens.eos; }
    [[nodiscard]] std::optional<std::string> unknownToken() const override { return parts_.specialTokens.unknown; }
    [[nodiscard]] std::string renderChatTemplate(const std::vector<jinja::Value>& messages,
        const std::optional<std::vector<jinja::Value>>& tools = std::nullopt,
        const std::optional<jinja::Object>& additionalContext = std::nullopt) const override;

private:
    struct Match {
        std::size_t begin;
        std::size_t end;
        int id;
    };
    // The leftmost added token at or after `from`, the longest where several start there.
    [[nodiscard]] std::optional<Match> findAddedToken(std::string_view text, std::size_t from) const;
    void encodeOrdinaryText(std::string_view text, std::vector<int>& ids) const;
    static std::uint64_t edgeKey(std::uint32_t node, char byte);

    Parts parts_;
    std::vector<bool> isSpecial_; // by id
    std::vector<std::string_view> addedTokenText_; // by id; empty for ordinary ids
    // The added tokens as a trie over their bytes, so that finding the longest one at a
    // position walks the text once however many tokens share a prefix. Node 0 is the root;
    // an edge is keyed by (node << 8) | byte.
    std::unordered_map<std::uint64_t, std::uint32_t> addedTokenEdges_;
    std::vector<const AddedToken*> addedTokenEnding_; // by node: the token spelled up to it, or null
    std::array<bool, 256> startsAddedToken_{}; // by byte
};
