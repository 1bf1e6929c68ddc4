#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

// A stretch of captured sound in the input's own format: whole interleaved frames.
struct CapturedAudio {
    QByteArray bytes;
    QAudioFormat format;
};

// The frames of `audio` as mono floats in [-1, 1]; empty for a sample format it cannot read.
std::vector<float> monoSamples(const CapturedAudio& audio);

// What a recognition reports: the best transcription so far, and whether it is the last one.
struct SpeechRecognitionResult {
    QString text;
    bool isFinal = false;
};

// The sound one recognition hears: buffers appended from the capture thread, then the end of
// the sound. Thread-safe.
class SpeechRecognitionRequest {
public:
    void append(CapturedAudio audio);
    // No more buffers follow; the recognition gives its final result once it has heard them all.
    void endAudio();
    // Whether endAudio() was called.
    [[nodiscard]] bool ended() const;

    // The recogniser's side: waits for the next buffer. Nothing once the sound has ended and
    // every buffer was taken, or when `stop` is requested.
    std::optional<CapturedAudio> next(const std::stop_token& stop);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<CapturedAudio> buffers_;
    bool ended_ = false;
};

// A running recognition. Cancelling or destroying it ends it; no report follows the cancel.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

// A recognition running on a recogniser's thread that watches `stop`: cancelling or destroying
// the task requests it.
class StopSourceRecognitionTask final : public SpeechRecognitionTask {
public:
    explicit StopSourceRecognitionTask(std::stop_source stop)
        : stop_(std::move(stop))
    {
    }
    ~StopSourceRecognitionTask() override { cancel(); }
    void cancel() override { stop_.request_stop(); }

private:
    std::stop_source stop_;
};

// An on-device speech recogniser for one language. Recognition always runs on the device and
// reports partial results; punctuation and casing depend on the engine behind it.
class SpeechRecognizer {
public:
    // Called on the recogniser's own thread with a result, or with an error's numeric code.
    using ResultHandler = std::function<void(std::optional<SpeechRecognitionResult> result, std::optional<int> errorCode)>;

    virtual ~SpeechRecognizer() = default;

    [[nodiscard]] virtual bool supportsOnDeviceRecognition() const = 0;
    // Recognises the request's sound: a result each time the best transcription changes, and a
    // final one after the sound ended. One recognition runs at a time; starting one cancels the last.
    virtual std::unique_ptr<SpeechRecognitionTask> recognize(
        std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler)
        = 0;
};
