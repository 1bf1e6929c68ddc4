/*
 * Prepares text for merging by characters and tidies the result: normalize rewrites spaces,
 * symbolsOf maps each character to starting ids, and fuseUnknown runs on the merged ids.
 */
#include "PieceSymbols.h"

#include "Utf8.h"

#include <algorithm>

PieceSymbols::PieceSymbols(std::array<int, 256> byteIds, std::optional<int> unknownId)
    : byteIds_(byteIds), unknownId_(unknownId)
{
}

std::string PieceSymbols::normalize(std::string_view text)
{
    std::string out;
    // Each space grows from one byte to three, so a quarter extra covers text with up to one space
    // in eight bytes.
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        if (c == ' ')
            out += "\u2581";
        else
            out += c;
    }
    return out;
}

void PieceSymbols::symbolsOf(std::string_view normalized, const Vocabulary& vocabulary, std::vector<int>& symbols) const
{
    for (std::size_t at = 0; at < normalized.size();) {
        // An ill-formed byte stands alone and falls back to its byte token.
        const std::size_t length = std::max<std::size_t>(1, utf8::sequenceLength(normalized.substr(at)));
        const std::string_view character = normalized.substr(at, length);
        at += length;
        if (const auto id = vocabulary.find(character)) {
            symbols.push_back(*id);
            continue;
        }
        // Fallback is all or nothing: if one byte of the character has no id, none of its byte
        // tokens are used. The character then becomes a single unknown token, or nothing when
        // there is no unknown id.
        const bool bytesKnown = std::all_of(character.begin(), character.end(),
            [this](char byte) { return byteIds_[static_cast<unsigned char>(byte)] >= 0; });
        if (bytesKnown) {
            for (const char byte : character)
                symbols.push_back(byteIds_[static_cast<unsigned char>(byte)]);
        } else if (unknownId_) {
            symbols.push_back(*unknownId_);
        }
    }
}

void PieceSymbols::fuseUnknown(std::vector<int>& ids, std::size_t from) const
{
    if (!unknownId_)
        return;
    const int unknown = *unknownId_;
    const auto first = ids.begin() + static_cast<std::ptrdiff_t>(from);
    // Only pairs of unknowns count as equal, so other repeats survive: with unknown 0, 5 5 0 0 7
    // becomes 5 5 0 7.
    ids.erase(std::unique(first, ids.end(), [unknown](int a, int b) { return a == unknown && b == unknown; }), ids.end());
}
