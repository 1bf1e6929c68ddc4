// Time and memory of one photo description at the real photo model's shapes (idefics3:
// a 12-layer 768-wide vision tower on one 512 × 512 tile, the pixel-shuffle connector and
// the 32-layer 960-wide Llama decoder) with random 4-bit weights: the vision encoder, the
// prompt (64 image tokens and the question) and 64 generated tokens, on 4 and 8 threads.
// Memory is the tensor memory held beyond the weights at its peak, against the 750 MiB
// gate a description needs free, and the process's peak resident size. The reference is
// the triad bandwidth measured in the same run.
//
//   velmio_vision_bench [--folder PATH]   the model folder, written there first if empty
#include "AvailableCpus.h"
#include "BenchSupport.h"

#include "BufferCache.h"
#include "GenerationStream.h"
#include "models/Idefics3.h"
#include "vision/ImageProcessor.h"
#include "kernels/Kernels.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace velmio::runtime;

namespace {

// Written to config.json and repeated in the prompt. The two must agree for the model to recognise
// the image positions, and a model folder kept from an earlier run still holds the value it was
// written with.
constexpr int imageTokenId = 49190;
constexpr int generatedTokens = 64;

// A BF16 tensor of ones of any shape, in a file of its own.
void writeOnes(const std::filesystem::path& path, const std::string& name, const Shape& shape)
{
    // Builds a safetensors file by hand: an 8-byte header length, the JSON header, then the data,
    // with offsets counted from the end of the header. The format wants the length in
    // little-endian order, and it is written here in the host's order. For {768, 16, 16, 3} the
    // count is 589,824 values, so the offsets are 0 and 1,179,648.
    std::int64_t count = 1;
    for (std::int64_t extent : shape)
        count *= extent;
    nlohmann::json header = {{name, {{"dtype", "BF16"}, {"shape", shape}, {"data_offsets", {0, count * 2}}}}};
    std::string text = header.dump();
    std::ofstream out(path, std::ios::binary);
    std::uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // 0x3f80 is the upper half of the 32-bit float 1.0, which is how BF16 stores one.
    std::vector<std::uint16_t> ones(static_cast<std::size_t>(count), 0x3f80);
    out.write(reinterpret_cast<const char*>(ones.data()), static_cast<std::streamsize>(ones.size() * 2));
}

// Writes two weight files and then the config. Tensor names and sizes have to match what the
// config declares, so a change to a width here needs the same change in the JSON below. Matrix
// sizes are given as outputs, then inputs.
void writeModel(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    bench::RandomModelWriter w;
    const std::string v = "vision_model.";
    w.vector(v + "embeddings.patch_embedding.bias", 768);
    // One row per patch: 512 / 16 = 32 patches a side, 32 × 32 = 1024.
    w.quantized(v + "embeddings.position_embedding", 1024, 768);
    for (int i = 0; i < 12; ++i) {
        std::string p = v + "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm : {"layer_norm1", "layer_norm2"}) {
            w.vector(p + norm + ".weight", 768);
            w.vector(p + norm + ".bias", 768);
        }
        for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            w.quantized(p + "self_attn." + projection, 768, 768);
            w.vector(p + "self_attn." + projection + ".bias", 768);
        }
        w.quantized(p + "mlp.fc1", 3072, 768);
        w.vector(p + "mlp.fc1.bias", 3072);
        w.quantized(p + "mlp.fc2", 768, 3072);
        w.vector(p + "mlp.fc2.bias", 768);
    }
    w.vector(v + "post_layernorm.weight", 768);
    w.vector(v + "post_layernorm.bias", 768);
    // The pixel shuffle folds 4 × 4 patches into one, so the input is 768 × 16 = 12288 wide and
    // 1024 patches become 64 rows.
    w.quantized("connector.modality_projection.proj", 960, 12288);
    w.quantized("language_model.embed_tokens", 49280, 960);
    for (int i = 0; i < 32; ++i) {
        std::string p = "language_model.layers." + std::to_string(i) + ".";
        w.vector(p + "input_layernorm.weight", 960);
        w.vector(p + "post_attention_layernorm.weight", 960);
        w.quantized(p + "self_attn.q_proj", 960, 960);
        // Keys and values have 5 heads of 64, hence 320, while the queries have 15 heads and the
        // full 960.
        w.quantized(p + "self_attn.k_proj", 320, 960);
        w.quantized(p + "self_attn.v_proj", 320, 960);
        w.quantized(p + "self_attn.o_proj", 960, 960);
        w.quantized(p + "mlp.gate_proj", 2560, 960);
        w.quantized(p + "mlp.up_proj", 2560, 960);
        w.quantized(p + "mlp.down_proj", 960, 2560);
    }
    w.vector("language_model.norm.weight", 960);
    w.quantized("language_model.lm_head", 49280, 960);
    w.write(folder / "model-00001-of-00002.safetensors");
    // The patch embedding's weight is a four-dimensional convolution kernel stored unquantized, so
    // it goes to a file of its own instead of through the quantizing writer.
    writeOnes(folder / "model-00002-of-00002.safetensors", v + "embeddings.patch_embedding.weight", {768, 16, 16, 3});

    nlohmann::json config = {{"model_type", "idefics3"}, {"image_token_id", imageTokenId}, {"scale_factor", 4},
        {"vocab_size", 49280}, {"tie_word_embeddings", false},
        {"quantization", {{"group_size", 64}, {"bits", 4}}},
        {"text_config", {{"model_type", "llama"}, {"hidden_size", 960}, {"intermediate_size", 2560},
            {"num_hidden_layers", 32}, {"num_attention_heads", 15}, {"num_key_value_heads", 5}, {"head_dim", 64},
            {"rms_norm_eps", 1e-5}, {"rope_theta", 100000.0}, {"vocab_size", 49280}, {"hidden_act", "silu"}}},
        {"vision_config", {{"hidden_size", 768}, {"intermediate_size", 3072}, {"num_hidden_layers", 12},
            {"num_attention_heads", 12}, {"image_size", 512}, {"patch_size", 16}, {"num_channels", 3},
            {"hidden_act", "gelu_pytorch_tanh"}, {"layer_norm_eps", 1e-6}}}};
    // Written last, because main takes the presence of config.json as the sign that the folder
    // holds a model. A run stopped while writing the weights leaves no config, and the next run
    // writes the folder again.
    std::ofstream(folder / "config.json") << config.dump(2);
}

// The process's peak resident size in MiB (VmHWM), or -1.
double peakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the value in kB, and stod skips the padding before the number and stops
        // at the unit: "VmHWM: 2097152 kB" gives 2048. The mark covers the process's whole life,
        // so the 8-thread line also includes the 4-thread run before it.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// The prompt's layout: "<|im_start|>User:" + one unsplit image + a 23-token question +
// "<end_of_utterance>\nAssistant:".
std::vector<std::int32_t> prompt()
{
    // Yields 3 + 1 + 1 + 64 + 1 + 23 + 4 = 97 ids.
    std::vector<std::int32_t> ids = {1, 11126, 42};
    ids.push_back(49189);
    ids.push_back(49152);
    // This count must equal the rows the connector produces for one tile, 1024 / 16 = 64.
    ids.insert(ids.end(), 64, imageTokenId);
    ids.push_back(49189);
    // Filler ids from 300 to 674, well inside the 49,280-entry vocabulary.
    for (int i = 0; i < 23; ++i)
        ids.push_back(300 + 17 * i);
    ids.insert(ids.end(), {49279, 198, 9519, 42});
    return ids;
}

}

int main(int argc, char** argv)
{
    std::printf("kernels: %s\n", velmio::runtime::kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmio-vision-bench";
    // Stopping at i + 1 < argc means a trailing --folder without a value is ignored instead of
    // reading past the arguments. If the option is repeated, the last one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--folder")
            folder = argv[i + 1];
    }
    if (!std::filesystem::exists(folder / "config.json"))
        writeModel(folder);

    // A synthetic 4:3 picture whose longer side already equals the processor's longestEdge. Its
    // bytes follow a fixed pattern, so each run processes the same input.
    vision::RgbImage photo{.width = 512, .height = 384, .pixels = {}};
    for (int i = 0; i < photo.width * photo.height * 3; ++i)
        photo.pixels.push_back(static_cast<std::uint8_t>((i * 7) % 251));
    vision::ImageProcessorConfig processor;
    processor.longestEdge = 512;
    const std::vector<std::int32_t> ids = prompt();

    for (int threads : {4, 8}) {
        double triad = bench::triadBandwidth(threads);
        auto model = loadIdefics3(folder, {.threads = threads});
        BufferCache::shared().clear();
        // The baseline is read after loading and before any inference, so it stands for what the
        // loaded model holds. Resetting the peak next keeps allocations made while loading out of
        // the figure reported beyond the weights.
        std::size_t weights = BufferCache::shared().activeBytes();
        BufferCache::shared().resetPeak();

        double pixelsSeconds = 0, encoderSeconds = 0, promptSeconds = 0, decodeSeconds = 0;
        Tensor rows;
        // `rows` first holds the pixels and then the encoder's output, which replaces them. The
        // features must be set on the model before the stream runs, since the prompt's image
        // tokens stand for them.
        pixelsSeconds = bench::timeOnce([&] { rows = vision::processImage(photo, processor).pixels; });
        encoderSeconds = bench::timeOnce([&] { rows = model->encodeImages(rows); });
        model->setImageRows(rows);
        // The description's settings: greedy, no penalties, the prompt in steps of 128.
        GenerationParameters parameters;
        parameters.maxTokens = generatedTokens;
        // Room for the whole exchange: 97 prompt tokens and 64 generated make 161, below 256. The
        // prompt also fits within a single prefill step of 128.
        parameters.maxKVSize = 256;
        parameters.temperature = 0.0f;
        parameters.topP = 1.0f;
        parameters.repetitionPenalty = std::nullopt;
        parameters.prefillStepSize = 128;
        KVCache cache = model->makeCache(parameters.maxKVSize);
        GenerationStream stream(*model, cache, ids, parameters, {});
        int generated = 0;
        auto begin = std::chrono::steady_clock::now();
        // Runs the stream to its end. Other events are ignored; the statistics event supplies the
        // split between prompt and decoding, and the number of tokens generated, which is reported
        // as counted instead of being assumed to be 64.
        while (auto event = stream.next()) {
            if (const auto* statistics = std::get_if<GenerationStatistics>(&*event)) {
                promptSeconds = statistics->promptSeconds;
                decodeSeconds = statistics->generationSeconds;
                generated = statistics->generatedTokens;
            }
        }
        double streamSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // The sum of the timed stages. Loading the model, making the cache and constructing the
        // stream fall outside it.
        double total = pixelsSeconds + encoderSeconds + streamSeconds;
        double beyond = static_cast<double>(BufferCache::shared().peakBytes() - weights) / (1 << 20);
        std::printf("describe  idefics3-500M-shape  4-bit  threads=%d  total %.2f s  (pixels %.3f s, encoder %.2f s, "
                    "prompt %zu tok %.2f s, %d tok %.2f s = %.1f tok/s)  weights %.0f MiB  peak beyond weights %.0f MiB "
                    "of the 750 MiB gate  peak RSS %.0f MiB  triad %.1f GB/s\n",
            threads, total, pixelsSeconds, encoderSeconds, ids.size(), promptSeconds, generated, decodeSeconds,
            decodeSeconds > 0 ? generated / decodeSeconds : 0.0, static_cast<double>(weights) / (1 << 20), beyond,
            peakResidentMiB(), triad);
        // Makes the first line visible before the longer wait for the next thread count, even when
        // output goes to a pipe.
        std::fflush(stdout);
        model.reset();
        BufferCache::shared().clear();
    }
    return 0;
}
