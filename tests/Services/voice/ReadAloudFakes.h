#pragma once

// A stand-in for read-aloud's player that records what it is told and plays buffers back only
// when the test says so.
#include "AudioPlayer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the playback did to its players; outlives each player.
struct PlayerLog {
    std::vector<std::size_t> buffers;                 // samples of each scheduled buffer
    std::vector<std::function<void()>> completions;   // in scheduling order
    std::vector<std::string> calls;
    bool playing = false;
    bool running = false;
    std::optional<std::int64_t> time;                 // the player's clock
    bool refuseStart = false;

    // Plays back the oldest buffer not yet reported.
    std::size_t reported = 0;
    void playBackNext() { completions.at(reported++)(); }
};

class ScriptedPlayer final : public AudioPlayer {
public:
    explicit ScriptedPlayer(std::shared_ptr<PlayerLog> log)
        : log_(std::move(log))
    {
    }
    void start() override
    {
        log_->calls.push_back("start");
        if (log_->refuseStart)
            throw AudioOutputError();
        log_->running = true;
    }
    bool isRunning() const override { return log_->running; }
    void schedule(std::vector<float> samples, std::function<void()> playedBack) override
    {
        log_->buffers.push_back(samples.size());
        log_->completions.push_back(std::move(playedBack));
    }
    bool isPlaying() const override { return log_->playing; }
    void play() override
    {
        log_->calls.push_back("play");
        log_->playing = true;
    }
    void pause() override
    {
        log_->calls.push_back("pause");
        log_->playing = false;
    }
    void stop() override
    {
        log_->calls.push_back("stop");
        log_->playing = log_->running = false;
        // Buffers still queued are dropped: their completions never run.
        log_->reported = log_->completions.size();
    }
    std::optional<std::int64_t> playerTime() const override { return log_->running ? log_->time : std::nullopt; }

private:
    std::shared_ptr<PlayerLog> log_;
};

// `frames` samples at `level`, as a render gives them.
inline QByteArray clipOf(qsizetype frames, float level = 0.25f)
{
    const std::vector<float> samples(std::size_t(frames), level);
    return QByteArray(reinterpret_cast<const char*>(samples.data()), frames * 4);
}

// A reply of `count` sentences, each read as one phrase.
inline QString sentences(int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QStringLiteral("This is sentence number %1 of the reply being read aloud here.").arg(i + 1));
    return parts.join(u' ');
}
