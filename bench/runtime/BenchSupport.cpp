/*
 * Measures memory bandwidth with a threaded triad loop, and writes random-weight Qwen3 models as
 * model.safetensors plus config.json. The model writer works in two phases: quantized and vector
 * only queue entries with a shape and a fill kind, and write then lays out and generates the data
 * in queue order. writeRandomQwen3 queues the whole network before its single write call, and its
 * config must agree with the shapes and quantization layout queued here.
 */
#include "BenchSupport.h"

#include "ThreadPool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>

namespace velmio::runtime::bench {

double triadBandwidth(int threads)
{
    const std::int64_t count = 48 << 20;  // 192 MiB per array
    // Filling the vectors also touches their pages before the timing starts, so first-use page
    // faults stay out of the result.
    std::vector<float> a(static_cast<std::size_t>(count)), b(a.size(), 1.0f), c(a.size(), 2.0f);
    ThreadPool pool(threads);
    double best = 1e30;
    // The fastest of six passes counts, which drops passes slowed by other work on the machine.
    for (int run = 0; run < 6; ++run) {
        best = std::min(best, timeOnce([&] {
            pool.run([&](int thread, int threadCount) {
                auto [begin, end] = rowRange(count, thread, threadCount);
                for (std::int64_t i = begin; i < end; ++i)
                    a[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] + 3.0f * c[static_cast<std::size_t>(i)];
            });
        }));
    }
    // Counts two arrays read and one written, in decimal gigabytes: 603,979,776 bytes in 0.02 s
    // gives about 30.2.
    return 3.0 * static_cast<double>(count) * sizeof(float) / best / 1e9;
}

void RandomModelWriter::quantized(const std::string& name, std::int64_t rows, std::int64_t cols, std::vector<bool> keptRows)
{
    // Eight 4-bit codes share a U32 and each 64 columns share a scale and a bias, so 1024 columns
    // give 128 words and 16 of each per row. The divisions truncate, so cols must be a multiple of
    // 64.
    entries_.push_back({name + ".weight", "U32", {rows, cols / 8}, Entry::Codes, {}});
    entries_.push_back({name + ".scales", "BF16", {rows, cols / 64}, Entry::Scale, keptRows});
    // The mask is moved only here, after the scales took their copy.
    entries_.push_back({name + ".biases", "BF16", {rows, cols / 64}, Entry::Bias, std::move(keptRows)});
}

void RandomModelWriter::vector(const std::string& name, std::int64_t size)
{
    entries_.push_back({name, "BF16", {size}, Entry::One, {}});
}

void RandomModelWriter::write(const std::filesystem::path& path) const
{
    auto count = [](const Shape& s) {
        return static_cast<std::size_t>(std::accumulate(s.begin(), s.end(), std::int64_t{1}, std::multiplies<>()));
    };
    nlohmann::json header = nlohmann::json::object();
    std::size_t offset = 0;
    for (const auto& entry : entries_) {
        std::size_t bytes = count(entry.shape) * (entry.dtype == "U32" ? 4 : 2);
        // Offsets count from the end of the header: a 2 x 1024 weight takes 0 to 1024, and its
        // scales 1024 to 1088.
        header[entry.name] = {{"dtype", entry.dtype}, {"shape", entry.shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    std::string text = header.dump();
    std::ofstream out(path, std::ios::binary);
    std::uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A fixed nonzero seed makes repeated writes identical; xorshift would stay at zero forever if
    // started there.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::vector<char> buffer;
    for (const auto& entry : entries_) {
        std::size_t n = count(entry.shape);
        if (entry.fill == Entry::Codes) {
            buffer.resize(n * 4);
            for (std::size_t i = 0; i < buffer.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The last copy is 4 bytes when the number of words is odd.
                std::memcpy(buffer.data() + i, &state, std::min<std::size_t>(8, buffer.size() - i));
            }
        } else {
            // As BF16 these are about 0.02, -0.16 and 1. The bias is -8 scales, so codes 0 to 15
            // span roughly -0.16 to 0.14.
            const std::uint16_t value = entry.fill == Entry::Scale ? 0x3ca4 : entry.fill == Entry::Bias ? 0xbe24 : 0x3f80;
            const std::size_t perRow = n / static_cast<std::size_t>(entry.shape.front());
            buffer.resize(n * 2);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t row = i / perRow;
                // An empty mask keeps every row, while rows past the end of a shorter one are
                // dropped. A dropped row gets zero scale and bias, so it decodes to zeros whatever
                // its random codes are.
                const bool kept = entry.keptRows.empty() || (row < entry.keptRows.size() && entry.keptRows[row]);
                const std::uint16_t written = kept ? value : 0;
                std::memcpy(buffer.data() + 2 * i, &written, 2);
            }
        }
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
}

void writeRandomQwen3(const std::filesystem::path& folder, const Qwen3Shape& shape, std::vector<bool> outputTokens)
{
    std::filesystem::create_directories(folder);
    RandomModelWriter writer;
    // The attention width comes from the fixed head size and may differ from hidden, hence o_proj
    // maps q back to hidden.
    std::int64_t q = static_cast<std::int64_t>(shape.heads) * qwen3HeadDim;
    std::int64_t kv = static_cast<std::int64_t>(shape.kvHeads) * qwen3HeadDim;
    // With tied embeddings this matrix also produces the logits, so a token masked out here scores
    // 0.
    writer.quantized("model.embed_tokens", qwen3Vocabulary, shape.hidden, std::move(outputTokens));
    for (int i = 0; i < shape.layers; ++i) {
        std::string p = "model.layers." + std::to_string(i) + ".";
        writer.vector(p + "input_layernorm.weight", shape.hidden);
        writer.vector(p + "post_attention_layernorm.weight", shape.hidden);
        writer.vector(p + "self_attn.q_norm.weight", qwen3HeadDim);
        writer.vector(p + "self_attn.k_norm.weight", qwen3HeadDim);
        writer.quantized(p + "self_attn.q_proj", q, shape.hidden);
        writer.quantized(p + "self_attn.k_proj", kv, shape.hidden);
        writer.quantized(p + "self_attn.v_proj", kv, shape.hidden);
        writer.quantized(p + "self_attn.o_proj", shape.hidden, q);
        writer.quantized(p + "mlp.gate_proj", shape.intermediate, shape.hidden);
        writer.quantized(p + "mlp.up_proj", shape.intermediate, shape.hidden);
        writer.quantized(p + "mlp.down_proj", shape.hidden, shape.intermediate);
    }
    writer.vector("model.norm.weight", shape.hidden);
    writer.write(folder / "model.safetensors");
    nlohmann::json config = {{"model_type", "qwen3"}, {"hidden_size", shape.hidden},
        {"intermediate_size", shape.intermediate}, {"num_hidden_layers", shape.layers},
        {"num_attention_heads", shape.heads}, {"num_key_value_heads", shape.kvHeads}, {"head_dim", qwen3HeadDim},
        {"vocab_size", qwen3Vocabulary}, {"rms_norm_eps", 1e-6}, {"rope_theta", 1e6}, {"tie_word_embeddings", true},
        {"eos_token_id", 151645}, {"quantization", {{"group_size", 64}, {"bits", 4}}}};
    std::ofstream(folder / "config.json") << config.dump(2);
}

}
