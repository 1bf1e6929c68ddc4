#include "ByteCount.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ByteCount {

namespace {

struct Unit {
    const char* name;
    int fractionDigits;
};

// Each unit is 1000 of the one before; bytes are handled on their own.
constexpr std::array<Unit, 6> units { {
    { "KB", 0 },
    { "MB", 1 },
    { "GB", 2 },
    { "TB", 2 },
    { "PB", 2 },
    { "EB", 2 },
} };

// `scaled` hundredths (or tenths, or units: 10^digits per unit) as a decimal with a point,
// without trailing zeros. Written by hand: the C library's formatting follows the locale.
std::string decimal(std::uint64_t scaled, int digits)
{
    std::uint64_t scale = 1;
    for (int digit = 0; digit < digits; ++digit)
        scale *= 10;
    std::string text = std::to_string(scaled / scale);
    std::string fraction = std::to_string(scaled % scale + scale).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

std::string magnitude(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1000;
    for (std::size_t index = 0;; ++index) {
        const Unit& unit = units[index];
        const double scale = std::pow(10.0, unit.fractionDigits);
        const double rounded = std::round(value * scale);
        // 999.96 MB rounds to 1000 MB: written as 1 GB instead.
        if (rounded >= 1000 * scale && index + 1 < units.size()) {
            value /= 1000;
            continue;
        }
        return decimal(static_cast<std::uint64_t>(rounded), unit.fractionDigits) + " " + unit.name;
    }
}

}

std::string file(std::int64_t bytes)
{
    if (bytes == 0)
        return "Zero KB";
    if (bytes < 0) {
        // The magnitude of the lowest value does not fit a signed count.
        return "-" + magnitude(static_cast<std::uint64_t>(-(bytes + 1)) + 1);
    }
    return magnitude(static_cast<std::uint64_t>(bytes));
}

std::string perSecond(double bytesPerSecond)
{
    // Below 2^63 in magnitude, so that the cut value fits a signed count.
    constexpr double limit = 9.2e18;
    std::int64_t whole = 0;
    if (std::isfinite(bytesPerSecond))
        whole = static_cast<std::int64_t>(std::trunc(std::clamp(bytesPerSecond, -limit, limit)));
    return file(whole) + "/s";
}

}
