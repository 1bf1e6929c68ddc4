#pragma once

#include "Vocabulary.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first steps of the SentencePiece-derived BPE of the Gemma family: the text's
// spaces become "▁" (U+2581), and each character starts as the vocabulary entry spelling
// it, or else as the byte-fallback tokens "<0x00>" … "<0xFF>" of its UTF-8 bytes, or else
// as the unknown token. BpeModel::encodeSymbols then merges them by rank.
class PieceSymbols {
public:
    // `byteIds[b]`: the id of "<0xBB>", -1 where the vocabulary has none.
    PieceSymbols(std::array<int, 256> byteIds, std::optional<int> unknownId);

    // Spaces replaced by "▁".
    static std::string normalize(std::string_view text);
    // Appends the initial symbols of normalised text.
    void symbolsOf(std::string_view normalized, const Vocabulary& vocabulary, std::vector<int>& symbols) const;
    // Consecutive unknown tokens of `ids` from `from` on become one.
    void fuseUnknown(std::vector<int>& ids, std::size_t from) const;

private:
    std::array<int, 256> byteIds_;
    std::optional<int> unknownId_;
};
