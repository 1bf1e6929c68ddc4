#include "Utf8.h"

namespace utf8 {

namespace {

// How far the well-formed prefix of a sequence reaches: the number of bytes that belong
// to it (at least 1), and whether it is complete.
struct Prefix {
    std::size_t length;
    bool complete;
};

// Unicode's table of well-formed byte sequences (Table 3-7): the second byte's range
// depends on the lead byte; later bytes are 80..BF.
Prefix wellFormedPrefix(std::string_view bytes)
{
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80)
        return {1, true};
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t length = 1;
    while (length < need && length < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[length]);
        const bool inRange = length == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
        if (!inRange)
            return {length, false};
        ++length;
    }
    return {length, length == need};
}

} // namespace

std::size_t sequenceLength(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    const Prefix prefix = wellFormedPrefix(bytes);
    return prefix.complete ? prefix.length : 0;
}

void appendLossy(std::string& out, std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t runStart = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
            ++i;
        out.append(bytes.substr(runStart, i - runStart));
        if (i >= bytes.size())
            return;
        const Prefix prefix = wellFormedPrefix(bytes.substr(i));
        if (prefix.complete)
            out.append(bytes.substr(i, prefix.length));
        else
            out += "\xEF\xBF\xBD";
        i += prefix.length;
    }
}

bool isAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace utf8
