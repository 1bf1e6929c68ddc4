#pragma once

#include "Tensor.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Trace lines on standard error, each written whole with its line feed.
namespace velmio::speech_engine {

void trace(const std::string& line);
// "[0.5, -1.25, 3]": floats in their shortest exact form.
std::string float_list(const float* values, std::size_t count);
std::string float_list(const std::vector<float>& values);
// The first `count` values of a tensor from element `offset` on, as a float_list.
std::string first_values(const runtime::Tensor& tensor, std::int64_t offset, std::int64_t count = 8);
// "[1, 16, 133, 64]".
std::string dims_text(const runtime::Shape& shape);
// Population statistics of a tensor's values; NaN means and ±∞ extremes when empty.
struct Summary {
    double mean = NAN;
    double std = NAN;
    float min = INFINITY;
    float max = -INFINITY;
};
Summary summarise(const runtime::Tensor& tensor);
Summary summarise(const std::vector<float>& values);
// A number with `decimals` digits after the point.
std::string fixed(double value, int decimals);
// "[low, high]" with `decimals` digits.
std::string range_text(float low, float high, int decimals);

// Shortest exact decimal form of a float: 1.5 -> "1.5", 3.0 -> "3".
std::string float_text(float value);

}
