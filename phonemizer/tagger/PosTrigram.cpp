/*
 * Reads a binary trigram file into memory, checks it field by field and turns its frequencies into
 * log-probabilities. The constructor must take the fields in file order, because Reader is a
 * forward cursor and the magic number decides how later numbers are decoded. The vocabulary then
 * fixes the table's size, runs are expanded to fill it exactly, and each row is normalised while
 * the tag totals for the priors are gathered. A broken layout ends in Reader::fail, which throws
 * LoadError. shared() keeps one loaded model per path under a mutex.
 */
#include "PosTrigram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr std::uintmax_t maxFileBytes = 64u << 20;
constexpr std::size_t maxTags = PosTrigram::maxTags;
constexpr double maxFrequency = 1e15;  // far above any corpus count, so that sums stay finite
constexpr std::size_t maxTagLength = 32;

// Cursor over the whole file's bytes. at_ never passes the end, and the views handed out point
// into bytes_, so they hold only while the reader lives.
class Reader {
public:
    Reader(const std::filesystem::path& file, std::string bytes) : file_(file.string()), bytes_(std::move(bytes)) {}

    [[noreturn]] void fail(const std::string& what) const
    {
        throw PosTrigram::LoadError("the part-of-speech n-gram file " + file_ + ": " + what);
    }

    std::size_t left() const { return bytes_.size() - at_; }

    std::string_view take(std::size_t count, const char* field)
    {
        // Comparing with what is left, rather than adding count to at_, cannot overflow.
        if (count > left())
            fail(std::string("ends inside the ") + field);
        std::string_view out(bytes_.data() + at_, count);
        at_ += count;
        return out;
    }

    // One line of text up to its '\n', which is consumed.
    std::string_view line(const char* field)
    {
        std::size_t end = bytes_.find('\n', at_);
        if (end == std::string::npos)
            fail(std::string("ends inside the ") + field);
        std::string_view out(bytes_.data() + at_, end - at_);
        at_ = end + 1;
        return out;
    }

    // The text lines before the numbers can have any length, so a double may start at an unaligned
    // offset; memcpy copes with that. The bytes are swapped only when the file's order differs
    // from the host's.
    double number(bool bigEndian)
    {
        std::string_view raw = take(sizeof(double), "frequencies");
        std::uint64_t bits = 0;
        std::memcpy(&bits, raw.data(), sizeof bits);
        if (bigEndian != (std::endian::native == std::endian::big))
            bits = __builtin_bswap64(bits);
        return std::bit_cast<double>(bits);
    }

private:
    std::string file_;
    std::string bytes_;
    std::size_t at_ = 0;
};

std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Splits at spaces and ignores empty pieces, so doubled, leading or trailing spaces add no tag.
// After the last tag, end is line.size() and start moves past it, which ends the loop.
std::vector<std::string> tagLine(Reader& reader, std::string_view line, const char* field)
{
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) {
            std::string_view tag = line.substr(start, end - start);
            if (tag.size() > maxTagLength || !std::all_of(tag.begin(), tag.end(), [](char c) { return c > ' ' && c < 0x7f; }))
                reader.fail(std::string("the ") + field + " holds a malformed tag");
            // Checked before the tag is added: the 128th is accepted and the 129th fails.
            if (tags.size() == maxTags)
                reader.fail(std::string("the ") + field + " holds more than " + std::to_string(maxTags) + " tags");
            tags.emplace_back(tag);
        }
        start = end + 1;
    }
    return tags;
}

}  // namespace

PosTrigram::PosTrigram(const std::filesystem::path& file)
{
    // The error_code overload does not throw filesystem_error, so a missing file is reported as
    // LoadError like the other failures.
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        throw LoadError("cannot read the part-of-speech n-gram file " + file.string());
    if (size > maxFileBytes)
        throw LoadError("the part-of-speech n-gram file " + file.string() + " is larger than 64 MB");
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // An empty file gets through this read of zero bytes and fails at the magic number instead.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw LoadError("cannot read the part-of-speech n-gram file " + file.string());
    Reader reader(file, std::move(bytes));

    std::string_view magic = reader.take(4, "magic number");
    if (magic != "Ngra" && magic != "argN")
        reader.fail("no NgramBin magic number");
    const bool bigEndian = magic == "Ngra";
    std::string_view header = reader.line("header");
    if (header != "mBin_2 3")
        reader.fail("the header \"" + std::string(header.substr(0, 40)) + "\" is not that of a binary trigram");
    tags_ = tagLine(reader, reader.line("vocabulary"), "vocabulary");
    if (tags_.empty())
        reader.fail("the vocabulary is empty");
    // The position in the vocabulary line becomes the tag's index. A duplicate would leave one
    // name with two indices, so it is refused.
    for (std::size_t i = 0; i < tags_.size(); ++i)
        if (!indices_.emplace(tags_[i], i).second)
            reader.fail("the vocabulary names \"" + tags_[i] + "\" twice");
    // The order must match as well as the names, since one index serves a tag both as context and
    // as prediction.
    if (tagLine(reader, reader.line("predicted vocabulary"), "predicted vocabulary") != tags_)
        reader.fail("the predicted vocabulary differs from the vocabulary");

    const std::size_t count = tags_.size();
    // With at most 128 tags this is at most 2,097,152, so the product cannot overflow and the
    // table stays within 16 MiB.
    const std::size_t expected = count * count * count;
    if (reader.left() % sizeof(double) != 0)
        reader.fail("the frequencies end inside a number");
    std::vector<double> frequencies;
    frequencies.reserve(expected);
    bool afterRun = false;
    while (reader.left() > 0) {
        double value = reader.number(bigEndian);
        // NaN and infinities stop here, so the comparisons below see finite values. Negative ones
        // pass, as they may be run lengths.
        if (!std::isfinite(value) || value > maxFrequency)
            reader.fail("frequency " + std::to_string(frequencies.size()) + " is not a number up to 1e15");
        if (value >= 0) {
            if (frequencies.size() == expected)
                reader.fail("more than " + std::to_string(expected) + " frequencies");
            frequencies.push_back(value);
            afterRun = false;
            continue;
        }
        // A run: the frequency before it stands -value times in all.
        if (frequencies.empty() || afterRun || value > -2 || value != std::floor(value))
            reader.fail("a malformed run length " + shortNumber(value) + " after frequency " +
                        std::to_string(frequencies.size()));
        // The frequency itself is already stored: 5 followed by -4 adds three more fives, four in
        // all.
        const double repeats = -value - 1;
        // Compared as doubles before the cast below, so a huge run length is refused before it is
        // converted or allocates anything.
        if (repeats > static_cast<double>(expected - frequencies.size()))
            reader.fail("a run of " + shortNumber(-value) + " passes the " + std::to_string(expected) + " frequencies");
        frequencies.insert(frequencies.end(), static_cast<std::size_t>(repeats), frequencies.back());
        afterRun = true;
    }
    if (frequencies.size() != expected)
        reader.fail("holds " + std::to_string(frequencies.size()) + " frequencies, not " + std::to_string(expected));

    logProbabilities_.resize(expected);
    std::vector<double> tagTotals(count, 0.0);
    // A context is first * count + second, so its row starts at context * count, the layout
    // logProbability() indexes.
    for (std::size_t context = 0; context < count * count; ++context) {
        const double* row = frequencies.data() + context * count;
        double total = 0;
        for (std::size_t k = 0; k < count; ++k) {
            total += row[k];
            tagTotals[k] += row[k];
        }
        // Counts 3, 1, 0 give ln 0.75 = -0.288, ln 0.25 = -1.386 and the floor. A context with no
        // counts gets the floor throughout, which avoids dividing by zero. Floored entries are not
        // taken out of the others' share, so a row may sum to slightly more than one.
        for (std::size_t k = 0; k < count; ++k)
            logProbabilities_[context * count + k] =
                total > 0 && row[k] > 0 ? std::log(row[k] / total) : floorLogProbability;
    }
    double all = 0;
    for (double total : tagTotals)
        all += total;
    // From here on the division by the grand total is defined.
    if (!(all > 0))
        reader.fail("every frequency is zero");
    logPriors_.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        logPriors_[k] = tagTotals[k] > 0 ? std::log(tagTotals[k] / all) : floorLogProbability;
}

const PosTrigram& PosTrigram::shared(const std::filesystem::path& file)
{
    // The lock is held while a file loads, so a second caller waits for that model instead of
    // reading the file again. The unique_ptr keeps returned references valid as the map grows.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<PosTrigram>> loaded;
    std::lock_guard lock(mutex);
    auto& model = loaded[file];
    if (!model)
        model = std::make_unique<PosTrigram>(file);
    return *model;
}

// Matching is exact, case included; an unknown tag gives nullopt, which callers must check before
// using the index.
std::optional<std::size_t> PosTrigram::index(std::string_view tag) const
{
    auto found = indices_.find(std::string(tag));
    return found == indices_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}
