#include "diagnostics.h"

#include "ops/TensorOps.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace velmio::speech_engine {

void trace(const std::string& line)
{
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string float_text(float value)
{
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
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
    std::int64_t available = std::max<std::int64_t>(0, std::min(count, values.size() - offset));
    return float_list(values.data<float>() + std::min(offset, values.size()), static_cast<std::size_t>(available));
}

std::string dims_text(const runtime::Shape& shape)
{
    return runtime::ops::shapeText(shape);
}

}
