#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

// A model folder's files are outside input: each is opened without blocking and read only when
// it is a regular file (a FIFO or a device is refused, never waited on), no larger than its
// cap, and JSON is parsed with bounded nesting and nothing after the value.
namespace velmio::modelfile {

// Why a file was refused; what() is a clause that follows the file's name ("is not a regular file").
class ModelFileError : public std::runtime_error {
public:
    enum class Kind { missing, notRegular, tooLarge, unreadable, invalidJson };

    ModelFileError(Kind kind, const std::string& clause)
        : std::runtime_error(clause)
        , kind_(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// No configuration file of a supported model comes near this.
constexpr std::uintmax_t configurationLimit = std::uintmax_t{16} << 20;
// No JSON file of a supported model nests deeper than a few levels.
constexpr std::size_t jsonDepthLimit = 64;

// A descriptor of `path`, opened read-only without blocking, and the file's size when it was
// opened; the caller closes the descriptor. Throws ModelFileError unless it is a regular file.
struct RegularFile {
    int descriptor;
    std::uintmax_t size;
};
RegularFile openRegular(const std::filesystem::path& path);

// The bytes of the regular file `path` of at most `limit` bytes, with room for `padding` more
// bytes after them (for parsers that read past the end). What the file grows by while it is
// read is left out. Throws ModelFileError.
std::string read(const std::filesystem::path& path, std::uintmax_t limit, std::size_t padding = 0);

// `text` as JSON nested at most jsonDepthLimit deep, with only white space after the value.
// Throws ModelFileError (invalidJson).
nlohmann::json parseJson(const std::string& text);

// read() then parseJson().
nlohmann::json readJson(const std::filesystem::path& path, std::uintmax_t limit = configurationLimit);

}
