/*
 * Derives what the voice sheet shows from the voice service, the model service and the store,
 * keeping just the captions model and the models sheet's flag itself. Signals from those sources
 * are either passed on as changed, which makes the bindings read again, or lead to refresh, which
 * updates the caption rows. Buttons go straight to the voice service, and their effect returns
 * through its signals.
 */
#include "VoiceViewState.h"

#include "AppStore.h"
#include "LocalModelService.h"
#include "Observable.h"
#include "VoiceService.h"

VoiceViewState::VoiceViewState(VoiceService& voice, LocalModelService& model, AppStore& store, QObject* parent)
    : QObject(parent)
    , voice_(voice)
    , model_(model)
    , store_(store)
{
    // These signals share one signature, which lets a single list hold them. A property that comes
    // to depend on another source needs its connection here too, or it goes stale.
    for (auto signal : { &VoiceService::activeChanged, &VoiceService::phaseChanged, &VoiceService::errorMessageChanged,
             &VoiceService::transcriptChanged, &VoiceService::installedChanged, &VoiceService::kokoroInstalledChanged })
        connect(&voice_, signal, this, &VoiceViewState::changed);
    // recognizerNote depends on this download, which has a signal of its own.
    connect(voice_.recognition(), &AssetDownload::installedChanged, this, &VoiceViewState::changed);
    // An installation shows in the service's state.
    connect(&model_, &LocalModelService::stateChanged, this, &VoiceViewState::changed);
    connect(&model_, &LocalModelService::selectedChanged, this, &VoiceViewState::changed);
    connect(&voice_, &VoiceService::captionsChanged, this, &VoiceViewState::refresh);
    // Caption rows show the assistant's name from the store, so a rename must reach them; other
    // edits pass through update without altering a row.
    connect(&store_, &AppStore::dataChanged, this, &VoiceViewState::refresh);
    refresh();
}

QString VoiceViewState::phase() const
{
    return voice_.phaseText();
}

QString VoiceViewState::errorMessage() const
{
    return voice_.errorMessageText();
}

QString VoiceViewState::transcript() const
{
    return voice_.transcript();
}

bool VoiceViewState::offersModels() const
{
    // Either voice pack is enough, but the chat model is required: with one pack installed and the
    // selected model missing, this is still true.
    return !(voice_.installed() || voice_.kokoroInstalled()) || !model_.installationCheck(model_.selected());
}

bool VoiceViewState::showsStart() const
{
    // Opposite of showsPause once the models are installed: exactly one of the two buttons shows.
    // A paused conversation counts as startable, so the same button resumes it.
    return !offersModels() && !(voice_.active() && voice_.phase() != VoiceService::Phase::paused);
}

bool VoiceViewState::showsPause() const
{
    return !offersModels() && voice_.active() && voice_.phase() != VoiceService::Phase::paused;
}

bool VoiceViewState::showsSendNow() const
{
    return showsPause() && voice_.phase() == VoiceService::Phase::listening;
}

void VoiceViewState::setModels(bool shown)
{
    if (!assignIfChanged(models_, shown))
        return;
    // Sent before changed, so listeners hear that the sheet has closed before the buttons are read
    // again.
    emit modelsChanged();
    // Back from the models sheet, the buttons reflect what was installed there.
    if (!shown)
        emit changed();
}

QString VoiceViewState::note()
{
    return QStringLiteral("English speech recognition runs on this computer. It needs a microphone.");
}

QString VoiceViewState::recognizerNote() const
{
    if (voice_.recognition()->installed())
        return QStringLiteral("You are heard by the Whisper speech-recognition model, with punctuation and capitals.");
    return QStringLiteral("You are heard by the basic recognizer, without punctuation or capitals. For better "
                          "hearing, download Speech recognition in the Voice tab of the models.");
}

void VoiceViewState::start()
{
    // The same call serves a first start and a start from pause, as showsStart permits both.
    voice_.begin(model_, store_);
}

void VoiceViewState::pause()
{
    voice_.pause();
}

void VoiceViewState::sendNow()
{
    voice_.sendTranscript();
}

void VoiceViewState::closed()
{
    voice_.end(true);
}

void VoiceViewState::refresh()
{
    captions_.update(voice_.captions(), store_.data().ai.displayName());
}
