#pragma once

#include "SerialExecutor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>

// One synthesis actor as the voice service drives it: its queue, and operations that the
// service runs as jobs on that queue.
class VoiceSynthesisActor {
public:
    virtual ~VoiceSynthesisActor() = default;

    [[nodiscard]] virtual SerialExecutor& queue() = 0;
    virtual void prepare(const QString& directory, std::stop_token stop) = 0;
    // One phrase as prepared samples.
    [[nodiscard]] virtual QByteArray render(const QString& text, std::uint32_t voice, const QString& directory,
        std::stop_token stop) = 0;
    // Receives a streamed phrase's samples, ready to play, piece after piece; called on the
    // actor's queue.
    using PieceSink = std::function<void(QByteArray samples)>;
    // One phrase handed to `sink` as it is made; returns once the phrase is complete and throws
    // what render() throws. Actors that cannot stream hand over the whole phrase at once.
    virtual void renderStreaming(const QString& text, std::uint32_t voice, const QString& directory,
        std::stop_token stop, const PieceSink& sink)
    {
        sink(render(text, voice, directory, stop));
    }
    // Drops the engine; the next prepare or render loads it again.
    virtual void unload() = 0;
};

// `Synthesis` (VoiceSynthesis or KokoroSynthesis) behind the actor interface.
template <typename Synthesis>
class VoiceSynthesisActorOf final : public VoiceSynthesisActor {
public:
    SerialExecutor& queue() override
    {
        if constexpr (requires { synthesis_.worker(); })
            return synthesis_.worker();
        else
            return synthesis_.executor();
    }
    void prepare(const QString& directory, std::stop_token stop) override { synthesis_.prepare(directory, stop); }
    QByteArray render(const QString& text, std::uint32_t voice, const QString& directory, std::stop_token stop) override
    {
        return synthesis_.render(text, voice, directory, stop);
    }
    void renderStreaming(const QString& text, std::uint32_t voice, const QString& directory, std::stop_token stop,
        const PieceSink& sink) override
    {
        if constexpr (requires { synthesis_.renderStreaming(text, voice, directory, stop, sink); })
            synthesis_.renderStreaming(text, voice, directory, stop, sink);
        else
            VoiceSynthesisActor::renderStreaming(text, voice, directory, stop, sink);
    }
    void unload() override { synthesis_.unload(); }

private:
    Synthesis synthesis_;
};
