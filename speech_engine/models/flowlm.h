#pragma once

#include "modules/attention.h"
#include "modules/embeddings.h"
#include "modules/flownet.h"
#include "modules/layer_norm.h"
#include "modules/mlp.h"
#include "modules/rotary.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace velmio::speech_engine {

struct FlowLMConfig {
    std::int64_t vocab_size = 4001;
    std::int64_t d_model = 1024;
    std::int64_t hidden_dim = 4096;
    std::int64_t num_layers = 6;
    std::int64_t num_heads = 16;
    std::int64_t max_seq_len = 2048;
    double norm_eps = 1e-5;
    std::int64_t latent_dim = 32;
    float rope_theta = 10000.0f;
    // The flow-matching head's hidden width and residual blocks.
    std::int64_t flow_width = 512;
    std::int64_t flow_res_blocks = 6;

    FlowNetConfig flow_net() const { return {flow_width, d_model, latent_dim, flow_res_blocks, 256}; }

    // The sizes the weights under `weights` were made with (heads of 64 values), the
    // defaults where a tensor that tells is missing; FlowLM::create then names it.
    static FlowLMConfig from_weights(const WeightLoader& weights);
};

// Calls of TransformerLayer::forward in this process; never reset.
extern std::atomic<std::uint64_t> DEBUG_COUNTER;

// Pre-norm layer: x + attention(norm1(x)), then + mlp(norm2(·)).
class TransformerLayer {
public:
    static Result<TransformerLayer> create(const FlowLMConfig& config, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding& rope, KVCache* cache) const;

private:
    FusedMultiHeadAttention self_attn_;
    SimpleMLP mlp_;
    LayerNorm norm1_;
    LayerNorm norm2_;
};

// Called with each generated frame (1 × 1 × latent) and whether it is the end-of-speech
// step's; answers true to stop.
using FrameHandler = std::function<bool(const Tensor& latent, bool end_of_speech)>;

// A generated frame (1 × 1 × latent) and whether it is the end-of-speech step's.
struct LatentFrame {
    Tensor latent;
    bool end_of_speech;
};

// Where a streamed generation stands: the next step's input and the step budget.
struct LatentStream {
    Tensor input;
    std::size_t step = 0;
    std::size_t max_len = 0;
    std::size_t extra = 0;
    std::optional<std::size_t> end_step;
};

// The autoregressive latent generator: voice prompt and text fill the caches, then each
// step turns the previous frame into the next through the layers and the flow head.
class FlowLM {
public:
    static constexpr float eos_threshold = -4.0f;

    static Result<FlowLM> create(const FlowLMConfig& config, const WeightLoader& weights);

    // Normalised latents 1 × N × latent; `eos_logits`, when given, receives every step's logit.
    Result<Tensor> generate_latents(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice,
        std::size_t steps, float temperature, std::vector<float>* eos_logits = nullptr);
    Result<Tensor> generate_latents_streaming(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice,
        std::size_t steps, float temperature, const FrameHandler& handler);
    // generate_latents_streaming one frame at a time, each call on any thread and pool:
    // voice and text into the caches, then the frames while next_frame gives them.
    Result<LatentStream> start_streaming(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice);
    Result<std::optional<LatentFrame>> next_frame(ThreadPool& pool, LatentStream& stream, std::size_t steps,
        float temperature);
    // Hidden states 1 × T × d_model after out_norm, the voice added to every position.
    Result<Tensor> forward(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice, bool use_cache);

    void reset_cache();
    std::size_t cache_seq_len() const;
    Result<Tensor> denormalize_latents(const Tensor& latents) const;

    const FlowLMConfig& config() const { return config_; }
    const Tensor& emb_mean() const { return emb_mean_; }
    const Tensor& emb_std() const { return emb_std_; }

    // The step-count rules: 5·T + 30 steps at most; min(ceil(T / 4), 5) frames after the end.
    static std::size_t max_steps(std::int64_t tokens);
    static std::size_t extra_frames(std::int64_t tokens);

private:
    Tensor run_layers(ThreadPool& pool, Tensor x, bool use_cache);
    // Voice and text through the layers into the emptied caches.
    void prefill(ThreadPool& pool, const Tensor& tokens, const VoiceEmbedding* voice, bool traced);

    TextEmbedding embed_;
    std::vector<TransformerLayer> layers_;
    LayerNorm out_norm_;
    FlowNet flow_net_;
    Linear input_linear_;
    Linear out_eos_;
    RotaryEmbedding rope_;
    std::vector<KVCache> kv_caches_;
    // The caches right after the last voice phase, and the voice frames they came from.
    struct VoicePrefix {
        runtime::Shape shape;
        std::vector<float> prompt;
        std::vector<KVCache> caches;
    };
    std::optional<VoicePrefix> voice_prefix_;
    Tensor emb_mean_;
    Tensor emb_std_;
    Tensor bos_emb_;
    FlowLMConfig config_;
};

}
