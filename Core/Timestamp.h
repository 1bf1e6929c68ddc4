#pragma once

// Points in time are seconds since 2001-01-01 00:00:00 UTC, held in a double.
namespace Timestamp {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double unixEpochOffset = 978307200.0;

double now();

}
