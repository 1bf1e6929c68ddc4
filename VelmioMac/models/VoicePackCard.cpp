/*
 * Reaches its pack only through the functions in Pack. The getters ask the pack on each read, so
 * the owner must call refresh() or refreshProgress() to announce a change.
 */
#include "VoicePackCard.h"

VoicePackCard::VoicePackCard(QString title, QString note, QString downloadText, Pack pack, QObject* parent)
    : QObject(parent)
    , title_(std::move(title))
    , note_(std::move(note))
    , downloadText_(std::move(downloadText))
    , pack_(std::move(pack))
{
    // Calls the pack's update and rate immediately, so both must be set and usable by
    // construction.
    refreshProgress();
}

VoicePackCard::Action VoicePackCard::action() const
{
    if (pack_.downloading())
        return Action::Downloading;
    return pack_.installed() ? Action::Installed : Action::Absent;
}

void VoicePackCard::download()
{
    pack_.download();
}

void VoicePackCard::cancel()
{
    pack_.cancel();
}

void VoicePackCard::refresh()
{
    emit changed();
}

void VoicePackCard::refreshProgress()
{
    progress_.show(pack_.update(), pack_.rate());
}
