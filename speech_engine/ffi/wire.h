/*
 * Turns typed values into a byte string and back. The writer appends to one growing string; the
 * reader moves a cursor over memory it does not own, checking the space left before it advances
 * and throwing WireError on a malformed value. No types are stored, so reads must follow the order
 * of the writes, with finish() last. The UTF-8 check stands apart: text() returns bytes without
 * calling it.
 */
#pragma once

// The byte form of values crossing the call boundary: integers and floats big-endian,
// strings and bytes with an i32 length, bools as one byte 0 or 1.
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velmio::speech_engine::ffi {

// A value could not be read from a buffer; what() is the reason.
class WireError : public std::runtime_error {
public:
    enum class Kind { Overflow, Leftover, BadBool, BadTag, BadLength };
    WireError(Kind errorKind, const std::string& reason)
        : std::runtime_error(reason)
        , kind(errorKind)
    {
    }
    Kind kind;
};

class WireWriter {
public:
    void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void u32(std::uint32_t value) { big_endian(value, 4); }
    void i32(std::int32_t value) { big_endian(static_cast<std::uint32_t>(value), 4); }
    void u64(std::uint64_t value) { big_endian(value, 8); }
    void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
    void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    // i32 length, then the bytes; 2^31 bytes or more cannot be written.
    void text(const std::string& value)
    {
        // Tested before anything is appended, so a throw leaves the bytes written so far
        // unchanged.
        if (value.size() > 0x7fffffffu)
            throw std::length_error("value of " + std::to_string(value.size()) + " bytes is too long for the boundary");
        i32(static_cast<std::int32_t>(value.size()));
        bytes_ += value;
    }
    const std::string& bytes() const { return bytes_; }

private:
    // Emits the low `count` bytes, highest first: 0x01020304 with count 4 is shifted by 24, 16, 8
    // and 0, giving 01 02 03 04.
    void big_endian(std::uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    std::string bytes_;
};

class WireReader {
public:
    WireReader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::uint8_t u8()
    {
        need(1);
        return data_[at_++];
    }
    bool boolean()
    {
        std::uint8_t value = u8();
        // Bytes 2 to 255 are refused rather than read as true.
        if (value > 1)
            throw WireError(WireError::Kind::BadBool, "unexpected byte for Boolean");
        return value == 1;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(big_endian(4)); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() { return big_endian(8); }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64() { return std::bit_cast<double>(u64()); }
    std::string text()
    {
        std::int32_t length = i32();
        if (length < 0)
            throw WireError(WireError::Kind::BadLength, "negative length " + std::to_string(length));
        // Checked before the string is built, so a length of 2000000000 in a 10-byte buffer fails
        // without allocating.
        need(static_cast<std::size_t>(length));
        std::string value(reinterpret_cast<const char*>(data_ + at_), static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return value;
    }
    std::size_t remaining() const { return size_ - at_; }
    // The buffer must be exhausted after its value.
    void finish() const
    {
        if (remaining() != 0)
            throw WireError(WireError::Kind::Leftover,
                "junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")");
    }

private:
    void need(std::size_t count) const
    {
        // at_ never exceeds size_, so the subtraction cannot wrap. With size 10 and at_ 8, a count
        // of 4 exceeds the 2 left and throws.
        if (count > size_ - at_)
            throw WireError(WireError::Kind::Overflow, "not enough bytes remaining in buffer");
    }
    std::uint64_t big_endian(int count)
    {
        need(static_cast<std::size_t>(count));
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | data_[at_++];
        return value;
    }
    // Borrowed: the buffer must outlive the reader.
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_valid_utf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        // Lead byte to sequence length: 0x41 gives 1, 0xc3 gives 2, 0xe2 gives 3, 0xf0 gives 4. A
        // stray continuation byte such as 0x80 gives 0 and is refused.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > n)
            return false;
        // Keeps the lead byte's payload bits: the mask is 0x1f, 0x0f or 0x07 for lengths 2 to 4.
        // For c3 a9, 3 shifted left by 6 and joined with 0x29 is 0xe9.
        std::uint32_t point = length == 1 ? c : c & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (s[i + k] & 0x3f);
        }
        // Indexed by length: c0 80 decodes to 0, below 0x80, so the overlong form fails.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

}
