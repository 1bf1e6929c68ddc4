#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QAudioSink;
class QIODevice;

// The sound output could not be opened; the text is a finished sentence.
class AudioOutputError : public std::runtime_error {
public:
    AudioOutputError()
        : std::runtime_error("The sound output couldn't be opened. Check your speakers and try again.")
    {
    }
};

// Plays mono 32-bit float buffers at 24,000 Hz one after the other on the default sound
// output, and reports each buffer once it has been played back: when the output's processed
// time has passed the buffer's last sample. Lives on the main thread; completions run there.
// The operations are virtual so that tests can stand in a player without a device.
class AudioPlayer : public QObject {
    Q_OBJECT

public:
    static constexpr int sampleRate = 24'000;

    explicit AudioPlayer(QObject* parent = nullptr);
    ~AudioPlayer() override;

    // Opens the output, paused and silent. Throws AudioOutputError when there is no device or
    // the output fails to start.
    virtual void start();
    [[nodiscard]] virtual bool isRunning() const;
    // Queues `samples` behind the buffers already queued; `playedBack` runs after they were heard.
    virtual void schedule(std::vector<float> samples, std::function<void()> playedBack);
    [[nodiscard]] virtual bool isPlaying() const { return playing_; }
    virtual void play();
    virtual void pause();
    // The player's clock: frames of its timeline heard so far, counted while it plays, from 0
    // at start(); nothing while the output is closed.
    [[nodiscard]] virtual std::optional<std::int64_t> playerTime() const;
    // Closes the output and drops the queued buffers; their completions never run.
    virtual void stop();

private:
    class Feed;
    struct Scheduled {
        std::vector<float> samples;
        std::function<void()> playedBack;
        std::size_t read = 0;         // samples handed to the output so far
        std::int64_t endFrame = -1;   // output frame after its last sample, once all were handed
    };

    // Fills `frames` output frames from the queue, silence where it has nothing (or is paused).
    void fill(float* out, std::int64_t frames);
    void reportPlayedBack();

    std::unique_ptr<Feed> feed_;
    std::unique_ptr<QAudioSink> sink_;
    std::deque<Scheduled> queue_;
    std::int64_t framesHanded_ = 0;
    std::int64_t timelineFrames_ = 0; // frames handed while playing
    bool playing_ = false;
    QTimer poll_;
};
