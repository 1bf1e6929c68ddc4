#pragma once

#include "SerialExecutor.h"
#include "SpeechRecognizer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// US English recognition on the device with pocketsphinx and Debian's CMU Sphinx model. Sound
// of any rate, channel count and sample format is mixed down and resampled (libsoxr) to the
// 16 kHz 16-bit mono the model wants, without dither, so that one sound always gives the same
// words. Transcriptions are lower-case words without punctuation. Recognition runs on the
// recogniser's own thread, which also calls the result handlers. The cepstral-mean estimate
// that normalises the live sound carries over from one recognition to the next; the final
// result is heard again with the utterance's own.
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

    // How the sound is prepared for the decoder. The defaults are the tuned ones.
    struct Settings {
        // libsoxr's TPDF dither on the 16-bit samples. It is random: with it, one sound may give
        // different words from run to run.
        bool dither = false;
        // Each final result comes from a second pass over the utterance's sound, normalised with
        // the cepstral mean of its own speech and started from a fresh noise estimate, so that
        // it depends on that sound alone: the first utterance is heard as well as a later one.
        // The live pass, which gives the partial results, starts from the mean of the utterance
        // before; so does the final result when this is off.
        bool finalPass = true;
        // Level of a fixed low noise added to the 16 kHz sound, in dB below full scale; none
        // when not set. Digital silence, with no noise floor at all, misleads the decoder's
        // noise and silence estimates.
        std::optional<double> noiseFloorDecibels = -60.0;
    };

    // A recogniser for `locale`; only "en-US" has one.
    static std::unique_ptr<SpeechRecognizer> make(const QString& locale, Model model = usEnglish());

    explicit PocketsphinxRecognizer(Model model);
    PocketsphinxRecognizer(Model model, Settings settings);
    // Ends the running recognition without a report and waits for its thread.
    ~PocketsphinxRecognizer() override;

    // Whether the model's files are there; the model itself loads with the first recognition.
    [[nodiscard]] bool supportsOnDeviceRecognition() const override;
    std::unique_ptr<SpeechRecognitionTask> recognize(
        std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler) override;

private:
    struct Decoder;
    class Recognition;

    Model model_;
    Settings settings_;
    std::shared_ptr<Decoder> decoder_;
    std::mutex mutex_;
    std::stop_source current_;
    SerialExecutor queue_ { "com.velmio.speech-recognition" };
};
