/*
 * Decides which voices are on offer, maps a stored voice id to a usable one, and opens and ends a
 * session. The voice lists are fixed tables, and availableVoices joins those whose pack is
 * installed; effectiveVoice builds on that result. Ending a session renews sessionID_, which makes
 * work holding the old token stale.
 */
#include "VoiceService.h"

#include "Message.h"

#include "Observable.h"

#include <algorithm>

namespace {

const std::vector<LocalVoice>& pocketVoices()
{
    static const std::vector<LocalVoice> voices { { 6, QStringLiteral("Eponine") }, { 7, QStringLiteral("Azelma") } };
    return voices;
}

const std::vector<LocalVoice>& kokoroVoices()
{
    static const std::vector<LocalVoice> voices { { 103, QStringLiteral("Heart") }, { 102, QStringLiteral("Bella") },
        { 116, QStringLiteral("Michael") }, { 118, QStringLiteral("Puck") }, { 114, QStringLiteral("Fenrir") } };
    return voices;
}

}

void ReadAloudPlayback::stop()
{
    if (assignIfChanged(active_, false))
        emit activeChanged();
}

VoiceService::VoiceService(QString modelDirectory, QString kokoroDirectory, QObject* parent)
    : QObject(parent)
    , modelDirectory_(std::move(modelDirectory))
    , kokoroDirectory_(std::move(kokoroDirectory))
{
}

// The order matters: effectiveVoice falls back to the first entry, so a Pocket voice wins when
// both packs are installed.
std::vector<LocalVoice> VoiceService::availableVoices() const
{
    std::vector<LocalVoice> voices;
    if (installed())
        voices.insert(voices.end(), pocketVoices().begin(), pocketVoices().end());
    if (kokoroInstalled())
        voices.insert(voices.end(), kokoroVoices().begin(), kokoroVoices().end());
    return voices;
}

std::uint32_t VoiceService::effectiveVoice(std::optional<std::uint32_t> stored) const
{
    const auto voices = availableVoices();
    if (stored && std::any_of(voices.begin(), voices.end(), [&](const LocalVoice& v) { return v.id == *stored; }))
        return *stored;
    // The ids 5 and 3 are in neither table, so they get here even with all voices installed. An
    // empty stored value equals neither and falls through.
    if (kokoroInstalled() && stored == 5u)
        return 103;
    if (kokoroInstalled() && stored == 3u)
        return 114;
    // The 6 is returned even when no voice is available, so the result alone does not prove that
    // the voice can be used.
    return voices.empty() ? 6 : voices.front().id;
}

void VoiceService::start()
{
    setActive(true);
}

// No synthesis engine is ever loaded yet, so there is nothing to release.
void VoiceService::end(bool)
{
    readAloud_.stop();
    // The token changes before the signals below go out, so a listener reacting to them already
    // sees the new one.
    sessionID_ = QUuid::createUuid();
    setActive(false);
    setPreviewing(false);
}

// With no voice pack installable yet there is nothing to read with.
void VoiceService::read(const Message&, const QUuid&, std::optional<std::uint32_t>) { }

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
