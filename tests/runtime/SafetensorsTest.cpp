/*
 * Checks which safetensors files SafetensorsFile::open accepts and what it says about the ones it
 * refuses. The helpers assemble a file from a header and a data section that may deliberately
 * disagree, write it to a temporary folder and open it. For broken files the LoadError text is
 * captured and searched for a phrase specific to the fault; for good files the tensors are read
 * back through their entries.
 */
#include "LoadError.h"
#include "RuntimeTestSupport.h"
#include "Safetensors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace velmio::runtime {
namespace {

using ::testing::HasSubstr;
using testing::TemporaryFolder;

// Returns the message of the LoadError that opening these bytes raises. The fallback "(no error)"
// contains none of the expected phrases, so a file that is wrongly accepted fails the caller's
// match. Other exception types are not caught here and fail the test.
std::string loadError(const std::string& bytes)
{
    TemporaryFolder folder;
    auto path = folder.path() / "model.safetensors";
    testing::writeFile(path, bytes);
    try {
        SafetensorsFile::open(path);
    } catch (const LoadError& error) {
        std::string message = error.what();
        EXPECT_THAT(message, HasSubstr("model.safetensors")) << "the error names the file";
        return message;
    }
    return "(no error)";
}

// The length field is independent of the two header bytes that follow: with 1 << 20 the file
// claims 1048576 header bytes but is only 10 bytes long.
std::string withHeaderLength(std::uint64_t length)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &length, 8);
    return bytes + "{}";
}

// The data size is chosen separately from the header's offsets, which lets a case declare more or
// fewer bytes than the file holds.
std::string file(const std::string& header, std::size_t dataBytes)
{
    return testing::safetensorsBytes(header, std::string(dataBytes, '\x01'));
}

TEST(SafetensorsTest, BrokenFilesFailWithAnErrorNamingTheFault)
{
    struct BrokenFile {
        const char* fault;
        std::string bytes;
        const char* mentions;
    };
    // Each row is meant to break one rule, so that its phrase identifies the check that fired.
    // Shape [3] of F32 needs 3 * 4 = 12 bytes while its offsets span 8. The dimensions 4294967296
    // * 4294967296 make 2^64, which would wrap to 0 in 64 bits. Tensors at [0,8] and [4,12] share
    // bytes 4 to 7, and those at [0,4] and [8,12] leave bytes 4 to 7 unowned. The truncated file
    // passes its length explicitly because the literal contains zero bytes.
    const BrokenFile cases[] = {
        {"truncated before the header length", std::string("\x10\x00\x00", 3), "too short"},
        {"header length past end", withHeaderLength(1 << 20), "header length 1048576"},
        {"header length past 100 MB", withHeaderLength(200'000'000), "header length"},
        {"bad JSON", file(R"({"w": {"dtype": "F32", )", 0), "not valid JSON"},
        {"header not an object", file("[1, 2]", 0), "not a JSON object"},
        {"unknown dtype", file(R"({"w":{"dtype":"Q9","shape":[1],"data_offsets":[0,4]}})", 4), "\"Q9\""},
        {"dtype not a string", file(R"({"w":{"dtype":4,"shape":[1],"data_offsets":[0,4]}})", 4), "\"w\""},
        {"negative dimension", file(R"({"w":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4), "-1"},
        {"fractional dimension", file(R"({"w":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", 4), "1.5"},
        {"offsets beyond data", file(R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,64]}})", 16),
            "[0,64]"},
        {"offsets reversed", file(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,4]}})", 8), "[8,4]"},
        {"one offset only", file(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0]}})", 4), "data_offsets"},
        {"shape and size disagree", file(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
            "needs 12"},
        {"shape overflows", file(R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]}})", 4),
            "overflows"},
        {"overlapping tensors",
            file(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                12),
            "overlaps"},
        {"gap between tensors",
            file(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"b":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})",
                12),
            "gap"},
        {"trailing bytes", file(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", 6), "holds 6 bytes"},
        {"duplicate names",
            file(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"w":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                8),
            "appears twice"},
        {"metadata not an object", file(R"({"__metadata__":[1]})", 0), "__metadata__"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_THAT(loadError(c.bytes), HasSubstr(c.mentions));
    }
}

TEST(SafetensorsTest, BadValuesAreEchoedAsAShortPrefix)
{
    // A shape entry nested a million deep is refused while the header is parsed; a huge one
    // must not blow the message while the error is built.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const std::string wide = "\"" + std::string(100'000, 'x') + "\"";
    // Puts the entry in as the second dimension, after a valid 1, so the rest of the header stays
    // well formed.
    const auto entryError = [&](const std::string& entry) {
        return loadError(file(R"({"w":{"dtype":"F32","shape":[1,)" + entry + R"(],"data_offsets":[0,4]}})", 4));
    };
    EXPECT_THAT(entryError(deep), HasSubstr("header nests deeper than 64 levels"));
    const auto message = entryError(wide);
    // Searching only the first 300 bytes requires the reason to come early and keeps a failed
    // match from printing a huge message.
    EXPECT_THAT(message.substr(0, 300), HasSubstr("is not a non-negative integer"));
    EXPECT_THAT(message.substr(0, 300), HasSubstr("…"));
    EXPECT_LT(message.size(), 300u);
    // The parser's own message quotes the token it refused.
    const auto overflow = loadError(file(R"({"w":{"dtype":"F32","shape":[)" + std::string(100'000, '7') + R"(],"data_offsets":[0,4]}})", 4));
    // A number of 100,000 digits exceeds even the range of a double, so the parser itself refuses
    // it and the shape check is never reached.
    EXPECT_THAT(overflow.substr(0, 300), HasSubstr("not valid JSON"));
    EXPECT_LT(overflow.size(), 400u);
}

TEST(SafetensorsTest, TensorsAtOddOffsetsReadBackIntact)
{
    // A 5-byte header (MLX writes unpadded headers) puts the data at file offset 13.
    std::string header = R"({"b":{"dtype":"U32","shape":[2],"data_offsets":[2,10]},"a":{"dtype":"BF16","shape":[1],"data_offsets":[0,2]},"__metadata__":{"format":"mlx"}})";
    // The header is 141 bytes long, so the data starts at file offset 149 and "b" at 151, which is
    // not a multiple of 4. The header also lists "b" before "a" although its bytes come second, so
    // the order of entries need not follow the offsets.
    std::string data = std::string("\x80\x3f", 2) + std::string("\x10\x32\x54\x76\xff\x00\x00\x00", 8);
    TemporaryFolder folder;
    testing::writeFile(folder.path() / "model.safetensors", testing::safetensorsBytes(header, data));
    auto file = SafetensorsFile::open(folder.path() / "model.safetensors");

    EXPECT_EQ(file.entries().size(), 2u) << "metadata is not a tensor";
    Tensor words = file.tensor("b");
    EXPECT_EQ(words.dtype(), DType::U32);
    EXPECT_EQ(words.shape(), Shape({2}));
    std::uint32_t first;
    // memcpy because the pointer may be unaligned for a 32-bit load. The bytes 10 32 54 76 read as
    // 0x76543210 in little-endian order.
    std::memcpy(&first, words.bytes(), 4);
    EXPECT_EQ(first, 0x76543210u);
    EXPECT_EQ(file.tensor("a").nbytes(), 2u);
}

TEST(SafetensorsTest, ZeroElementAndScalarTensorsAreAccepted)
{
    // Both ranges start at 0: the empty tensor takes no bytes, so it neither overlaps the scalar
    // nor leaves a gap. A shape without dimensions has one element, here the 8 bytes of an I64.
    std::string header = R"({"empty":{"dtype":"F32","shape":[0,3],"data_offsets":[0,0]},"scalar":{"dtype":"I64","shape":[],"data_offsets":[0,8]}})";
    TemporaryFolder folder;
    testing::writeFile(folder.path() / "model.safetensors", testing::safetensorsBytes(header, std::string(8, '\0')));
    auto file = SafetensorsFile::open(folder.path() / "model.safetensors");
    EXPECT_EQ(file.tensor("empty").size(), 0);
    EXPECT_EQ(file.tensor("scalar").size(), 1);
}

}
}
