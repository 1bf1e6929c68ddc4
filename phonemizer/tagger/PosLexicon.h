#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Words with their Penn-style tags and log-probabilities, read from festival's part-of-speech
// lexicon (festlex-poslex). Words are lower case.
class PosLexicon {
public:
    static constexpr std::string_view defaultFile = "/usr/share/festival/dicts/wsj.wp39.poslexR";

    using Tags = std::vector<std::pair<std::string, double>>;  // most probable first

    // Throws std::runtime_error naming the file when it cannot be read or holds no entry.
    explicit PosLexicon(const std::filesystem::path& file);

    // The lexicon of the file, read once per process and kept.
    static const PosLexicon& shared(const std::filesystem::path& file = std::filesystem::path(defaultFile));

    const Tags* find(const std::string& lowerWord) const;
    const std::unordered_map<std::string, Tags>& entries() const { return entries_; }

private:
    std::unordered_map<std::string, Tags> entries_;
};
