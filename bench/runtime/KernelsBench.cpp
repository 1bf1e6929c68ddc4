// One thread's speed of the kernels a prompt and a photo description spend their time in,
// for every kernel variant this CPU runs: the 4-bit prompt product at the Qwen3 shapes'
// MLP up-projection beside OpenBLAS sgemm over the same float shape, and the elementwise
// exponentials (the SiLU gate, GELU, softmax rows) beside the scalar kernels.
//
// Usage: velmio_kernels_bench
#include "BenchSupport.h"
#include "QuantizedMatrix.h"
#include "kernels/Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace velmio::runtime;

namespace {

// Two kinds of measurement share bestTime and the list from variants. promptProduct times a
// quantized matrix product against sgemm on the same float inputs, and elementwise times one
// kernel operation against its scalar version. Inputs are drawn from fixed seeds before the timing
// starts, and each figure is the fastest of this many runs.
constexpr int runs = 5;
constexpr std::int64_t promptRows = 512;

// The same callable runs several times, so it has to leave its inputs as it found them or restore
// them itself. Taking the minimum drops runs slowed by cold caches or other processes.
template <class Work> double bestTime(Work&& work)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run)
        best = std::min(best, bench::timeOnce(work));
    return best;
}

std::vector<float> normalValues(std::size_t count, float spread, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto& value : values)
        value = normal(random);
    return values;
}

std::vector<const KernelTable*> variants()
{
    std::vector<const KernelTable*> tables;
    // A null entry is a variant that cannot be used here and is skipped. The scalar table is not
    // in the list; elementwise runs it separately as the baseline.
    for (const KernelTable* table : {avx2Kernels(), avxVnniKernels(), avx512Kernels()}) {
        if (table)
            tables.push_back(table);
    }
    return tables;
}

void promptProduct(const bench::Qwen3Shape& shape)
{
    const std::int64_t rows = shape.intermediate, cols = shape.hidden;
    auto weights = normalValues(static_cast<std::size_t>(rows * cols), 0.02f, 1);
    auto matrix = QuantizedMatrix::quantize(weights.data(), rows, cols);
    auto x = normalValues(static_cast<std::size_t>(promptRows * cols), 1.0f, 2);
    std::vector<float> y(static_cast<std::size_t>(promptRows * rows));
    // Both sides are divided into this one count of multiplications, so their rates compare
    // directly.
    const double products = static_cast<double>(rows * cols * promptRows);

    openblas_set_num_threads(1);
    double sgemm = bestTime([&] {
        // The weights are stored one output per row, hence the transpose: [512 x cols] times [cols
        // x rows] gives [512 x rows]. With beta 0 the old contents of y do not matter.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, promptRows, static_cast<int>(rows), static_cast<int>(cols),
            1.0f, x.data(), static_cast<int>(cols), weights.data(), static_cast<int>(cols), 0.0f, y.data(),
            static_cast<int>(rows));
    });
    std::printf("prompt product  %s  [%lld x %lld] times %lld rows  sgemm %.1f G products/s\n", shape.name,
        static_cast<long long>(rows), static_cast<long long>(cols), static_cast<long long>(promptRows),
        products / sgemm * 1e-9);
    std::vector<Q8Block> blocks(static_cast<std::size_t>(promptRows * matrix.blocksPerRow()));
    for (const KernelTable* table : variants()) {
        // Quantizing the prompt rows is timed with the product, because q4Matmul reads the blocks
        // it fills while sgemm takes the floats directly.
        double seconds = bestTime([&] {
            table->q8Quantize(x.data(), promptRows, matrix.blocksPerRow(), blocks.data());
            table->q4Matmul(matrix.panels(), matrix.blocksPerRow(), blocks.data(), promptRows, y.data(), rows, 0, rows);
        });
        std::printf("  %-14s %.1f G products/s  %.2f x sgemm\n", table->name, products / seconds * 1e-9, sgemm / seconds);
    }
}

// Nanoseconds a value of `work(table)` over `count` values takes, scalar first.
template <class Work> void elementwise(const char* what, std::int64_t count, Work&& work)
{
    double scalar = bestTime([&] { work(scalarKernels()); });
    // Seconds over values, scaled to nanoseconds: 2^20 values in 1.05 ms are about 1 ns each.
    std::printf("%-28s scalar %.2f ns/value\n", what, scalar / static_cast<double>(count) * 1e9);
    for (const KernelTable* table : variants()) {
        double seconds = bestTime([&] { work(*table); });
        std::printf("  %-14s %.2f ns/value  %.1f x scalar\n", table->name, seconds / static_cast<double>(count) * 1e9,
            scalar / seconds);
    }
}

}

int main()
{
    for (const auto& shape : bench::qwen3Shapes)
        promptProduct(shape);

    constexpr std::int64_t count = 1 << 20;
    // A spread of 8 puts about a third of the arguments beyond -8 and 8, so the exponentials are
    // not timed on values near zero alone.
    auto arguments = normalValues(count, 8.0f, 3);
    std::vector<float> out(count);
    auto up = normalValues(count, 1.0f, 4);
    elementwise("SiLU gate", count,
        [&](const KernelTable& table) { table.siluGate(arguments.data(), up.data(), out.data(), count); });
    elementwise("GELU (tanh form)", count,
        [&](const KernelTable& table) { table.geluTanh(arguments.data(), out.data(), count); });
    // Attention rows of the photo encoder: 1024 patches.
    constexpr std::int64_t row = 1024;
    elementwise("softmax, rows of 1024", count, [&](const KernelTable& table) {
        // softmaxPrefix works in place, so each run needs fresh arguments; otherwise the second
        // would take the softmax of the first one's result. The copy counts in the scalar and the
        // vector times alike.
        std::copy(arguments.begin(), arguments.end(), out.begin());
        // 2^20 values make exactly 1024 rows of 1024, with none left over.
        for (std::int64_t r = 0; r < count / row; ++r)
            table.softmaxPrefix(out.data() + r * row, row, row);
    });
}
