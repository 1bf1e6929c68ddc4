#pragma once

#include "VoicePackCard.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

class AppStore;
class VoiceService;

// The models sheet's Voice tab: the list of installed voices with the selected one, the
// preview button, the two pack cards and the speech-recognition card. It stores nothing: the selected voice is always the
// voice service's effective voice for the stored choice, which only picking a voice changes.
class VoiceTabState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the Voice tab's state.")
    Q_PROPERTY(bool voiceListShown READ voiceListShown NOTIFY changed)
    // One entry per available voice: {id, name, selected}.
    Q_PROPERTY(QVariantList voices READ voices NOTIFY changed)
    Q_PROPERTY(bool previewing READ previewing NOTIFY changed)
    Q_PROPERTY(bool previewEnabled READ previewEnabled NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(VoicePackCard* pocket READ pocket CONSTANT)
    Q_PROPERTY(VoicePackCard* kokoro READ kokoro CONSTANT)
    Q_PROPERTY(VoicePackCard* recognition READ recognition CONSTANT)

public:
    VoiceTabState(VoiceService& voice, AppStore& store, QObject* parent = nullptr);

    [[nodiscard]] bool voiceListShown() const;
    [[nodiscard]] QVariantList voices() const;
    [[nodiscard]] std::uint32_t selectedVoice() const;
    [[nodiscard]] bool previewing() const;
    // Off while a voice conversation is open, also a paused one.
    [[nodiscard]] bool previewEnabled() const;
    [[nodiscard]] QString errorMessage() const;
    [[nodiscard]] VoicePackCard* pocket() { return &pocket_; }
    [[nodiscard]] VoicePackCard* kokoro() { return &kokoro_; }
    [[nodiscard]] VoicePackCard* recognition() { return &recognition_; }

    // A voice button: ends all voice work with the engines released, then stores the voice.
    Q_INVOKABLE void choose(quint32 id);
    // "Preview voice" plays the selected voice; "Stop preview" ends all voice work.
    Q_INVOKABLE void togglePreview();

signals:
    void changed();

private:
    VoiceService& voice_;
    AppStore& store_;
    VoicePackCard pocket_;
    VoicePackCard kokoro_;
    VoicePackCard recognition_;
    std::optional<std::uint32_t> storedVoice_;
};
