#pragma once

#include "AssetDownload.h"
#include "AudioCapture.h"
#include "AudioPlayer.h"
#include "KokoroVoiceDownload.h"
#include "LocalVoice.h"
#include "MainTask.h"
#include "ModelDownload.h"
#include "ReadAloudPlayback.h"
#include "SpeechRecognizer.h"
#include "SpokenReplySource.h"
#include "VoiceListeningTurn.h"
#include "VoiceSynthesisActor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppStore;
class LocalModelService;
class MonotonicClock;
struct Message;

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
    Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
    Q_PROPERTY(bool kokoroInstalled READ kokoroInstalled NOTIFY kokoroInstalledChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isRemoving READ isRemoving NOTIFY isRemovingChanged)
    Q_PROPERTY(QString downloadError READ downloadErrorText NOTIFY downloadErrorChanged)
    Q_PROPERTY(KokoroVoiceDownload* kokoro READ kokoro CONSTANT)
    Q_PROPERTY(AssetDownload* pocket READ pocket CONSTANT)
    Q_PROPERTY(AssetDownload* recognition READ recognition CONSTANT)
    Q_PROPERTY(QString phase READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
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
        // Listening: a turn's microphone, the recogniser for a locale (null when there is none),
        // and whether the microphone and recognition may be used; the standard ones when null.
        std::function<std::unique_ptr<AudioCapture>()> makeRecorder;
        std::function<std::unique_ptr<SpeechRecognizer>(const QString& locale)> makeRecognizer;
        std::function<bool()> microphoneAccess;
        std::function<bool()> speechAuthorization;
        // The Pocket and Kokoro packs' and the speech-recognition model's installers; the
        // standard ones when null.
        std::shared_ptr<ModelDownload> pocketDownload;
        std::unique_ptr<KokoroVoiceDownload> kokoroDownload;
        std::unique_ptr<AssetDownload> recognitionDownload;
        // The bundled Pocket voice-pack manifest that an older installation is adopted against.
        std::optional<QString> voiceManifest;
    };
    // Reports the end of a spoken run: null when every phrase was heard, else what stopped it.
    using Finished = std::function<void(std::exception_ptr)>;

    // The install folders of the Pocket and the Kokoro voice packs.
    VoiceService(QString modelDirectory, QString kokoroDirectory, QObject* parent = nullptr);
    VoiceService(QString modelDirectory, QString kokoroDirectory, Parts parts, QObject* parent = nullptr);
    ~VoiceService() override;

    // A voice conversation is open, also while it is paused.
    [[nodiscard]] bool active() const { return active_; }
    // The conversation the session's last spoken question went into; the send may have created it.
    [[nodiscard]] std::optional<QUuid> replyConversation() const { return replyConversation_; }
    [[nodiscard]] bool previewing() const { return previewing_; }
    // The Pocket voices are installed and verified at their pinned revision.
    [[nodiscard]] bool installed() const { return pocket_->installed(); }
    [[nodiscard]] bool kokoroInstalled() const { return kokoro_->installed(); }
    [[nodiscard]] KokoroVoiceDownload* kokoro() { return kokoro_.get(); }
    // The Pocket pack's download state, whose fields this service forwards.
    [[nodiscard]] AssetDownload* pocket() { return pocket_.get(); }
    // The speech-recognition model's download state. While it is installed, new sessions hear
    // with it; else with the built-in recogniser.
    [[nodiscard]] AssetDownload* recognition() { return recognition_.get(); }
    [[nodiscard]] bool isDownloading() const { return pocket_->isDownloading(); }
    [[nodiscard]] bool isRemoving() const { return pocket_->isRemoving(); }
    [[nodiscard]] const std::optional<DownloadUpdate>& update() const { return pocket_->update(); }
    [[nodiscard]] const DownloadRate& rate() const { return pocket_->rate(); }
    [[nodiscard]] const std::optional<QString>& downloadError() const { return pocket_->errorMessage(); }
    [[nodiscard]] QString downloadErrorText() const { return pocket_->errorMessageText(); }
    [[nodiscard]] MainTask& downloadTask() { return pocket_->task(); }
    [[nodiscard]] const QUuid& downloadID() const { return pocket_->token(); }
    // Applies one Pocket progress report on the main actor: dropped unless a download runs
    // under `id` and the report is not older than the one shown.
    void receive(const QUuid& id, const DownloadUpdate& update) { pocket_->receive(id, update); }
    [[nodiscard]] Phase phase() const { return phase_; }
    [[nodiscard]] QString phaseText() const { return rawValue(phase_); }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    [[nodiscard]] const std::vector<VoiceCaption>& captions() const { return captions_; }
    // What has been recognised of the utterance being heard.
    [[nodiscard]] const QString& transcript() const { return transcript_; }
    [[nodiscard]] QUuid sessionID() const { return sessionID_; }
    [[nodiscard]] ReadAloudPlayback* readAloud() { return readAloud_.get(); }
    [[nodiscard]] const QString& modelDirectory() const { return modelDirectory_; }
    [[nodiscard]] const QString& kokoroDirectory() const { return kokoroDirectory_; }

    // The recogniser for `locale` that sessions hear with: the Whisper model for "en-US" when
    // `model` is installed, else pocketsphinx (null when it has no model for the locale).
    // Throws ModelFailure with the reason when the installed model cannot be opened.
    static std::unique_ptr<SpeechRecognizer> standardRecognizer(const QString& locale, const AssetDownload& model);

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
    // Reads `message` aloud, when a voice pack is installed and none is being removed: ends a
    // running conversation or preview (keeping the engines) and reads in the effective voice.
    void read(const Message& message, const QUuid& conversationID, std::optional<std::uint32_t> savedVoice);

    // Opens a voice conversation, or resumes a paused one, when a voice pack is installed and
    // none is being removed: permissions, the recogniser and the chat model, then listening.
    void begin(LocalModelService& model, AppStore& store);
    // Stops listening, speaking and a reply the conversation started; the session stays open.
    Q_INVOKABLE void pause();
    // Sends what was heard, trimmed, to the chat model and speaks the reply, then listens again.
    // What is sent is always the text of the recognition's final pass over the whole utterance:
    // when it has not come yet, the utterance is complete and its text is sent when it comes.
    Q_INVOKABLE void sendTranscript();

    // Installs the Pocket voices, unless a download or removal, a conversation or a preview runs.
    Q_INVOKABLE void download();
    // A new download token (late reports are dropped), then the running download cancelled.
    Q_INVOKABLE void cancelDownload();
    // Ends all voice work with the engines released and deletes the Pocket voices, unless a
    // download or removal runs.
    Q_INVOKABLE void remove();
    // Ends all voice work with the engines released and deletes the Kokoro voices, unless that
    // pack is downloading or being removed.
    Q_INVOKABLE void removeKokoro();
    // Ends all voice work, drops the session's recogniser and deletes the speech-recognition
    // model, unless it is downloading or being removed.
    Q_INVOKABLE void removeRecognition();
    // Speaks the greeting in the effective voice for `voice`, unless no pack is installed, a
    // pack is being removed or a conversation is open; stops an earlier preview first.
    Q_INVOKABLE void preview(quint32 voice);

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
    void transcriptChanged();
    void installedChanged();
    void kokoroInstalledChanged();
    void isDownloadingChanged();
    void isRemovingChanged();
    // On every assignment, also of an equal value.
    void updateChanged();
    void rateChanged();
    void downloadErrorChanged();

private:
    // Throws CancellationError when the task was cancelled or the session token renewed.
    void check(const std::stop_token& stop, QUuid id) const;
    // Pocket voices have ids below 100, Kokoro voices from 100 on.
    [[nodiscard]] static bool isPocketVoice(std::uint32_t voice) noexcept { return voice < 100; }
    // The pack folder of `voice`'s family.
    [[nodiscard]] const QString& directoryOf(std::uint32_t voice) const;
    // The actor of `voice`'s family and the other one.
    [[nodiscard]] VoiceSynthesisActor& actorOf(std::uint32_t voice);
    [[nodiscard]] VoiceSynthesisActor& otherActor(std::uint32_t voice);
    void stopPlayback();
    // One spoken run: its tokens, the player it started and the caption it grows. A step that
    // fails leaves its failure here and the run ends.
    struct SpokenRun {
        std::stop_token stop;
        QUuid id;
        QUuid player;
        bool first = true;
        std::size_t captionIndex = 0;
        bool phrasesEnded = false;
        std::exception_ptr failure;
    };
    // The steps of speak(), in order; each awaited from a named local.
    MainTask openPlayback(SpokenRun& run);
    MainTask speakNextPhrase(SpokenRun& run, std::uint32_t voice, const PhraseSource& next);
    MainTask drainPlayback(SpokenRun& run);
    // check(), then whether this run's player is still the one in use.
    void checkRun(const SpokenRun& run) const;
    // Queues one piece of a phrase on the player, counted until played back under `player`.
    void schedule(std::vector<float> buffer, QUuid player);
    void showPhrase(const QString& phrase, bool& first, std::size_t& captionIndex);
    void releaseEngines();
    MainTask warm(std::uint32_t voice, QUuid id);

    void setActive(bool active);
    void setPreviewing(bool previewing);
    void setPhase(Phase phase);
    void setErrorMessage(std::optional<QString> message);

    // Listening and turn taking.
    void completeListeningParts();
    MainTask prepare(QUuid id);
    // One listening turn, once the audio session is active; what keeps it from starting is left
    // in `failure`.
    MainTask listen(std::exception_ptr& failure);
    // The turn after a spoken reply; a failure to listen goes to fail().
    MainTask listenAgain(QUuid id);
    // Opens the microphone and recognition for one utterance; throws what keeps it from starting.
    void openMicrophone();
    void stopListening();
    void startRecognition(QUuid turn);
    void startFinalPass();
    void soundLevelChanged(QUuid turn, UtteranceSound::Level level);
    void heard(QUuid turn, QUuid recognition, const std::optional<SpeechRecognitionResult>& result,
        std::optional<int> errorCode);
    void finalPassEnded(QUuid turn, const QString& text);
    // Sends `text`, trimmed and not empty, and starts the reply.
    void submitTranscript(const QString& text);
    void listeningLimitReached(QUuid turn);
    void spoken(const std::exception_ptr& failure, QUuid id);
    void cancelOwnedGeneration();
    void setTranscript(QString transcript);

    // Voice packs and preview.
    void setUpVoicePacks();
    MainTask adoptOlderInstallation(std::optional<QString> manifest);
    MainTask previewTask(std::uint32_t voice, QUuid id);
    [[nodiscard]] ReadAloudPlayback::Render readAloudRender(std::uint32_t voice);

    QString modelDirectory_;
    QString kokoroDirectory_;
    Parts parts_;
    std::unique_ptr<ReadAloudPlayback> readAloud_;
    std::unique_ptr<KokoroVoiceDownload> kokoro_;
    std::unique_ptr<AssetDownload> pocket_;
    std::unique_ptr<AssetDownload> recognition_;
    MainTask previewTask_;
    MainTask adoption_;
    QUuid sessionID_ = QUuid::createUuid();
    QUuid listenID_ = QUuid::createUuid();
    // The session's running step: the preparation or the spoken reply.
    MainTask task_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
    VoiceListeningTurn turn_;
    QPointer<LocalModelService> model_;
    QPointer<AppStore> store_;
    bool ownsGeneration_ = false;
    std::optional<QUuid> replyConversation_;
    QString transcript_;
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
