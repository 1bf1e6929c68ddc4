#pragma once

#include "AudioPlayer.h"
#include "MainTask.h"
#include "SpokenReplySource.h"
#include "VoiceSynthesisActor.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MonotonicClock;
struct Message;

// Reads a finished reply aloud. Until read-aloud is built nothing is ever read, so it stays idle.
class ReadAloudPlayback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    using QObject::QObject;

    // A reply is loaded for reading.
    [[nodiscard]] bool active() const { return active_; }
    // Stops any reading at once and resets every field.
    Q_INVOKABLE void stop();

signals:
    void activeChanged();

private:
    bool active_ = false;
};

// One of the voices replies can be spoken in: ids below 100 are Pocket voices, from 100 Kokoro.
struct LocalVoice {
    std::uint32_t id = 0;
    QString name;
    bool operator==(const LocalVoice&) const = default;
};

// One line of the voice conversation: what the user said, or a reply as it is spoken.
struct VoiceCaption {
    QUuid id = QUuid::createUuid();
    bool isUser = false;
    QString text;
    bool operator==(const VoiceCaption&) const = default;
};

// The voice conversation and read-aloud service: the session and its phase, speaking replies
// phrase by phrase on the voice's synthesis actor while the next phrase renders, captions,
// failures, and the choice of voice. Lives on the main thread. Work that suspends takes the
// session token when it starts and ends quietly when the token has been renewed since.
class VoiceService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool previewing READ previewing NOTIFY previewingChanged)
    Q_PROPERTY(bool installed READ installed CONSTANT)
    Q_PROPERTY(bool kokoroInstalled READ kokoroInstalled CONSTANT)
    Q_PROPERTY(QString phase READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(ReadAloudPlayback* readAloud READ readAloud CONSTANT)

public:
    enum class Phase { idle, preparing, listening, thinking, speaking, paused };
    // The status label of a phase, and the phase of exactly such a label.
    static QString rawValue(Phase phase);
    static std::optional<Phase> phaseFromRaw(const QString& raw);

    // Where the service's speech comes from and goes to; tests stand in fakes.
    struct Parts {
        std::unique_ptr<VoiceSynthesisActor> pocket;
        std::unique_ptr<VoiceSynthesisActor> kokoro;
        std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
        MonotonicClock* clock = nullptr;
    };
    // Reports the end of a spoken run: null when every phrase was heard, else what stopped it.
    using Finished = std::function<void(std::exception_ptr)>;

    // The install folders of the Pocket and the Kokoro voice packs.
    VoiceService(QString modelDirectory, QString kokoroDirectory, QObject* parent = nullptr);
    VoiceService(QString modelDirectory, QString kokoroDirectory, Parts parts, QObject* parent = nullptr);
    ~VoiceService() override;

    // A voice conversation is open, also while it is paused.
    [[nodiscard]] bool active() const { return active_; }
    [[nodiscard]] bool previewing() const { return previewing_; }
    // Voices usable for reading aloud; none until read-aloud can use an installed pack.
    [[nodiscard]] bool installed() const { return false; }
    [[nodiscard]] bool kokoroInstalled() const { return false; }
    [[nodiscard]] Phase phase() const { return phase_; }
    [[nodiscard]] QString phaseText() const { return rawValue(phase_); }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    [[nodiscard]] const std::vector<VoiceCaption>& captions() const { return captions_; }
    [[nodiscard]] QUuid sessionID() const { return sessionID_; }
    [[nodiscard]] ReadAloudPlayback* readAloud() { return &readAloud_; }
    [[nodiscard]] const QString& modelDirectory() const { return modelDirectory_; }
    [[nodiscard]] const QString& kokoroDirectory() const { return kokoroDirectory_; }

    // The Pocket voices when installed, then the Kokoro voices when installed.
    [[nodiscard]] std::vector<LocalVoice> availableVoices() const;
    // The stored id when that voice is available; else 103 for 5 and 114 for 3 while the
    // Kokoro voices are installed; else the first available voice; else 6.
    [[nodiscard]] std::uint32_t effectiveVoice(std::optional<std::uint32_t> stored) const;

    // Opens a voice conversation session with a new token, keeping nothing of the last one's
    // work; the listening turn that follows moves it on from "Getting ready…".
    Q_INVOKABLE void start();
    // Ends whatever runs: read-aloud, the session's work (by a new session token), playback;
    // marks the session and any preview over. With `releaseModels` it then drops both
    // synthesis engines, behind any job already running on their queues. Never fails.
    Q_INVOKABLE void end(bool releaseModels);
    // Reads `message` aloud, when a voice pack is installed and none is being removed.
    void read(const Message& message, const QUuid& conversationID, std::optional<std::uint32_t> savedVoice);

    // Speaks the phrases `next` gives, each rendered while the one before plays, and grows
    // the session's assistant caption as each is queued. `id` is the session token the caller
    // took. Without `finished`, a failure goes to the session's failure path.
    using PhraseSource = std::function<SpokenPhrase()>;
    MainTask speak(std::uint32_t voice, QUuid id, PhraseSource next, Finished finished = {});
    // The phrases of a finished text, cut at 220 characters.
    MainTask speak(const QString& text, std::uint32_t voice, QUuid id, Finished finished = {});
    // Loads the engine of `voice` ahead of the first reply, dropping the other family's.
    void warmVoice(std::uint32_t voice, QUuid id);
    // The one failure path: unless the token is stale or the failure is a cancellation,
    // stops playback, pauses the session and shows the failure's sentence.
    void fail(const std::exception_ptr& failure, QUuid id);

signals:
    void activeChanged();
    void previewingChanged();
    void phaseChanged();
    void errorMessageChanged();
    void captionsChanged();

private:
    // Throws TaskCancelled when the task was cancelled or the session token renewed.
    void check(const std::stop_token& stop, QUuid id) const;
    // The actor of `voice`'s family and the other one.
    [[nodiscard]] VoiceSynthesisActor& actorOf(std::uint32_t voice);
    [[nodiscard]] VoiceSynthesisActor& otherActor(std::uint32_t voice);
    void stopPlayback();
    void showPhrase(const QString& phrase, bool& first, std::size_t& captionIndex);
    void releaseEngines();
    MainTask warm(std::uint32_t voice, QUuid id);

    void setActive(bool active);
    void setPreviewing(bool previewing);
    void setPhase(Phase phase);
    void setErrorMessage(std::optional<QString> message);

    QString modelDirectory_;
    QString kokoroDirectory_;
    Parts parts_;
    ReadAloudPlayback readAloud_;
    QUuid sessionID_ = QUuid::createUuid();
    QUuid playbackID_ = QUuid::createUuid();
    bool active_ = false;
    bool previewing_ = false;
    Phase phase_ = Phase::idle;
    std::optional<QString> errorMessage_;
    std::vector<VoiceCaption> captions_;
    std::unique_ptr<AudioPlayer> player_;
    int pendingBuffers_ = 0;
    MainTask warmup_;
};
