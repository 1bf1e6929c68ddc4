/*
 * Joins the voice service, the two separate downloads it provides and the app's stored data into
 * one tab. Each card gets a Pack of lambdas for reading and driving its download, and the
 * constructor's connections tell it when to read again. The selected voice is worked out on each
 * read from the stored id, so choosing a voice writes to the store, whose change signal then
 * updates the view.
 */
#include "VoiceTabState.h"

#include "AppStore.h"
#include "Observable.h"
#include "VoiceService.h"

#include <QVariantMap>

namespace {

// The lambdas hold a reference to the service, which must outlive the card using them. The card's
// error is downloadErrorText(), kept apart from the errorMessageText() that the tab itself shows.
VoicePackCard::Pack pocketPack(VoiceService& voice)
{
    return { [&voice] { return voice.installed(); }, [&voice] { return voice.isDownloading(); },
        [&voice] { return voice.isRemoving(); }, [&voice] { return voice.update(); }, [&voice] { return voice.rate(); },
        [&voice] { return voice.downloadErrorText(); }, [&voice] { voice.download(); },
        [&voice] { voice.cancelDownload(); } };
}

// Captures the asset by reference as well, so the same lifetime rule applies.
VoicePackCard::Pack assetPack(AssetDownload& asset)
{
    return { [&asset] { return asset.installed(); }, [&asset] { return asset.isDownloading(); },
        [&asset] { return asset.isRemoving(); }, [&asset] { return asset.update(); }, [&asset] { return asset.rate(); },
        [&asset] { return asset.errorMessageText(); }, [&asset] { asset.download(); }, [&asset] { asset.cancel(); } };
}

// Keeps `card` in step with `asset`.
void follow(AssetDownload& asset, VoicePackCard& card)
{
    // Flags and error text make the view read the card's action row again. Reports and rates take
    // the other path below, so a new byte count updates only the progress view.
    for (auto signal : { &AssetDownload::installedChanged, &AssetDownload::isDownloadingChanged,
             &AssetDownload::isRemovingChanged, &AssetDownload::errorMessageChanged })
        QObject::connect(&asset, signal, &card, &VoicePackCard::refresh);
    QObject::connect(&asset, &AssetDownload::updateChanged, &card, &VoicePackCard::refreshProgress);
    QObject::connect(&asset, &AssetDownload::rateChanged, &card, &VoicePackCard::refreshProgress);
}

}

VoiceTabState::VoiceTabState(VoiceService& voice, AppStore& store, QObject* parent)
    : QObject(parent)
    , voice_(voice)
    , store_(store)
    , pocket_(QStringLiteral("Pocket voices"), QStringLiteral("Eponine & Azelma \u00b7 About 237 MB"),
          QStringLiteral("Download voices"), pocketPack(voice))
    , kokoro_(QStringLiteral("Kokoro voices"), QStringLiteral("Heart, Bella, Michael, Puck & Fenrir \u00b7 About 354 MB"),
          QStringLiteral("Download voices"), assetPack(*voice.kokoro()))
    , recognition_(QStringLiteral("Speech recognition"),
          QStringLiteral("Whisper base, English \u00b7 Hears punctuation and capitals \u00b7 About 80 MB"),
          QStringLiteral("Download recognition"), assetPack(*voice.recognition()))
    , storedVoice_(store.data().voiceID)
{
    for (auto signal : { &VoiceService::installedChanged, &VoiceService::kokoroInstalledChanged,
             &VoiceService::previewingChanged, &VoiceService::activeChanged, &VoiceService::errorMessageChanged })
        connect(&voice_, signal, this, &VoiceTabState::changed);
    // Only the stored voice matters here, not every write to the data.
    connect(&store_, &AppStore::dataChanged, this, [this] {
        // storedVoice_ serves only this comparison; selectedVoice() reads the store itself. A
        // stored id going from 3 to 5 emits changed() once, and a later write that leaves it at 5
        // emits nothing.
        if (assignIfChanged(storedVoice_, store_.data().voiceID))
            emit changed();
    });

    // installedChanged is connected twice on purpose: above it updates the voice list, here the
    // Pocket card's action row.
    for (auto signal : { &VoiceService::installedChanged, &VoiceService::isDownloadingChanged,
             &VoiceService::isRemovingChanged, &VoiceService::downloadErrorChanged })
        connect(&voice_, signal, &pocket_, &VoicePackCard::refresh);
    connect(&voice_, &VoiceService::updateChanged, &pocket_, &VoicePackCard::refreshProgress);
    connect(&voice_, &VoiceService::rateChanged, &pocket_, &VoicePackCard::refreshProgress);

    // Both downloads are dereferenced here and in the initializers, so the service must already
    // have them when the tab is built.
    follow(*voice.kokoro(), kokoro_);
    follow(*voice.recognition(), recognition_);
}

bool VoiceTabState::voiceListShown() const
{
    return voice_.installed() || voice_.kokoroInstalled();
}

QVariantList VoiceTabState::voices() const
{
    const std::uint32_t selected = selectedVoice();
    QVariantList entries;
    for (const LocalVoice& voice : voice_.availableVoices()) {
        // The effective voice is worked out once, before the loop, and compared by id. If it is
        // not among the available voices, no entry is marked as selected.
        entries.append(QVariantMap {
            { QStringLiteral("id"), voice.id }, { QStringLiteral("name"), voice.name },
            { QStringLiteral("selected"), voice.id == selected } });
    }
    return entries;
}

std::uint32_t VoiceTabState::selectedVoice() const
{
    // The stored id is passed through the service on each read and is not rewritten here, so the
    // store keeps the user's choice even where the effective voice differs.
    return voice_.effectiveVoice(store_.data().voiceID);
}

bool VoiceTabState::previewing() const
{
    return voice_.previewing();
}

bool VoiceTabState::previewEnabled() const
{
    return !voice_.active();
}

QString VoiceTabState::errorMessage() const
{
    return voice_.errorMessageText();
}

void VoiceTabState::choose(quint32 id)
{
    // Voice work ends before the new id is stored, so a running preview does not carry on into the
    // new choice. Picking the voice already stored ends it too, as nothing compares the ids first.
    voice_.end(true);
    store_.editData([id](AppData& data) { data.voiceID = id; });
}

void VoiceTabState::togglePreview()
{
    if (voice_.previewing())
        voice_.end(true);
    else
        voice_.preview(selectedVoice());
}
