#pragma once

#include "Safetensors.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmio::runtime::testing {

// A fresh temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
// Rewrites the folder's config.json after `edit`.
void editConfig(const std::filesystem::path& folder, const std::function<void(nlohmann::json&)>& edit);

// A safetensors file's bytes: 8-byte little-endian header length, header, data.
std::string safetensorsBytes(const std::string& header, const std::string& data);

// The tiny Qwen3 folder written by fixtures/make_tiny_qwen3.py (run once per test
// program with Debian's /usr/bin/python3), with its reference.safetensors.
const std::filesystem::path& tinyQwen3Folder();
// A copy of the tiny model in `folder` (config.json and model.safetensors only).
void copyTinyQwen3(const std::filesystem::path& folder);

// The tiny Gemma 4 folder written by fixtures/make_tiny_gemma4.py, with its
// reference.safetensors.
const std::filesystem::path& tinyGemma4Folder();

// Tensors of a tiny model's reference.safetensors, of the Qwen3 model unless `folder` names another.
std::vector<float> referenceFloats(const std::string& name, Shape* shape = nullptr);
std::vector<std::int32_t> referenceInts(const std::string& name);
std::vector<float> referenceFloats(const std::filesystem::path& folder, const std::string& name,
    Shape* shape = nullptr);
std::vector<std::int32_t> referenceInts(const std::filesystem::path& folder, const std::string& name);

}
