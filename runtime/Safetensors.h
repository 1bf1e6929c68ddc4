#pragma once

#include "Tensor.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmio::runtime {

struct SafetensorsEntry {
    DType dtype;
    Shape shape;
    std::size_t begin;  // byte offsets into the data area
    std::size_t end;
};

// One safetensors file, memory-mapped read-only. open() validates the whole header
// before any tensor is handed out: header length within the file, JSON object,
// known dtypes, shapes of non-negative integers, byte sizes matching shapes, tensors
// tiling the data area with no gap, overlap or trailing bytes, no duplicate names.
// Failures throw LoadError naming the file, the tensor and the value refused.
class SafetensorsFile {
public:
    static SafetensorsFile open(const std::filesystem::path& path);
    // The same checks over a file already read into memory; `path` names it in messages.
    static SafetensorsFile parse(std::shared_ptr<const std::string> bytes, const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, SafetensorsEntry>& entries() const { return entries_; }
    const SafetensorsEntry* find(const std::string& name) const;
    // A read-only view of the tensor's bytes, which may be unaligned; keeps the mapping alive.
    Tensor tensor(const std::string& name) const;

private:
    struct Mapping;
    static void parseHeader(SafetensorsFile& file, const std::byte* bytes, std::uint64_t fileSize);
    std::filesystem::path path_;
    std::shared_ptr<const void> mapping_;  // the mapping or the buffer that holds the bytes
    const std::byte* data_ = nullptr;  // start of the data area
    std::map<std::string, SafetensorsEntry> entries_;
};

}
