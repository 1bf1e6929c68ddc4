#pragma once

#include "KokoroONNX.h"
#include "SerialExecutor.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>

// The actor that owns the Kokoro engine: loads it on first use from the installed voice
// pack, renders one phrase at a time for one of the five Kokoro voices and drops the engine
// on request. Every operation runs on its own serial executor, "com.velmio.kokoro-inference";
// called from another thread, an operation waits for its turn there.
class KokoroSynthesis {
public:
    // The Kokoro voice ids; the engine's speaker is the id minus 100.
    static constexpr std::array<std::uint32_t, 5> voices { 103, 102, 116, 118, 114 };

    explicit KokoroSynthesis(KokoroONNX::PhonemizerFactory phonemizer = KokoroONNX::englishPhonemizer());
    // Waits for the queued jobs, then drops the engine on the executor.
    ~KokoroSynthesis();
    KokoroSynthesis(const KokoroSynthesis&) = delete;
    KokoroSynthesis& operator=(const KokoroSynthesis&) = delete;

    [[nodiscard]] SerialExecutor& executor() { return worker_; }

    // Loads the engine from `directory` unless one is loaded (whatever folder it came from).
    // Throws CancellationError before and after, ModelFailure when the pack there is not
    // installed at its pinned revision, and the engine's errors.
    void prepare(const QString& directory, std::stop_token stop = {});
    // One phrase with `voice`, levelled and faded: mono 32-bit float samples at 24 kHz.
    // A run whose stop is requested meanwhile ends with CancellationError, its samples dropped.
    [[nodiscard]] QByteArray render(const QString& text, std::uint32_t voice, const QString& directory,
        std::stop_token stop = {});
    // Drops the engine and its memory; the next prepare or render loads it again.
    void unload();
    [[nodiscard]] bool isLoaded();

private:
    SerialExecutor worker_ { "com.velmio.kokoro-inference" };
    std::unique_ptr<KokoroONNX> engine_;
    const KokoroONNX::PhonemizerFactory phonemizer_;
};
