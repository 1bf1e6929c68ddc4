// Decode and prompt throughput, the first token of a follow-up turn and the peak memory
// of the Qwen3 0.6B and 1.7B shapes on random 4-bit weights, at 1, 4 and 8 threads,
// under the application's 20 MiB buffer-cache limit. Decode is memory-bound, so it is
// set against the bandwidth of a triad loop measured here; the prompt is set against
// OpenBLAS sgemm over the same float shapes. compare_llama_cpp.mjs runs this program
// beside llama.cpp on the same shapes and prints the ratios.
//
// Usage: velmio_runtime_bench [options] [scratch folder]   (default: the system temp folder)
//   --shape NAME      only this shape (qwen3-0.6B-shape or qwen3-1.7B-shape)
//   --threads N       only this thread count
//   --folder PATH     the model folder to use, written there first if it holds no config.json
//   --no-reference    skip the triad and sgemm reference figures
//   --memory          print only the peak memory at 4096 positions (run it in a fresh process)
//   --prompt-only     measure only the prompt
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "BufferCache.h"
#include "Blas.h"
#include "LanguageModel.h"
#include "ModelRegistry.h"
#include "GenerationStream.h"
#include "kernels/Kernels.h"

#include <cblas.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmio::runtime;

namespace {

constexpr int threadCounts[] = {1, 4, 8};
constexpr int promptTokens = 512;
constexpr int decodeTokens = 24;
constexpr int decodeRuns = 4;

// Prompt-step time of OpenBLAS's own threaded sgemm over the model's linear layers in
// float, for `tokens` rows: the ceiling a dequantising prompt path is compared with.
double sgemmPromptTokensPerSecond(const bench::Qwen3Shape& shape, int threads, int tokens)
{
    std::int64_t q = static_cast<std::int64_t>(shape.heads) * bench::qwen3HeadDim;
    std::int64_t kv = static_cast<std::int64_t>(shape.kvHeads) * bench::qwen3HeadDim;
    struct Product {
        std::int64_t out, in;
    };
    const Product layer[] = {{q, shape.hidden}, {kv, shape.hidden}, {kv, shape.hidden}, {shape.hidden, q},
        {shape.intermediate, shape.hidden}, {shape.intermediate, shape.hidden}, {shape.hidden, shape.intermediate}};
    std::int64_t widest = std::max(shape.intermediate, q);
    std::vector<float> x(static_cast<std::size_t>(tokens * widest), 0.01f);
    std::vector<float> w(static_cast<std::size_t>(shape.intermediate * shape.hidden), 0.02f);
    std::vector<float> y(static_cast<std::size_t>(tokens * widest));
    openblas_set_num_threads(threads);
    double perLayer = 1e30;
    for (int run = 0; run < 3; ++run) {
        perLayer = std::min(perLayer, bench::timeOnce([&] {
            for (const auto& p : layer)
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, tokens, static_cast<int>(p.out),
                    static_cast<int>(p.in), 1.0f, x.data(), static_cast<int>(p.in), w.data(), static_cast<int>(p.in),
                    0.0f, y.data(), static_cast<int>(p.out));
        }));
    }
    openblas_set_num_threads(1);
    return tokens / (perLayer * shape.layers);
}

// Other work on the machine takes cores and bandwidth from the figures; print how much there was.
void printLoad(const char* when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load %s: %.2f %.2f %.2f (1, 5, 15 min) on %u hardware threads\n", when, load[0], load[1],
            load[2], std::thread::hardware_concurrency());
}

// Kibibytes of a /proc/self/status field ("VmHWM", "VmRSS").
double statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(std::string(field) + ":", 0) == 0)
            return std::atof(line.c_str() + std::strlen(field) + 1);
    }
    return 0;
}

double gib(double bytes)
{
    return bytes / (1024.0 * 1024.0 * 1024.0);
}

std::vector<std::int32_t> benchTokens(int count, int salt = 0)
{
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        tokens[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((i * 7919 + salt * 104729) % 151000);
    return tokens;
}

void prefill(LanguageModel& model, KVCache& cache, std::span<const std::int32_t> tokens)
{
    for (std::size_t begin = 0; begin < tokens.size(); begin += 256)
        model.forward(tokens.subspan(begin, std::min<std::size_t>(256, tokens.size() - begin)), cache,
            LanguageModel::Logits::LastPosition);
}

// The resident set's peak while a 4096-position conversation fills the cache, from the
// end of loading on (the load itself maps the file beside the repacked weights).
void printMemory(const std::filesystem::path& folder, const bench::Qwen3Shape& shape)
{
    auto model = loadModel(folder, {.threads = 8});
    KVCache cache = model->makeCache(4096);
    std::ofstream("/proc/self/clear_refs") << "5";
    prefill(*model, cache, benchTokens(4096));
    double weights = static_cast<double>(model->info().weightBytes);
    double peak = statusKiB("VmHWM") * 1024.0;
    std::printf("memory  %s  4096 positions  peak RSS %.3f GiB  weights %.3f GiB  above the weights %.3f GiB  "
                "(KV cache %.3f GiB)\n",
        shape.name, gib(peak), gib(weights), gib(peak - weights), gib(static_cast<double>(cache.nbytes())));
}

struct Options {
    std::filesystem::path scratch = std::filesystem::temp_directory_path();
    std::optional<std::string> shape;
    std::optional<int> threads;
    std::optional<std::filesystem::path> folder;
    bool reference = true;
    bool memoryOnly = false;
    bool promptOnly = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", argument.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (argument == "--shape")
            options.shape = value();
        else if (argument == "--threads")
            options.threads = std::atoi(value().c_str());
        else if (argument == "--folder")
            options.folder = value();
        else if (argument == "--no-reference")
            options.reference = false;
        else if (argument == "--memory")
            options.memoryOnly = true;
        else if (argument == "--prompt-only")
            options.promptOnly = true;
        else
            options.scratch = argument;
    }
    return options;
}

}

int main(int argc, char** argv)
{
    Options options = parse(argc, argv);
    // The application's limit: tensors freed beyond it go back to the system.
    BufferCache::shared().setLimit(20 << 20);
    // The runtime's sgemm calls keep OpenBLAS to one thread from their first use on;
    // make that first use happen before the threaded reference runs.
    float one = 1.0f, out = 0.0f;
    sgemm(false, false, 1, 1, 1, 1.0f, &one, 1, &one, 1, 0.0f, &out, 1);

    if (!options.memoryOnly) {
        std::printf("kernels: %s\n", kernels().name);
        std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
        printLoad("at start");
    }
    double machineTriad = 0;
    std::vector<double> triads;
    if (options.reference && !options.memoryOnly) {
        for (int threads : threadCounts) {
            triads.push_back(bench::triadBandwidth(threads));
            machineTriad = std::max(machineTriad, triads.back());
            std::printf("triad  threads=%d  %.1f GB/s\n", threads, triads.back());
        }
    }
    std::fflush(stdout);

    for (const auto& shape : bench::qwen3Shapes) {
        if (options.shape && *options.shape != shape.name)
            continue;
        auto folder = options.folder
            ? *options.folder
            : options.scratch / ("velmio-bench-" + std::string(shape.name) + "-" + std::to_string(getpid()));
        bool written = !std::filesystem::exists(folder / "config.json");
        if (written)
            bench::writeRandomQwen3(folder, shape);
        if (options.memoryOnly) {
            printMemory(folder, shape);
            continue;
        }
        // The conversation a follow-up turn continues: 3000 tokens already in the cache,
        // made once with every thread. The follow-up keeps the first 2750 (system prompt
        // and history) and adds 250 new ones: the last reply as the template renders it
        // into the history, and the new question.
        constexpr int conversationTokens = 3000, followUpKept = 2750, followUpNew = 250;
        auto conversation = benchTokens(conversationTokens);
        auto followUp = std::vector<std::int32_t>(conversation.begin(), conversation.begin() + followUpKept);
        auto fresh = benchTokens(followUpNew, 1);
        followUp.insert(followUp.end(), fresh.begin(), fresh.end());
        std::optional<KVCache> conversationCache;
        if (!options.promptOnly) {
            auto filler = loadModel(folder, {.threads = 8});
            conversationCache = filler->makeCache(4096);
            prefill(*filler, *conversationCache, conversation);
        }

        for (std::size_t t = 0; t < std::size(threadCounts); ++t) {
            int threads = threadCounts[t];
            if (options.threads && *options.threads != threads)
                continue;
            auto model = loadModel(folder, {.threads = threads});
            double weightGB = static_cast<double>(model->info().weightBytes) / 1e9;
            auto prompt = benchTokens(promptTokens);

            KVCache cache = model->makeCache(4096);
            double promptSeconds = bench::timeOnce([&] { prefill(*model, cache, prompt); });
            double promptRate = promptTokens / promptSeconds;
            if (options.promptOnly) {
                std::printf("prompt  %s  4-bit  threads=%d  %.1f tok/s (512 tokens, steps of 256)\n", shape.name,
                    threads, promptRate);
                std::fflush(stdout);
                continue;
            }
            // Decode after a short prompt, so attention over the cache stays small next to the
            // weights; best of several runs from the same start, as the triad figure is.
            double decodeSeconds = 1e30;
            for (int run = 0; run < decodeRuns; ++run) {
                cache.reset();
                model->forward(std::span(prompt).first(16), cache, LanguageModel::Logits::LastPosition);
                model->forward(std::span(prompt).subspan(16, 1), cache, LanguageModel::Logits::LastPosition);
                decodeSeconds = std::min(decodeSeconds, bench::timeOnce([&] {
                    for (int i = 0; i < decodeTokens; ++i)
                        model->forward(std::span(prompt).subspan(17 + static_cast<std::size_t>(i), 1), cache,
                            LanguageModel::Logits::LastPosition);
                }));
            }
            // First token of the follow-up: what the chat engine does, a generation stream
            // in the conversation's cache, up to its first event.
            GenerationParameters parameters;
            parameters.maxTokens = 1;
            auto reused = static_cast<int>(conversationCache->reusablePrefix(followUp));
            double followUpSeconds = bench::timeOnce([&] {
                GenerationStream stream(*model, *conversationCache, followUp, parameters, {});
                stream.next();
            });
            conversationCache->truncate(followUpKept);
            prefill(*model, *conversationCache, std::span(conversation).subspan(followUpKept));

            double decodeRate = decodeTokens / decodeSeconds;
            double achieved = weightGB * decodeRate;
            if (options.reference) {
                double sgemmRate = sgemmPromptTokensPerSecond(shape, threads, 256);
                std::printf("decode  %s  4-bit  threads=%d  %.1f tok/s  %.1f GB/s  %.2f of triad (%.1f GB/s at %d "
                            "threads, %.2f of the best %.1f GB/s)  weights %.2f GB\n",
                    shape.name, threads, decodeRate, achieved, achieved / triads[t], triads[t], threads,
                    achieved / machineTriad, machineTriad, weightGB);
                std::printf("prompt  %s  4-bit  threads=%d  %.1f tok/s (512 tokens, steps of 256)  OpenBLAS sgemm on "
                            "the float linear layers %.1f tok/s  ratio %.2f\n",
                    shape.name, threads, promptRate, sgemmRate, promptRate / sgemmRate);
            } else {
                std::printf("decode  %s  4-bit  threads=%d  %.1f tok/s  %.1f GB/s  weights %.2f GB\n", shape.name,
                    threads, decodeRate, achieved, weightGB);
                std::printf("prompt  %s  4-bit  threads=%d  %.1f tok/s (512 tokens, steps of 256)\n", shape.name,
                    threads, promptRate);
            }
            std::printf("follow-up  %s  threads=%d  first token %.3f s  after a %d-token conversation (%d reused, %d "
                        "new)\n",
                shape.name, threads, followUpSeconds, conversationTokens, reused, static_cast<int>(followUp.size()) - reused);
            std::fflush(stdout);
        }
        if (!options.threads && !options.promptOnly) {
            // In a fresh process, so that the peak is this shape's alone.
            std::fflush(stdout);
            std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --memory --shape " + std::string(shape.name) + " --folder '"
                + folder.string() + "'";
            if (std::system(command.c_str()) != 0)
                std::printf("memory  %s  measurement failed\n", shape.name);
        }
        if (written && !options.folder)
            std::filesystem::remove_all(folder);
    }
    if (!options.memoryOnly)
        printLoad("at end");
}
