/*
 * Turns phrases into audio with a single speech engine that is created, used and dropped only in
 * jobs on one worker. Both render paths go through synthesise, which first has prepareOnWorker
 * link the installed files into a runtime folder and load the engine if there is none. The
 * engine's events then reach a handler, which passes the chunks to a capture that either keeps
 * them whole or levels them for a sink. Failures met inside the callbacks are stored and thrown
 * once the engine has returned.
 */
#include "VoiceSynthesis.h"

#include "CancellationError.h"
#include "ForegroundWork.h"
#include "ModelFailure.h"
#include "VoiceAudio.h"

#include <QDebug>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// The files the engine loads, in the order they are checked and linked.
const std::array<const char*, 4> runtimeFiles { "model.safetensors", "tokenizer.model", "voices/eponine.safetensors",
    "voices/azelma.safetensors" };

// What the engine needs for every phrase; only the voice changes.
velmio::TtsConfig phraseConfig(std::uint32_t voiceIndex)
{
    velmio::TtsConfig config;
    config.voiceIndex = voiceIndex;
    config.temperature = 0.5f;
    config.topP = 0.9f;
    config.speed = 1.0f;
    config.consistencySteps = 2;
    config.useFixedSeed = false;
    config.seed = 42;
    return config;
}

bool sameFile(const fs::path& a, const fs::path& b)
{
    // Device and inode must both match, so a separate copy with equal content counts as different.
    // A failed stat also gives false, which makes permittedRuntime replace the link.
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The phrase's samples as the engine streams them: kept whole, or levelled and handed on as
// they come. Chunks at another rate, of a broken length or past the phrase limit are dropped and
// mark the phrase invalid; so do samples that are not finite while streaming. Never throws
// into the engine: the phrase's failure is thrown by take() or finish().
class VoiceAudioCapture {
public:
    VoiceAudioCapture() = default;
    explicit VoiceAudioCapture(VoiceSynthesisActor::PieceSink sink)
        : sink_(std::move(sink))
    {
    }

    void append(const std::string& bytes, std::uint32_t rate)
    {
        std::lock_guard lock(mutex_);
        // The size is tested before it is added, so a refused chunk doesn't count towards the
        // limit. A chunk of 4,098 bytes is refused because it leaves 2 over after whole 4-byte
        // samples. Later good chunks are still taken, but the flag is never cleared, so the phrase
        // fails anyway.
        if (rate != 24'000 || bytes.size() % 4 != 0 || captured_ + qsizetype(bytes.size()) > VoiceAudio::maxPhraseBytes) {
            invalid_ = true;
            return;
        }
        captured_ += qsizetype(bytes.size());
        const QByteArray chunk(bytes.data(), qsizetype(bytes.size()));
        if (!sink_) {
            data_.append(chunk);
            return;
        }
        // After the first failure the remaining chunks are ignored, which keeps that first
        // exception as the one finish() throws.
        if (levelFailure_)
            return;
        // This covers the sink as well as the leveller. The sink runs with the mutex held, so it
        // must not call back into this capture.
        try {
            const QByteArray ready = leveller_.append(chunk);
            if (!ready.isEmpty())
                sink_(ready);
        } catch (...) {
            levelFailure_ = std::current_exception();
        }
    }

    // The whole phrase's samples; throws when a chunk was refused.
    QByteArray take()
    {
        std::lock_guard lock(mutex_);
        throwIfInvalid();
        return data_;
    }

    // Hands the streamed phrase's held-back end to the sink; throws the phrase's failure.
    void finish()
    {
        std::lock_guard lock(mutex_);
        throwIfInvalid();
        if (levelFailure_)
            std::rethrow_exception(levelFailure_);
        // Unlike append(), this calls the sink even when the piece is empty. It needs a capture
        // that was built with a sink.
        sink_(leveller_.finish());
    }

private:
    void throwIfInvalid() const
    {
        if (invalid_)
            throw ModelFailure::message(QStringLiteral("The voice produced invalid audio. Try a different voice."));
    }

    std::mutex mutex_;
    VoiceSynthesisActor::PieceSink sink_;
    VoiceAudio::StreamLeveller leveller_;
    QByteArray data_;
    qsizetype captured_ = 0;
    bool invalid_ = false;
    std::exception_ptr levelFailure_;
};

class VoiceStreamHandler : public velmio::TtsEventHandler {
public:
    explicit VoiceStreamHandler(VoiceSynthesis::Receive receive)
        : receive_(std::move(receive))
    {
    }

    void onAudioChunk(velmio::TtsAudioChunk chunk) override { receive_(chunk.audioData, chunk.sampleRate); }
    void onProgress(float) override { }
    void onComplete() override { }
    // Only stored here; synthesise looks at it after the streaming call returns. A later error
    // replaces an earlier one.
    void onError(std::string message) override { error_ = std::move(message); }

    [[nodiscard]] const std::string& error() const { return error_; }

private:
    VoiceSynthesis::Receive receive_;
    std::string error_;
};

const QString unreadable = QStringLiteral("The voice couldn't read this phrase. Try again.");

// The finished sentence shown for an engine failure; the engine's own text goes to the log.
ModelFailure engineFailure(const char* stage, const std::string& detail, const QString& sentence)
{
    // The exception is returned, not thrown, so that the throw stands visibly at the call.
    qWarning().noquote() << "Pocket voice" << stage << "failed:" << QString::fromStdString(detail);
    return ModelFailure::message(sentence);
}

// A panic, or a lock left poisoned by one, makes the engine unusable until it is loaded again.
bool leavesEngineBroken(const std::exception& error)
{
    if (const auto* boundary = dynamic_cast<const velmio::BoundaryError*>(&error))
        return boundary->which() == velmio::BoundaryError::Case::enginePanic;
    // Only the end of the message is compared, so text in front of it doesn't matter.
    if (const auto* engine = dynamic_cast<const velmio::PocketTtsError*>(&error))
        return engine->message().ends_with("Lock error");
    return false;
}

}

VoiceSynthesis::VoiceSynthesis() = default;

VoiceSynthesis::~VoiceSynthesis()
{
    worker_.sync([this] { engine_.reset(); });
}

QString VoiceSynthesis::permittedRuntime(const QString& directory, const std::function<void()>& renewing)
{
    const fs::path install = directory.toStdString();
    const fs::path runtime = install / runtimeFolderName;
    // All four sources are checked before anything is created, so an incomplete installation
    // throws with the runtime folder untouched.
    for (const char* name : runtimeFiles) {
        if (!fs::is_regular_file(install / name))
            throw ModelFailure::message(QStringLiteral("Update Pocket voices in Settings → Models first."));
    }
    fs::create_directories(runtime / "voices");
    for (const auto& entry : fs::directory_iterator(runtime / "voices")) {
        const std::string name = entry.path().filename().string();
        if (name != "eponine.safetensors" && name != "azelma.safetensors")
            throw ModelFailure::message(
                QStringLiteral("The voice runtime folder contains unexpected files. Update Pocket voices in Settings."));
    }
    bool renewed = false;
    for (const char* name : runtimeFiles) {
        const fs::path link = runtime / name;
        const fs::path source = install / name;
        std::error_code missing;
        // symlink_status looks at the name itself. A dangling symlink therefore counts as present
        // and is replaced below, where creating a link over it would fail.
        if (!fs::exists(fs::symlink_status(link, missing))) {
            fs::create_hard_link(source, link);
        } else if (!sameFile(link, source)) {
            // Called before the first replacement and at most once: with two stale links out of
            // four it runs for the first only. Links that were merely absent don't trigger it.
            if (!renewed && renewing)
                renewing();
            renewed = true;
            fs::path temporary = link;
            temporary += ".relink";
            // A leftover under the temporary name would make the next call fail; removing a name
            // that doesn't exist is no error.
            fs::remove(temporary);
            fs::create_hard_link(source, temporary);
            // The rename swaps the link in one step, so the name never goes missing in between.
            fs::rename(temporary, link);
        }
    }
    return QString::fromStdString(runtime.string());
}

void VoiceSynthesis::prepare(const QString& directory, std::stop_token stop)
{
    worker_.call([&] { prepareOnWorker(directory, stop); });
}

void VoiceSynthesis::prepareOnWorker(const QString& directory, std::stop_token stop)
{
    const ForegroundWork::Hold work(ForegroundWork::shared());
    CancellationError::check(stop);
    // Dropping the engine when links are renewed makes the test below load it again from the new
    // files.
    const QString runtime = permittedRuntime(directory, [this] { engine_.reset(); });
    if (!engine_) {
        try {
            // If this throws, engine_ stays empty and the next phrase tries to load again.
            engine_ = std::make_unique<velmio::PocketTtsEngine>(runtime.toStdString());
        } catch (const std::exception& error) {
            throw engineFailure("load", error.what(),
                QStringLiteral("The Pocket voices couldn't be loaded. Update Pocket voices in Settings → Models."));
        }
    }
    // A stop during loading ends this call but keeps the loaded engine for the next one.
    CancellationError::check(stop);
}

void VoiceSynthesis::synthesise(const QString& text, std::uint32_t voice, const QString& directory,
    std::stop_token stop, const Receive& receive)
{
    const ForegroundWork::Hold work(ForegroundWork::shared());
    if (voice != 6 && voice != 7)
        throw ModelFailure::message(QStringLiteral("Choose an available voice in Settings → Models."));
    // The worker variant is called directly because render and renderStreaming already run this
    // inside a worker job.
    prepareOnWorker(directory, stop);
    auto handler = std::make_shared<VoiceStreamHandler>(receive);
    try {
        // Voices 6 and 7 become the engine's indices 0 and 1.
        engine_->configure(phraseConfig(voice - 6));
        engine_->startTrueStreaming(text.toStdString(), handler);
    } catch (const std::exception& error) {
        // Other failures keep the engine loaded; after this reset the next phrase loads a new one.
        if (leavesEngineBroken(error))
            engine_.reset();
        throw engineFailure("synthesis", error.what(), unreadable);
    }
    // The streaming call isn't given the stop token, so a stop during it is noticed only here.
    // Checking before the handler's error reports a stopped phrase as cancelled, not as an engine
    // failure.
    CancellationError::check(stop);
    if (!handler->error().empty())
        throw engineFailure("synthesis", handler->error(), unreadable);
    CancellationError::check(stop);
}

QByteArray VoiceSynthesis::render(const QString& text, std::uint32_t voice, const QString& directory,
    std::stop_token stop)
{
    return worker_.call([&] {
        // The callback shares ownership, so the capture lives as long as the handler that holds
        // the callback.
        auto capture = std::make_shared<VoiceAudioCapture>();
        synthesise(text, voice, directory, stop, [capture](const std::string& bytes, std::uint32_t rate) {
            capture->append(bytes, rate);
        });
        return VoiceAudio::prepare(capture->take());
    });
}

void VoiceSynthesis::renderStreaming(const QString& text, std::uint32_t voice, const QString& directory,
    std::stop_token stop, const VoiceSynthesisActor::PieceSink& sink)
{
    worker_.call([&] {
        auto capture = std::make_shared<VoiceAudioCapture>(sink);
        synthesise(text, voice, directory, stop, [capture](const std::string& bytes, std::uint32_t rate) {
            capture->append(bytes, rate);
        });
        // Reached only when synthesis succeeded. After a failure or a stop the sink may already
        // have received pieces, but never the held-back end.
        capture->finish();
    });
}

void VoiceSynthesis::unload()
{
    // The next prepare or render loads the engine again.
    worker_.call([this] { engine_.reset(); });
}

bool VoiceSynthesis::isLoaded()
{
    return worker_.call([this] { return engine_ != nullptr; });
}
