#pragma once

#include "VoiceCaptionList.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppStore;
class LocalModelService;
class VoiceService;

// What the voice conversation sheet shows of the voice service and what its buttons do: the
// phase label, the failure text, the captions and the words being heard, and which buttons
// show. When no voice pack or no chat model is installed it offers the models sheet instead.
class VoiceViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the voice sheet's state.")
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(VoiceCaptionList* captions READ captions CONSTANT)
    Q_PROPERTY(bool offersModels READ offersModels NOTIFY changed)
    Q_PROPERTY(bool showsStart READ showsStart NOTIFY changed)
    Q_PROPERTY(bool showsPause READ showsPause NOTIFY changed)
    Q_PROPERTY(bool showsSendNow READ showsSendNow NOTIFY changed)
    Q_PROPERTY(bool models READ models WRITE setModels NOTIFY modelsChanged)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString recognizerNote READ recognizerNote NOTIFY changed)

public:
    VoiceViewState(VoiceService& voice, LocalModelService& model, AppStore& store, QObject* parent = nullptr);

    [[nodiscard]] QString phase() const;
    [[nodiscard]] QString errorMessage() const;
    [[nodiscard]] QString transcript() const;
    [[nodiscard]] VoiceCaptionList* captions() { return &captions_; }
    // No voice pack is installed, or the selected chat model is not.
    [[nodiscard]] bool offersModels() const;
    // "Start listening": unless a conversation is open and not paused.
    [[nodiscard]] bool showsStart() const;
    // "Pause": a conversation is open and not paused; "Send now" besides while listening.
    [[nodiscard]] bool showsPause() const;
    [[nodiscard]] bool showsSendNow() const;
    // The nested models sheet is shown.
    [[nodiscard]] bool models() const { return models_; }
    void setModels(bool shown);
    [[nodiscard]] static QString note();
    // Which recogniser new sessions hear with, and what it can do.
    [[nodiscard]] QString recognizerNote() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void sendNow();
    // The sheet went away by any means: the conversation ends and both voices are released.
    Q_INVOKABLE void closed();

signals:
    void changed();
    void modelsChanged();

private:
    void refresh();

    VoiceService& voice_;
    LocalModelService& model_;
    AppStore& store_;
    VoiceCaptionList captions_;
    bool models_ = false;
};
