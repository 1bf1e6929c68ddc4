#pragma once

#include "ThreadPool.h"
#include "config.h"
#include "error.h"
#include "models/flowlm.h"
#include "models/mimi.h"
#include "modules/embeddings.h"
#include "tokenizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmio::speech_engine {

// Receives a decoded chunk's samples and whether it holds the end of speech; answers
// true to continue, false to stop the run.
using ChunkSink = std::function<bool(const std::vector<float>& samples, bool is_final)>;

struct LatentSynthesis {
    std::vector<float> samples;
    std::vector<float> latents;  // normalised, frame after frame
    std::vector<std::int64_t> shape;  // 1, N, 32
};

// The threads of a budget that the generator and the decoder take when they run side by
// side while streaming. None below 3: the generator, bound by memory bandwidth, would be
// left a single thread, and taking turns on the whole budget is faster.
struct StageThreads {
    int generator;
    int decoder;
    static std::optional<StageThreads> split(int threads);
};

// The loaded speech model: tokenizer, voice bank, latent generator and decoder, with its
// own copy of the settings, run on its own thread pools.
class PocketTTSModel {
public:
    static constexpr std::int64_t chunk_frames = 4;
    static constexpr std::int64_t samples_per_frame = 1920;

    PocketTTSModel(FlowLM flow_lm, MimiDecoder mimi, PocketTokenizer tokenizer, VoiceBank voices, int threads);

    EngineResult<Unit> configure(const TTSConfig& config);
    const TTSConfig& config() const { return config_; }
    void set_custom_voice(VoiceEmbedding voice) { custom_voice_ = std::move(voice); }
    void clear_custom_voice() { custom_voice_.reset(); }
    std::uint32_t sample_rate() const { return static_cast<std::uint32_t>(mimi_.config().sample_rate); }
    std::size_t voice_count() const { return voices_.embeddings().size(); }

    // The whole text, one flow step per frame, the decoder transformer over all frames.
    EngineResult<std::vector<float>> synthesize(const std::string& text);
    // Chunks of 4 frames through `sink`, called on this thread, while they are generated;
    // what is still buffered when generation ends normally goes out as one more chunk.
    // With a budget of several threads the generator runs on a thread of its own, ahead of
    // the decoder by a few frames; no thread outlives the call.
    EngineResult<Unit> synthesize_true_streaming(const std::string& text, const ChunkSink& sink);
    // Decoder-scale latents, 32 values per frame, frame after frame.
    EngineResult<std::vector<float>> decode_latents(const std::vector<float>& values, std::uint32_t frames);
    EngineResult<LatentSynthesis> synthesize_with_latents(const std::string& text);

    // "PocketTTSModel { version: "1.0.2", parameter_count: 117856642, sample_rate: …, voice_count: … }".
    std::string debug_text() const;

private:
    struct Prepared {
        Tensor tokens;
        const VoiceEmbedding* voice;
    };
    EngineResult<Prepared> prepare(const std::string& text, bool traced) const;
    class ChunkDelivery;
    // Frames generated on the whole budget, each chunk decoded there in turn, until the
    // generator ends, the run stops or `chunks` chunks went out; true if it may go on.
    bool stream_in_turns(LatentStream& stream, std::size_t steps, ChunkDelivery& delivery, std::size_t chunks);
    // The generator on a thread of its own and its share of the budget, ahead of the decoder
    // by a few frames, the decoder on this thread and its share; both joined before it returns.
    void stream_side_by_side(LatentStream& stream, std::size_t steps, ChunkDelivery& delivery);

    FlowLM flow_lm_;
    MimiDecoder mimi_;
    PocketTokenizer tokenizer_;
    VoiceBank voices_;
    std::optional<VoiceEmbedding> custom_voice_;
    TTSConfig config_;
    // The whole budget; the generator's and the decoder's shares while streaming side by side.
    std::unique_ptr<runtime::ThreadPool> pool_;
    std::unique_ptr<runtime::ThreadPool> generator_pool_;
    std::unique_ptr<runtime::ThreadPool> decoder_pool_;
};

}
