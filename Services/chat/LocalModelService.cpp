/*
 * Moves the selected chat model through download, load, unload and removal, and feeds the engine
 * with replies, titles and prefills. A lifecycle call that isn't refused sets a working state at
 * once and puts a MainTask into operation_; the task waits for title work to end, sends the slow
 * work to an executor, then sets the final state and empties operation_. Sends are taken in the
 * ready state alone: they change the store first, then start the reply stream. Download reports
 * carry a token that is compared with downloadID_, so those of a cancelled or replaced download
 * are dropped.
 */
#include "LocalModelService.h"

#include "AssetDownload.h"
#include "FailureDescription.h"
#include "ModelDownload.h"
#include "ResumableTransfer.h"

#include "Characters.h"
#include "ContextBuilder.h"
#include "FamilyFriendly.h"

#include "NetworkFailure.h"
#include "Observable.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

struct StateLabel {
    LocalModelService::State state;
    const char* label;
};

// label() uses a state's numeric value as the index here, so the rows must stand in the order in
// which State declares them; a row out of place would give two states each other's label.
// stateFromLabel() searches and doesn't depend on the order.
constexpr std::array<StateLabel, 9> stateLabels { {
    { LocalModelService::State::notDownloaded, "Not downloaded" },
    { LocalModelService::State::preparing, "Preparing" },
    { LocalModelService::State::downloading, "Downloading" },
    { LocalModelService::State::verifying, "Verifying" },
    { LocalModelService::State::installed, "Installed" },
    { LocalModelService::State::loading, "Loading" },
    { LocalModelService::State::unloading, "Unloading" },
    { LocalModelService::State::ready, "Ready" },
    { LocalModelService::State::error, "Needs attention" },
} };

// send() applies this limit twice, to the typed text and to the text with attachments, and its
// sentence spells the number out, so the two change together.
constexpr qsizetype messageCharacterLimit = 12'000;
constexpr qsizetype historyCharacterBudget = 12'000;

const QString removalFailure = QStringLiteral("Couldn't remove the model. Please try again.");
const QString downloadActivityReason = QStringLiteral("Downloading an on-device AI model");

Message assistantMessage(QString text)
{
    Message message;
    message.role = Message::Role::assistant;
    message.text = std::move(text);
    return message;
}

// The wording follows what the user can do: retry when the server stalls or is slow, wait when it
// answers wrongly, and check the connection for every other code.
QString downloadFailureSentence(NetworkError code)
{
    switch (code) {
    case NetworkError::timedOut:
        return QStringLiteral("The model server stopped sending data. Your saved progress is safe. Tap Retry to continue.");
    case NetworkError::tooSlow:
        return QStringLiteral("The model server is sending data too slowly. Your saved progress is safe. Tap Retry to "
                              "continue.");
    case NetworkError::badServerResponse:
    case NetworkError::tooManyRedirects:
        return QStringLiteral("The model server sent an answer that can't be used. This is a problem with the server, not "
                              "your connection. Your saved progress is safe. Please try again later.");
    default:
        return QStringLiteral("The connection was interrupted. Check your internet connection, then retry to "
                              "continue from saved progress.");
    }
}

// The user's message a send of `request` appends: its trimmed text and its attachments.
Message userMessage(const LocalModelService::SendRequest& request)
{
    Message message;
    message.text = request.text.trimmed();
    // Without attachments the optional stays unset instead of holding an empty list.
    if (!request.attachments.empty())
        message.attachments = request.attachments;
    return message;
}

}

const QString LocalModelService::keepLoadedKey = QStringLiteral("keepChatModelLoaded");
const QString LocalModelService::selectedModelKey = QStringLiteral("selectedChatModel");

QString LocalModelService::label(State state)
{
    return QString::fromLatin1(stateLabels[static_cast<std::size_t>(state)].label);
}

std::optional<LocalModelService::State> LocalModelService::stateFromLabel(const QString& label)
{
    for (const StateLabel& entry : stateLabels)
        if (label == QLatin1String(entry.label))
            return entry.state;
    return std::nullopt;
}

bool LocalModelService::isWorkingState(State state) noexcept
{
    // No default case, so a compiler can warn when a new state is not sorted into one of the two
    // groups; the return after the switch serves values outside the enumerators.
    switch (state) {
    case State::preparing:
    case State::downloading:
    case State::verifying:
    case State::loading:
    case State::unloading:
        return true;
    case State::notDownloaded:
    case State::installed:
    case State::ready:
    case State::error:
        return false;
    }
    return false;
}

ModelAsset LocalModelService::asset(const ChatModel& model)
{
    return { model.repository, model.revision, model.id };
}

bool LocalModelService::isInstalled(const ChatModel& model)
{
    return ModelDownload::verifiedInstallation(asset(model).directory(), model.revision);
}

std::unique_ptr<ModelDownload> LocalModelService::makeDownloader(const ModelAsset& asset)
{
    return std::make_unique<ModelDownload>(asset, std::make_unique<ResumableTransfer>());
}

LocalModelService::LocalModelService(Preferences& preferences, AppStore& store, AIModelEngine& engine,
    InstallationCheck installationCheck, QObject* parent)
    : LocalModelService(preferences, store, engine, std::move(installationCheck), Surroundings {}, parent)
{
}

// An unset keep-loaded preference counts as true. titles_ gets a predicate that reads the state
// and isGenerating() when it is called, not a value fixed here. The installer and the first state
// follow in the body, since both depend on the selected model.
LocalModelService::LocalModelService(Preferences& preferences, AppStore& store, AIModelEngine& engine,
    InstallationCheck installationCheck, Surroundings surroundings, QObject* parent)
    : QObject(parent)
    , selected_(ChatModel::find(preferences.string(selectedModelKey)))
    , preferences_(preferences)
    , installationCheck_(std::move(installationCheck))
    , keepModelLoaded_(preferences.boolean(keepLoadedKey).value_or(true))
    , engine_(engine)
    , clock_(*surroundings.clock)
    , makeDownloader_(std::move(surroundings.makeDownloader))
    , store_(store)
    , prefillPlan_({ .historyCharacterBudget = historyCharacterBudget, .messageCharacterLimit = messageCharacterLimit })
    , replies_(engine, clock_)
    , titles_(engine, [this] { return state_ == State::ready && !isGenerating(); })
{
    downloader_ = makeDownloader_(asset(selected_));
    state_ = installationState(selected_);
    connect(&replies_, &ReplyStream::isGeneratingChanged, this, &LocalModelService::isGeneratingChanged);
    // When a reply ends, the conversation has changed, so the next prompt is planned again. The
    // same signal also announces the start of a reply, which the check leaves out.
    connect(&replies_, &ReplyStream::isGeneratingChanged, this, [this] {
        if (!isGenerating())
            prefillNextTurn();
    });
    connect(&replies_, &ReplyStream::failed, this, [this](const QString& description) { setErrorMessage(description); });
}

// A running install, reply or title stops at its next check, so the executors' threads end;
// the jobs hold what they use, never the service, so none waits for them here.
LocalModelService::~LocalModelService()
{
    operation_.cancel();
}

// ---- observable fields

void LocalModelService::setSelected(const ChatModel& model)
{
    if (assignIfChanged(selected_, model))
        emit selectedChanged();
}

void LocalModelService::setState(State state)
{
    // Read before the assignment, to compare with the value after it. A step between two working
    // states, such as preparing to downloading, emits stateChanged but not isWorkingChanged.
    const bool wasWorking = isWorking();
    if (!assignIfChanged(state_, state))
        return;
    emit stateChanged();
    if (wasWorking != isWorking())
        emit isWorkingChanged();
}

void LocalModelService::setKeepModelLoaded(bool keep)
{
    if (assignIfChanged(keepModelLoaded_, keep))
        emit keepModelLoadedChanged();
}

void LocalModelService::setDownloaded(qint64 bytes)
{
    setProgressPart(downloaded_, bytes, &LocalModelService::downloadedChanged);
}

void LocalModelService::setTotal(qint64 bytes)
{
    setProgressPart(total_, bytes, &LocalModelService::totalChanged);
}

void LocalModelService::setProgressPart(qint64& part, qint64 bytes, void (LocalModelService::*changed)())
{
    // Progress depends on both parts, so it is compared around the change. With a total of 200,
    // going from 50 to 100 bytes moves it from 0.25 to 0.5 and emits progressChanged; with a total
    // of 0 it stays 0 and only the part's own signal goes out.
    const double before = progress();
    if (!assignIfChanged(part, bytes))
        return;
    emit(this->*changed)();
    if (before != progress())
        emit progressChanged();
}

void LocalModelService::setErrorMessage(std::optional<QString> message)
{
    if (assignIfChanged(errorMessage_, std::move(message)))
        emit errorMessageChanged();
}

void LocalModelService::clearChatError()
{
    // In the error state the message explains that state, so it stays until a lifecycle step
    // replaces it.
    if (state_ != State::error)
        setErrorMessage(std::nullopt);
}

void LocalModelService::setDownloadDetail(const QString& detail)
{
    if (assignIfChanged(downloadDetail_, detail))
        emit downloadDetailChanged();
}

void LocalModelService::setDownloadRate(DownloadRate rate)
{
    downloadRate_ = std::move(rate);
    emit downloadRateChanged();
}

// Keeps the field and the stored preference in step. Loading, selecting and downloading store
// true; unloading and removing store false, so that restoreIfNeeded() does not bring back a model
// the user put away.
void LocalModelService::storeKeepModelLoaded(bool keep)
{
    setKeepModelLoaded(keep);
    preferences_.setValue(keepLoadedKey, keep);
}

// The state to fall back to after an unload or a cancelled operation. The check runs anew each
// time instead of trusting an earlier answer, since the files may have come or gone meanwhile.
LocalModelService::State LocalModelService::installationState(const ChatModel& model) const
{
    return installationCheck_(model) ? State::installed : State::notDownloaded;
}

double LocalModelService::progress() const
{
    // A total not yet known is 0 and must not be divided by. The cap below covers a count above
    // the total: 150 of 100 bytes gives 1.0, not 1.5.
    if (total_ < 1)
        return 0;
    return std::min(1.0, static_cast<double>(downloaded_) / static_cast<double>(total_));
}

double LocalModelService::speed(double uptime) const
{
    // The phase is checked besides the state because applyDownloadUpdate() maps every phase except
    // verifying to the downloading state.
    if (state_ != State::downloading || downloadPhase_ != DownloadUpdate::Phase::downloading)
        return 0;
    return downloadRate_.bytesPerSecond(uptime);
}

// ---- lifecycle

auto LocalModelService::loadUntilReady()
{
    setState(State::loading);
    // The job holds the engine's address and its own copy of the directory, not the service, so it
    // reads no member of the service from the engine's thread.
    auto loading = runOn(engine_.executor(), [engine = &engine_, directory = asset(selected_).directory()] {
        engine->load(directory);
    });
    // Wraps the executor's awaiter so that the end of the load and the step to ready happen in one
    // resumption of the waiting task. Suspension is passed on to the inner awaiter; resumption
    // lets the load's error out first, then turns a requested stop into CancellationError, and
    // only after both sets ready and prefills.
    struct ThenReady {
        decltype(loading) load;
        LocalModelService& service;
        std::stop_token stop = {};
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<MainTask::promise_type> task)
        {
            // The task's stop token is reachable only through the handle passed here, so it is
            // kept for await_resume().
            stop = task.promise().state->stop.get_token();
            load.await_suspend(task);
        }
        void await_resume()
        {
            load.await_resume();
            // The engine's load() takes no stop token and runs to its end; a stop requested
            // meanwhile takes effect here and keeps the service from becoming ready.
            if (stop.stop_requested())
                throw CancellationError();
            service.setState(State::ready);
            service.prefillNextTurn();
        }
    };
    return ThenReady { std::move(loading), *this };
}

void LocalModelService::restoreIfNeeded()
{
    // One automatic attempt is made: load() sets restorationAttempted_, so a failed load is not
    // repeated on each call. select() and download() clear it again.
    if (!keepModelLoaded_ || restorationAttempted_)
        return;
    if (state_ == State::ready || isWorking() || isGenerating())
        return;
    if (installationCheck_(selected_))
        load();
}

void LocalModelService::load()
{
    if (refusesLifecycle() || state_ == State::ready)
        return;
    storeKeepModelLoaded(true);
    restorationAttempted_ = true;
    setErrorMessage(std::nullopt);
    // Set before the task is made, because the task first waits for title work; during that wait
    // isWorking() must already be true, or restoreIfNeeded() could start a second load.
    setState(State::loading);
    operation_ = loadTask();
}

MainTask LocalModelService::loadTask()
{
    // Titles are written with the same engine, so their work is stopped and its end awaited before
    // the model changes. The other lifecycle tasks begin in the same way.
    MainTask titleWorkEnd = titles_.stop();
    co_await titleWorkEnd;
    try {
        auto loading = loadUntilReady();
        co_await loading;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Only cancel() cancels an operation; a cancelled load is no failure to show.
        if (FailureDescription::isCancellation(failure)) {
            setState(installationState(selected_));
        } else {
            setState(State::error);
            setErrorMessage(FailureDescription::describe(failure));
        }
    }
    operation_ = {};
}

void LocalModelService::unload()
{
    if (refusesLifecycle())
        return;
    storeKeepModelLoaded(false);
    setState(State::unloading);
    operation_ = unloadTask();
}

MainTask LocalModelService::unloadTask()
{
    MainTask titleWorkEnd = titles_.stop();
    co_await titleWorkEnd;
    auto unloading = runOn(engine_.executor(), [engine = &engine_] { engine->unload(); });
    co_await unloading;
    setState(installationState(selected_));
    operation_ = {};
}

void LocalModelService::select(const ChatModel& model, bool downloadIfNeeded)
{
    // Choosing the model that is already selected returns before anything is stored, so its loaded
    // engine and its state stay as they are.
    if (refusesLifecycle() || model.id == selected_.id)
        return;
    storeKeepModelLoaded(true);
    restorationAttempted_ = false;
    setState(State::unloading);
    setErrorMessage(std::nullopt);
    operation_ = selectTask(model, downloadIfNeeded);
}

// Finds the model by its id among the known ones; an unknown id is ignored and changes nothing.
void LocalModelService::select(const QString& modelId, bool downloadIfNeeded)
{
    for (const ChatModel& row : ChatModel::all()) {
        if (row.id == modelId) {
            select(row, downloadIfNeeded);
            return;
        }
    }
}

// The model is taken by value, because the coroutine goes on after select() has returned and a
// reference to the caller's object might no longer hold.
MainTask LocalModelService::selectTask(ChatModel model, bool downloadIfNeeded)
{
    MainTask titleWorkEnd = titles_.stop();
    co_await titleWorkEnd;
    auto unloading = runOn(engine_.executor(), [engine = &engine_] { engine->unload(); });
    co_await unloading;
    // The selection changes only after the old model is out of the engine. The installer is then
    // rebuilt for the new one, since download() and remove() work through downloader_.
    setSelected(model);
    preferences_.setValue(selectedModelKey, model.id);
    downloader_ = makeDownloader_(asset(model));
    // A new id makes late reports of the previous model's download fail the token check, so they
    // cannot refill the counters cleared below.
    downloadID_ = QUuid::createUuid();
    setDownloaded(0);
    setTotal(0);
    setDownloadRate({});
    setState(installationState(model));
    // Must come before the calls below: load() and download() put their own task into operation_,
    // and emptying it afterwards would discard that task.
    operation_ = {};
    if (installationCheck_(selected_))
        load();
    else if (downloadIfNeeded)
        download();
}

// ---- download and removal

void LocalModelService::download()
{
    if (refusesLifecycle())
        return;
    storeKeepModelLoaded(true);
    restorationAttempted_ = false;
    setErrorMessage(std::nullopt);
    setState(State::preparing);
    setDownloadRate({});
    // Reports older than the last one are dropped, so the mark of an earlier download is reset for
    // this one's first report to pass.
    lastDownloadUpdate_ = 0;
    setDownloadDetail(QStringLiteral("Preparing download"));
    const QUuid token = QUuid::createUuid();
    downloadID_ = token;
    // Held for the whole download and the load after it; endDownload() releases it after success,
    // failure and cancellation alike.
    downloadActivity_ = ProcessActivity::begin(downloadActivityReason);
    operation_ = downloadTask(token);
}

MainTask LocalModelService::downloadTask(QUuid token)
{
    // The installation is handed the token itself, so that cancel() reaches it while this task is
    // suspended.
    const std::stop_token stop = co_await MainTask::stopToken();
    MainTask titleWorkEnd = titles_.stop();
    co_await titleWorkEnd;
    const DownloadProgress progress = AssetDownload::progressOnMainActor(
        this, [this](const QUuid& reportToken, const DownloadUpdate& update) { applyDownloadUpdate(reportToken, update); },
        token);
    auto installation = AssetDownload::installation(downloader_, progress, stop);
    std::exception_ptr failure;
    try {
        co_await installation;
        // A cancel that arrives just as the installation completes is caught here, before the
        // model is loaded.
        co_await MainTask::checkCancellation();
        // The load below counts as the automatic attempt, so restoreIfNeeded() does not repeat it
        // when it fails.
        restorationAttempted_ = true;
        // No suspension between the installation's end and `loading`: no report can come between.
        auto loading = loadUntilReady();
        co_await loading;
    } catch (...) {
        // Kept instead of handled here, so that success and failure both end in the one call
        // below.
        failure = std::current_exception();
    }
    endDownload(failure);
}

void LocalModelService::endDownload(const std::exception_ptr& failure)
{
    // A null failure means success, and loadUntilReady() has then already set the ready state.
    if (failure) {
        bool cancelled = FailureDescription::isCancellation(failure);
        std::optional<QString> message;
        // An exception_ptr can't be inspected directly, so it is rethrown to sort it by type: a
        // NetworkFailure gets a sentence about the saved progress, another error its general
        // description.
        try {
            std::rethrow_exception(failure);
        } catch (const NetworkFailure& networkFailure) {
            message = downloadFailureSentence(networkFailure.code());
        } catch (...) {
            if (!cancelled)
                message = FailureDescription::describe(failure);
        }
        // Cancellation is decided first, whatever type carried it: the state returns to what is on
        // disk and any sentence chosen above goes unused.
        if (cancelled) {
            setState(installationState(selected_));
        } else {
            setState(State::error);
            setErrorMessage(message);
        }
    }
    operation_ = {};
    downloadActivity_.reset();
}

void LocalModelService::applyDownloadUpdate(const QUuid& token, const DownloadUpdate& update)
{
    if (token != downloadID_)
        return;
    // Keeps progress from running backwards. After a report stamped 5.0, one stamped 4.8 is
    // dropped, while another stamped 5.0 is still taken.
    if (update.timestamp < lastDownloadUpdate_)
        return;
    // Once loading has begun or the download has failed, a late report would pull the state back
    // to downloading.
    if (state_ != State::preparing && state_ != State::downloading && state_ != State::verifying)
        return;
    lastDownloadUpdate_ = update.timestamp;
    setDownloaded(update.completed);
    setTotal(update.total);
    downloadPhase_ = update.phase;
    setDownloadDetail(update.detail);
    // A negative count means the report carries no network measurement; the rate then stays as it
    // was.
    if (update.networkBytes >= 0) {
        downloadRate_.record(update.networkBytes, update.timestamp);
        emit downloadRateChanged();
    }
    setState(update.phase == DownloadUpdate::Phase::verifying ? State::verifying : State::downloading);
}

void LocalModelService::cancel()
{
    // The token changes at once, so reports already under way are ignored even before the
    // operation notices the stop. The state is left alone here: the load and download tasks set it
    // when the cancellation reaches them.
    downloadID_ = QUuid::createUuid();
    operation_.cancel();
}

void LocalModelService::remove(bool all)
{
    if (refusesLifecycle())
        return;
    storeKeepModelLoaded(false);
    // No state stands for removal itself; preparing makes isWorking() true while the files are
    // deleted.
    setState(State::preparing);
    operation_ = removeTask(all);
}

MainTask LocalModelService::removeTask(bool all)
{
    MainTask titleWorkEnd = titles_.stop();
    co_await titleWorkEnd;
    auto unloading = runOn(engine_.executor(), [engine = &engine_] { engine->unload(); });
    co_await unloading;
    std::vector<std::shared_ptr<ModelDownload>> removals;
    // Removing everything makes an installer for each known model, whether installed or not;
    // otherwise the current one is enough.
    if (all) {
        for (const ChatModel& row : ChatModel::all())
            removals.push_back(makeDownloader_(asset(row)));
    } else {
        removals.push_back(downloader_);
    }
    for (const std::shared_ptr<ModelDownload>& removal : removals) {
        // The job borrows the installer: its own executor must never be where it goes. The
        // frame owns it, and an installer that goes with the frame first finishes the job.
        auto deletion = runOn(removal->executor(), [removal = removal.get()] { removal->remove(); });
        bool failed = false;
        try {
            co_await deletion;
        } catch (...) {
            failed = true;
        }
        // The first failure ends the loop: models removed before it stay removed, later ones are
        // not tried, and the selection is unchanged.
        if (failed) {
            setState(State::error);
            setErrorMessage(removalFailure);
            operation_ = {};
            co_return;
        }
    }
    // Reached only when every removal succeeded. The stored choice is dropped, and the installer
    // is rebuilt so that a later download() fetches the model now selected.
    if (all) {
        setSelected(ChatModel::original());
        preferences_.remove(selectedModelKey);
        downloader_ = makeDownloader_(asset(selected_));
    }
    setState(State::notDownloaded);
    setDownloaded(0);
    setTotal(0);
    operation_ = {};
}

// ---- replies and titles

int LocalModelService::replyTokenLimit(const QString& responseLength)
{
    if (responseLength == QLatin1String("Brief"))
        return 256;
    if (responseLength == QLatin1String("Detailed"))
        return 1024;
    // Any other setting, an unknown one included, gets the middle length.
    return 512;
}

// Returns true once the turn is taken, also when it is answered with the refusal; false leaves the
// store unchanged, because every check comes before the first write.
bool LocalModelService::send(const SendRequest& sent)
{
    const auto& [text, attachments, regenerate, voiceMode] = sent;
    const Message message = userMessage(sent);
    if (state_ != State::ready || isGenerating() || (message.text.isEmpty() && attachments.empty()))
        return false;
    if (Characters::count(message.text) > messageCharacterLimit) {
        setErrorMessage(QStringLiteral("Please shorten your message to 12,000 characters."));
        return false;
    }
    const QString modelText = message.modelText();
    // The limit applies again to what the model would read: 11,000 typed characters pass the check
    // above, but with 2,500 more from an attachment they exceed 12,000 here.
    if (Characters::count(modelText) > messageCharacterLimit) {
        setErrorMessage(QStringLiteral(
            "There is too much attachment text for one message. Remove a file or shorten your message."));
        return false;
    }

    prefilling_ = true;
    lastVoiceMode_ = voiceMode;
    // The draft has become this message, so it and its waiting timer are dropped; otherwise the
    // next prefill would still plan for it.
    draft_ = {};
    draftPrefill_.cancel();
    const QUuid conversationID
        = store_.data().selected() ? *store_.data().selectedConversation : store_.newConversation();
    // Regenerating removes the last reply, if there is one, and keeps the user's message before
    // it, so nothing is appended again.
    if (regenerate) {
        store_.updateConversation(conversationID, [](Conversation& conversation) {
            if (!conversation.messages.empty() && conversation.messages.back().role == Message::Role::assistant)
                conversation.messages.pop_back();
        });
    } else {
        store_.appendMessage(conversationID, message);
    }

    const Conversation* conversation = store_.data().conversation(conversationID);
    std::vector<Message> history
        = conversation ? ContextBuilder::recentMessages(conversation->messages, historyCharacterBudget)
                       : std::vector<Message> {};
    QString instructions = ContextBuilder::instructions(store_.data(), voiceMode);

    // Checked after the user's message is stored, so the conversation shows both it and the
    // refusal. The engine is not asked, and since no reply stream follows, the save is flushed
    // here.
    if (FamilyFriendly::blocked(modelText)) {
        setErrorMessage(std::nullopt);
        store_.appendMessage(conversationID, assistantMessage(FamilyFriendly::refusal()));
        store_.flushPendingSave();
        return true;
    }

    // Queued ahead of the reply, yet it doesn't hold the reply up: prefill() returns at once and
    // gives way to generate().
    if (conversation)
        prefillBesideReply(conversation->messages, instructions);
    // The empty reply is appended after the history and the prefill windows were taken, so it is
    // in neither. The `conversation` pointer is not used past this point, as the append may move
    // what it points to.
    const Message placeholder = assistantMessage({});
    store_.appendMessage(conversationID, placeholder);
    ReplyStream::Request request { .store = &store_,
        .conversation = conversationID,
        .placeholder = placeholder.id,
        .voiceMode = voiceMode,
        .instructions = std::move(instructions),
        .history = std::move(history),
        .maxTokens = replyTokenLimit(store_.data().ai.responseLength) };
    replies_.start(std::move(request), titles_.stop());
    setErrorMessage(std::nullopt);
    return true;
}

void LocalModelService::stopReply()
{
    replies_.stop();
}

void LocalModelService::endForQuit()
{
    replies_.finishNow();
    // The returned task is not awaited, since this call finishes synchronously.
    titles_.stop();
}

MainTask LocalModelService::refreshConversationTitles(AppStore& store)
{
    return titles_.refresh(store);
}

void LocalModelService::startPrefilling()
{
    // Until this, a send or a draft sets the flag, prefillNextTurn() does nothing, even when a
    // model becomes ready.
    prefilling_ = true;
    prefillNextTurn();
}

void LocalModelService::setDraft(const SendRequest& draft)
{
    draft_ = draft;
    prefilling_ = true;
    // A pending timer is left running, not restarted, so steady typing still gets a prefill once
    // per interval. The timer's call reads draft_ when it fires and so uses the latest text.
    if (!draftPrefill_.isPending())
        draftPrefill_ = clock_.schedule(draftInterval, [this] { prefillNextTurn(); });
}

void LocalModelService::prefillNextTurn()
{
    // Callers need not check anything first: a call at the wrong time is dropped, and becoming
    // ready or ending a reply brings a new one.
    if (!prefilling_ || state_ != State::ready || isGenerating())
        return;
    const AppData& data = store_.data();
    const Conversation* conversation = data.selected();
    PrefillPlan::Prefill prefill
        = prefillPlan_.beforeSend(conversation ? conversation->messages : std::vector<Message> {}, userMessage(draft_));
    // Instructions and windows are built here and moved into the job, so the engine's thread never
    // reads the store. The voice mode is the draft's when the plan follows the draft, otherwise
    // that of the last send.
    engine_.executor().async([engine = &engine_,
                                 instructions = ContextBuilder::instructions(
                                     data, prefill.followsDraft ? draft_.voiceMode : lastVoiceMode_),
                                 windows = std::move(prefill.windows)] { engine->prefill(instructions, windows); });
}

void LocalModelService::prefillBesideReply(const std::vector<Message>& messages, const QString& instructions)
{
    // What a send of the turn after this reply would share with the reply's own prompt goes
    // into the reply's cache after it, so its windows wait.
    std::vector<AIModelEngine::PrefillWindow> windows = prefillPlan_.besideReply(messages);
    // A prefill() call replaces the work of the one before, so an empty list is not sent: it would
    // end that work and put nothing in its place.
    if (windows.empty())
        return;
    engine_.executor().async(
        [engine = &engine_, instructions, windows = std::move(windows)] { engine->prefill(instructions, windows); });
}
