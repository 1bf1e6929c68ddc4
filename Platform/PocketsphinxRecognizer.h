#pragma once

#include "SerialExecutor.h"
#include "SpeechRecognizer.h"

#include <memory>
#include <mutex>

// US English recognition on the device with pocketsphinx and Debian's CMU Sphinx model. Sound
// of any rate, channel count and sample format is mixed down and resampled (libsoxr) to the
// 16 kHz 16-bit mono the model wants. Transcriptions are lower-case words without punctuation.
// Recognition runs on the recogniser's own thread, which also calls the result handlers.
class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    // Codes of the errors a recognition reports.
    enum ErrorCode : int { modelUnavailable = 1, unsupportedAudio = 2, decodingFailed = 3 };

    struct Model {
        QString acousticModel; // folder
        QString dictionary;
        QString languageModel;
        // A JSGF grammar in place of the language model, when set: only its sentences are heard.
        QString grammar;
    };
    // Debian's US English model.
    static Model usEnglish();

    // A recogniser for `locale`; only "en-US" has one.
    static std::unique_ptr<SpeechRecognizer> make(const QString& locale, Model model = usEnglish());

    explicit PocketsphinxRecognizer(Model model);
    // Ends the running recognition without a report and waits for its thread.
    ~PocketsphinxRecognizer() override;

    // Whether the model's files are there; the model itself loads with the first recognition.
    [[nodiscard]] bool supportsOnDeviceRecognition() const override;
    std::unique_ptr<SpeechRecognitionTask> recognize(
        std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler) override;

private:
    struct Decoder;
    class Task;

    Model model_;
    std::shared_ptr<Decoder> decoder_;
    std::mutex mutex_;
    std::stop_source current_;
    SerialExecutor queue_ { "com.velmio.speech-recognition" };
};
