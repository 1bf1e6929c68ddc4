/*
 * Loads a text lexicon into a hash map from word to scored tags and answers lookups from it. The
 * constructor passes each line to parseLine and drops those that do not parse, so a file fails
 * only when it cannot be opened or yields no entry. shared() guards its cache of loaded lexicons
 * with a mutex, while find() just reads the finished map and takes no lock.
 */
#include "PosLexicon.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

// Lower-case ASCII letters and '$' pass, as in "prp$"; an empty tag, "NN" or "1" does not.
bool isPennTag(std::string_view tag)
{
    return !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '$'; });
}

// One line: ("word" ((tag logprob) (tag logprob) ... ) () ). Returns false for anything else.
bool parseLine(std::string_view line, std::string& word, PosLexicon::Tags& tags)
{
    constexpr std::size_t maxLine = 4096;
    if (line.size() > maxLine || !line.starts_with("(\""))
        return false;
    std::size_t close = line.find('"', 2);
    if (close == std::string_view::npos || close == 2)
        return false;
    word.assign(line.substr(2, close - 2));
    tags.clear();
    // In ("cat" ((nnp -9.5)) ()) the closing quote is at 5 and "((" at 7; stepping one on puts pos
    // at 8, the first pair's own parenthesis. An empty tag list has no "((" and rejects the line.
    std::size_t pos = line.find("((", close);
    if (pos == std::string_view::npos)
        return false;
    pos += 1;
    while (pos < line.size() && line[pos] == '(') {
        std::size_t end = line.find(')', pos);
        if (end == std::string_view::npos)
            return false;
        std::string_view item = line.substr(pos + 1, end - pos - 1);
        std::size_t space = item.find(' ');
        if (space == std::string_view::npos)
            return false;
        std::string_view tag = item.substr(0, space);
        std::string_view number = item.substr(space + 1);
        double logProbability = 0;
        auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), logProbability);
        // The number must be consumed to its last character. A pair that fails is skipped alone,
        // and the line's other pairs still count.
        if (error == std::errc() && stop == number.data() + number.size() && isPennTag(tag))
            tags.emplace_back(std::string(tag), logProbability);
        pos = end + 1;
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
    }
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return !tags.empty();
}

}  // namespace

PosLexicon::PosLexicon(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the part-of-speech lexicon " + file.string());
    std::string line, word;
    Tags tags;
    // emplace keeps the first entry of a word that occurs twice.
    while (std::getline(in, line))
        if (parseLine(line, word, tags))
            entries_.emplace(word, tags);
    if (entries_.empty())
        throw std::runtime_error("the part-of-speech lexicon " + file.string() + " holds no entry");
}

const PosLexicon& PosLexicon::shared(const std::filesystem::path& file)
{
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<PosLexicon>> loaded;
    std::lock_guard lock(mutex);
    // A constructor that throws leaves a null entry here, so the next call for that path tries
    // again.
    auto& lexicon = loaded[file];
    if (!lexicon)
        lexicon = std::make_unique<PosLexicon>(file);
    return *lexicon;
}

const PosLexicon::Tags* PosLexicon::find(const std::string& lowerWord) const
{
    auto found = entries_.find(lowerWord);
    return found == entries_.end() ? nullptr : &found->second;
}
