/*
 * Turns numbers, shapes and tensor statistics into text and writes trace lines to standard error.
 * Lists of floats get each element from float_text, and tensor input is first converted to plain
 * floats. No state is kept between calls.
 */
#include "diagnostics.h"

#include "ops/TensorOps.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace velmio::speech_engine {

void trace(const std::string& line)
{
    std::string text = line + "\n";
    // One call carries text and line feed together, so lines from several threads do not mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string float_text(float value)
{
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    // to_chars writes no terminating zero; the end pointer gives the length.
    return std::string(buffer, end);
}

std::string float_list(const float* values, std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ", ";
        text += float_text(values[i]);
    }
    return text + "]";
}

std::string float_list(const std::vector<float>& values)
{
    return float_list(values.data(), values.size());
}

std::string first_values(const runtime::Tensor& tensor, std::int64_t offset, std::int64_t count)
{
    const runtime::Tensor values = runtime::ops::contiguousF32(tensor);
    // With 10 elements, offset 6 and count 8 this gives 4; an offset past the end gives 0, and the
    // pointer below stops at the end.
    std::int64_t available = std::max<std::int64_t>(0, std::min(count, values.size() - offset));
    return float_list(values.data<float>() + std::min(offset, values.size()), static_cast<std::size_t>(available));
}

Summary summarise(const runtime::Tensor& tensor)
{
    return summarise(runtime::ops::toFloats(tensor));
}

Summary summarise(const std::vector<float>& values)
{
    Summary s;
    if (values.empty())
        return s;
    double total = 0.0;
    for (float value : values) {
        total += value;
        // A NaN element fails both comparisons and leaves the extremes alone, but makes the mean
        // NaN.
        s.min = std::min(s.min, value);
        s.max = std::max(s.max, value);
    }
    s.mean = total / static_cast<double>(values.size());
    double squares = 0.0;
    for (float value : values)
        squares += (value - s.mean) * (value - s.mean);
    // Divides by n, not n - 1: for 1 and 3 the mean is 2 and the deviation 1.
    s.std = std::sqrt(squares / static_cast<double>(values.size()));
    return s;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string range_text(float low, float high, int decimals)
{
    return "[" + fixed(low, decimals) + ", " + fixed(high, decimals) + "]";
}

std::string dims_text(const runtime::Shape& shape)
{
    return runtime::ops::shapeText(shape);
}

}
