#pragma once

// The application's side of the Pocket speech engine's C call boundary: the engine object,
// its records and errors in the application's naming, the event-handler callback table
// and the first-use contract check.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace velmio {

struct TtsConfig {
    std::uint32_t voiceIndex = 0;
    float temperature = 0.7f;
    float topP = 0.9f;
    float speed = 1.0f;
    std::uint32_t consistencySteps = 2;
    bool useFixedSeed = false;
    std::uint32_t seed = 42;
    bool operator==(const TtsConfig&) const = default;
};

struct TtsAudioChunk {
    std::string audioData;  // little-endian 32-bit float samples
    std::uint32_t sampleRate = 0;
    bool isFinal = false;
};

struct TtsSynthesisResult {
    std::string audioData;  // a WAV file
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    double durationSeconds = 0.0;
};

struct PocketVoiceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string gender;
    std::string description;
};

// An engine error: the engine's kind and its complete display text, which is also the
// error's description.
class PocketTtsError : public std::exception {
public:
    enum class Kind {
        ModelNotLoaded = 1,
        ModelLoadFailed,
        TokenizationFailed,
        InferenceFailed,
        InvalidVoice,
        InvalidConfig,
        AudioEncodingFailed,
        IoError,
    };
    PocketTtsError(Kind kind, std::string message)
        : kind_(kind)
        , message_(std::move(message))
    {
    }
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

// The wrapper's own failures at the boundary.
class BoundaryError : public std::exception {
public:
    enum class Case {
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedNullPointer,
        unexpectedCallStatusCode,
        unexpectedCallError,
        unexpectedStaleHandle,
        enginePanic,
        invalidText,
    };
    BoundaryError(Case which, std::string message = {});
    Case which() const { return case_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string description_;
};

// Called on the thread that runs startTrueStreaming, inside that call.
class TtsEventHandler {
public:
    virtual ~TtsEventHandler() = default;
    virtual void onAudioChunk(TtsAudioChunk chunk) = 0;
    virtual void onProgress(float progress) = 0;
    virtual void onComplete() = 0;
    virtual void onError(std::string message) = 0;
};

class PocketTtsEngine {
public:
    // Throws PocketTtsError or BoundaryError.
    explicit PocketTtsEngine(const std::string& modelPath);
    ~PocketTtsEngine();
    PocketTtsEngine(const PocketTtsEngine&) = delete;
    PocketTtsEngine& operator=(const PocketTtsEngine&) = delete;

    void configure(const TtsConfig& config);
    TtsConfig getConfig();
    TtsSynthesisResult synthesize(const std::string& text);
    TtsSynthesisResult synthesizeWithVoice(const std::string& text, std::uint32_t voiceIndex);
    void startTrueStreaming(const std::string& text, std::shared_ptr<TtsEventHandler> handler);
    void cancel();
    void setReferenceAudio(const std::string& audioData, std::uint32_t sampleRate);
    void clearReferenceAudio();
    TtsSynthesisResult decodeLatents(const std::string& latentsData, std::uint32_t numFrames);
    void unload();
    bool isReady();
    std::string modelVersion();
    std::uint64_t parameterCount();

    static std::string version();
    static std::vector<PocketVoiceInfo> availableVoices();

    // The wire forms, shared with the tests' independent decoder.
    static std::string serialise(const TtsConfig& config);
    static TtsConfig readConfig(const std::string& bytes);
    static TtsAudioChunk readAudioChunk(const std::string& bytes);
    static PocketTtsError readError(const std::string& bytes);

private:
    void* clonedHandle();
    void* handle_ = nullptr;
};

}
