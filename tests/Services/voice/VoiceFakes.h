#pragma once

// Stand-ins for the voice service's synthesis actors and player.
#include "AudioPlayer.h"
#include "VoiceSynthesisActor.h"

#include "ModelFailure.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Every call of the fake actors and players, in order, from any thread.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class FakeActor final : public VoiceSynthesisActor {
public:
    FakeActor(std::string name, CallLog& log)
        : name_(std::move(name))
        , log_(log)
    {
    }
    SerialExecutor& queue() override { return queue_; }
    void prepare(const QString&, std::stop_token) override { log_.add(name_ + ".prepare"); }
    QByteArray render(const QString& text, std::uint32_t voice, const QString&, std::stop_token) override
    {
        log_.add(name_ + ".render " + std::to_string(voice) + " " + text.toStdString());
        if (hold)
            hold->get_future().wait();
        if (text == QStringLiteral("Broken."))
            throw ModelFailure::message(QStringLiteral("The voice couldn't read this phrase. Try again."));
        const std::vector<float> samples(std::size_t(samplesPerPhrase), levelOf(text));
        return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 4));
    }
    // The phrase in `piecesPerPhrase` pieces; "Breaks midway." fails after its first piece.
    void renderStreaming(const QString& text, std::uint32_t voice, const QString& directory, std::stop_token stop,
        const PieceSink& sink) override
    {
        const QByteArray whole = render(text, voice, directory, stop);
        const qsizetype piece = whole.size() / 4 / piecesPerPhrase * 4;
        for (int i = 0; i < piecesPerPhrase; ++i) {
            sink(i + 1 < piecesPerPhrase ? whole.mid(i * piece, piece) : whole.mid(i * piece));
            if (i == 0 && text == QStringLiteral("Breaks midway."))
                throw ModelFailure::message(QStringLiteral("The voice couldn't read this phrase. Try again."));
            if (i == 0 && holdAfterFirstPiece)
                std::exchange(holdAfterFirstPiece, {})->get_future().wait();
        }
    }
    void unload() override { log_.add(name_ + ".unload"); }

    // Streamed phrases come in this many pieces; set before a render, the promise holds back
    // the pieces after the first until it is fulfilled.
    int piecesPerPhrase = 1;
    std::shared_ptr<std::promise<void>> holdAfterFirstPiece;
    // Set before a render to keep it running until the promise is fulfilled.
    std::shared_ptr<std::promise<void>> hold;
    // Every phrase renders this many samples at the level `levelOf` gives for its text.
    int samplesPerPhrase = 480;
    std::function<float(const QString&)> levelOf = [](const QString&) { return 0.25f; };

private:
    std::string name_;
    CallLog& log_;
    SerialExecutor queue_ { "fake-synthesis" };
};

// Queues buffers and plays them back only when the test says so.
class FakePlayer final : public AudioPlayer {
public:
    explicit FakePlayer(CallLog& log)
        : log_(log)
    {
    }
    ~FakePlayer() override
    {
        if (onGone)
            onGone();
    }
    void start() override
    {
        if (refuseStart)
            throw AudioOutputError();
        running_ = true;
    }
    bool isRunning() const override { return running_; }
    void schedule(std::vector<float> samples, std::function<void()> playedBack) override
    {
        log_.add("player.schedule " + std::to_string(samples.size()));
        scheduled.push_back(std::move(playedBack));
    }
    bool isPlaying() const override { return playing_; }
    void play() override { playing_ = true; }
    void pause() override { playing_ = false; }
    void stop() override
    {
        log_.add("player.stop");
        running_ = playing_ = false;
    }

    std::vector<std::function<void()>> scheduled;
    // Called as the player goes.
    std::function<void()> onGone;
    static inline bool refuseStart = false;

private:
    CallLog& log_;
    bool running_ = false;
    bool playing_ = false;
};
