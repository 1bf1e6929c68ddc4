// The logits our runtime gives for every position of a token sequence, for
// accuracy_vs_llama_cpp.mjs, which sets them against a float64 reference and llama.cpp.
//
// The prompt path runs the whole sequence as the chat engine prefills a prompt: steps of
// --step tokens (the engine's prefillStepSize, 256) into one cache of the engine's 4096
// positions (more when the sequence is longer), each step asking for every position's
// logits (LanguageModel::Logits::EveryPosition). The decode path runs the first --decode
// tokens one forward each into a fresh cache, as generation does.
//
// Usage: velmio_accuracy_logits MODEL_FOLDER TOKENS PROMPT_OUT DECODE_OUT
//            [--decode N] [--step N] [--threads N]
//   TOKENS      raw little-endian int32 token ids
//   PROMPT_OUT  written: raw float32 [tokens, vocabulary], row i the logits after token i
//   DECODE_OUT  written: raw float32 [N, vocabulary] of the decode path (N = 0: empty)
// Prints "kernels: NAME" (the variant kernels() picked; VELMIO_CPU caps it), the CPUs it found
// and the times. --threads defaults to 8, at most the CPUs the process may use.
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "BufferCache.h"
#include "LanguageModel.h"
#include "LoadError.h"
#include "ModelRegistry.h"
#include "kernels/Kernels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

using namespace velmio::runtime;

namespace {

std::vector<std::int32_t> readTokens(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % 4 != 0)
        throw std::runtime_error(path.string() + " is not a non-empty array of int32");
    std::vector<std::int32_t> tokens(bytes.size() / 4);
    std::memcpy(tokens.data(), bytes.data(), bytes.size());
    return tokens;
}

void writeRows(std::ofstream& out, const Tensor& logits)
{
    if (logits.dtype() != DType::F32 || logits.rank() != 2 || !logits.isContiguous())
        throw std::runtime_error("the logits are not a contiguous F32 [rows, vocabulary] tensor");
    out.write(reinterpret_cast<const char*>(logits.data<float>()), static_cast<std::streamsize>(logits.nbytes()));
    if (!out)
        throw std::runtime_error("writing the logits failed");
}

int run(int argc, char** argv)
{
    std::vector<std::string> positional;
    long decode = 40, step = 256, threads = std::min(8, cpus::availableCpus().count);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long* option = a == "--decode" ? &decode : a == "--step" ? &step : a == "--threads" ? &threads : nullptr;
        if (option && i + 1 < argc)
            *option = std::strtol(argv[++i], nullptr, 10);
        else
            positional.push_back(a);
    }
    if (positional.size() != 4 || step <= 0 || decode < 0 || threads <= 0) {
        std::fprintf(stderr, "usage: velmio_accuracy_logits MODEL_FOLDER TOKENS PROMPT_OUT DECODE_OUT "
                             "[--decode N] [--step N] [--threads N]\n");
        return 2;
    }
    std::printf("kernels: %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    BufferCache::shared().setLimit(20 << 20);  // the application's limit
    std::vector<std::int32_t> tokens = readTokens(positional[1]);
    auto count = static_cast<std::int64_t>(tokens.size());
    decode = std::min<long>(decode, static_cast<long>(count));
    auto model = loadModel(positional[0], {.threads = static_cast<int>(threads)});
    std::int64_t capacity = std::max<std::int64_t>(4096, count);

    {
        std::ofstream out(positional[2], std::ios::binary);
        KVCache cache = model->makeCache(capacity);
        double seconds = bench::timeOnce([&] {
            for (std::int64_t done = 0; done < count; done += step) {
                std::int64_t n = std::min<std::int64_t>(step, count - done);
                std::span<const std::int32_t> part(tokens.data() + done, static_cast<std::size_t>(n));
                writeRows(out, model->forward(part, cache, LanguageModel::Logits::EveryPosition));
            }
        });
        std::printf("prompt: %lld positions in steps of %ld, %.2f s\n", static_cast<long long>(count), step, seconds);
    }
    {
        std::ofstream out(positional[3], std::ios::binary);
        KVCache cache = model->makeCache(capacity);
        double seconds = bench::timeOnce([&] {
            for (long i = 0; i < decode; ++i) {
                std::span<const std::int32_t> one(tokens.data() + i, 1);
                writeRows(out, model->forward(one, cache, LanguageModel::Logits::LastPosition));
            }
        });
        std::printf("decode: %ld positions one at a time, %.2f s\n", decode, seconds);
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmio_accuracy_logits: %s\n", error.what());
        return 1;
    }
}
