/*
 * Builds the two-way map between raw bytes and the printable characters that stand for them, once
 * on first use, and serves both directions from it. characterFor is a plain table lookup, while
 * bytesOf decodes UTF-8 by hand and gives up at the first character without a byte.
 */
#include "ByteLevel.h"

#include <array>

namespace byteLevel {

namespace {

struct Tables {
    std::array<std::string, 256> characters;
    // Code point -> byte; the map's largest code point is U+0143.
    std::array<int, 0x144> bytes;
};

bool standsForItself(int byte)
{
    return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

std::string encodeCodePoint(int cp)
{
    if (cp < 0x80)
        return std::string(1, static_cast<char>(cp));
    // Two bytes suffice, as the largest code point here is U+0143. U+0120 becomes 0xC4 0xA0.
    return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

const Tables& tables()
{
    // A function-local static is initialised once even with several threads, and it lives on, so
    // the views characterFor returns stay valid.
    static const Tables built = [] {
        Tables t;
        t.bytes.fill(-1);
        int next = 0x100;
        for (int byte = 0; byte < 256; ++byte) {
            // Bytes 0x00 to 0x20 take U+0100 to U+0120, 0x7F takes U+0121, and the last, 0xAD,
            // takes U+0143.
            const int cp = standsForItself(byte) ? byte : next++;
            t.characters[static_cast<std::size_t>(byte)] = encodeCodePoint(cp);
            t.bytes[static_cast<std::size_t>(cp)] = byte;
        }
        return t;
    }();
    return built;
}

} // namespace

std::string_view characterFor(unsigned char byte)
{
    return tables().characters[byte];
}

std::optional<std::string> bytesOf(std::string_view token)
{
    const auto& map = tables().bytes;
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size();) {
        const auto b0 = static_cast<unsigned char>(token[i]);
        int cp = -1;
        if (b0 < 0x80) {
            cp = b0;
            i += 1;
        } else if ((b0 & 0xE0) == 0xC0 && i + 1 < token.size()) {
            cp = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(token[i + 1]) & 0x3F);
            i += 2;
        } else {
            return std::nullopt; // three- and four-byte characters are never in the map
        }
        // A two-byte sequence can reach U+07FF, beyond the table, so the bound is tested first. A
        // literal space is refused as well: its slot holds -1, since U+0120 stands for that byte.
        if (cp >= static_cast<int>(map.size()) || map[static_cast<std::size_t>(cp)] < 0)
            return std::nullopt;
        out += static_cast<char>(map[static_cast<std::size_t>(cp)]);
    }
    return out;
}

} // namespace byteLevel
