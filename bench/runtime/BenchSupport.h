#pragma once

// Pieces shared by the runtime benchmarks: timing, the triad reference and writers of
// random 4-bit model files.
#include "Tensor.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmio::runtime::bench {

// Wall time in seconds of one call of `work`.
template <class Work> double timeOnce(Work&& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of several runs of a[i] = b[i] + s * c[i] over arrays far larger than the cache, in
// GB/s; bytes counted: two reads and one write per element.
double triadBandwidth(int threads);

// The tensors of a model file with random 4-bit weights, written tensor by tensor: random
// codes, bf16 scale 0.02 and bias -0.16 (weights in [-0.16, 0.14]), vectors of 1.
class RandomModelWriter {
public:
    // `name`.weight, .scales and .biases of a [rows, cols] matrix in groups of 64. Where
    // `keptRows` is not empty, the rows it leaves out (false or past its end) are zero.
    void quantized(const std::string& name, std::int64_t rows, std::int64_t cols, std::vector<bool> keptRows = {});
    // A bf16 vector of ones.
    void vector(const std::string& name, std::int64_t size);
    // Writes the safetensors file.
    void write(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::string name;
        std::string dtype;
        Shape shape;
        enum { Codes, Scale, Bias, One } fill;
        std::vector<bool> keptRows;
    };
    std::vector<Entry> entries_;
};

// The Qwen3 shapes the benchmarks run, with the family's vocabulary and head size.
struct Qwen3Shape {
    const char* name;
    std::int64_t hidden;
    std::int64_t intermediate;
    int layers;
    int heads;
    int kvHeads;
};

inline constexpr Qwen3Shape qwen3Shapes[] = {
    {"qwen3-0.6B-shape", 1024, 3072, 28, 16, 8},
    {"qwen3-1.7B-shape", 2048, 6144, 28, 16, 8},
};
inline constexpr std::int64_t qwen3Vocabulary = 151936;
inline constexpr int qwen3HeadDim = 128;

// A Qwen3 model folder of `shape` with random weights (RandomModelWriter): model.safetensors
// and config.json, the embedding tied to the output head. Where `outputTokens` is not empty,
// the embedding rows of the tokens it leaves out are zero, so that the model writes almost
// only the others (their logits spread about four either side of the others' zero).
void writeRandomQwen3(
    const std::filesystem::path& folder, const Qwen3Shape& shape, std::vector<bool> outputTokens = {});

}
