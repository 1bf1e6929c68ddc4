/*
 * Turns a safetensors file into a checked table of tensors whose data stays where it is. The bytes
 * are an 8-byte header length, a JSON header and then the data area, to which all tensor offsets
 * are relative. open maps the file and parse adopts a buffer already in memory; both store the
 * owner in mapping_ and call parseHeader, which fills data_ and entries_ or throws. Afterwards
 * find looks up an entry and tensor makes a view that shares mapping_, so the bytes can outlive
 * the SafetensorsFile.
 */
#include "Safetensors.h"

#include "Assert.h"
#include "LoadError.h"
#include "ModelConfig.h"
#include "ModelFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace velmio::runtime {

namespace {

// Upper bound on the header, tested before any of it is given to the JSON parser.
constexpr std::uint64_t maxHeaderBytes = 100'000'000;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what)
{
    throw LoadError(path.string() + ": " + what);
}

[[noreturn]] void failTensor(const std::filesystem::path& path, const std::string& name, const std::string& what)
{
    fail(path, "tensor \"" + name + "\": " + what);
}

}

// Owns one mmap range and unmaps it when the last shared_ptr to it goes. It cannot be copied, as a
// second destructor would unmap the same range again.
struct SafetensorsFile::Mapping {
    Mapping(const std::byte* mapped, std::size_t length)
        : bytes(mapped)
        , size(length)
    {
    }
    ~Mapping() { munmap(const_cast<std::byte*>(bytes), size); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const std::byte* bytes;
    std::size_t size;
};

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path)
{
    SafetensorsFile file;
    file.path_ = path;

    modelfile::RegularFile opened {};
    // Failures to open are rethrown as LoadError, so callers have one error type to handle.
    try {
        opened = modelfile::openRegular(path);
    } catch (const modelfile::ModelFileError& error) {
        fail(path, error.what());
    }
    const int descriptor = opened.descriptor;
    const auto fileSize = static_cast<std::uint64_t>(opened.size);
    // parseHeader reads 8 bytes and computes fileSize - 8 unsigned, so shorter files must be
    // stopped here. The descriptor is closed by hand because fail does not return.
    if (fileSize < 8) {
        ::close(descriptor);
        fail(path, "file of " + std::to_string(fileSize) + " bytes is too short for a header length");
    }
    // A mapping stays valid after its descriptor is closed, so the file need not be kept open.
    void* address = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (address == MAP_FAILED)
        fail(path, std::string("cannot map: ") + std::strerror(errno));
    // The mapping gets its owner before the header is parsed; if parseHeader throws, destroying
    // `file` unmaps it.
    file.mapping_ = std::make_shared<const Mapping>(static_cast<const std::byte*>(address), fileSize);
    parseHeader(file, static_cast<const std::byte*>(address), fileSize);
    return file;
}

SafetensorsFile SafetensorsFile::parse(std::shared_ptr<const std::string> bytes, const std::filesystem::path& path)
{
    SafetensorsFile file;
    file.path_ = path;
    if (bytes->size() < 8)
        fail(path, "file of " + std::to_string(bytes->size()) + " bytes is too short for a header length");
    // Taken before `bytes` is moved from. The pointer stays good because only the shared_ptr
    // moves, not the string it owns.
    const auto* start = reinterpret_cast<const std::byte*>(bytes->data());
    std::uint64_t size = bytes->size();
    file.mapping_ = std::move(bytes);
    parseHeader(file, start, size);
    return file;
}

void SafetensorsFile::parseHeader(SafetensorsFile& file, const std::byte* bytes, std::uint64_t fileSize)
{
    const std::filesystem::path& path = file.path_;
    std::uint64_t headerBytes = 0;
    std::memcpy(&headerBytes, bytes, sizeof headerBytes);  // little-endian, as is this machine
    // Compared with fileSize - 8, which cannot wrap here, because headerBytes + 8 could. A
    // 100-byte file allows a header of at most 92 bytes.
    if (headerBytes > maxHeaderBytes || headerBytes > fileSize - 8)
        fail(path, "header length " + std::to_string(headerBytes) + " runs past the end of the file ("
                + std::to_string(fileSize) + " bytes)");
    std::string_view headerText(reinterpret_cast<const char*>(bytes + 8), headerBytes);
    std::size_t dataSize = fileSize - 8 - headerBytes;
    file.data_ = bytes + 8 + headerBytes;

    std::string duplicate;
    std::set<std::string> seenKeys;
    // The parsed object keeps one value per key, so a repeated tensor name would vanish without
    // notice. This callback sees the keys as they are read and remembers the first repeat.
    nlohmann::json::parser_callback_t noteDuplicates = [&](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json& parsed) {
        // Checked during the parse, so that deep nesting stops it early instead of being built
        // first.
        if (static_cast<std::size_t>(depth) > modelfile::jsonDepthLimit)
            fail(path, "header nests deeper than " + std::to_string(modelfile::jsonDepthLimit) + " levels");
        // Keys at depth 1 are tensor names. Deeper ones, such as "dtype", recur in each
        // description and must not count as repeats.
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && duplicate.empty()) {
            auto key = parsed.get<std::string>();
            if (!seenKeys.insert(key).second)
                duplicate = key;
        }
        return true;
    };
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(headerText, noteDuplicates);
    } catch (const nlohmann::json::exception& error) {
        fail(path, "header is not valid JSON: " + ModelConfig::shortened(error.what()));
    }
    if (!header.is_object())
        fail(path, "header is not a JSON object");
    if (!duplicate.empty())
        failTensor(path, duplicate, "appears twice in the header");

    for (const auto& [name, description] : header.items()) {
        // Free-form metadata, not a tensor: it gets no entry and takes no part in the offset
        // checks.
        if (name == "__metadata__") {
            if (!description.is_object())
                fail(path, "\"__metadata__\" is not an object");
            continue;
        }
        if (!description.is_object())
            failTensor(path, name, "description is not an object");
        auto dtypeField = description.find("dtype");
        if (dtypeField == description.end() || !dtypeField->is_string())
            failTensor(path, name, "no \"dtype\" string");
        auto dtypeName = dtypeField->get<std::string>();
        auto dtype = dtypeFromName(dtypeName);
        if (!dtype)
            failTensor(path, name, "dtype \"" + dtypeName + "\" is "
                    + (isSafetensorsDTypeName(dtypeName) ? "not supported" : "not a safetensors element type"));

        auto shapeField = description.find("shape");
        if (shapeField == description.end() || !shapeField->is_array())
            failTensor(path, name, "no \"shape\" array");
        Shape shape;
        // Starts at 1 so that an empty shape, a scalar, counts as one element. An extent of 0
        // makes the product 0, and the tensor then holds no bytes.
        std::uint64_t elements = 1;
        for (const auto& extent : *shapeField) {
            if (!extent.is_number_unsigned())
                failTensor(path, name, "shape entry " + ModelConfig::excerpt(extent) + " is not a non-negative integer");
            auto value = extent.get<std::uint64_t>();
            // Extents are stored as signed 64-bit values, so larger ones are refused even where
            // the product would fit.
            if (value > static_cast<std::uint64_t>(INT64_MAX) || __builtin_mul_overflow(elements, value, &elements))
                failTensor(path, name, "shape " + ModelConfig::excerpt(*shapeField) + " overflows");
            shape.push_back(static_cast<std::int64_t>(value));
        }

        auto offsetsField = description.find("data_offsets");
        // The size is tested before the two elements are indexed; the order of these conditions
        // matters.
        if (offsetsField == description.end() || !offsetsField->is_array() || offsetsField->size() != 2
            || !(*offsetsField)[0].is_number_unsigned() || !(*offsetsField)[1].is_number_unsigned())
            failTensor(path, name, "\"data_offsets\" is not a pair of non-negative integers");
        auto begin = (*offsetsField)[0].get<std::uint64_t>();
        auto end = (*offsetsField)[1].get<std::uint64_t>();
        // With begin <= end established, the subtraction below cannot wrap.
        if (begin > end || end > dataSize)
            failTensor(path, name, "data_offsets " + ModelConfig::excerpt(*offsetsField) + " lie outside the data area of "
                    + std::to_string(dataSize) + " bytes");
        std::uint64_t expectedBytes = 0;
        // An F32 tensor of shape [2, 3] needs 6 * 4 = 24 bytes, so offsets [8, 32] pass and [8,
        // 30] do not.
        if (__builtin_mul_overflow(elements, elementSize(*dtype), &expectedBytes) || end - begin != expectedBytes)
            failTensor(path, name, "holds " + std::to_string(end - begin) + " bytes but shape "
                    + ModelConfig::excerpt(*shapeField) + " of " + dtypeName + " needs " + std::to_string(expectedBytes));
        file.entries_.emplace(name, SafetensorsEntry{*dtype, std::move(shape), begin, end});
    }

    // The pointers refer to map nodes, which stay in place; entries_ is not changed after this
    // point.
    std::vector<std::pair<std::string, const SafetensorsEntry*>> byOffset;
    for (const auto& [name, entry] : file.entries_)
        byOffset.emplace_back(name, &entry);
    std::sort(byOffset.begin(), byOffset.end(), [](const auto& a, const auto& b) {
        // The end breaks ties so that an empty tensor sorts before a full one at the same offset:
        // [10, 10] then [10, 20] tile, while the reverse order would look like an overlap.
        return std::tie(a.second->begin, a.second->end) < std::tie(b.second->begin, b.second->end);
    });
    // Each tensor must begin where the one before it ended. After [0, 24], a start of 20 is an
    // overlap and 28 is a gap.
    std::size_t expectedBegin = 0;
    for (const auto& [name, entry] : byOffset) {
        if (entry->begin < expectedBegin)
            failTensor(path, name, "overlaps the tensor before it (starts at byte " + std::to_string(entry->begin)
                    + ", previous ends at " + std::to_string(expectedBegin) + ")");
        if (entry->begin > expectedBegin)
            failTensor(path, name, "leaves a gap before it (starts at byte " + std::to_string(entry->begin)
                    + ", previous ends at " + std::to_string(expectedBegin) + ")");
        expectedBegin = entry->end;
    }
    // Catches trailing bytes, and also a header without tensors in front of a data area that is
    // not empty.
    if (expectedBegin != dataSize)
        fail(path, "data area holds " + std::to_string(dataSize) + " bytes but the tensors cover "
                + std::to_string(expectedBegin));
}

// Returns null for an unknown name. The pointer leads into entries_, so it must not outlive this
// object.
const SafetensorsEntry* SafetensorsFile::find(const std::string& name) const
{
    auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : &found->second;
}

Tensor SafetensorsFile::tensor(const std::string& name) const
{
    const SafetensorsEntry* entry = find(name);
    // An unknown name is a caller's error here; use find first when the name may be absent.
    VELMIO_ASSERT(entry != nullptr);
    return Tensor::view(entry->dtype, entry->shape, mapping_, data_ + entry->begin);
}

}
