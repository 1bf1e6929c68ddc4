#pragma once

// The three pulsing dots shown while a reply is being written.
namespace WritingDots {

constexpr double periodSeconds = 1.35;
constexpr double lagSeconds = 0.2; // each dot behind the one on its left
constexpr int framesPerSecond = 24;

// Opacity of dot `index` (0, 1, 2) `seconds` after the dots appeared: between 0.12 and 1.
// With reduce motion every dot is fully opaque.
double opacity(int index, double seconds, bool reduceMotion = false);

}
