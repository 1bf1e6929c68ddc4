/*
 * Reads the system clock and shifts its Unix seconds to 2001.
 */
#include "Timestamp.h"

#include <chrono>

double Timestamp::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - unixEpochOffset;
}
