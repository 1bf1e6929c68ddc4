/*
 * Plays queued samples through a sink that pulls them from Feed. Each pull ends in fill(), which
 * copies from queue_ and leaves silence for the rest. framesHanded_ counts all frames given to the
 * sink since start(), silence included, while timelineFrames_ counts only those given while
 * playing. A timer compares the sink's processed time with each buffer's endFrame and runs the
 * completions in queue order.
 */
#include "AudioPlayer.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>

// The output pulls its samples from here.
class AudioPlayer::Feed : public QIODevice {
public:
    explicit Feed(AudioPlayer& player)
        : player_(player)
    {
    }

    bool isSequential() const override { return true; }
    // Claims a full second, 96,000 bytes, at any time, because fill() can supply silence when the
    // queue is empty.
    qint64 bytesAvailable() const override { return 4 * AudioPlayer::sampleRate + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Only whole floats are handed over: a request for 10 bytes yields 2 frames, 8 bytes.
        const qint64 frames = maxSize / qint64(sizeof(float));
        if (frames <= 0)
            return 0;
        // The zeros matter: fill() writes only where it has samples, and what it leaves is heard
        // as silence.
        std::vector<float> samples(std::size_t(frames), 0.0f);
        player_.fill(samples.data(), frames);
        std::memcpy(data, samples.data(), samples.size() * sizeof(float));
        return frames * qint64(sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioPlayer& player_;
};

AudioPlayer::AudioPlayer(QObject* parent)
    : QObject(parent)
{
    poll_.setInterval(5);
    connect(&poll_, &QTimer::timeout, this, &AudioPlayer::reportPlayedBack);
}

AudioPlayer::~AudioPlayer()
{
    if (sink_)
        sink_->stop();
}

void AudioPlayer::start()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        throw AudioOutputError();
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format))
        throw AudioOutputError();
    feed_ = std::make_unique<Feed>(*this);
    feed_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(device, format);
    // A short buffer keeps the processed time close to what was heard.
    sink_->setBufferSize(sampleRate / 10 * int(sizeof(float)));
    // Both counters restart with the sink, whose processed time also begins at 0.
    framesHanded_ = 0;
    timelineFrames_ = 0;
    sink_->start(feed_.get());
    if (sink_->error() != QAudio::NoError) {
        sink_.reset();
        feed_.reset();
        throw AudioOutputError();
    }
    poll_.start();
}

bool AudioPlayer::isRunning() const
{
    return sink_ && sink_->state() != QAudio::StoppedState;
}

void AudioPlayer::schedule(std::vector<float> samples, std::function<void()> playedBack)
{
    queue_.push_back({ std::move(samples), std::move(playedBack) });
}

void AudioPlayer::play()
{
    playing_ = true;
    if (sink_ && sink_->state() == QAudio::SuspendedState)
        sink_->resume();
}

// The output is held at once, with what it already holds: nothing more is heard, and no
// buffer completes, until play().
void AudioPlayer::pause()
{
    playing_ = false;
    if (sink_ && sink_->state() != QAudio::StoppedState)
        sink_->suspend();
}

void AudioPlayer::stop()
{
    poll_.stop();
    playing_ = false;
    queue_.clear();
    if (sink_)
        sink_->stop();
    // The sink goes before the feed it reads from.
    sink_.reset();
    feed_.reset();
    framesHanded_ = 0;
    timelineFrames_ = 0;
}

std::optional<std::int64_t> AudioPlayer::playerTime() const
{
    if (!sink_)
        return std::nullopt;
    // What the output still holds has been handed over but not heard yet.
    const std::int64_t heard = sink_->processedUSecs() * sampleRate / 1'000'000;
    // Example: 4,800 silent frames, then 12,000 while playing, make 16,800 handed. If 14,400 were
    // heard, 2,400 are still held, so the time is 9,600.
    return std::max<std::int64_t>(0, timelineFrames_ - std::max<std::int64_t>(0, framesHanded_ - heard));
}

void AudioPlayer::fill(float* out, std::int64_t frames)
{
    std::int64_t written = 0;
    for (auto& buffer : queue_) {
        if (!playing_ || written == frames)
            break;
        // A buffer handed over in full stays queued until it has been heard, so it is passed over
        // here.
        if (buffer.endFrame >= 0)
            continue;
        const std::size_t count = std::min<std::size_t>(buffer.samples.size() - buffer.read, std::size_t(frames - written));
        std::copy_n(buffer.samples.begin() + std::ptrdiff_t(buffer.read), count, out + written);
        buffer.read += count;
        written += std::int64_t(count);
        // An empty buffer gets its endFrame at once and so completes when the sound before it has
        // been heard.
        if (buffer.read == buffer.samples.size())
            buffer.endFrame = framesHanded_ + written;
    }
    // Silence counts too, because endFrame is compared with the sink's processed time, which
    // includes it.
    framesHanded_ += frames;
    if (playing_)
        timelineFrames_ += frames;
}

void AudioPlayer::reportPlayedBack()
{
    if (!sink_)
        return;
    const std::int64_t played = sink_->processedUSecs() * sampleRate / 1'000'000;
    while (!queue_.empty() && queue_.front().endFrame >= 0 && queue_.front().endFrame <= played) {
        // Taken out and popped before it runs, since the completion may itself call schedule() or
        // stop() and change the queue.
        auto playedBack = std::move(queue_.front().playedBack);
        queue_.pop_front();
        if (playedBack)
            playedBack();
        // The completion may have called stop(), which closes the sink.
        if (!sink_)
            return;
    }
}
