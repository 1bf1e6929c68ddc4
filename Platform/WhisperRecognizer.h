#pragma once

#include "AvailableCpus.h"
#include "SerialExecutor.h"
#include "SpeechRecognizer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

namespace whisper {
class Transcriber;
}

// US English recognition on the device with a Whisper model through ONNX Runtime, with
// punctuation and casing. While sound arrives, the sound so far is recognised again at most
// about once a second for the partial results, less often when a pass keeps more than a core
// busy for that long; a partial pass still running when the sound ends is dropped. After
// endAudio one final pass over all the sound gives the final result. A window that fails a
// guard is decoded again at higher temperatures; in a partial pass, that ends for the last
// window as soon as more sound arrives. Sound of any rate, channel count and sample format is
// mixed down and resampled to the model's rate. Silence gives an empty text. Recognition runs
// on the recogniser's own thread, which also calls the result handlers.
class WhisperRecognizer final : public SpeechRecognizer {
public:
    // Codes of the errors a recognition reports.
    enum ErrorCode : int { unsupportedAudio = 2, decodingFailed = 3 };

    struct Options {
        int threads = std::min(4, cpus::availableCpus().count);
    };

    // Opens the model folder (the installed hub layout: onnx/encoder_model_quantized.onnx,
    // onnx/decoder_model_merged_quantized.onnx, config.json, generation_config.json,
    // preprocessor_config.json, tokenizer.json, tokenizer_config.json). Throws
    // std::runtime_error with a clear, user-readable message when a file is missing or does not fit.
    WhisperRecognizer(const std::filesystem::path& modelFolder, Options options);
    // Ends the running recognition without a report and waits for its thread.
    ~WhisperRecognizer() override;

    [[nodiscard]] bool supportsOnDeviceRecognition() const override; // true
    std::unique_ptr<SpeechRecognitionTask> recognize(
        std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler) override;

private:
    class Recognition;

    std::shared_ptr<whisper::Transcriber> transcriber_;
    int threads_;
    std::mutex mutex_;
    std::stop_source current_;
    SerialExecutor queue_ { "com.velmio.whisper-recognition" };
};
