/*
 * Makes and reads the files that the runtime tests work on. A tiny model folder is generated by a
 * Python script on first request, sits in a static TemporaryFolder until the program exits and is
 * shared by later callers, so a test that changes model files should work on a copy. The reference
 * getters open a folder's reference.safetensors once and copy tensors out of it into plain
 * vectors.
 */
#include "RuntimeTestSupport.h"

#include "Half.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace velmio::runtime::testing {

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmio-runtime-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X's in place, so path_ may be taken from the
    // pattern only afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so editConfig then fails in the JSON
    // parser.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void editConfig(const std::filesystem::path& folder, const std::function<void(nlohmann::json&)>& edit)
{
    auto config = nlohmann::json::parse(readFile(folder / "config.json"));
    edit(config);
    writeFile(folder / "config.json", config.dump());
}

std::string safetensorsBytes(const std::string& header, const std::string& data)
{
    std::uint64_t length = header.size();
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &length, 8);
    return bytes + header + data;
}

namespace {

void generate(const char* script, const std::filesystem::path& folder)
{
    std::string command = std::string("/usr/bin/python3 ") + VELMIO_SOURCE_DIR + "/tests/runtime/fixtures/" + script
        + " " + folder.string();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(std::string(script) + " failed");
}

}

const std::filesystem::path& tinyQwen3Folder()
{
    static TemporaryFolder folder;
    // The static initialiser runs the script once, after the folder exists. If generate throws,
    // the next call tries again in the same folder.
    static const bool generated = (generate("make_tiny_qwen3.py", folder.path()), true);
    (void)generated;
    return folder.path();
}

const std::filesystem::path& tinyGemma4Folder()
{
    static TemporaryFolder folder;
    static const bool generated = (generate("make_tiny_gemma4.py", folder.path()), true);
    (void)generated;
    return folder.path();
}

void copyTinyQwen3(const std::filesystem::path& folder)
{
    for (const char* name : {"config.json", "model.safetensors"})
        std::filesystem::copy_file(tinyQwen3Folder() / name, folder / name);
}

namespace {

const SafetensorsFile& reference(const std::filesystem::path& folder)
{
    // Map nodes do not move on later inserts, so a returned reference stays valid when another
    // folder is opened.
    static std::map<std::filesystem::path, SafetensorsFile> files;
    auto found = files.find(folder);
    if (found == files.end())
        found = files.emplace(folder, SafetensorsFile::open(folder / "reference.safetensors")).first;
    return found->second;
}

}

std::vector<float> referenceFloats(const std::string& name, Shape* shape)
{
    return referenceFloats(tinyQwen3Folder(), name, shape);
}

std::vector<std::int32_t> referenceInts(const std::string& name)
{
    return referenceInts(tinyQwen3Folder(), name);
}

std::vector<float> referenceFloats(const std::filesystem::path& folder, const std::string& name, Shape* shape)
{
    Tensor tensor = reference(folder).tensor(name);
    if (shape)
        *shape = tensor.shape();
    // The bytes are copied without conversion, so the tensor must hold 4-byte floats.
    std::vector<float> values(static_cast<std::size_t>(tensor.size()));
    std::memcpy(values.data(), tensor.bytes(), tensor.nbytes());
    return values;
}

std::vector<std::int32_t> referenceInts(const std::filesystem::path& folder, const std::string& name)
{
    Tensor tensor = reference(folder).tensor(name);
    std::vector<std::int32_t> values;
    for (std::int64_t i = 0; i < tensor.size(); ++i) {
        // Elements must be 8 bytes wide; memcpy reads them at any alignment, and values must fit
        // 32 bits after the cast.
        std::int64_t value;
        std::memcpy(&value, tensor.bytes() + 8 * i, 8);
        values.push_back(static_cast<std::int32_t>(value));
    }
    return values;
}

}
