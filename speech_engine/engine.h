#pragma once

#include "config.h"
#include "error.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmio::speech_engine {

class PocketTTSModel;

struct AudioChunk {
    std::string audio_data;  // little-endian 32-bit float samples
    std::uint32_t sample_rate = 24000;
    bool is_final = false;
    bool operator==(const AudioChunk&) const = default;
};

struct SynthesisResult {
    std::string audio_data;  // a WAV file
    std::uint32_t sample_rate = 24000;
    std::uint32_t channels = 1;
    double duration_seconds = 0.0;
};

struct PocketVoiceInfo {
    std::uint32_t index;
    std::string name;
    std::string gender;
    std::string description;
    bool operator==(const PocketVoiceInfo&) const = default;
};

// The caller's side of a stream, called on the streaming thread.
class TTSEventHandler {
public:
    virtual ~TTSEventHandler() = default;
    virtual void on_audio_chunk(AudioChunk chunk) = 0;
    virtual void on_progress(float progress) = 0;
    virtual void on_complete() = 0;
    virtual void on_error(std::string message) = 0;
};

// An internal fault that abandons the running operation; a lock held while it passes is
// left poisoned. The call boundary turns it into its panic status.
class EnginePanic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mutex that remembers a panic (an exception) that passed while it was held.
class PoisonableMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonableMutex& mutex);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool poisoned() const { return mutex_.poisoned_; }

    private:
        PoisonableMutex& mutex_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

std::string version();
std::vector<PocketVoiceInfo> available_voices();

// The engine of one model folder.
class PocketTTSEngine {
public:
    // Loads the folder: model.safetensors, tokenizer.model, voices/, then the models.
    // `threads` 0: the CPUs the process may use, at most 4.
    static EngineResult<std::shared_ptr<PocketTTSEngine>> create(const std::string& model_path, int threads = 0);
    ~PocketTTSEngine();

    EngineResult<Unit> configure(const TTSConfig& config);
    TTSConfig get_config();
    EngineResult<SynthesisResult> synthesize(const std::string& text);
    EngineResult<SynthesisResult> synthesize_with_voice(const std::string& text, std::uint32_t voice_index);
    // Blocks for the whole phrase, calling the handler on this thread.
    EngineResult<Unit> start_true_streaming(const std::string& text, std::unique_ptr<TTSEventHandler> handler);
    void cancel();
    EngineResult<Unit> set_reference_audio(const std::string& audio_data, std::uint32_t sample_rate);
    void clear_reference_audio();
    EngineResult<SynthesisResult> decode_latents(const std::string& latents_data, std::uint32_t num_frames);
    void unload();
    bool is_ready();
    std::string model_version() const { return "1.0.2"; }
    std::uint64_t parameter_count() const { return 117856642; }
    const std::string& model_path() const { return model_path_; }

private:
    PocketTTSEngine() = default;
    EngineResult<SynthesisResult> to_wav(const std::vector<float>& samples) const;

    std::string model_path_;
    PoisonableMutex model_mutex_;
    std::unique_ptr<PocketTTSModel> model_;
    PoisonableMutex config_mutex_;
    TTSConfig config_;
    PoisonableMutex cancel_mutex_;
    bool cancelled_ = false;
};

}
