#pragma once

#include "SerialExecutor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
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
    void unload() override { synthesis_.unload(); }

private:
    Synthesis synthesis_;
};
