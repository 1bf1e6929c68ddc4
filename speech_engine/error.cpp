/*
 * Builds the display text of an engine error by putting a fixed prefix for its kind before the
 * payload.
 */
#include "error.h"

namespace velmio::speech_engine {

std::string PocketTTSError::message() const
{
    switch (kind_) {
    case PocketTTSErrorKind::ModelNotLoaded:
        // This kind carries no payload.
        return "Model not loaded";
    case PocketTTSErrorKind::ModelLoadFailed:
        return "Failed to load model: " + payload_;
    case PocketTTSErrorKind::TokenizationFailed:
        return "Tokenization failed: " + payload_;
    case PocketTTSErrorKind::InferenceFailed:
        return "Inference failed: " + payload_;
    case PocketTTSErrorKind::InvalidVoice:
        // The payload is the index in decimal, as in "Invalid voice index: 9".
        return "Invalid voice index: " + payload_;
    case PocketTTSErrorKind::InvalidConfig:
        return "Invalid configuration: " + payload_;
    case PocketTTSErrorKind::AudioEncodingFailed:
        return "Audio encoding failed: " + payload_;
    case PocketTTSErrorKind::IoError:
        return "IO error: " + payload_;
    }
    // Reached only for a number outside the enumeration; leaving out a default case lets compilers
    // warn when a new kind is not handled.
    return payload_;
}

}
