#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Token texts by id, and ids by text, in one contiguous buffer with an open-addressing
// index: loading a 150k-entry vocabulary and resolving its merges by name touch each
// entry a few times, so the layout decides the load time.
class Vocabulary {
public:
    // Gives `id` the text `token`. Returns false (and changes nothing) when the id
    // already holds a different text. A text given to two ids finds the later one.
    bool assign(int id, std::string_view token);

    [[nodiscard]] std::optional<int> find(std::string_view token) const;
    // The text of `id`; empty when the id holds none.
    [[nodiscard]] std::string_view token(int id) const;
    // One past the largest id.
    [[nodiscard]] std::size_t size() const { return spans_.size(); }

private:
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Slot {
        std::uint32_t hash = 0;
        std::int32_t id = -1;
    };
    static std::uint32_t hashOf(std::string_view token);
    void insert(std::uint32_t hash, int id);
    void grow();

    std::string text_;
    std::vector<Span> spans_;
    std::vector<Slot> slots_; // size is a power of two, at most half full
    std::size_t used_ = 0;
};
