/*
 * Turns bytes into token ids by applying merge rules, lowest rank first. The constructor puts the
 * rules in an open-addressing hash table that find probes by pair. encode maps bytes to starting
 * ids, and encodeSymbols merges neighbours in a linked list, driven by a priority queue whose
 * outdated entries are skipped when popped. Encoding changes no member.
 */
#include "BpeModel.h"

#include <bit>
#include <queue>

BpeModel::BpeModel(std::array<int, 256> byteIds, const std::vector<Merge>& merges, const std::vector<int>& mergedIds)
    : byteIds_(byteIds)
{
    std::size_t capacity = 16;
    // A power of two allows masking, and a table at most half full guarantees an empty slot,
    // without which the probe for an unknown pair would never end.
    while (capacity < merges.size() * 2)
        capacity *= 2;
    rules_.assign(capacity, Rule{});
    // Keeps the top bits of the product as the slot: 16 slots give a shift of 60, so 4 bits, 0 to
    // 15.
    shift_ = 64 - std::countr_zero(capacity);
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
        const std::uint64_t pair = key(merges[rank].left, merges[rank].right);
        for (std::size_t i = (pair * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & (capacity - 1)) {
            // As in the reference implementation, a pair listed twice keeps its last rank.
            if (rules_[i].pair == emptyPair || rules_[i].pair == pair) {
                // mergedIds is read for each merge and so needs at least as many entries as
                // merges.
                rules_[i] = {pair, static_cast<int>(rank), mergedIds[rank]};
                break;
            }
        }
    }
}

const BpeModel::Rule* BpeModel::find(int left, int right) const
{
    const std::uint64_t pair = key(left, right);
    const std::size_t mask = rules_.size() - 1;
    for (std::size_t i = (pair * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask) {
        const Rule& rule = rules_[i];
        if (rule.pair == pair)
            return &rule;
        if (rule.pair == emptyPair)
            return nullptr;
    }
}

void BpeModel::encode(std::string_view piece, std::vector<int>& ids) const
{
    // A single byte has nothing to merge with, so the list and queue are skipped.
    if (piece.size() == 1) {
        ids.push_back(byteIds_[static_cast<unsigned char>(piece[0])]);
        return;
    }
    std::vector<int> initial(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i)
        initial[i] = byteIds_[static_cast<unsigned char>(piece[i])];
    encodeSymbols(initial, ids);
}

void BpeModel::encodeSymbols(std::span<const int> initial, std::vector<int>& ids) const
{
    const std::size_t count = initial.size();
    // Symbols in a doubly linked list over initial positions; a merged-away symbol has id -1.
    struct Symbol {
        int id;
        int previous;
        int next;
    };
    std::vector<Symbol> symbols(count);
    for (std::size_t i = 0; i < count; ++i)
        symbols[i] = {initial[i], static_cast<int>(i) - 1, static_cast<int>(i) + 1};

    // Candidates by (rank, position): among equal ranks the leftmost pair merges first.
    struct Candidate {
        int rank;
        int left;
        int leftId;
        int rightId;
        bool operator>(const Candidate& other) const
        {
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto propose = [&](int left) {
        const int right = symbols[static_cast<std::size_t>(left)].next;
        if (left < 0 || right >= static_cast<int>(count))
            return;
        const int leftId = symbols[static_cast<std::size_t>(left)].id;
        const int rightId = symbols[static_cast<std::size_t>(right)].id;
        if (const Rule* rule = find(leftId, rightId))
            queue.push({rule->rank, left, leftId, rightId});
    };
    for (int i = 0; i + 1 < static_cast<int>(count); ++i)
        propose(i);

    // With rules (b, c) of rank 0 and (a, b) of rank 1, "abc" first merges b and c. The queued (a,
    // b) then finds a new right id and is dropped, leaving a and bc.
    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[static_cast<std::size_t>(top.left)];
        if (left.id != top.leftId || left.next >= static_cast<int>(count))
            continue;
        Symbol& right = symbols[static_cast<std::size_t>(left.next)];
        if (right.id != top.rightId)
            continue; // stale: one side has merged since this pair was proposed
        // Not null: a candidate is queued only if find returned a rule for the same ids.
        left.id = find(top.leftId, top.rightId)->merged;
        right.id = -1;
        left.next = right.next;
        if (right.next < static_cast<int>(count))
            symbols[static_cast<std::size_t>(right.next)].previous = top.left;
        // Only the pairs on either side of the merged symbol are new; other queued candidates stay
        // valid.
        if (left.previous >= 0)
            propose(left.previous);
        propose(top.left);
    }
    // A merge keeps its left symbol, so position 0 survives and can start the walk.
    for (int i = 0; i < static_cast<int>(count); i = symbols[static_cast<std::size_t>(i)].next)
        ids.push_back(symbols[static_cast<std::size_t>(i)].id);
}
