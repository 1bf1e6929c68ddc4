/*
 * Loads a model folder into an engine and runs synthesis, streaming and latent decoding on it.
 * Three separate mutexes guard the model, the stored settings and the cancel flag; a model call
 * holds the model mutex for its whole duration, so calls on one engine run one after another. An
 * exception passing through a held lock marks that mutex for good: later model calls then return
 * an error or do nothing, while settings and cancel calls throw EnginePanic. Finished audio leaves
 * as a WAV file, streamed audio as raw float chunks.
 */
#include "engine.h"

#include "AvailableCpus.h"
#include "LoadError.h"
#include "audio.h"
#include "models/pocket_tts.h"
#include "ops/WeightLoader.h"

#include <algorithm>
#include <filesystem>

namespace velmio::speech_engine {

namespace {

const PocketTTSError lock_error = PocketTTSError::inference_failed("Lock error");

int default_threads()
{
    // Four is a ceiling: a process allowed 2 CPUs gets 2 threads, one allowed 16 gets 4.
    return std::min(cpus::availableCpus().count, 4);
}

}

// Members initialise in declaration order, so the mutex is already held when the count of
// exceptions in flight is taken.
PoisonableMutex::Guard::Guard(PoisonableMutex& mutex)
    : mutex_(mutex)
    , lock_(mutex.mutex_)
    , exceptions_(std::uncaught_exceptions())
{
}

PoisonableMutex::Guard::~Guard()
{
    // Comparing with the count at entry, rather than with zero, keeps a guard created during
    // another exception's unwinding from poisoning its mutex. This body runs before lock_ is
    // destroyed, so the flag is set while the mutex is still held.
    if (std::uncaught_exceptions() > exceptions_)
        mutex_.poisoned_ = true;
}

std::string version()
{
    // The engine's own version; model_version() answers separately.
    return "0.4.1";
}

std::vector<PocketVoiceInfo> available_voices()
{
    // Each index equals its position in the list and lies in the 0-7 range that
    // TTSConfig::validate accepts.
    return {
        {0, "Alba", "female", "Clear, neutral female voice"},
        {1, "Marius", "male", "Warm male voice"},
        {2, "Javert", "male", "Authoritative male voice"},
        {3, "Jean", "male", "Gentle male voice"},
        {4, "Fantine", "female", "Soft female voice"},
        {5, "Cosette", "female", "Young female voice"},
        {6, "Eponine", "female", "Expressive female voice"},
        {7, "Azelma", "female", "Bright female voice"},
    };
}

// The engine object is built only after every part has loaded, so a failure at any step returns an
// error and leaves no half-loaded engine behind.
EngineResult<std::shared_ptr<PocketTTSEngine>> PocketTTSEngine::create(const std::string& model_path, int threads)
{
    std::filesystem::path folder(model_path);
    std::error_code status;
    // The error_code overload does not throw: a path whose status cannot be read also counts as
    // missing.
    if (!std::filesystem::exists(folder, status))
        return PocketTTSError::io_error("Model path does not exist: " + model_path);
    std::shared_ptr<const runtime::SafetensorsFile> weights;
    try {
        weights = std::make_shared<const runtime::SafetensorsFile>(
            runtime::SafetensorsFile::open(folder / "model.safetensors"));
    } catch (const runtime::LoadError& error) {
        return PocketTTSError::model_load_failed(error.what());
    }
    auto tokenizer = PocketTokenizer::from_file(folder / "tokenizer.model");
    if (!tokenizer)
        return tokenizer.error();
    runtime::ops::WeightLoader flow_weights(weights, "flow_lm");
    // Sizes read from the weights, not fixed, so that the tests' tiny model folders load too.
    FlowLMConfig flow_config = FlowLMConfig::from_weights(flow_weights);
    // The voices are loaded against the width read from the weights, so flow_config has to come
    // first.
    auto voices = VoiceBank::load_from_dir(folder / "voices", flow_config.d_model);
    if (!voices)
        return PocketTTSError::model_load_failed("Failed to load voices: " + voices.error());
    auto flow_lm = FlowLM::create(flow_config, flow_weights);
    if (!flow_lm)
        return PocketTTSError::model_load_failed("FlowLM: " + flow_lm.error());
    auto mimi = MimiDecoder::create(MimiConfig{}, runtime::ops::WeightLoader(weights, "mimi"));
    if (!mimi)
        return PocketTTSError::model_load_failed("Mimi: " + mimi.error());
    // The constructor is private and out of reach for make_shared, hence the plain new.
    std::shared_ptr<PocketTTSEngine> engine(new PocketTTSEngine);
    engine->model_path_ = model_path;
    engine->model_ = std::make_unique<PocketTTSModel>(std::move(flow_lm).value(), std::move(mimi).value(),
        std::move(tokenizer).value(), std::move(voices).value(), threads > 0 ? threads : default_threads());
    return engine;
}

PocketTTSEngine::~PocketTTSEngine() = default;

EngineResult<Unit> PocketTTSEngine::configure(const TTSConfig& config)
{
    auto valid = config.validate();
    if (!valid)
        return valid.error();
    {
        auto guard = model_mutex_.lock();
        // With no usable model the settings are still stored below; if the model refuses them,
        // config_ keeps its old value. The block ends the model lock before the config lock is
        // taken, so the two are never held together here.
        if (!guard.poisoned() && model_) {
            auto stored = model_->configure(config);
            if (!stored)
                return stored.error();
        }
    }
    auto guard = config_mutex_.lock();
    if (guard.poisoned())
        throw EnginePanic("called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
    config_ = config;
    return Unit{};
}

TTSConfig PocketTTSEngine::get_config()
{
    auto guard = config_mutex_.lock();
    if (guard.poisoned())
        throw EnginePanic("called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
    return config_;
}

EngineResult<SynthesisResult> PocketTTSEngine::to_wav(const std::vector<float>& samples) const
{
    auto wav = samples_to_wav(samples, 24000);
    if (!wav)
        return wav.error();
    // Duration follows from the sample count: 48000 samples give 2.0 seconds.
    return SynthesisResult{std::move(wav).value(), 24000, 1, static_cast<double>(samples.size()) / 24000.0};
}

EngineResult<SynthesisResult> PocketTTSEngine::synthesize(const std::string& text)
{
    auto guard = model_mutex_.lock();
    if (guard.poisoned())
        return lock_error;
    if (!model_)
        return PocketTTSError::model_not_loaded();
    auto samples = model_->synthesize(text);
    if (!samples)
        return samples.error();
    return to_wav(samples.value());
}

// Runs one phrase with another voice by configuring, synthesising and configuring back. A failed
// synthesis still restores the saved settings, and an error from restoring replaces the result.
EngineResult<SynthesisResult> PocketTTSEngine::synthesize_with_voice(const std::string& text, std::uint32_t voice_index)
{
    TTSConfig saved = get_config();
    TTSConfig changed = saved;
    changed.voice_index = voice_index;
    auto configured = configure(changed);
    if (!configured)
        return configured.error();
    auto result = synthesize(text);
    auto restored = configure(saved);
    if (!restored)
        return restored.error();
    return result;
}

EngineResult<Unit> PocketTTSEngine::start_true_streaming(const std::string& text,
    std::unique_ptr<TTSEventHandler> handler)
{
    {
        auto guard = cancel_mutex_.lock();
        if (guard.poisoned())
            throw EnginePanic("Cancel lock poisoned");
        // Cleared before waiting for the model, so a cancel() that arrives during the wait still
        // stops this stream at its first chunk.
        cancelled_ = false;
    }
    auto guard = model_mutex_.lock();
    if (guard.poisoned())
        return lock_error;
    if (!model_)
        return PocketTTSError::model_not_loaded();
    auto delivered = model_->synthesize_true_streaming(text, [&](const std::vector<float>& samples, bool is_final) {
        {
            // The cancel flag has its own mutex because this thread holds the model mutex
            // throughout; cancel() would otherwise block until the stream ended. The guard is
            // released before the handler runs, so a handler may call cancel(), but it must not
            // call methods that lock the model, such as is_ready().
            auto cancel_guard = cancel_mutex_.lock();
            if (cancel_guard.poisoned())
                throw EnginePanic("Cancel lock poisoned");
            if (cancelled_)
                return false;
        }
        AudioChunk chunk{samples_to_bytes(samples), 24000, is_final};
        // Progress is a marker, not a measure: 0.5 for each chunk before the last, 1.0 for the
        // last.
        handler->on_progress(is_final ? 1.0f : 0.5f);
        handler->on_audio_chunk(std::move(chunk));
        if (is_final)
            handler->on_complete();
        return true;
    });
    if (!delivered) {
        // A failure during streaming reaches the caller twice, through the handler and as the
        // return value; the earlier returns do not call the handler.
        handler->on_error(delivered.error().message());
        return delivered.error();
    }
    return Unit{};
}

void PocketTTSEngine::cancel()
{
    auto guard = cancel_mutex_.lock();
    if (guard.poisoned())
        throw EnginePanic("Cancel lock poisoned");
    // Takes effect when the next chunk is about to be delivered; synthesize() does not look at the
    // flag.
    cancelled_ = true;
}

EngineResult<Unit> PocketTTSEngine::set_reference_audio(const std::string& audio_data, std::uint32_t sample_rate)
{
    std::vector<float> samples = bytes_to_samples(audio_data);
    if (sample_rate != 24000) {
        auto resampled = resample(samples, sample_rate, 24000);
        if (!resampled)
            return resampled.error();
    }
    return PocketTTSError::inference_failed("Voice cloning requires the voice encoder model (not yet implemented)");
}

void PocketTTSEngine::clear_reference_audio()
{
    auto guard = model_mutex_.lock();
    if (!guard.poisoned() && model_)
        model_->clear_custom_voice();
}

EngineResult<SynthesisResult> PocketTTSEngine::decode_latents(const std::string& latents_data, std::uint32_t num_frames)
{
    auto guard = model_mutex_.lock();
    if (guard.poisoned())
        return lock_error;
    if (!model_)
        return PocketTTSError::model_not_loaded();
    // Each frame is 32 floats of 4 bytes, so 3 frames need 384 bytes. The 64-bit product matters
    // from 33554432 frames on, where 32 bits would wrap to 0.
    std::uint64_t expected = static_cast<std::uint64_t>(num_frames) * 32 * 4;
    if (latents_data.size() != expected)
        return PocketTTSError::inference_failed("Expected " + std::to_string(expected) + " bytes for "
            + std::to_string(num_frames) + " frames, got " + std::to_string(latents_data.size()));
    auto samples = model_->decode_latents(bytes_to_samples(latents_data), num_frames);
    if (!samples)
        return samples.error();
    return to_wav(samples.value());
}

void PocketTTSEngine::unload()
{
    auto guard = model_mutex_.lock();
    // Waits for a running synthesis to finish. The engine object stays usable for its settings,
    // while synthesis then reports ModelNotLoaded.
    if (!guard.poisoned())
        model_.reset();
}

bool PocketTTSEngine::is_ready()
{
    // Blocks while a synthesis or stream is running, since those hold the same mutex.
    auto guard = model_mutex_.lock();
    return !guard.poisoned() && model_ != nullptr;
}

}
