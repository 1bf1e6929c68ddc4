/*
 * Replaces both ends of a listening turn with objects the test can inspect and drive. FakeRecorder
 * and FakeRecognizer do no audio work: they write what they are asked into state held by shared
 * pointer, so the test can still read it after a fake is destroyed. Sound enters when the test
 * calls the tap kept in RecorderLog. Results leave when the test calls partial, final or error on
 * a FakeRecognition, which runs the handler given to recognize on the calling thread.
 */
#pragma once

// Stand-ins for a listening turn's microphone and the speech recogniser, driven by the test.
#include "AudioCapture.h"
#include "SpeechRecognizer.h"

#include <memory>
#include <vector>

// What the fake microphones of a test saw, shared by all of them.
struct RecorderLog {
    QAudioFormat format = [] {
        QAudioFormat f;
        f.setSampleRate(48'000);
        f.setChannelCount(1);
        f.setSampleFormat(QAudioFormat::Float);
        return f;
    }();
    // Must be set before start is called; the refusal then arrives as an AudioInputError.
    bool refuseStart = false;
    int made = 0;
    int tapFrames = 0;
    QAudioFormat tapFormat;
    // Empty before installTap and again after removeTap, so check it before calling it.
    AudioCapture::Tap tap;
    bool running = false;
};

class FakeRecorder final : public AudioCapture {
public:
    explicit FakeRecorder(std::shared_ptr<RecorderLog> log)
        : log_(std::move(log))
    {
        // Goes through the member because the parameter has just been moved from and is null here.
        ++log_->made;
    }
    QAudioFormat inputFormat() const override { return log_->format; }
    void installTap(int frames, const QAudioFormat& format, Tap tap) override
    {
        log_->tapFrames = frames;
        log_->tapFormat = format;
        log_->tap = std::move(tap);
    }
    void removeTap() override { log_->tap = {}; }
    void start() override
    {
        // A refused start leaves running as it was, and a tap installed earlier stays in the log.
        if (log_->refuseStart)
            throw AudioInputError();
        log_->running = true;
    }
    void stop() override { log_->running = false; }

private:
    std::shared_ptr<RecorderLog> log_;
};

class FakeRecognizer;

// One recognition the fake recogniser started: the test reports results through its handler.
struct FakeRecognition {
    std::shared_ptr<SpeechRecognitionRequest> request;
    SpeechRecognizer::ResultHandler handler;
    // For comparing identity only: it does not keep the recogniser alive and dangles once that is
    // destroyed.
    const FakeRecognizer* recognizer = nullptr;
    bool cancelled = false;

    void partial(const QString& text) { handler(SpeechRecognitionResult { text, false }, std::nullopt); }
    // The request's sound has ended: the recognition owes its final result.
    [[nodiscard]] bool soundEnded() const { return request->ended(); }
    void final(const QString& text) { handler(SpeechRecognitionResult { text, true }, std::nullopt); }
    void error(int code) { handler(std::nullopt, code); }
};

class FakeRecognizer final : public SpeechRecognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<std::vector<std::shared_ptr<FakeRecognition>>> recognitions,
        std::shared_ptr<bool> onDevice)
        : recognitions_(std::move(recognitions))
        , onDevice_(std::move(onDevice))
    {
    }
    // Read through the shared flag at each call, so the test can change the answer after handing
    // the recogniser over.
    bool supportsOnDeviceRecognition() const override { return *onDevice_; }
    std::unique_ptr<SpeechRecognitionTask> recognize(
        std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler) override
    {
        // One object shared by the test's list and the returned task, so a cancel on the task
        // shows up in the list.
        auto recognition
            = std::make_shared<FakeRecognition>(FakeRecognition { std::move(request), std::move(handler), this });
        recognitions_->push_back(recognition);
        struct Task final : SpeechRecognitionTask {
            std::shared_ptr<FakeRecognition> recognition;
            // Only marks the recognition. The handler stays callable, so a test can deliver a
            // result after the cancel.
            void cancel() override { recognition->cancelled = true; }
        };
        auto task = std::make_unique<Task>();
        task->recognition = recognition;
        return task;
    }

private:
    std::shared_ptr<std::vector<std::shared_ptr<FakeRecognition>>> recognitions_;
    std::shared_ptr<bool> onDevice_;
};
