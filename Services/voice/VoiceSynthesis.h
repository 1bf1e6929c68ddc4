#pragma once

#include "PocketTtsEngine.h"
#include "VoiceSynthesisActor.h"
#include "VoiceWorkerExecutor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

// The actor that owns the Pocket speech engine: loads it on first use from a folder of hard
// links inside the installed voice pack, renders one phrase at a time with one of the two
// Pocket voices and drops the engine on request. Every operation runs on its own worker
// queue, "com.velmio.pocket-inference"; called from another thread, it waits for its turn.
class VoiceSynthesis {
public:
    // The runtime folder inside the install folder.
    static constexpr const char* runtimeFolderName = "permitted-runtime-v1";

    // Where the engine's chunks go: audio bytes and their sample rate.
    using Receive = std::function<void(const std::string& bytes, std::uint32_t rate)>;

    VoiceSynthesis();
    // Waits for the queued jobs, then drops the engine on the worker.
    ~VoiceSynthesis();
    VoiceSynthesis(const VoiceSynthesis&) = delete;
    VoiceSynthesis& operator=(const VoiceSynthesis&) = delete;

    [[nodiscard]] VoiceWorkerExecutor& worker() { return worker_; }

    // Brings the runtime folder up to date with the install folder `directory` (dropping the
    // engine first when a link there has to be renewed) and loads the engine unless one is
    // loaded. Throws CancellationError before and after, ModelFailure with a finished sentence
    // for a missing pack, a foreign file in the runtime folder or an engine failure, and
    // std::filesystem::filesystem_error when the folder cannot be made.
    void prepare(const QString& directory, std::stop_token stop = {});
    // One phrase with voice 6 or 7, levelled and faded: mono 32-bit float samples at 24 kHz.
    // A phrase being synthesised runs to its end; a stop requested meanwhile then ends the
    // call with CancellationError. After an engine fault the engine is dropped, so that the
    // next phrase loads it afresh.
    [[nodiscard]] QByteArray render(const QString& text, std::uint32_t voice, const QString& directory,
        std::stop_token stop = {});
    // The same phrase handed to `sink` on the worker as the engine makes it, each piece levelled
    // as VoiceAudio::StreamLeveller says; returns once the phrase is complete. A failure found
    // part-way leaves the pieces already handed on and is thrown at the end.
    void renderStreaming(const QString& text, std::uint32_t voice, const QString& directory, std::stop_token stop,
        const VoiceSynthesisActor::PieceSink& sink);
    // Drops the engine and its memory; the next prepare or render loads it again.
    void unload();
    [[nodiscard]] bool isLoaded();

    // Makes the runtime folder of hard links to the four files the engine loads and returns
    // its path. Links whose file differs from the install folder's are renewed, through a
    // temporary name and a rename; `renewing` is called before the first of them.
    static QString permittedRuntime(const QString& directory, const std::function<void()>& renewing = {});

private:
    void prepareOnWorker(const QString& directory, std::stop_token stop);
    // One phrase through the engine, each chunk handed to `receive`, on the worker.
    void synthesise(const QString& text, std::uint32_t voice, const QString& directory, std::stop_token stop,
        const Receive& receive);

    VoiceWorkerExecutor worker_ { "com.velmio.pocket-inference" };
    std::unique_ptr<velmio::PocketTtsEngine> engine_;
};
