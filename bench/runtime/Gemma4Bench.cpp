// Decode throughput of the Gemma 4 E2B and E4B text shapes on random 4-bit weights at
// 1, 4 and 8 threads, set against the bandwidth of a triad loop measured right beside
// each figure (decode is memory-bound), and the size of a 4096-position cache. The bytes
// a token reads are the repacked weights and the per-layer embedding rows of that one
// token: the rest of that table stays in the file.
//
// Usage: velmio_gemma4_bench [--shape NAME] [--threads N] [scratch folder]
//   NAME: gemma4-E2B-shape or gemma4-E4B-shape; the folder defaults to the system temp folder.
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "BufferCache.h"
#include "Blas.h"
#include "LanguageModel.h"
#include "ModelRegistry.h"
#include "kernels/Kernels.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmio::runtime;

namespace {

// Each selected shape is turned into a model folder of random tensors, loaded once per thread
// count and timed while it decodes single tokens, and its folder is then deleted. A row of this
// struct drives both writeModel, which derives the tensor sizes and config.json from it, and
// perLayerTableBytes, which corrects the bytes a token reads. Those two have to agree on the 4-bit
// layout with groups of 64, or the bandwidth figure is wrong. The order within a measurement
// matters too: triad, decode runs, triad again, so that both references sit next to the decode.
struct ModelShape {
    const char* name;
    std::int64_t hidden;
    std::int64_t intermediate;
    int layers;
    int fullEvery;  // every fullEvery-th layer is full attention
    int kvHeads;
    // Counted from the end: with 35 layers and 20 shared, layers 0 to 14 get key and value
    // projections and layers 15 to 34 get none.
    int sharedLayers;
    // Doubles the MLP width in the shared layers alone, so the E2B shape has 6144 up to layer 14
    // and 12288 from layer 15 on.
    bool doubleWide;
};

constexpr ModelShape shapes[] = {
    {"gemma4-E2B-shape", 1536, 6144, 35, 5, 1, 20, true},
    {"gemma4-E4B-shape", 2560, 10240, 42, 6, 2, 18, false},
};
constexpr int heads = 8;
constexpr int slidingHeadDim = 256;
constexpr int fullHeadDim = 512;
constexpr std::int64_t perLayerWidth = 256;
constexpr std::int64_t vocabulary = 262144;
constexpr int threadCounts[] = {1, 4, 8};
// The 16 prompt tokens and these 24 use 40 of the 64 ids main prepares; a value above 48 would
// read past the end of that vector.
constexpr int decodeTokens = 24;
constexpr int decodeRuns = 4;

bool isFull(const ModelShape& shape, int layer)
{
    // The +1 puts the full layer last in each group: with fullEvery 5 these are layers 4, 9 and so
    // on up to 34, the final layer of the 35.
    return (layer + 1) % shape.fullEvery == 0;
}

// One safetensors file in the multimodal layout: random codes, bf16 scale 0.02 and bias
// -0.16, norms and layer scalars of 1.
void writeModel(const std::filesystem::path& folder, const ModelShape& shape)
{
    std::filesystem::create_directories(folder);
    bench::RandomModelWriter writer;
    const std::string m = "language_model.model.";
    writer.quantized(m + "embed_tokens", vocabulary, shape.hidden);
    // One vocabulary row holds a 256-wide slice for every layer side by side, 35 * 256 = 8960
    // columns for E2B.
    writer.quantized(m + "embed_tokens_per_layer", vocabulary, shape.layers * perLayerWidth);
    writer.quantized(m + "per_layer_model_projection", shape.layers * perLayerWidth, shape.hidden);
    writer.vector(m + "per_layer_projection_norm.weight", perLayerWidth);
    int firstShared = shape.layers - shape.sharedLayers;
    for (int i = 0; i < shape.layers; ++i) {
        std::string p = m + "layers." + std::to_string(i) + ".";
        // The head size follows the attention type, so q_proj has 8 * 512 = 4096 output rows in a
        // full layer and 8 * 256 = 2048 in a sliding one.
        std::int64_t hd = isFull(shape, i) ? fullHeadDim : slidingHeadDim;
        std::int64_t inner = shape.intermediate * (shape.doubleWide && i >= firstShared ? 2 : 1);
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                 "post_feedforward_layernorm", "post_per_layer_input_norm"})
            writer.vector(p + norm + ".weight", shape.hidden);
        writer.vector(p + "self_attn.q_norm.weight", hd);
        writer.vector(p + "layer_scalar", 1);
        writer.quantized(p + "self_attn.q_proj", heads * hd, shape.hidden);
        // A shared layer still has its own query and output projections; only the key and value
        // tensors are left out.
        if (i < firstShared) {
            writer.vector(p + "self_attn.k_norm.weight", hd);
            writer.quantized(p + "self_attn.k_proj", shape.kvHeads * hd, shape.hidden);
            writer.quantized(p + "self_attn.v_proj", shape.kvHeads * hd, shape.hidden);
        }
        writer.quantized(p + "self_attn.o_proj", shape.hidden, heads * hd);
        writer.quantized(p + "mlp.gate_proj", inner, shape.hidden);
        writer.quantized(p + "mlp.up_proj", inner, shape.hidden);
        writer.quantized(p + "mlp.down_proj", shape.hidden, inner);
        writer.quantized(p + "per_layer_input_gate", perLayerWidth, shape.hidden);
        writer.quantized(p + "per_layer_projection", shape.hidden, perLayerWidth);
    }
    writer.vector(m + "norm.weight", shape.hidden);
    writer.write(folder / "model.safetensors");

    nlohmann::json layerTypes = nlohmann::json::array();
    for (int i = 0; i < shape.layers; ++i)
        layerTypes.push_back(isFull(shape, i) ? "full_attention" : "sliding_attention");
    // The sizes come from the same shape and constants as the tensors above. Change one side alone
    // and the config no longer describes the file.
    nlohmann::json textConfig = {{"model_type", "gemma4_text"}, {"hidden_size", shape.hidden},
        {"num_hidden_layers", shape.layers}, {"layer_types", layerTypes}, {"num_attention_heads", heads},
        {"num_key_value_heads", shape.kvHeads}, {"head_dim", slidingHeadDim}, {"global_head_dim", fullHeadDim},
        {"intermediate_size", shape.intermediate}, {"use_double_wide_mlp", shape.doubleWide},
        {"num_kv_shared_layers", shape.sharedLayers}, {"hidden_size_per_layer_input", perLayerWidth},
        {"vocab_size_per_layer_input", vocabulary}, {"vocab_size", vocabulary}, {"rms_norm_eps", 1e-6},
        {"sliding_window", 512}, {"final_logit_softcapping", 30.0}, {"hidden_activation", "gelu_pytorch_tanh"},
        {"rope_parameters",
            {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
                {"full_attention",
                    {{"rope_type", "proportional"}, {"rope_theta", 1000000.0}, {"partial_rotary_factor", 0.25}}}}}};
    // Embeddings are declared tied because no separate output matrix is written. The group size
    // and bits are what perLayerTableBytes assumes. In these brace lists, pairs that start with a
    // string become JSON objects, while {1, 106} becomes an array.
    nlohmann::json config = {{"model_type", "gemma4"}, {"text_config", textConfig}, {"eos_token_id", {1, 106}},
        {"tie_word_embeddings", true}, {"quantization", {{"group_size", 64}, {"bits", 4}}}};
    // The temporary stream closes at the end of this statement, so the config is on disk before
    // loadModel reads it.
    std::ofstream(folder / "config.json") << config.dump(2);
}

// Bytes of the mapped per-layer table: 4-bit codes with a bf16 scale and bias per 64.
double perLayerTableBytes(const ModelShape& shape, std::int64_t rows)
{
    double columns = static_cast<double>(shape.layers * perLayerWidth);
    // Half a byte per code plus 4 bytes per group of 64. For E2B one row is 8960 / 2 + 140 * 4 =
    // 5040 bytes, and all 262144 rows come to about 1.32 GB.
    return static_cast<double>(rows) * (columns / 2 + columns / 64 * 4);
}

}

int main(int argc, char** argv)
{
    std::optional<std::string> onlyShape;
    std::optional<int> onlyThreads;
    std::filesystem::path scratch = std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Checked before either option advances i, so the ++i below stays inside argv.
        if ((argument == "--shape" || argument == "--threads") && i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argument.c_str());
            return 2;
        }
        if (argument == "--shape")
            onlyShape = argv[++i];
        else if (argument == "--threads")
            onlyThreads = std::atoi(argv[++i]);
        else
            scratch = argument;
    }
    BufferCache::shared().setLimit(20 << 20);
    float one = 1.0f, out = 0.0f;
    // This throwaway 1 by 1 product makes the runtime's first sgemm call, which puts OpenBLAS on
    // one thread, happen before anything is timed.
    sgemm(false, false, 1, 1, 1, 1.0f, &one, 1, &one, 1, 0.0f, &out, 1);
    std::printf("kernels: %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    std::fflush(stdout);

    for (const auto& shape : shapes) {
        if (onlyShape && *onlyShape != shape.name)
            continue;
        // The process id keeps two runs at the same time from writing into, or deleting, each
        // other's folder.
        auto folder = scratch / ("velmio-bench-" + std::string(shape.name) + "-" + std::to_string(getpid()));
        writeModel(folder, shape);
        for (int threads : threadCounts) {
            // The option filters the fixed list, so a count other than 1, 4 or 8 measures nothing.
            if (onlyThreads && *onlyThreads != threads)
                continue;
            // The thread count is given at load time, so each count needs its own load; the files
            // on disk are reused.
            auto model = loadModel(folder, {.threads = threads});
            // Everything but the per-layer table is read once per token; of that table, one row.
            double tableBytes = perLayerTableBytes(shape, vocabulary);
            double readGB = (static_cast<double>(model->info().weightBytes) - tableBytes + perLayerTableBytes(shape, 1))
                / 1e9;
            std::vector<std::int32_t> tokens(64);
            for (std::size_t i = 0; i < tokens.size(); ++i)
                tokens[i] = static_cast<std::int32_t>((i * 7919) % vocabulary);
            KVCache cache = model->makeCache(4096);
            // The machine is shared: the triad runs right before and after the decode, and
            // the better of the two is the roofline.
            double triad = bench::triadBandwidth(threads);
            double best = 1e30;
            for (int run = 0; run < decodeRuns; ++run) {
                // Without the reset, later runs would decode behind a longer history and no longer
                // be comparable with the first.
                cache.reset();
                // The prompt step is left out of the timing; the timed steps then decode one token
                // each, at positions 16 to 39.
                model->forward(std::span(tokens).first(16), cache, LanguageModel::Logits::LastPosition);
                best = std::min(best, bench::timeOnce([&] {
                    for (int i = 0; i < decodeTokens; ++i)
                        model->forward(std::span(tokens).subspan(16 + static_cast<std::size_t>(i), 1), cache,
                            LanguageModel::Logits::LastPosition);
                }));
            }
            triad = std::max(triad, bench::triadBandwidth(threads));
            double rate = decodeTokens / best;
            // Gigabytes per token times tokens per second. At 1.5 GB a token, 24 tokens in 0.5 s
            // give 48 tok/s and 72 GB/s.
            double achieved = readGB * rate;
            std::printf("decode  %s  4-bit  threads=%d  %.1f tok/s  %.1f GB/s  %.2f of the roofline (triad %.1f GB/s at "
                        "%d threads)  read per token %.2f GB  per-layer table %.2f GB mapped  KV cache of 4096 "
                        "positions %.1f MiB\n",
                shape.name, threads, rate, achieved, achieved / triad, triad, threads, readGB, tableBytes / 1e9,
                static_cast<double>(cache.nbytes()) / (1 << 20));
            std::fflush(stdout);
        }
        // Only after the thread loop, since every thread count loads this folder; each model is
        // destroyed at the end of its own pass.
        std::filesystem::remove_all(folder);
    }
}
