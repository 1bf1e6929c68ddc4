/*
 * Generates a small model folder with a Python script when a test first asks for it, then hands
 * out its path or fills another folder with copies. The folder sits in a function-local static, so
 * one successful run serves the whole process and the destructor deletes it at normal exit.
 */
#include "TinySmolVlm.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velmio::runtime::testing {

namespace {

struct GeneratedFolder {
    std::filesystem::path path;

    GeneratedFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmio-smolvlm-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so the buffer must be writable and
        // afterwards holds the real path.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
        std::string command = std::string("/usr/bin/python3 ") + VELMIO_SOURCE_DIR
            + "/tests/runtime/vision/make_tiny_smolvlm.py " + path.string();
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("make_tiny_smolvlm.py failed");
    }
    ~GeneratedFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}

const std::filesystem::path& tinySmolVlmFolder()
{
    static GeneratedFolder folder;
    return folder.path;
}

void copyTinySmolVlm(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(tinySmolVlmFolder())) {
        if (entry.path().filename() != "reference.safetensors")
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                std::filesystem::copy_options::overwrite_existing);
    }
}

}
