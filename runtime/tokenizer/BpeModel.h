#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Byte-level BPE over raw bytes: a piece starts as one symbol per byte and the adjacent
// pair with the lowest merge rank is merged until no listed pair remains. The same merging
// serves pieces that start from other symbols (characters, byte-fallback tokens).
class BpeModel {
public:
    struct Merge {
        int left;
        int right;
    };

    // `byteIds[b]` is the id of the single byte b; `merges` in rank order, each naming the
    // ids of its two parts and `mergedIds[i]` the id of their concatenation.
    BpeModel(std::array<int, 256> byteIds, const std::vector<Merge>& merges, const std::vector<int>& mergedIds);

    // Appends the ids of one piece (raw bytes) to `ids`. Thread-safe.
    void encode(std::string_view piece, std::vector<int>& ids) const;
    // Appends the ids of a piece given as its initial symbols (one id each) after merging.
    void encodeSymbols(std::span<const int> initial, std::vector<int>& ids) const;

private:
    struct Rule {
        std::uint64_t pair = emptyPair;
        int rank = 0;
        int merged = 0;
    };
    static constexpr std::uint64_t emptyPair = ~std::uint64_t{0};
    static std::uint64_t key(int left, int right)
    {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
    }
    const Rule* find(int left, int right) const;

    std::array<int, 256> byteIds_;
    // Open addressing by pair, a power of two in size and at most half full.
    std::vector<Rule> rules_;
    int shift_ = 64;
};
