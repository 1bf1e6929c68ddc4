#pragma once

#include <array>

// Four everyday chat turns (user, assistant, user, assistant) with code, CJK and emoji,
// repeated to build long conversations.
inline constexpr std::array<const char*, 4> chatTurns = {
    "Can you explain how a hash map resolves collisions? I keep reading about open addressing and chaining.",
    "Sure. With chaining, each bucket holds a list; with open addressing, a colliding key probes the next slots:\n\n"
    "```cpp\nfor (std::size_t i = hash & mask;; i = (i + 1) & mask) {\n    if (slots[i].empty()) return i;\n}\n```\n"
    "Linear probing is cache-friendly, but clusters form as the table fills up.",
    "Thanks! 这个解释很清楚。What load factor would you pick for a read-heavy table? 🤔",
    "For read-heavy work, keep it at or below 0.5 with linear probing, so that a miss ends after a probe or two.",
};
