#pragma once

#include <cstdint>
#include <string>

// Byte counts as the windows write them: decimal units (1 KB = 1000 bytes), whole bytes and
// kilobytes, one decimal for megabytes and two from gigabytes on, trailing zeros dropped,
// and "Zero KB" for nothing. Every size and speed shown goes through here.
namespace ByteCount {

// "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "4.97 GB".
[[nodiscard]] std::string file(std::int64_t bytes);

// A speed: the rate cut toward zero to whole bytes, written as file() does, then "/s".
// A rate that is not a finite number counts as zero.
[[nodiscard]] std::string perSecond(double bytesPerSecond);

}
