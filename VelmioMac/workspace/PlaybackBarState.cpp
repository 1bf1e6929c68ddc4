/*
 * Passes the bar's reads and button presses straight to the playback it refers to, which must
 * therefore outlive it. Both of the playback's signals lead to the one changed() signal, on which
 * QML reads every property again.
 */
#include "PlaybackBarState.h"

#include "ReadAloudPlayback.h"

#include <QLocale>

#include <cmath>

PlaybackBarState::PlaybackBarState(ReadAloudPlayback& playback, QObject* parent)
    : QObject(parent)
    , playback_(playback)
{
    connect(&playback_, &ReadAloudPlayback::activeChanged, this, &PlaybackBarState::changed);
    connect(&playback_, &ReadAloudPlayback::playbackChanged, this, &PlaybackBarState::changed);
}

QString PlaybackBarState::positionText(double seconds)
{
    // Halves round away from zero, so 41.5 gives "42s" and 0.4 gives "0s".
    return QLocale().toString(qint64(std::llround(seconds))) + u's';
}

bool PlaybackBarState::shown() const
{
    return playback_.active();
}

QString PlaybackBarState::voiceName() const
{
    return playback_.voiceName();
}

bool PlaybackBarState::buffering() const
{
    return playback_.buffering();
}

QString PlaybackBarState::errorMessage() const
{
    return playback_.errorMessageText();
}

QString PlaybackBarState::positionText() const
{
    return positionText(playback_.position());
}

QString PlaybackBarState::pauseIcon() const
{
    return playback_.paused() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
}

void PlaybackBarState::back()
{
    seekBy(-10);
}

void PlaybackBarState::forward()
{
    seekBy(10);
}

void PlaybackBarState::seekBy(double seconds)
{
    // The refresh comes first because the target is counted from position(); a stale value would
    // shift the jump. The target is not bounded here: at 4 seconds, back() passes -6 to seek().
    playback_.refreshPosition();
    playback_.seek(playback_.position() + seconds);
}

void PlaybackBarState::togglePause()
{
    playback_.togglePause();
}

void PlaybackBarState::close()
{
    playback_.stop();
}
