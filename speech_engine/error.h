#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace velmio::speech_engine {

// The engine's error kinds, in declaration order; the number is the wire index.
enum class PocketTTSErrorKind : std::int32_t {
    ModelNotLoaded = 1,
    ModelLoadFailed = 2,
    TokenizationFailed = 3,
    InferenceFailed = 4,
    InvalidVoice = 5,
    InvalidConfig = 6,
    AudioEncodingFailed = 7,
    IoError = 8,
};

// What failed and its payload; message() is the display text, which is also what
// crosses the call boundary and reaches a handler's on_error.
class PocketTTSError {
public:
    static PocketTTSError model_not_loaded() { return {PocketTTSErrorKind::ModelNotLoaded, {}}; }
    static PocketTTSError model_load_failed(std::string text) { return {PocketTTSErrorKind::ModelLoadFailed, std::move(text)}; }
    static PocketTTSError tokenization_failed(std::string text) { return {PocketTTSErrorKind::TokenizationFailed, std::move(text)}; }
    static PocketTTSError inference_failed(std::string text) { return {PocketTTSErrorKind::InferenceFailed, std::move(text)}; }
    static PocketTTSError invalid_voice(std::uint32_t index) { return {PocketTTSErrorKind::InvalidVoice, std::to_string(index)}; }
    static PocketTTSError invalid_config(std::string text) { return {PocketTTSErrorKind::InvalidConfig, std::move(text)}; }
    static PocketTTSError audio_encoding_failed(std::string text) { return {PocketTTSErrorKind::AudioEncodingFailed, std::move(text)}; }
    static PocketTTSError io_error(std::string text) { return {PocketTTSErrorKind::IoError, std::move(text)}; }

    PocketTTSErrorKind kind() const { return kind_; }
    // The payload: the text of the string kinds, the index in decimal for InvalidVoice.
    const std::string& payload() const { return payload_; }
    std::string message() const;

    bool operator==(const PocketTTSError&) const = default;

private:
    PocketTTSError(PocketTTSErrorKind kind, std::string payload)
        : kind_(kind)
        , payload_(std::move(payload))
    {
    }
    PocketTTSErrorKind kind_;
    std::string payload_;
};

struct Unit {
    bool operator==(const Unit&) const = default;
};

// A value or the engine error that prevented it.
template <class T> class EngineResult {
public:
    EngineResult(T value)
        : state_(std::move(value))
    {
    }
    EngineResult(PocketTTSError error)
        : state_(std::move(error))
    {
    }
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const PocketTTSError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, PocketTTSError> state_;
};

}
