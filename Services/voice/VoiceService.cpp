/*
 * Turns text into speech one phrase at a time and keeps the conversation's phase, captions and
 * error in step with it. A spoken run opens a player, renders and queues phrases until the source
 * ends, then waits for the last buffer; its steps share one run record, where a caught exception
 * ends the run. Two tokens guard every suspension: ending the session renews the session token,
 * stopping playback renews the playback token, and a resumed step holding an old one throws a
 * cancellation. Before an engine renders or warms up, the other family's engine is unloaded.
 */
#include "VoiceService.h"

#include "ClockSleep.h"
#include "FailureDescription.h"
#include "KokoroSynthesis.h"
#include "Message.h"
#include "MonotonicClock.h"
#include "Observable.h"
#include "SpokenText.h"
#include "VoiceAudioSession.h"
#include "VoiceAudio.h"
#include "VoiceSynthesis.h"
#include "VoiceSynthesisStream.h"

#include <QPointer>

#include <algorithm>
#include <array>

namespace {

using namespace std::chrono_literals;

// Read in both directions, so labels must stay distinct. A phase without a row here would give an
// empty label.
const std::array<std::pair<VoiceService::Phase, const char16_t*>, 6> phaseLabels { {
    { VoiceService::Phase::idle, u"Ready" },
    { VoiceService::Phase::preparing, u"Getting ready\u2026" },
    { VoiceService::Phase::listening, u"Listening\u2026" },
    { VoiceService::Phase::thinking, u"Thinking\u2026" },
    { VoiceService::Phase::speaking, u"Speaking\u2026" },
    { VoiceService::Phase::paused, u"Paused" },
} };

VoiceService::Parts standardParts()
{
    VoiceService::Parts parts;
    parts.pocket = std::make_unique<VoiceSynthesisActorOf<VoiceSynthesis>>();
    parts.kokoro = std::make_unique<VoiceSynthesisActorOf<KokoroSynthesis>>();
    // A factory rather than one player, because stopPlayback() destroys the player and the next
    // run needs a new one.
    parts.makePlayer = [] { return std::make_unique<AudioPlayer>(); };
    parts.clock = &MonotonicClock::system();
    return parts;
}

}

QString VoiceService::rawValue(Phase phase)
{
    for (const auto& [candidate, label] : phaseLabels) {
        if (candidate == phase)
            return QString::fromUtf16(label);
    }
    return {};
}

// The match is exact: the ellipsis is the single character U+2026, so "Listening..." typed with
// three dots gives null.
std::optional<VoiceService::Phase> VoiceService::phaseFromRaw(const QString& raw)
{
    for (const auto& [phase, label] : phaseLabels) {
        if (raw == QString::fromUtf16(label))
            return phase;
    }
    return std::nullopt;
}

VoiceService::VoiceService(QString modelDirectory, QString kokoroDirectory, QObject* parent)
    : VoiceService(std::move(modelDirectory), std::move(kokoroDirectory), standardParts(), parent)
{
}

// readAloud_ is built from parts_, so parts_ must stay declared before it in the class. The clock
// is dereferenced here and must not be null.
VoiceService::VoiceService(QString modelDirectory, QString kokoroDirectory, Parts parts, QObject* parent)
    : QObject(parent)
    , modelDirectory_(std::move(modelDirectory))
    , kokoroDirectory_(std::move(kokoroDirectory))
    , parts_(std::move(parts))
    , readAloud_(std::make_unique<ReadAloudPlayback>(parts_.makePlayer, *parts_.clock))
{
    completeListeningParts();
    setUpVoicePacks();
}

VoiceService::~VoiceService()
{
    // A phrase still being spoken ends before its player goes: stopping the output may resume it.
    stopPlayback();
    parts_.pocket.reset();
    parts_.kokoro.reset();
}

std::vector<LocalVoice> VoiceService::availableVoices() const
{
    std::vector<LocalVoice> voices;
    if (installed())
        voices.insert(voices.end(), LocalVoice::preferred().begin(), LocalVoice::preferred().end());
    if (kokoroInstalled())
        voices.insert(voices.end(), LocalVoice::kokoro().begin(), LocalVoice::kokoro().end());
    return voices;
}

std::uint32_t VoiceService::effectiveVoice(std::optional<std::uint32_t> stored) const
{
    const auto voices = availableVoices();
    if (stored && std::any_of(voices.begin(), voices.end(), [&](const LocalVoice& v) { return v.id == *stored; }))
        return *stored;
    // Reached only when the stored voice is not available. With Kokoro alone installed, 5 becomes
    // 103; where 5 is still offered, the test above has returned it. An empty `stored` equals
    // neither number and falls through to the default.
    if (kokoroInstalled() && stored == 5u)
        return 103;
    if (kokoroInstalled() && stored == 3u)
        return 114;
    return voices.empty() ? 6 : voices.front().id;
}

void VoiceService::start()
{
    // Comes first because it resets the active flag and the phase, which are set again below. It
    // leaves the error message alone, hence the separate clearing.
    end(false);
    setErrorMessage(std::nullopt);
    setActive(true);
    setPhase(Phase::preparing);
}

void VoiceService::end(bool releaseModels)
{
    readAloud_->stop();
    // Renewed before the tasks are cancelled, so a step that resumes during the teardown already
    // finds its token stale and cannot report a failure into the next session.
    sessionID_ = QUuid::createUuid();
    previewTask_.cancel();
    previewTask_ = {};
    task_.cancel();
    task_ = {};
    warmup_.cancel();
    warmup_ = {};
    stopListening();
    stopPlayback();
    cancelOwnedGeneration();
    setActive(false);
    setPreviewing(false);
    setPhase(Phase::idle);
    VoiceAudioSession::deactivate();
    if (releaseModels)
        releaseEngines();
}

// Pocket first, then Kokoro, each on its own queue; nothing waits for them. The Kokoro job is
// queued from the Pocket queue, so the destructor releases the Pocket actor (draining its queue)
// before the Kokoro actor.
void VoiceService::releaseEngines()
{
    VoiceSynthesisActor* pocket = parts_.pocket.get();
    VoiceSynthesisActor* kokoro = parts_.kokoro.get();
    pocket->queue().async([pocket, kokoro] {
        pocket->unload();
        kokoro->queue().async([kokoro] { kokoro->unload(); });
    });
}

// Leaves the session token and the active flag as they are, so the conversation stays open in the
// paused phase. A run still suspended under the same session ends anyway, because stopPlayback()
// renews the playback token it compares.
void VoiceService::fail(const std::exception_ptr& failure, QUuid id)
{
    if (id != sessionID_ || FailureDescription::isCancellation(failure))
        return;
    stopListening();
    stopPlayback();
    setPhase(Phase::paused);
    setErrorMessage(FailureDescription::describe(failure));
    cancelOwnedGeneration();
    VoiceAudioSession::deactivate();
}

void VoiceService::check(const std::stop_token& stop, QUuid id) const
{
    if (stop.stop_requested() || id != sessionID_)
        throw CancellationError();
}

const QString& VoiceService::directoryOf(std::uint32_t voice) const
{
    return isPocketVoice(voice) ? modelDirectory_ : kokoroDirectory_;
}

VoiceSynthesisActor& VoiceService::actorOf(std::uint32_t voice)
{
    return isPocketVoice(voice) ? *parts_.pocket : *parts_.kokoro;
}

VoiceSynthesisActor& VoiceService::otherActor(std::uint32_t voice)
{
    return isPocketVoice(voice) ? *parts_.kokoro : *parts_.pocket;
}

MainTask VoiceService::speak(std::uint32_t voice, QUuid id, PhraseSource next, Finished finished)
{
    // Lives in this coroutine's frame, and the steps hold references to it, so each step must be
    // awaited to its end before the next one starts.
    SpokenRun run;
    run.stop = co_await MainTask::stopToken();
    run.id = id;
    auto opening = openPlayback(run);
    co_await opening;
    while (!run.failure && !run.phrasesEnded) {
        auto phrase = speakNextPhrase(run, voice, next);
        co_await phrase;
    }
    if (!run.failure) {
        auto closing = drainPlayback(run);
        co_await closing;
    }
    // A cancellation is handed to `finished` like any other failure; without a callback, fail()
    // drops it silently.
    if (finished)
        finished(run.failure);
    else if (run.failure)
        fail(run.failure, id);
}

void VoiceService::checkRun(const SpokenRun& run) const
{
    check(run.stop, run.id);
    if (playbackID_ != run.player)
        throw CancellationError();
}

MainTask VoiceService::openPlayback(SpokenRun& run)
{
    try {
        check(run.stop, run.id);
        auto activation = VoiceAudioSession::activate(false);
        co_await activation;
        // Checked again because the session may have ended while this run waited in the audio
        // queue; no player may be created then.
        check(run.stop, run.id);
        player_ = parts_.makePlayer();
        pendingBuffers_ = 0;
        // The run adopts the current playback token. Once stopPlayback() replaces it, checkRun()
        // throws for this run.
        run.player = playbackID_;
        player_->start();
    } catch (...) {
        run.failure = std::current_exception();
    }
}

MainTask VoiceService::speakNextPhrase(SpokenRun& run, std::uint32_t voice, const PhraseSource& next)
{
    try {
        const SpokenPhrase phrase = next();
        if (phrase.kind == SpokenPhrase::Kind::end) {
            run.phrasesEnded = true;
            co_return;
        }
        // The next phrase is not there yet. Returning with nothing queued lets the loop in speak()
        // ask again after 50 ms.
        if (phrase.kind == SpokenPhrase::Kind::later) {
            auto nap = sleepFor(*parts_.clock, 50ms);
            co_await nap;
            checkRun(run);
            co_return;
        }
        checkRun(run);
        VoiceSynthesisActor* other = &otherActor(voice);
        // Awaited before rendering starts, so the other engine's unload has run by the time this
        // voice's engine is put to work.
        auto drop = runOn(other->queue(), [other] { other->unload(); });
        co_await drop;
        checkRun(run);
        // The phrase is heard from its first samples on, once the phrase before it has been
        // heard; the rest follows as the synthesiser makes it, each piece its own buffer.
        auto stream = VoiceSynthesisStream::start(
            actorOf(voice), phrase.text, voice, directoryOf(voice), run.stop);
        // Waiting for the first samples before waiting for the player lets this phrase render
        // while the one before is still heard.
        auto arrival = stream->arrival();
        co_await arrival;
        checkRun(run);
        // With nothing to play, a failure surfaces at once. If samples are held, they are queued
        // first and the failure is rethrown after the loop.
        if (!stream->holdsSamples())
            stream->rethrowFailure();
        // Holds until every buffer of the previous phrase has been played, so the caption does not
        // run ahead of the voice.
        while (pendingBuffers_ >= 1) {
            auto nap = sleepFor(*parts_.clock, 15ms);
            co_await nap;
            checkRun(run);
        }
        bool queued = false;
        for (;;) {
            const QByteArray samples = stream->take();
            if (!samples.isEmpty()) {
                // Offset 0 avoids the fade-in that a later offset would get, so the pieces of one
                // phrase join without a dip. Invalid samples throw here, before the caption is
                // touched.
                std::vector<float> buffer = VoiceAudio::playbackBuffer(samples, 0);
                // True only for the first non-empty piece: for three pieces the exchange yields
                // false, true, true, and the caption grows once.
                if (!std::exchange(queued, true))
                    showPhrase(phrase.text, run.first, run.captionIndex);
                schedule(std::move(buffer), run.player);
            }
            // Tested after taking, so a piece that arrived together with the end is still queued.
            if (stream->ended())
                break;
            auto more = stream->arrival();
            co_await more;
            checkRun(run);
        }
        stream->rethrowFailure();
    } catch (...) {
        run.failure = std::current_exception();
    }
}

void VoiceService::schedule(std::vector<float> buffer, QUuid player)
{
    // Counted before the buffer is handed over, so its completion cannot come ahead of the count.
    // The completion ignores a destroyed service and a replaced player, whose leftover buffers
    // would otherwise lower the new player's count.
    ++pendingBuffers_;
    player_->schedule(std::move(buffer), [self = QPointer<VoiceService>(this), player] {
        if (self && self->playbackID_ == player)
            self->pendingBuffers_ = std::max(0, self->pendingBuffers_ - 1);
    });
    if (!player_->isPlaying())
        player_->play();
}

MainTask VoiceService::drainPlayback(SpokenRun& run)
{
    try {
        for (;;) {
            checkRun(run);
            if (pendingBuffers_ <= 0) {
                // This renews the playback token, so the loop must be left at once: another
                // checkRun() would turn a run heard to its end into a cancellation.
                stopPlayback();
                break;
            }
            auto nap = sleepFor(*parts_.clock, 30ms);
            co_await nap;
        }
    } catch (...) {
        run.failure = std::current_exception();
    }
}

MainTask VoiceService::speak(const QString& text, std::uint32_t voice, QUuid id, Finished finished)
{
    // The text is cut before the task is returned, so the reference need not outlive this call.
    // The list is shared because copies of a std::function must all take from the same remaining
    // phrases.
    auto phrases = std::make_shared<QStringList>(SpokenText::chunks(text, 220));
    PhraseSource next = [phrases]() -> SpokenPhrase {
        if (phrases->isEmpty())
            return {};
        return { SpokenPhrase::Kind::phrase, phrases->takeFirst() };
    };
    return speak(voice, id, std::move(next), std::move(finished));
}

void VoiceService::showPhrase(const QString& phrase, bool& first, std::size_t& captionIndex)
{
    // Outside a conversation, as in a preview, speech changes neither phase nor captions.
    if (!active_)
        return;
    setPhase(Phase::speaking);
    // A reply grows one caption: "Hello." added at index 4 becomes "Hello. How are you?" with the
    // next phrase. If the list has shrunk below that index, a new caption is started instead.
    if (!first && captionIndex < captions_.size()) {
        captions_[captionIndex].text += u' ' + phrase;
    } else {
        captions_.push_back({ QUuid::createUuid(), false, phrase });
        captionIndex = captions_.size() - 1;
    }
    first = false;
    emit captionsChanged();
}

void VoiceService::warmVoice(std::uint32_t voice, QUuid id)
{
    // A newer request replaces the earlier one, which stops at its next check.
    warmup_.cancel();
    warmup_ = warm(voice, id);
}

MainTask VoiceService::warm(std::uint32_t voice, QUuid id)
{
    try {
        const std::stop_token stop = co_await MainTask::stopToken();
        check(stop, id);
        VoiceSynthesisActor* other = &otherActor(voice);
        auto drop = runOn(other->queue(), [other] { other->unload(); });
        co_await drop;
        check(stop, id);
        VoiceSynthesisActor* actor = &actorOf(voice);
        // The job runs on the actor's queue, so it carries its own copies of the folder and the
        // stop token instead of reaching into the service.
        auto load = runOn(actor->queue(),
            [actor, directory = directoryOf(voice), stop] { actor->prepare(directory, stop); });
        co_await load;
    } catch (...) {
        // A failed load shows when a phrase is rendered.
    }
}

void VoiceService::stopPlayback()
{
    // Renewed before the player stops, because stopping may run completions or resume a waiting
    // run, and both must see that they are outdated. Those completions no longer count down, so
    // the counter is reset by hand.
    playbackID_ = QUuid::createUuid();
    if (player_)
        player_->stop();
    player_.reset();
    pendingBuffers_ = 0;
}

// Like the setters below, signals only when the value differs, so ending an idle service notifies
// nobody of a change.
void VoiceService::setActive(bool active)
{
    if (assignIfChanged(active_, active))
        emit activeChanged();
}

void VoiceService::setPreviewing(bool previewing)
{
    if (assignIfChanged(previewing_, previewing))
        emit previewingChanged();
}

void VoiceService::setPhase(Phase phase)
{
    if (assignIfChanged(phase_, phase))
        emit phaseChanged();
}

void VoiceService::setErrorMessage(std::optional<QString> message)
{
    if (assignIfChanged(errorMessage_, std::move(message)))
        emit errorMessageChanged();
}
