#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

// What the harnesses share: the input as text, and one scratch folder per process for
// parsers that read from files.
namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own, emptied when the process ends.
inline const std::filesystem::path& scratchFolder()
{
    struct Folder {
        std::filesystem::path path = std::filesystem::temp_directory_path() / ("velmio-fuzz-" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() { std::filesystem::remove_all(path); }
    };
    static const Folder folder;
    return folder.path;
}

inline std::filesystem::path writeScratchFile(const std::string& name, std::string_view bytes)
{
    const auto path = scratchFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace fuzz
