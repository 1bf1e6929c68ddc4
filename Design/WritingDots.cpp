/*
 * Computes the dots' opacity from a shifted sine wave; dot 0 starts at 0.12 + 0.44 = 0.56.
 */
#include "WritingDots.h"

#include <cmath>
#include <numbers>

namespace WritingDots {

double opacity(int index, double seconds, bool reduceMotion)
{
    if (reduceMotion)
        return 1;
    const double phase = 2 * std::numbers::pi * (seconds - lagSeconds * index) / periodSeconds;
    return 0.12 + 0.88 * (std::sin(phase) + 1) / 2;
}

}
