#pragma once

// Timing helpers shared by the speech engine benchmarks.
#include "Safetensors.h"
#include "Tensor.h"
#include "ThreadPool.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmio::speech_engine::bench {

// Best wall time in seconds of `runs` calls of `work`, after one warm-up call.
template <class Work> double bestSeconds(int runs, Work&& work)
{
    work();
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// GFLOP/s of single-threaded OpenBLAS sgemm (split over the pool's threads by rows) for
// C [m, n] = A [m, k] · B [k, n].
double sgemmGflops(runtime::ThreadPool& pool, std::int64_t m, std::int64_t n, std::int64_t k);

// A safetensors file in memory of N(0, stddev²) F32 tensors with the given names and
// shapes; the tensors named in `constants` are filled with that value instead.
std::shared_ptr<const runtime::SafetensorsFile> randomWeights(
    const std::vector<std::pair<std::string, runtime::Shape>>& tensors, float stddev,
    const std::map<std::string, float>& constants = {});

// Writes the file randomWeights builds to `path`.
void writeRandomWeights(const std::filesystem::path& path,
    const std::vector<std::pair<std::string, runtime::Shape>>& tensors, float stddev,
    const std::map<std::string, float>& constants = {});

// Sends standard error to /dev/null (the engine's trace lines) for the object's life.
class QuietStandardError {
public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

// GB/s of a triad loop a = b + s·c over arrays far larger than the caches, on the pool.
double triadBandwidth(runtime::ThreadPool& pool);

}
