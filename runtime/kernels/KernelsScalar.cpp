#include "Kernels.h"

namespace velmio::runtime {

namespace {

float dot(const float* a, const float* b, std::int64_t n)
{
    float sum = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpy(float alpha, const float* x, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += alpha * x[i];
}

float sumSquares(const float* x, std::int64_t n)
{
    float sum = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}

void scaleByWeight(const float* x, const float* weight, float scale, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = x[i] * scale * weight[i];
}

int lowCode(const Q4Block& block, int j) { return block.codes[j] & 0x0f; }
int highCode(const Q4Block& block, int j) { return block.codes[j] >> 4; }

void q4Matvec(const Q4Block* rows, std::int64_t blocksPerRow, const float* x, const float* xGroupSums, float* y,
    std::int64_t rowBegin, std::int64_t rowEnd)
{
    constexpr int half = q4GroupSize / 2;
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        float sum = 0.0f;
        for (std::int64_t b = 0; b < blocksPerRow; ++b) {
            const Q4Block& block = rows[q4BlockIndex(row, b, blocksPerRow)];
            const float* xs = x + b * q4GroupSize;
            float codeDot = 0.0f;
            for (int j = 0; j < half; ++j)
                codeDot += static_cast<float>(lowCode(block, j)) * xs[j]
                    + static_cast<float>(highCode(block, j)) * xs[j + half];
            sum += block.scale * codeDot + block.bias * xGroupSums[b];
        }
        y[row] = sum;
    }
}

void q4Dequantize(const Q4Block* rows, std::int64_t blocksPerRow, float* out, std::int64_t rowBegin,
    std::int64_t rowEnd)
{
    constexpr int half = q4GroupSize / 2;
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        float* outRow = out + (row - rowBegin) * blocksPerRow * q4GroupSize;
        for (std::int64_t b = 0; b < blocksPerRow; ++b) {
            const Q4Block& block = rows[q4BlockIndex(row, b, blocksPerRow)];
            float* values = outRow + b * q4GroupSize;
            for (int j = 0; j < half; ++j) {
                values[j] = block.scale * static_cast<float>(lowCode(block, j)) + block.bias;
                values[j + half] = block.scale * static_cast<float>(highCode(block, j)) + block.bias;
            }
        }
    }
}

constexpr KernelTable table = {
    .name = "scalar",
    .dot = dot,
    .axpy = axpy,
    .sumSquares = sumSquares,
    .scaleByWeight = scaleByWeight,
    .q4Matvec = q4Matvec,
    .q4Dequantize = q4Dequantize,
};

}

const KernelTable& scalarKernels()
{
    return table;
}

}
