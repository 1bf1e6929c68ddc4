#pragma once

#include "SpeechRecognizer.h"

#include <QAudioFormat>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

class QThread;

// The microphone could not be opened; the text is a finished sentence.
class AudioInputError : public std::runtime_error {
public:
    AudioInputError()
        : std::runtime_error("The microphone couldn't be opened. Check your audio connection and try again.")
    {
    }
};

// The microphone of one listening turn: the default input in its own format, with a tap that
// receives the captured sound in buffers of a fixed number of frames on the capture's own
// thread. Made on the main thread; the operations are virtual so that tests can stand in a
// capture without a device.
class AudioCapture {
public:
    // Called on the capture thread with each full buffer.
    using Tap = std::function<void(CapturedAudio audio)>;

    AudioCapture();
    virtual ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Whether the computer has a sound input at all.
    [[nodiscard]] static bool inputDeviceExists();

    // The default input's own format; a rate of 0 and no channel without an input device.
    [[nodiscard]] virtual QAudioFormat inputFormat() const;
    virtual void installTap(int bufferFrames, const QAudioFormat& format, Tap tap);
    // The tap receives nothing more once this returns.
    virtual void removeTap();
    // Opens the input and starts capturing; throws AudioInputError when it cannot.
    virtual void start();
    // Stops capturing; a partly filled buffer is dropped. Safe to call more than once.
    virtual void stop();

private:
    class Source;

    // Hands the captured bytes to the tap in whole buffers; on the capture thread.
    void deliver(const QByteArray& bytes);

    std::mutex tapMutex_;
    Tap tap_;
    int bufferFrames_ = 0;
    QAudioFormat format_;
    QByteArray pending_;
    std::unique_ptr<QThread> thread_;
    Source* source_ = nullptr; // lives on thread_
};
