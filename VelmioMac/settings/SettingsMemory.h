#pragma once

#include "SavedMemory.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

class AppStore;
class LocalModelService;
class VoiceService;

// The Memory section: the switch for using memories, the approved memories with their removal,
// the unsent new fact, and deleting every chat behind a confirmation.
class SettingsMemory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window's state owns its sections.")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    // {id, text} per approved memory, in stored order.
    Q_PROPERTY(QVariantList memories READ memories NOTIFY changed)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canApprove READ canApprove NOTIFY canApproveChanged)
    Q_PROPERTY(bool canDeleteChats READ canDeleteChats NOTIFY canDeleteChatsChanged)
    Q_PROPERTY(bool confirming READ confirming WRITE setConfirming NOTIFY confirmingChanged)

public:
    SettingsMemory(AppStore& store, LocalModelService& model, VoiceService& voice, QObject* parent = nullptr);

    [[nodiscard]] bool enabled() const;
    void setEnabled(bool enabled);
    [[nodiscard]] QVariantList memories() const;
    [[nodiscard]] QString draft() const { return draft_; }
    void setDraft(const QString& draft);
    // Memory is on and the draft holds more than white space.
    [[nodiscard]] bool canApprove() const;
    // Disabled while a reply is being generated.
    [[nodiscard]] bool canDeleteChats() const;
    [[nodiscard]] bool confirming() const { return confirming_; }
    void setConfirming(bool confirming);

    // Removes every memory with this id, in place; saved with the debounce.
    Q_INVOKABLE void remove(const QString& id);
    // Hands the draft, untrimmed, to the store's approval (which saves at once) and empties it.
    Q_INVOKABLE void approve();
    // Stops a reply still being written, ends all voice work with its models released, then
    // deletes every conversation. The reply is stopped here too because the settings window
    // stays open beside the main window, where one may have started since the dialog opened.
    Q_INVOKABLE void deleteAllChats();
    // The section was left: the unsent fact and an open confirmation are dropped.
    void reset();

signals:
    void changed();
    void draftChanged();
    void canApproveChanged();
    void canDeleteChatsChanged();
    void confirmingChanged();

private:
    struct Shown {
        bool enabled = false;
        std::vector<SavedMemory> memories;
        bool operator==(const Shown&) const = default;
    };
    [[nodiscard]] Shown current() const;
    void storeChanged();
    void updateCanApprove();

    AppStore& store_;
    LocalModelService& model_;
    VoiceService& voice_;
    Shown shown_;
    QString draft_;
    bool canApprove_ = false;
    bool confirming_ = false;
};
