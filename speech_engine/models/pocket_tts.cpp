#include "pocket_tts.h"

#include "diagnostics.h"
#include "ops/TensorOps.h"

#include <cmath>

namespace velmio::speech_engine {

using namespace runtime::ops;

namespace {

// Runs `work`; a tensor failure becomes InferenceFailed with `prefix` before its text.
template <class Work> auto inference(const std::string& prefix, Work&& work) -> EngineResult<decltype(work())>
{
    try {
        return work();
    } catch (const runtime::TensorError& error) {
        return PocketTTSError::inference_failed(prefix + error.what());
    }
}

std::string id_list(const std::vector<std::uint32_t>& ids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i ? ", " : "") + std::to_string(ids[i]);
    return text + "]";
}

}

PocketTTSModel::PocketTTSModel(FlowLM flow_lm, MimiDecoder mimi, PocketTokenizer tokenizer, VoiceBank voices,
    int threads)
    : flow_lm_(std::move(flow_lm))
    , mimi_(std::move(mimi))
    , tokenizer_(std::move(tokenizer))
    , voices_(std::move(voices))
    , pool_(std::make_unique<runtime::ThreadPool>(threads))
{
}

EngineResult<Unit> PocketTTSModel::configure(const TTSConfig& config)
{
    auto valid = config.validate();
    if (!valid)
        return valid.error();
    config_ = config;
    return Unit{};
}

EngineResult<PocketTTSModel::Prepared> PocketTTSModel::prepare(const std::string& text, bool traced) const
{
    auto ids = tokenizer_.encode(text);
    if (!ids)
        return ids.error();
    if (traced)
        trace("[PocketTTS] tokenized to " + std::to_string(ids.value().size()) + " tokens: " + id_list(ids.value()));
    std::vector<std::int64_t> wide(ids.value().begin(), ids.value().end());
    const VoiceEmbedding* voice = custom_voice_ ? &*custom_voice_
        : config_.voice_index < voices_.embeddings().size() ? &voices_.embeddings()[config_.voice_index]
                                                             : nullptr;
    return inference("", [&] {
        return Prepared{fromInts(wide, {1, static_cast<std::int64_t>(wide.size())}), voice};
    });
}

EngineResult<std::vector<float>> PocketTTSModel::synthesize(const std::string& text)
{
    trace("[PocketTTS] synthesize called with text len: " + std::to_string(text.size()));
    auto prepared = prepare(text, true);
    if (!prepared)
        return prepared.error();
    auto [tokens, voice] = prepared.value();
    trace("[PocketTTS] token tensor shape: " + dims_text(tokens.shape()));
    trace(std::string("[PocketTTS] voice embedding loaded: ") + (voice ? "true" : "false"));
    flow_lm_.reset_cache();
    trace("[PocketTTS] generating latents with 1 flow step (consistency model)");
    auto latents = flow_lm_.generate_latents(*pool_, tokens, voice, 1, config_.temperature);
    if (!latents)
        return PocketTTSError::inference_failed("FlowLM: " + latents.error());
    Summary stats = summarise(latents.value());
    trace("[PocketTTS] latents shape: " + dims_text(latents.value().shape()));
    trace("[PocketTTS] latent stats: mean=" + fixed(stats.mean, 4) + ", std=" + fixed(stats.std, 4) + ", min="
        + fixed(stats.min, 4) + ", max=" + fixed(stats.max, 4));
    auto scaled = flow_lm_.denormalize_latents(latents.value());
    if (!scaled)
        return PocketTTSError::inference_failed("Denormalize: " + scaled.error());
    trace("[PocketTTS] decoding with Mimi (batch transformer, streaming SEANet)...");
    auto audio = mimi_.forward_streaming(*pool_, scaled.value());
    if (!audio)
        return PocketTTSError::inference_failed("Mimi: " + audio.error());
    trace("[PocketTTS] audio tensor shape: " + dims_text(audio.value().shape()));
    return inference("", [&] {
        std::vector<float> samples = toFloats(squeeze(audio.value(), 0));
        double peak = 0.0, total = 0.0;
        for (float sample : samples) {
            peak = std::max(peak, static_cast<double>(std::abs(sample)));
            total += std::abs(sample);
        }
        trace("[PocketTTS] final audio samples: " + std::to_string(samples.size()) + " (expect ~78720 for test phrase)");
        trace("[PocketTTS] audio max amplitude: " + fixed(peak, 4) + " (expect > 0.01)");
        trace("[PocketTTS] audio mean amplitude: " + fixed(samples.empty() ? 0.0 : total / samples.size(), 4));
        return samples;
    });
}

EngineResult<Unit> PocketTTSModel::synthesize_true_streaming(const std::string& text, const ChunkSink& sink)
{
    auto prepared = prepare(text, false);
    if (!prepared)
        return prepared.error();
    auto [tokens, voice] = prepared.value();
    flow_lm_.reset_cache();
    mimi_.reset_decoder_cache();
    auto state = mimi_.init_streaming_state(1);
    if (!state)
        return PocketTTSError::inference_failed(state.error());
    std::size_t steps = std::max<std::uint32_t>(config_.consistency_steps, 1);
    std::vector<Tensor> buffer;
    bool keep_going = true;
    std::optional<PocketTTSError> deferred;

    // Decodes the buffered frames and hands them to the sink; false when the run must stop.
    auto deliver = [&](bool is_final) {
        try {
            Tensor frames = flow_lm_.denormalize_latents(cat(buffer, 1)).value();
            buffer.clear();
            std::vector<float> samples =
                toFloats(squeeze(mimi_.forward_streaming_stateful(*pool_, frames, state.value()).value(), 0));
            if (samples.empty())
                return true;
            if (!sink(samples, is_final))
                keep_going = false;
        } catch (const runtime::TensorError& error) {
            deferred = PocketTTSError::inference_failed(error.what());
            keep_going = false;
        }
        return keep_going;
    };
    auto generated = flow_lm_.generate_latents_streaming(*pool_, tokens, voice, steps, config_.temperature,
        [&](const Tensor& latent, bool end_of_speech) {
            if (!keep_going)
                return true;
            buffer.push_back(latent);
            if (static_cast<std::int64_t>(buffer.size()) < chunk_frames && !end_of_speech)
                return false;
            return !deliver(end_of_speech);
        });
    if (deferred)
        return *deferred;
    if (!generated)
        return PocketTTSError::inference_failed("FlowLM streaming: " + generated.error());
    if (keep_going && !buffer.empty()) {
        deliver(false);
        if (deferred)
            return *deferred;
    }
    return Unit{};
}

EngineResult<std::vector<float>> PocketTTSModel::decode_latents(const std::vector<float>& values, std::uint32_t frames)
{
    std::uint64_t expected = static_cast<std::uint64_t>(frames) * 32;
    if (values.size() != expected)
        return PocketTTSError::inference_failed("Expected " + std::to_string(expected) + " floats for "
            + std::to_string(frames) + " frames, got " + std::to_string(values.size()));
    auto latents = inference("", [&] { return fromFloats(values, {1, static_cast<std::int64_t>(frames), 32}); });
    if (!latents)
        return latents.error();
    trace("[PocketTTS] decode_latents: input shape " + dims_text(latents.value().shape()));
    auto audio = mimi_.forward_streaming(*pool_, latents.value());
    if (!audio)
        return PocketTTSError::inference_failed("Mimi decode: " + audio.error());
    return inference("", [&] {
        std::vector<float> samples = toFloats(squeeze(audio.value(), 0));
        trace("[PocketTTS] decode_latents: output " + std::to_string(samples.size()) + " samples");
        return samples;
    });
}

EngineResult<LatentSynthesis> PocketTTSModel::synthesize_with_latents(const std::string& text)
{
    trace("[PocketTTS] synthesize_with_latents called with text len: " + std::to_string(text.size()));
    auto prepared = prepare(text, true);
    if (!prepared)
        return prepared.error();
    auto [tokens, voice] = prepared.value();
    flow_lm_.reset_cache();
    auto latents = flow_lm_.generate_latents(*pool_, tokens, voice, 1, config_.temperature);
    if (!latents)
        return PocketTTSError::inference_failed("FlowLM: " + latents.error());
    LatentSynthesis result;
    result.shape = latents.value().shape();
    trace("[PocketTTS] latents shape: " + dims_text(result.shape));
    result.latents = toFloats(latents.value());
    auto scaled = flow_lm_.denormalize_latents(latents.value());
    if (!scaled)
        return PocketTTSError::inference_failed("Denormalize: " + scaled.error());
    auto audio = mimi_.forward_true_streaming(*pool_, scaled.value());
    if (!audio)
        return PocketTTSError::inference_failed("Mimi: " + audio.error());
    return inference("", [&] {
        result.samples = toFloats(squeeze(audio.value(), 0));
        return result;
    });
}

std::string PocketTTSModel::debug_text() const
{
    return "PocketTTSModel { version: \"1.0.2\", parameter_count: 117856642, sample_rate: "
        + std::to_string(sample_rate()) + ", voice_count: " + std::to_string(voice_count()) + " }";
}

}
