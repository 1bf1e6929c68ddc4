/*
 * Reads one message aloud by rendering it phrase by phrase and queueing finished clips on an audio
 * player while later ones are still being made. renderTask appends to clips_, scheduleAvailable
 * feeds the player from nextToSchedule_ on, and playedBack advances index_ and asks for more. Two
 * tokens keep late work out: token_ names the reading and changes in stop(), while playbackToken_
 * names the queued buffers and changes in seek() as well. The position is basePosition_ plus the
 * player's own time.
 */
#include "ReadAloudPlayback.h"

#include "ClockSleep.h"
#include "FailureDescription.h"
#include "MainActor.h"
#include "ModelFailure.h"
#include "Observable.h"
#include "SpokenText.h"
#include "VoiceAudio.h"
#include "VoiceAudioSession.h"

#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr double frameRate = AudioPlayer::sampleRate;

// Whether `text` holds more than `limit` user-perceived characters.
bool longerThan(const QString& text, qsizetype limit)
{
    // A string never has more graphemes than UTF-16 units, so short texts skip the scan.
    if (text.size() <= limit)
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Stops at limit + 1, so a very long text is not scanned to its end. With a limit of 3 the
    // count reaches 4 at most.
    while (count <= limit && finder.toNextBoundary() >= 0)
        ++count;
    return count > limit;
}

ModelFailure invalidAudio()
{
    return ModelFailure::message(QStringLiteral("The voice model returned invalid audio."));
}

}

ReadAloudPlayback::ReadAloudPlayback(
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer, MonotonicClock& clock, QObject* parent)
    : QObject(parent)
    , makePlayer_(std::move(makePlayer))
    , clock_(clock)
{
}

// Storage only: the reading's tasks end with the object, and the player closes with it.
ReadAloudPlayback::~ReadAloudPlayback() = default;

template <typename T, typename U>
void ReadAloudPlayback::set(T& field, U&& value)
{
    if (assignIfChanged(field, std::forward<U>(value)))
        emit playbackChanged();
}

bool ReadAloudPlayback::finished() const
{
    // prepared_ is needed because playback can catch up with rendering: with 2 of 5 clips rendered
    // and both played, index_ equals the clip count, yet the reading is only buffering.
    return prepared_ && !clips_.empty() && index_ >= clips_.size();
}

bool ReadAloudPlayback::buffering() const
{
    return active() && !paused_ && !finished() && !errorMessage_ && pending_ == 0;
}

void ReadAloudPlayback::start(
    const QUuid& messageID, const QUuid& conversationID, const QString& text, const LocalVoice& voice, Render render)
{
    // Clears the previous reading and draws the new token_ that renderTask receives below, so it
    // has to come first.
    stop();
    set(conversationID_, conversationID);
    set(voiceID_, voice.id);
    set(voiceName_, voice.name);
    if (assignIfChanged(messageID_, messageID)) {
        emit activeChanged();
        emit playbackChanged();
    }
    task_ = renderTask(text, std::move(render), token_);
    ticker_ = ticker();
}

MainTask ReadAloudPlayback::renderTask(QString text, Render render, QUuid token)
{
    std::exception_ptr failure;
    try {
        const std::stop_token stop = co_await MainTask::stopToken();
        const auto check = [&] {
            if (stop.stop_requested() || token_ != token)
                throw CancellationError();
        };
        if (longerThan(text, maxCharacters))
            throw ModelFailure::message(QStringLiteral("This reply is too long to read aloud at once."));
        const QStringList phrases = SpokenText::readAloudChunks(text);
        if (phrases.isEmpty())
            throw ModelFailure::message(QStringLiteral("This reply has no spoken text."));
        // Repeated after each wait, because stop() or another start() may have run while the
        // coroutine was suspended, and the members would then belong to a different reading.
        check();
        auto activation = VoiceAudioSession::activate(false);
        co_await activation;
        check();
        player_ = makePlayer_();
        player_->start();

        qsizetype total = 0;
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            // At most two rendered clips wait ahead of the one playing.
            while (qsizetype(clips_.size()) - qsizetype(index_) >= 2) {
                check();
                auto nap = sleepFor(clock_, 30ms);
                co_await nap;
            }
            check();
            // The release step is awaited before every phrase, so it has ended by the time that
            // phrase is queued for rendering.
            auto release = runOn(*render.releaseQueue, render.release);
            co_await release;
            check();
            auto rendering = runOn(
                *render.queue, [phrase = render.phrase, text = phrases[i], stop] { return phrase(text, stop); });
            const QByteArray audio = co_await rendering;
            check();
            // A sample is a 4-byte float, so a clip of 4002 bytes would end in half a sample and
            // is refused.
            if (audio.isEmpty() || audio.size() % 4 != 0 || audio.size() > maxClipBytes)
                throw invalidAudio();
            if (total + audio.size() > maxReadingBytes)
                throw ModelFailure::message(QStringLiteral("This reply is too long to keep in audio memory."));
            const double seconds = double(audio.size() / 4) / frameRate;
            clips_.push_back({ audio, seconds });
            set(duration_, duration_ + seconds);
            scheduleAvailable();
            total += audio.size();
        }
        set(prepared_, true);
    } catch (...) {
        failure = std::current_exception();
    }
    // A replaced reading must not write its error into the new one, and a cancellation is not
    // shown as an error.
    if (failure && token_ == token && !FailureDescription::isCancellation(failure)) {
        if (player_)
            player_->stop();
        setPending(0);
        set(paused_, true);
        set(errorMessage_, FailureDescription::describe(failure));
        VoiceAudioSession::deactivate();
    }
}

MainTask ReadAloudPlayback::ticker()
{
    const std::stop_token stop = co_await MainTask::stopToken();
    while (!stop.stop_requested()) {
        refreshPosition();
        auto nap = sleepFor(clock_, 100ms);
        co_await nap;
    }
}

void ReadAloudPlayback::scheduleAvailable()
{
    if (!player_)
        return;
    const QUuid schedule = playbackToken_;
    // Keeps at most two buffers in the player, so one can follow the other without a gap while
    // seek() has little to discard.
    while (nextToSchedule_ < clips_.size() && pending_ <= 1) {
        const std::size_t n = nextToSchedule_;
        std::vector<float> buffer = VoiceAudio::playbackBuffer(clips_[n].data, offsetFrames_);
        // The offset left by seek() applies only to the first clip queued after it; later clips
        // start at frame 0.
        offsetFrames_ = 0;
        ++nextToSchedule_;
        setPending(pending_ + 1);
        player_->schedule(std::move(buffer), [owner = QPointer<QObject>(this), self = this, schedule, n] {
            // The completion is posted to the main actor instead of changing members directly. The
            // schedule token travels along so playedBack can recognise buffers from before a seek
            // or stop.
            MainActor::post(owner, [self, schedule, n] { self->playedBack(schedule, n); });
        });
    }
    if (pending_ > 0 && !paused_ && !player_->isPlaying()) {
        // A stopped player closed its output; it opens again for the buffers just queued.
        if (!player_->isRunning())
            player_->start();
        player_->play();
    }
}

void ReadAloudPlayback::playedBack(QUuid schedule, std::size_t clip)
{
    if (schedule != playbackToken_)
        return;
    index_ = clip + 1;
    setPending(std::max(0, pending_ - 1));
    double played = 0;
    for (std::size_t i = 0; i < index_ && i < clips_.size(); ++i)
        played += clips_[i].duration;
    set(position_, played);
    // With the queue empty the player is stopped, and the time played so far becomes the new base.
    // While buffers remain, its clock runs on and the base must stay.
    if (pending_ == 0 && player_) {
        player_->stop();
        basePosition_ = position_;
    }
    // index_ is changed without set(), and finished() depends on it, so the signal is sent
    // explicitly.
    emit playbackChanged();
    try {
        scheduleAvailable();
    } catch (...) {
        set(errorMessage_, FailureDescription::describe(std::current_exception()));
    }
}

void ReadAloudPlayback::refreshPosition()
{
    if (paused_ || pending_ <= 0 || !player_)
        return;
    const std::optional<std::int64_t> frames = player_->playerTime();
    if (!frames)
        return;
    // With a base of 3.5 s and half of frameRate frames played, this gives 4.0 s. The result is
    // then kept between the base and the rendered duration.
    const double t = basePosition_ + double(*frames) / frameRate;
    set(position_, std::min(duration_, std::max(basePosition_, t)));
}

void ReadAloudPlayback::pause()
{
    if (!active() || finished())
        return;
    // A resume still waiting for the audio session would otherwise undo this pause when it
    // continues.
    resumeTask_.cancel();
    resumeTask_ = {};
    // Must run before paused_ is set, since refreshPosition does nothing while paused.
    refreshPosition();
    if (player_)
        player_->pause();
    set(paused_, true);
}

void ReadAloudPlayback::togglePause()
{
    if (!active() || errorMessage_)
        return;
    if (!paused_ && !finished()) {
        pause();
        return;
    }
    if (finished()) {
        set(paused_, true);
        // paused_ was set just before, so seek() queues the first clips without playing them;
        // resume() starts them once the session is active.
        seek(0);
    }
    resumeTask_.cancel();
    resumeTask_ = resume(token_);
}

MainTask ReadAloudPlayback::resume(QUuid token)
{
    std::exception_ptr failure;
    try {
        co_await MainTask::checkCancellation();
        auto activation = VoiceAudioSession::activate(false);
        co_await activation;
        co_await MainTask::checkCancellation();
        if (token_ != token)
            throw CancellationError();
        if (player_ && !player_->isRunning())
            player_->start();
        set(paused_, false);
        // With nothing queued yet, playback is left to scheduleAvailable, which starts it when the
        // next clip arrives because paused_ is now false.
        if (pending_ > 0 && player_)
            player_->play();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && token_ == token && !FailureDescription::isCancellation(failure)) {
        set(paused_, true);
        set(errorMessage_, FailureDescription::describe(failure));
    }
}

void ReadAloudPlayback::seek(double seconds)
{
    if (!active() || errorMessage_)
        return;
    const double target = std::min(std::max(seconds, 0.0), duration_);
    // Renewed before the player stops, so completions of the discarded buffers no longer match and
    // cannot move index_.
    playbackToken_ = QUuid::createUuid();
    if (player_)
        player_->stop();
    setPending(0);
    index_ = 0;
    double remaining = target;
    // With clips of 2.0 s and 1.5 s, a target of 2.5 s skips the first and leaves 0.5 s into the
    // second. A target equal to duration_ normally passes them all, and nothing is queued.
    while (index_ < clips_.size() && remaining >= clips_[index_].duration) {
        remaining -= clips_[index_].duration;
        ++index_;
    }
    offsetFrames_ = qsizetype(remaining * frameRate);
    // Rounding can land on a clip's last frame boundary: the next clip starts there instead.
    if (index_ < clips_.size() && offsetFrames_ >= clips_[index_].data.size() / 4) {
        ++index_;
        offsetFrames_ = 0;
    }
    nextToSchedule_ = index_;
    set(position_, target);
    basePosition_ = target;
    emit playbackChanged();
    try {
        scheduleAvailable();
    } catch (...) {
        set(errorMessage_, FailureDescription::describe(std::current_exception()));
    }
}

void ReadAloudPlayback::stop()
{
    // Both tokens change before anything is cancelled, so work that still completes already counts
    // as outdated.
    token_ = QUuid::createUuid();
    playbackToken_ = QUuid::createUuid();
    task_.cancel();
    task_ = {};
    ticker_.cancel();
    ticker_ = {};
    resumeTask_.cancel();
    resumeTask_ = {};
    if (player_)
        player_->stop();
    player_.reset();
    const bool hadClips = !clips_.empty();
    clips_.clear();
    index_ = nextToSchedule_ = 0;
    setPending(0);
    offsetFrames_ = 0;
    basePosition_ = 0;
    set(conversationID_, std::nullopt);
    set(voiceName_, QString());
    set(position_, 0.0);
    set(duration_, 0.0);
    set(paused_, false);
    set(prepared_, false);
    set(errorMessage_, std::nullopt);
    if (assignIfChanged(messageID_, std::nullopt)) {
        emit activeChanged();
        emit playbackChanged();
    } else if (hadClips) {
        emit playbackChanged();
    }
    VoiceAudioSession::deactivate();
}

void ReadAloudPlayback::setPending(int pending)
{
    set(pending_, pending);
}
