#pragma once

#include "AttachmentLoader.h"
#include "ComposerState.h"
#include "HeaderState.h"
#include "SidebarState.h"
#include "TranscriptState.h"

#include "AppStore.h"
#include "Conversation.h"

#include "MainTask.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class LocalModelService;
class MacNavigation;
class VoiceService;

// The main window's state and its wiring. It owns one state object per view (header,
// sidebar, transcript, composer), keeps them in step with the store and the services, and
// holds the operations that span views; the sidebar's and the composer's own operations live
// on their states. The window's QML only lays these out and binds to them.
class MacWorkspace : public QObject {
    Q_OBJECT
    // Named apart from the window file MacWorkspace.qml, which is the QML type MacWorkspace.
    QML_NAMED_ELEMENT(WorkspaceState)
    QML_UNCREATABLE("The application owns the workspace.")
    Q_PROPERTY(HeaderState* header READ header CONSTANT)
    Q_PROPERTY(SidebarState* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(TranscriptState* transcript READ transcript CONSTANT)
    Q_PROPERTY(ComposerState* composer READ composer CONSTANT)
    Q_PROPERTY(QString storageError READ storageError NOTIFY storageErrorChanged)
    // Where the file picker opens: the user's home folder.
    Q_PROPERTY(QUrl pickerFolder READ pickerFolder CONSTANT)
    // Whether the file picker is the desktop's own dialog, or the paper one where Qt has none.
    Q_PROPERTY(bool desktopFilePicker READ desktopFilePicker CONSTANT)

public:
    enum class ColumnVisibility { all, detailOnly };

    static const QString modelNotReadyText; // "Choose and load a model to chat"

    MacWorkspace(AppStore& store, LocalModelService& model, VoiceService& voice, MacNavigation& navigation,
        AttachmentLoader& attachmentLoader = AttachmentLoader::shared(), QObject* parent = nullptr);

    [[nodiscard]] HeaderState* header() { return &header_; }
    [[nodiscard]] SidebarState* sidebar() { return &sidebar_; }
    [[nodiscard]] TranscriptState* transcript() { return &transcript_; }
    [[nodiscard]] ComposerState* composer() { return &composer_; }
    [[nodiscard]] QString storageError() const;
    [[nodiscard]] static QUrl pickerFolder();
    [[nodiscard]] static bool desktopFilePicker();

    // Header and sidebar.
    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void chooseTab(const QString& option);
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void selectConversation(const QString& id);
    Q_INVOKABLE void openModels();
    // Transcript.
    Q_INVOKABLE void chooseModel();
    Q_INVOKABLE void copyReply(const QString& messageId) const;
    Q_INVOKABLE void readAloud(const QString& messageId);
    Q_INVOKABLE void regenerate();
    // Opens a reply's link in the desktop's browser; without one, the composer's error line says so.
    Q_INVOKABLE void openLink(const QString& url);
    // Composer.
    Q_INVOKABLE void stopReply();
    Q_INVOKABLE void openVoice();

signals:
    void storageErrorChanged();

private:
    void storeChanged(const AppStore::Change& change);
    void selectionChanged();
    void generatingChanged();
    void searchRequested();
    void refresh();
    void refreshChats();
    void refreshTranscript();
    [[nodiscard]] bool computeCanSend() const;
    [[nodiscard]] const Message* message(const QString& id) const;
    void setColumnVisibility(ColumnVisibility visibility);
    void markOnboardingComplete();

    AppStore& store_;
    LocalModelService& model_;
    VoiceService& voice_;
    MacNavigation& navigation_;

    ColumnVisibility columnVisibility_ = ColumnVisibility::all;
    QString linkFailure_;
    bool wasGenerating_ = false;
    MainTask titleRefresh_;
    HeaderState header_;
    SidebarState sidebar_;
    TranscriptState transcript_;
    ComposerState composer_;
};
