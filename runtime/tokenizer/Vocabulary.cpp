/*
 * Stores token texts back to back in one string, with a span per id and a linear-probing hash
 * index that leads from text to id. Assigning appends the bytes, records the span, grows the index
 * if needed and then inserts the id. The index holds ids and hashes but no text, so a span must
 * exist before its id is inserted.
 */
#include "Vocabulary.h"

std::uint32_t Vocabulary::hashOf(std::string_view token)
{
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (const char c : token) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

bool Vocabulary::assign(int id, std::string_view token)
{
    const auto at = static_cast<std::size_t>(id);
    // A zero-length span marks a free id, so gaps left by the resize below can still be assigned.
    if (at < spans_.size() && spans_[at].length > 0)
        return this->token(id) == token;
    if (at >= spans_.size())
        spans_.resize(at + 1);
    spans_[at] = {static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(token.size())};
    text_ += token;
    // The empty half of the slots is what ends the probe loops: the 513th distinct text takes 1024
    // slots to 2048.
    if ((used_ + 1) * 2 > slots_.size())
        grow();
    insert(hashOf(token), id);
    return true;
}

void Vocabulary::insert(std::uint32_t hash, int id)
{
    const std::size_t mask = slots_.size() - 1;
    const std::string_view text = token(id);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.id < 0) {
            slot = {hash, id};
            ++used_;
            return;
        }
        // Rebinding the slot adds no entry, so `used_` stays as it is.
        if (slot.hash == hash && token(slot.id) == text) {
            slot.id = id;
            return;
        }
    }
}

void Vocabulary::grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    used_ = 0;
    // The stored hashes spare a second pass over the texts.
    for (const Slot& slot : old) {
        if (slot.id >= 0)
            insert(slot.hash, slot.id);
    }
}

std::optional<int> Vocabulary::find(std::string_view token) const
{
    if (slots_.empty())
        return std::nullopt;
    const std::uint32_t hash = hashOf(token);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id < 0)
            return std::nullopt;
        if (slot.hash == hash && this->token(slot.id) == token)
            return slot.id;
    }
}

std::string_view Vocabulary::token(int id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= spans_.size())
        return {};
    const Span span = spans_[static_cast<std::size_t>(id)];
    return std::string_view(text_).substr(span.offset, span.length);
}
