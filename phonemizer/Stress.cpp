/*
 * Raises or lowers the stress of a phoneme string by a numeric level. The marks present and the
 * level pick one case: strip, demote, promote, add a mark or leave alone. Work is done in UTF-32
 * so that each mark and vowel is one element, and an added mark goes in front and is then moved to
 * the first vowel.
 */
#include "Stress.h"

#include "PhonemeTables.h"
#include "Text.h"

#include <algorithm>
#include <numeric>
#include <vector>

using PhonemeTables::contains;
using PhonemeTables::primaryStress;
using PhonemeTables::secondaryStress;

namespace {

// Moves every stress mark to just before the next vowel at or after it.
std::u32string restress(const std::u32string& phonemes)
{
    std::vector<double> positions(phonemes.size());
    for (std::size_t i = 0; i < phonemes.size(); ++i) {
        positions[i] = static_cast<double>(i);
        if (!contains(PhonemeTables::stresses, phonemes[i]))
            continue;
        // A mark takes a place half a step before its vowel: in "ˈkæt" the mark moves from 0 to
        // 1.5, between k at 1 and æ at 2, giving "kˈæt". With no vowel after it, it keeps its
        // index.
        for (std::size_t j = i; j < phonemes.size(); ++j)
            if (contains(PhonemeTables::vowels, phonemes[j])) {
                positions[i] = static_cast<double>(j) - 0.5;
                break;
            }
    }
    std::vector<std::size_t> order(phonemes.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so marks bound for the same vowel, which have equal positions, keep their order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    std::u32string out;
    out.reserve(phonemes.size());
    for (std::size_t i : order)
        out += phonemes[i];
    return out;
}

std::u32string without(std::u32string text, char32_t mark)
{
    std::erase(text, mark);
    return text;
}

std::u32string replaced(std::u32string text, char32_t from, char32_t to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

}  // namespace

std::optional<std::string> applyStress(const std::optional<std::string>& phonemes, std::optional<double> stress)
{
    if (!phonemes || !stress)
        return phonemes;
    const double s = *stress;
    std::u32string ps = Text::toUtf32(*phonemes);
    const bool hasPrimary = ps.find(primaryStress) != std::u32string::npos;
    const bool hasSecondary = ps.find(secondaryStress) != std::u32string::npos;
    const bool hasVowel = std::any_of(ps.begin(), ps.end(), [](char32_t c) { return contains(PhonemeTables::vowels, c); });
    // Old secondary marks must go first; after the replacement they could not be told from the
    // demoted primary.
    auto demote = [&] { return Text::toUtf8(replaced(without(ps, secondaryStress), primaryStress, secondaryStress)); };

    if (s < -1)
        return Text::toUtf8(without(without(ps, primaryStress), secondaryStress));
    if (s == -1 || ((s == 0 || s == -0.5) && hasPrimary))
        return demote();
    // Level 0 gets here only without a primary mark.
    if (s == 0 || s == 0.5 || s == 1) {
        if (hasPrimary || hasSecondary || !hasVowel)
            return phonemes;
        return Text::toUtf8(restress(secondaryStress + ps));
    }
    if (s == -0.5)
        return phonemes;
    if (s > 1) {
        if (hasPrimary)
            return phonemes;
        if (hasSecondary)
            return Text::toUtf8(replaced(ps, secondaryStress, primaryStress));
        // Without a vowel the added mark would have nowhere to move and would stay in front.
        if (!hasVowel)
            return phonemes;
        return Text::toUtf8(restress(primaryStress + ps));
    }
    // Levels between the handled ones, such as 0.25, change nothing.
    return phonemes;
}
