#pragma once

#include <optional>
#include <string>

// Adjusts a phoneme string to a requested stress value: marks removed, demoted, promoted, or a mark
// added before the first vowel of a string that has none. Absent phonemes stay absent.
std::optional<std::string> applyStress(const std::optional<std::string>& phonemes, std::optional<double> stress);
