#pragma once

#include "AIModelEngine.h"
#include "ChatModel.h"
#include "DownloadRate.h"
#include "DownloadUpdate.h"
#include "ModelAsset.h"
#include "ModelDownload.h"
#include "PrefillPlan.h"
#include "ReplyStream.h"
#include "TitleScheduler.h"

#include "AppStore.h"
#include "ChatAttachment.h"

#include "MainTask.h"
#include "MonotonicClock.h"
#include "Preferences.h"
#include "ProcessActivity.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The one owner of the chat model's life on the main actor: which catalogue model is
// selected, whether it is installed, loaded or busy, and how far its download has come. It
// is also the face of the replies (a ReplyStream) and the automatic titles (a
// TitleScheduler) it owns. Lifecycle operations decide at once, set a working state and run
// their work in one stored task; working states and isGenerating keep every other
// operation out. After each reply, after a load once prefilling has begun (by
// startPrefilling(), a send or a draft), and while a draft is written, the engine prefills
// in the background the windows of a PrefillPlan before the next send in the store's
// selected conversation, with the instructions of the draft's voice mode when they follow
// the draft and of the last send's otherwise. While a reply runs, it prefills the plan's
// windows beside that reply. The store and the engine must outlive the service.
class LocalModelService : public QObject {
    Q_OBJECT
    Q_PROPERTY(ChatModel selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY stateChanged)
    Q_PROPERTY(bool keepModelLoaded READ keepModelLoaded NOTIFY keepModelLoadedChanged)
    Q_PROPERTY(qint64 downloaded READ downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString downloadDetail READ downloadDetail NOTIFY downloadDetailChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    // The windows show each state by its label().
    enum class State { notDownloaded, preparing, downloading, verifying, installed, loading, unloading, ready, error };
    Q_ENUM(State)

    static QString label(State state);
    // Exactly one of the nine labels, compared exactly; none for anything else.
    static std::optional<State> stateFromLabel(const QString& label);

    // Whether a catalogue model is installed at its revision.
    using InstallationCheck = std::function<bool(const ChatModel&)>;
    // A new installer, with its own new transfer, for an asset.
    using DownloaderFactory = std::function<std::unique_ptr<ModelDownload>(const ModelAsset&)>;

    // The installation check of the running application: the asset's verified manifest
    // and file sizes, without hashing.
    static bool isInstalled(const ChatModel& model);
    static std::unique_ptr<ModelDownload> makeDownloader(const ModelAsset& asset);
    // Repository and revision of the row, its id as the folder name.
    static ModelAsset asset(const ChatModel& model);

    static const QString keepLoadedKey; // "keepChatModelLoaded"
    static const QString selectedModelKey; // "selectedChatModel"
    static inline const QString& titlePrompt = TitleScheduler::titlePrompt;

    // What the application takes from the system, replaceable in tests.
    struct Surroundings {
        MonotonicClock* clock = &MonotonicClock::system();
        DownloaderFactory makeDownloader = &LocalModelService::makeDownloader;
    };

    // One chat turn as the composer, a message row or the voice loop asks for it.
    struct SendRequest {
        // The typed or spoken text, untrimmed.
        QString text = {};
        std::vector<ChatAttachment> attachments = {};
        // Drops a trailing assistant message instead of appending the user's message.
        bool regenerate = false;
        bool voiceMode = false;
    };

    // Reads the two settings and asks the installation check about the selected model;
    // writes nothing and starts no task. The chat turns go into `store`.
    LocalModelService(Preferences& preferences, AppStore& store, AIModelEngine& engine,
        InstallationCheck installationCheck = &LocalModelService::isInstalled, QObject* parent = nullptr);
    LocalModelService(Preferences& preferences, AppStore& store, AIModelEngine& engine,
        InstallationCheck installationCheck, Surroundings surroundings, QObject* parent = nullptr);
    ~LocalModelService() override;

    [[nodiscard]] const ChatModel& selected() const { return selected_; }
    [[nodiscard]] State state() const { return state_; }
    [[nodiscard]] QString stateLabel() const { return label(state_); }
    [[nodiscard]] bool keepModelLoaded() const { return keepModelLoaded_; }
    [[nodiscard]] qint64 downloaded() const { return downloaded_; }
    [[nodiscard]] qint64 total() const { return total_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    [[nodiscard]] const QString& downloadDetail() const { return downloadDetail_; }
    [[nodiscard]] const DownloadRate& downloadRate() const { return downloadRate_; }
    [[nodiscard]] DownloadUpdate::Phase downloadPhase() const { return downloadPhase_; }
    [[nodiscard]] bool isGenerating() const { return replies_.isGenerating(); }
    // The running reply; cancelling it stops the reply.
    [[nodiscard]] const MainTask& generation() const { return replies_.generation(); }

    // preparing, downloading, verifying, loading or unloading.
    [[nodiscard]] bool isWorking() const { return isWorkingState(state_); }
    // downloaded / total, 0 while total is below 1, capped at 1.
    [[nodiscard]] double progress() const;
    // Network bytes per second at `uptime` seconds while bytes are downloading, else 0.
    Q_INVOKABLE [[nodiscard]] double speed(double uptime) const;
    // The installation test given at creation.
    [[nodiscard]] bool installationCheck(const ChatModel& model) const { return installationCheck_(model); }
    // The clock of the download rate, on which speed() is asked.
    [[nodiscard]] MonotonicClock& clock() const { return clock_; }

    Q_INVOKABLE void restoreIfNeeded();
    Q_INVOKABLE void load();
    Q_INVOKABLE void unload();
    void select(const ChatModel& model, bool downloadIfNeeded);
    // select() of the catalogue row with exactly this id; nothing for any other id.
    Q_INVOKABLE void select(const QString& modelId, bool downloadIfNeeded);
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void remove(bool all);

    // One chat turn in the store: true when a reply was started or the refusal recorded.
    bool send(const SendRequest& request);
    // Cancels the task in generation().
    Q_INVOKABLE void stopReply();
    // For a quit: the reply ends now as a stop ends it (its text kept, marked interrupted) and
    // title work is cancelled, so that the last save holds the reply as it stands.
    void endForQuit();
    // Drops the error of a refused message or a failed reply, which was about the conversation
    // it came from; the model's own failure (the error state) stays.
    void clearChatError();

    // Titles the conversations that are due, one after another; ends when that work has
    // ended. Never reports a failure.
    MainTask refreshConversationTitles(AppStore& store);

    // Lets the background prefill begin before any send, and prefills now if a model is ready.
    void startPrefilling();

    // The message being written (the composer's draft, the voice loop's partial transcript)
    // as send() would take it. Begins prefilling; the prompt a send of the latest draft
    // would give is prefilled at most every draftInterval, and not while a reply runs.
    void setDraft(const SendRequest& draft);
    static constexpr std::chrono::milliseconds draftInterval { 250 };

signals:
    void selectedChanged();
    void stateChanged();
    void keepModelLoadedChanged();
    void downloadedChanged();
    void totalChanged();
    void errorMessageChanged();
    void downloadDetailChanged();
    // On every assignment and every recorded sample.
    void downloadRateChanged();
    void isGeneratingChanged();
    void isWorkingChanged();
    void progressChanged();

private:
    // Lets the tests apply progress reports directly, in any order.
    friend struct LocalModelServiceTestAccess;

    static bool isWorkingState(State state) noexcept;
    static int replyTokenLimit(const QString& responseLength);

    void setSelected(const ChatModel& model);
    void setState(State state);
    void setKeepModelLoaded(bool keep);
    void setDownloaded(qint64 bytes);
    void setTotal(qint64 bytes);
    // Sets downloaded_ or total_ and signals it, and progress when that changes too.
    void setProgressPart(qint64& part, qint64 bytes, void (LocalModelService::*changed)());
    void setErrorMessage(std::optional<QString> message);
    void setDownloadDetail(const QString& detail);
    void setDownloadRate(DownloadRate rate);
    void storeKeepModelLoaded(bool keep);
    State installationState(const ChatModel& model) const;
    [[nodiscard]] bool refusesLifecycle() const { return isWorking() || isGenerating(); }

    MainTask loadTask();
    MainTask unloadTask();
    MainTask selectTask(ChatModel model, bool downloadIfNeeded);
    MainTask downloadTask(QUuid token);
    MainTask removeTask(bool all);

    // Awaited by a task: `loading`, the engine loads the selected model's folder, then,
    // unless the task has been cancelled meanwhile, `ready` and the next turn's prefill.
    // Throws what the load threw, or CancellationError.
    auto loadUntilReady();
    void applyDownloadUpdate(const QUuid& token, const DownloadUpdate& update);
    void endDownload(const std::exception_ptr& failure);
    void prefillNextTurn();
    // Prefills, beside the reply that is about to start after `messages`, the windows the
    // turn after it is likely to see.
    void prefillBesideReply(const std::vector<Message>& messages, const QString& instructions);

    ChatModel selected_;
    Preferences& preferences_;
    State state_ = State::notDownloaded;
    const InstallationCheck installationCheck_;
    bool keepModelLoaded_ = true;
    bool restorationAttempted_ = false;
    qint64 downloaded_ = 0;
    qint64 total_ = 0;
    std::optional<QString> errorMessage_;
    QString downloadDetail_;
    DownloadRate downloadRate_;
    double lastDownloadUpdate_ = 0; // uptime seconds of the last applied report
    DownloadUpdate::Phase downloadPhase_ = DownloadUpdate::Phase::connecting;
    QUuid downloadID_ = QUuid::createUuid();
    AIModelEngine& engine_;
    MonotonicClock& clock_;
    const DownloaderFactory makeDownloader_;
    // Shared with a running install, which keeps the one it started with.
    std::shared_ptr<ModelDownload> downloader_;
    std::unique_ptr<ProcessActivity> downloadActivity_;
    MainTask operation_;
    AppStore& store_;
    const PrefillPlan prefillPlan_;
    bool prefilling_ = false;
    bool lastVoiceMode_ = false;
    // The latest draft, until it is sent.
    SendRequest draft_;
    ScheduledWork draftPrefill_;
    ReplyStream replies_;
    TitleScheduler titles_;
};
