// The voice conversation's listening half and its turn taking: opening and resuming a session,
// one listening turn per utterance, sending what was heard and listening again once the reply
// has been spoken.
#include "VoiceService.h"

#include "AppStore.h"
#include "ClockSleep.h"
#include "LocalModelService.h"
#include "ModelFailure.h"
#include "Observable.h"
#include "PocketsphinxRecognizer.h"
#include "SpokenCharacters.h"
#include "VoiceAudioSession.h"
#include "WhisperRecognizer.h"

#include <QFile>

#include <algorithm>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

constexpr auto chatModelWait = 60s;
constexpr auto chatModelPoll = 100ms;
constexpr auto listeningLimit = 50s;
constexpr auto silenceTimeout = 900ms;
constexpr int tapFrames = 1024;
constexpr qsizetype utteranceCharacters = 12'000;
constexpr std::size_t captionHistory = 20;

// The first `count` user-perceived characters of `text`.
QString leftCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    return SpokenCharacters::join(SpokenCharacters(text).left(count));
}

std::exception_ptr failure(const QString& sentence)
{
    return std::make_exception_ptr(ModelFailure::message(sentence));
}

// The chat service's own failure text when it has one, else `fallback`.
QString chatErrorOr(const LocalModelService* model, const QString& fallback)
{
    const std::optional<QString> chat = model ? model->errorMessage() : std::nullopt;
    return chat && !chat->isEmpty() ? *chat : fallback;
}

}

void VoiceService::completeListeningParts()
{
    Parts& parts = parts_;
    if (!parts.makeRecorder)
        parts.makeRecorder = [] { return std::make_unique<AudioCapture>(); };
    if (!parts.makeRecognizer)
        parts.makeRecognizer = [this](const QString& locale) { return standardRecognizer(locale, *recognition_); };
    // No permission is asked here: the microphone and recognition may be used when there is an input.
    if (!parts.microphoneAccess)
        parts.microphoneAccess = &AudioCapture::inputDeviceExists;
    if (!parts.speechAuthorization)
        parts.speechAuthorization = &AudioCapture::inputDeviceExists;
}

std::unique_ptr<SpeechRecognizer> VoiceService::standardRecognizer(const QString& locale, const AssetDownload& model)
{
    if (locale != QStringLiteral("en-US") || !model.installed())
        return PocketsphinxRecognizer::make(locale);
    try {
        return std::make_unique<WhisperRecognizer>(
            std::filesystem::path(QFile::encodeName(model.asset().directory()).toStdString()), WhisperRecognizer::Options {});
    } catch (const std::runtime_error& error) {
        throw ModelFailure::message(QString::fromStdString(error.what()));
    }
}

void VoiceService::begin(LocalModelService& model, AppStore& store)
{
    if (!installed() && !kokoroInstalled())
        return;
    if (isRemoving() || kokoro_->isRemoving())
        return;
    const bool resuming = active_;
    end(true);
    if (!resuming) {
        replyConversation_.reset();
        recognizer_.reset();
    }
    if (!resuming && !captions_.empty()) {
        captions_.clear();
        emit captionsChanged();
    }
    model_ = &model;
    store_ = &store;
    setActive(true);
    setErrorMessage(std::nullopt);
    setTranscript({});
    setPhase(Phase::preparing);
    task_ = prepare(sessionID_);
}

MainTask VoiceService::prepare(QUuid id)
{
    try {
        const std::stop_token stop = co_await MainTask::stopToken();
        const bool microphone = parts_.microphoneAccess();
        check(stop, id);
        if (!microphone)
            throw ModelFailure::message(QStringLiteral("Allow microphone access in system settings to use voice chat."));
        const bool speech = parts_.speechAuthorization();
        check(stop, id);
        if (!speech)
            throw ModelFailure::message(QStringLiteral("Allow speech recognition in system settings to use voice chat."));
        // A resumed session keeps its recogniser, and with it what it has learnt of the sound.
        if (!recognizer_)
            recognizer_ = parts_.makeRecognizer(QStringLiteral("en-US"));
        if (!recognizer_ || !recognizer_->supportsOnDeviceRecognition()) {
            recognizer_.reset();
            throw ModelFailure::message(QStringLiteral(
                "Offline English speech recognition isn't available on this device. Your audio won't be sent online."));
        }

        if (!model_)
            throw CancellationError();
        if (model_->state() != LocalModelService::State::ready)
            model_->load();
        const auto deadline = parts_.clock->uptime() + chatModelWait;
        for (;;) {
            if (!model_)
                throw CancellationError();
            if (model_->state() == LocalModelService::State::ready)
                break;
            check(stop, id);
            if (model_->state() == LocalModelService::State::error || parts_.clock->uptime() > deadline)
                throw ModelFailure::message(
                    chatErrorOr(model_, QStringLiteral("Load the chat model in Settings, then try voice again.")));
            auto nap = sleepFor(*parts_.clock, chatModelPoll);
            co_await nap;
        }
        check(stop, id);
        std::exception_ptr listening;
        auto turn = listen(listening);
        co_await turn;
        if (listening)
            std::rethrow_exception(listening);
        warmVoice(effectiveVoice(store_ ? store_->data().voiceID : std::nullopt), id);
    } catch (...) {
        fail(std::current_exception(), id);
    }
}

MainTask VoiceService::listen(std::exception_ptr& failure)
{
    try {
        const std::stop_token stop = co_await MainTask::stopToken();
        if (!active_)
            throw CancellationError();
        if (!recognizer_ || !recognizer_->supportsOnDeviceRecognition())
            throw ModelFailure::message(QStringLiteral("Offline speech recognition is unavailable."));
        stopListening();
        stopPlayback();
        setTranscript({});
        setErrorMessage(std::nullopt);
        const QUuid id = sessionID_;
        check(stop, id);
        // The microphone opens only once the audio-session changes queued before it have run.
        auto activation = VoiceAudioSession::activate(true);
        co_await activation;
        check(stop, id);
        openMicrophone();
    } catch (...) {
        failure = std::current_exception();
    }
}

MainTask VoiceService::listenAgain(QUuid id)
{
    std::exception_ptr failure;
    auto turn = listen(failure);
    co_await turn;
    if (failure)
        fail(failure, id);
}

void VoiceService::openMicrophone()
{
    std::unique_ptr<AudioCapture> recorder = parts_.makeRecorder();
    const QAudioFormat format = recorder->inputFormat();
    if (format.sampleRate() <= 0 || format.channelCount() < 1)
        throw ModelFailure::message(QStringLiteral("No microphone is available. Check your audio connection."));
    turn_.recorder = std::move(recorder);
    const QUuid turn = listenID_;
    turn_.sound = std::make_shared<UtteranceSound>([self = QPointer<VoiceService>(this), turn](UtteranceSound::Level level) {
        MainActor::post([self, turn, level] {
            if (self)
                self->soundLevelChanged(turn, level);
        });
    });
    // On the capture thread: the tap only feeds the utterance's sound.
    turn_.recorder->installTap(
        tapFrames, format, [sound = turn_.sound](CapturedAudio audio) { sound->append(std::move(audio)); });
    startRecognition(turn);
    setPhase(Phase::listening);
    turn_.recorder->start();
    // The turn's timers die with the turn, so they may refer to the service.
    turn_.listeningTimeout = parts_.clock->schedule(listeningLimit, [this, turn] { listeningLimitReached(turn); });
}

// A recognition over the whole utterance so far, in place of the running one; it goes on
// hearing the sound as it comes.
void VoiceService::startRecognition(QUuid turn)
{
    if (turn_.recognition)
        turn_.recognition->cancel();
    const QUuid recognition = QUuid::createUuid();
    turn_.recognitionID = recognition;
    turn_.finalPassStarted = false;
    turn_.finalText.reset();
    // On the recogniser's thread: the handler only hands the report to the main actor.
    turn_.recognition = recognizer_->recognize(turn_.sound->newRequest(),
        [self = QPointer<VoiceService>(this), turn, recognition](
            std::optional<SpeechRecognitionResult> result, std::optional<int> errorCode) {
            MainActor::post([self, turn, recognition, result = std::move(result), errorCode] {
                if (self)
                    self->heard(turn, recognition, result, errorCode);
            });
        });
}

// The recognition's sound ends here and it makes its final pass over all of it, while the
// microphone stays open.
void VoiceService::startFinalPass()
{
    if (turn_.finalPassStarted)
        return;
    turn_.finalPassStarted = true;
    turn_.sound->endRequest();
}

// Quiet starts the final pass early, so that its text is ready when the silence timer ends
// the utterance. Sound before then means the utterance goes on: a new recognition hears it
// from its start, so nothing is lost.
void VoiceService::soundLevelChanged(QUuid turn, UtteranceSound::Level level)
{
    if (listenID_ != turn || !active_ || phase_ != Phase::listening || turn_.sendOnFinal)
        return;
    if (level == UtteranceSound::Level::quiet)
        startFinalPass();
    else if (turn_.finalPassStarted)
        startRecognition(turn);
}

void VoiceService::heard(QUuid turn, QUuid recognition, const std::optional<SpeechRecognitionResult>& result,
    std::optional<int> errorCode)
{
    if (listenID_ != turn || turn_.recognitionID != recognition || !active_ || phase_ != Phase::listening)
        return;
    if (result) {
        const QString text = leftCharacters(result->text, utteranceCharacters);
        if (text != transcript_) {
            setTranscript(text);
            if (model_)
                model_->setDraft({ .text = text, .voiceMode = true });
            // The final pass's text never holds the utterance open longer than the partial ones did.
            if (!result->isFinal || !turn_.silence.isPending()) {
                turn_.silence = parts_.clock->schedule(silenceTimeout, [this, turn] {
                    if (listenID_ == turn)
                        sendTranscript();
                });
            }
        }
        if (result->isFinal)
            finalPassEnded(turn, text);
    } else if (errorCode) {
        fail(failure(QStringLiteral("Offline speech recognition couldn\u2019t start. Check that a microphone is "
                                    "connected, then reopen the app and retry. (")
                 + QString::number(*errorCode) + u')'),
            sessionID_);
    }
}

// A final pass that heard nothing leaves nothing to send: listening goes on over the whole
// utterance. Otherwise its text is what the utterance sends.
void VoiceService::finalPassEnded(QUuid turn, const QString& text)
{
    if (text.trimmed().isEmpty()) {
        turn_.sendOnFinal = false;
        startRecognition(turn);
        return;
    }
    turn_.finalText = text;
    if (turn_.sendOnFinal)
        sendTranscript();
}

// What was heard is sent; with nothing but blanks heard the session pauses, so that the
// microphone is not left open without a limit.
void VoiceService::listeningLimitReached(QUuid turn)
{
    if (listenID_ != turn)
        return;
    if (transcript_.trimmed().isEmpty())
        pause();
    else
        sendTranscript();
}

void VoiceService::sendTranscript()
{
    if (!active_ || phase_ != Phase::listening || !model_ || !store_)
        return;
    if (turn_.finalText) {
        submitTranscript(turn_.finalText->trimmed());
        return;
    }
    if (transcript_.trimmed().isEmpty())
        return;
    turn_.sendOnFinal = true;
    startFinalPass();
}

void VoiceService::submitTranscript(const QString& text)
{
    stopListening();
    setPhase(Phase::thinking);
    const QUuid id = sessionID_;
    if (!model_->send({ .text = text, .voiceMode = true })) {
        fail(failure(chatErrorOr(model_, QStringLiteral("The chat model isn't ready."))), sessionID_);
        return;
    }
    // Whoever watches the store may have ended or paused the session meanwhile.
    if (id != sessionID_ || !store_)
        return;
    captions_.push_back({ QUuid::createUuid(), true, text });
    if (captions_.size() > captionHistory)
        captions_.erase(captions_.begin(), captions_.end() - std::ptrdiff_t(captionHistory));
    emit captionsChanged();
    setTranscript({});
    ownsGeneration_ = true;

    QUuid conversationID;
    QUuid messageID;
    const AppData& data = store_->data();
    replyConversation_ = data.selectedConversation;
    const auto conversation = std::find_if(data.conversations.begin(), data.conversations.end(),
        [&](const Conversation& c) { return data.selectedConversation && c.id == *data.selectedConversation; });
    if (conversation != data.conversations.end()) {
        conversationID = conversation->id;
        if (!conversation->messages.empty())
            messageID = conversation->messages.back().id;
    }
    const std::uint32_t voice = effectiveVoice(data.voiceID);
    auto source = std::make_shared<SpokenReplySource>(
        SpokenReplySource::of(*store_, *model_, conversationID, messageID));
    task_ = speak(voice, id, [source] { return source->next(); },
        [this, id](std::exception_ptr failure) { spoken(failure, id); });
}

// The end of a spoken reply: the next turn begins, unless the reply failed or the session moved on.
void VoiceService::spoken(const std::exception_ptr& failure, QUuid id)
{
    if (failure) {
        fail(failure, id);
        return;
    }
    ownsGeneration_ = false;
    if (id != sessionID_)
        return;
    task_ = listenAgain(id);
}

void VoiceService::pause()
{
    task_.cancel();
    task_ = {};
    sessionID_ = QUuid::createUuid();
    stopListening();
    stopPlayback();
    cancelOwnedGeneration();
    setPhase(Phase::paused);
}

void VoiceService::stopListening()
{
    listenID_ = QUuid::createUuid();
    turn_.close();
}

void VoiceService::cancelOwnedGeneration()
{
    if (!ownsGeneration_)
        return;
    if (model_)
        model_->stopReply();
    ownsGeneration_ = false;
}

void VoiceService::setTranscript(QString transcript)
{
    if (assignIfChanged(transcript_, std::move(transcript)))
        emit transcriptChanged();
}
