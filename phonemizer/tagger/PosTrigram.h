#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A trigram model over part-of-speech tags, read from an Edinburgh Speech Tools binary n-gram
// file ("NgramBin_2", dense representation) such as festlex-poslex's wsj.wp39.tri.ngrambin.
//
// File layout: the four bytes "Ngra" (written as a native int, so "argN" marks a little-endian
// writer); the text "mBin_2 <order>\n"; the context vocabulary and the predicted vocabulary, each
// a line of tags separated by spaces; then frequencies as 64-bit floats in the writer's byte
// order, one per (context, predicted tag), the contexts in index order with the first tag most
// significant. A frequency followed by a negative number -n stands for n equal frequencies in a
// row (run-length coding; frequencies are never negative).
class PosTrigram {
public:
    static constexpr std::string_view defaultFile = "/usr/share/festival/dicts/wsj.wp39.tri.ngrambin";
    // The log-probability festival gives an n-gram whose context was never seen.
    static constexpr double floorLogProbability = -18.420680743952367;  // ln 1e-8
    // A larger vocabulary is refused: 128^3 frequencies at most.
    static constexpr std::size_t maxTags = 128;

    // A file that cannot be read or breaks the layout; the message names the file and the field.
    class LoadError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Throws LoadError.
    explicit PosTrigram(const std::filesystem::path& file);

    // The model of the file, read once per process and kept.
    static const PosTrigram& shared(const std::filesystem::path& file = std::filesystem::path(defaultFile));

    std::size_t tagCount() const { return tags_.size(); }
    const std::string& tag(std::size_t index) const { return tags_[index]; }
    std::optional<std::size_t> index(std::string_view tag) const;

    // ln P(third | first, second), the floor where the counts give none; indices below tagCount().
    double logProbability(std::size_t first, std::size_t second, std::size_t third) const
    {
        return logProbabilities_[(first * tags_.size() + second) * tags_.size() + third];
    }

    // ln P(tag), from the counts of the tag in every context.
    double logPrior(std::size_t tag) const { return logPriors_[tag]; }

private:
    std::vector<std::string> tags_;
    std::unordered_map<std::string, std::size_t> indices_;
    std::vector<double> logProbabilities_;  // [first, second, third]
    std::vector<double> logPriors_;
};
