/*
 * Declares the object that the main window's QML binds to. Properties read either a field of the
 * window state or a member of one of four small structs holding derived values, and those structs
 * are filled by the private refresh functions and not by the getters. Controls act through the
 * invokable methods, which pass conversations and messages as id text. The two list models are
 * members exposed by pointer, while the store, the model service, the voice service and navigation
 * are only referenced.
 */
#pragma once

#include "ConversationListModel.h"
#include "TranscriptModel.h"

#include "ChatAttachment.h"
#include "Conversation.h"

#include "MainTask.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

// Declared only, because the class holds references to these types and needs no definition of them
// here.
class AppStore;
class LocalModelService;
class MacNavigation;
class VoiceService;

// The main window's state and everything it decides: the window fields the sidebar, header,
// transcript and composer share, the texts and enabled states they show, and the operations
// their controls call. The window's QML only lays this out and binds to it.
class MacWorkspace : public QObject {
    Q_OBJECT
    // Window state.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool archived READ archived WRITE setArchived NOTIFY archivedChanged)
    Q_PROPERTY(bool sidebarShown READ sidebarShown NOTIFY columnVisibilityChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QVariantList attachments READ attachmentChips NOTIFY attachmentsChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
    Q_PROPERTY(bool picking READ picking WRITE setPicking NOTIFY pickingChanged)
    Q_PROPERTY(bool dropTarget READ dropTarget WRITE setDropTarget NOTIFY dropTargetChanged)
    Q_PROPERTY(QString attachmentError READ attachmentErrorText NOTIFY attachmentErrorChanged)
    Q_PROPERTY(bool deletePending READ deletePending NOTIFY pendingDeleteChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY renameChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(bool composerFocused READ composerFocused WRITE setComposerFocused NOTIFY composerFocusedChanged)
    // What the window shows.
    Q_PROPERTY(QString assistantTitle READ assistantTitle NOTIFY headerChanged)
    Q_PROPERTY(bool newChatEnabled READ newChatEnabled NOTIFY headerChanged)
    Q_PROPERTY(QString storageError READ storageError NOTIFY storageErrorChanged)
    Q_PROPERTY(ConversationListModel* chats READ chats CONSTANT)
    Q_PROPERTY(QString tabSelection READ tabSelection NOTIFY archivedChanged)
    Q_PROPERTY(QString emptyListText READ emptyListText NOTIFY archivedChanged)
    Q_PROPERTY(TranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(QString selectedConversation READ selectedConversationText NOTIFY selectedConversationChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY emptyStateChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY emptyStateChanged)
    Q_PROPERTY(bool onboardingShown READ onboardingShown NOTIFY emptyStateChanged)
    Q_PROPERTY(bool writing READ writing NOTIFY transcriptStateChanged)
    Q_PROPERTY(bool canRegenerate READ canRegenerate NOTIFY transcriptStateChanged)
    Q_PROPERTY(bool canReadAloud READ canReadAloud NOTIFY transcriptStateChanged)
    Q_PROPERTY(bool readAloudShown READ readAloudShown NOTIFY transcriptStateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY composerChanged)
    Q_PROPERTY(QString actionButton READ actionButton NOTIFY composerChanged)
    Q_PROPERTY(bool canAttach READ canAttach NOTIFY composerChanged)
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY composerChanged)
    Q_PROPERTY(bool statusBusy READ statusBusy NOTIFY composerChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY composerChanged)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY composerChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY composerChanged)

public:
    // With detailOnly the sidebar is hidden; all shows it beside the chat.
    enum class ColumnVisibility { all, detailOnly };

    static const QString emptyChatsText; // "Your chats will appear here."
    static const QString emptyArchiveText; // "No archived chats"
    static const QString modelNotReadyText; // "Choose and load a model to chat"

    // The services are kept by reference and must outlive the workspace.
    MacWorkspace(AppStore& store, LocalModelService& model, VoiceService& voice, MacNavigation& navigation,
        QObject* parent = nullptr);

    [[nodiscard]] const QString& search() const { return search_; }
    [[nodiscard]] bool archived() const { return archived_; }
    [[nodiscard]] ColumnVisibility columnVisibility() const { return columnVisibility_; }
    // Derived from columnVisibility_ and not stored, which is why its property shares
    // columnVisibilityChanged.
    [[nodiscard]] bool sidebarShown() const { return columnVisibility_ != ColumnVisibility::detailOnly; }
    [[nodiscard]] const QString& draft() const { return draft_; }
    [[nodiscard]] const std::vector<ChatAttachment>& attachments() const { return attachments_; }
    // The attachments in a form that QML can read; C++ callers use attachments().
    [[nodiscard]] QVariantList attachmentChips() const;
    [[nodiscard]] bool importing() const { return importing_; }
    [[nodiscard]] bool picking() const { return picking_; }
    [[nodiscard]] bool dropTarget() const { return dropTarget_; }
    [[nodiscard]] const std::optional<QString>& attachmentError() const { return attachmentError_; }
    // QML has no optional, so no error and an empty error both read as an empty string there.
    [[nodiscard]] QString attachmentErrorText() const { return attachmentError_.value_or(QString()); }
    // A copy of the conversation and not a pointer, so it stays valid when the store's list
    // changes while the question is open.
    [[nodiscard]] const std::optional<Conversation>& pendingDelete() const { return pendingDelete_; }
    [[nodiscard]] bool deletePending() const { return pendingDelete_.has_value(); }
    [[nodiscard]] const std::optional<Conversation>& rename() const { return rename_; }
    [[nodiscard]] bool renaming() const { return rename_.has_value(); }
    // The title as it is being typed, kept apart from rename(), which still holds the conversation
    // as it was when renaming began.
    [[nodiscard]] const QString& renameText() const { return renameText_; }
    [[nodiscard]] bool searchFocused() const { return searchFocused_; }
    [[nodiscard]] bool composerFocused() const { return composerFocused_; }

    // A setter named as a property's WRITE has to emit that property's NOTIFY signal on a change,
    // or bindings keep showing the old value.
    void setSearch(const QString& search);
    void setArchived(bool archived);
    void setDraft(const QString& draft);
    // Unsent attachments; the import of files adds them.
    void setAttachments(std::vector<ChatAttachment> attachments);
    // Has no WRITE in its property, so QML can see that an import is running but cannot start or
    // end one by assignment.
    void setImporting(bool importing);
    void setPicking(bool picking);
    void setDropTarget(bool dropTarget);
    // Pass nullopt to clear the error, which lets a model error show in errorLine again.
    void setAttachmentError(std::optional<QString> error);
    void setRenameText(const QString& text);
    void setSearchFocused(bool focused);
    void setComposerFocused(bool focused);

    // This getter and the others that read a struct return what the last refresh stored; they
    // compute nothing themselves.
    [[nodiscard]] QString assistantTitle() const { return header_.title; }
    [[nodiscard]] bool newChatEnabled() const { return header_.newChatEnabled; }
    // Read straight from the store, so no copy here has to be kept up to date.
    [[nodiscard]] QString storageError() const;
    // Points to a member, so the address stays the same for the workspace's whole life. The
    // property can therefore be CONSTANT, and changes to the rows are reported by the model
    // itself. The same holds for transcript().
    [[nodiscard]] ConversationListModel* chats() { return &chats_; }
    [[nodiscard]] QString tabSelection() const;
    [[nodiscard]] QString emptyListText() const;
    [[nodiscard]] TranscriptModel* transcript() { return &transcript_; }
    [[nodiscard]] QString selectedConversationText() const;
    [[nodiscard]] QString emptyTitle() const { return emptyState_.title; }
    [[nodiscard]] QString greeting() const { return emptyState_.greeting; }
    [[nodiscard]] bool onboardingShown() const { return emptyState_.onboarding; }
    [[nodiscard]] bool writing() const { return transcriptState_.writing; }
    [[nodiscard]] bool canRegenerate() const { return transcriptState_.canRegenerate; }
    [[nodiscard]] bool canReadAloud() const { return transcriptState_.canReadAloud; }
    [[nodiscard]] bool readAloudShown() const { return transcriptState_.readAloudShown; }
    // The state last shown to the window; send() works it out afresh before it sends.
    [[nodiscard]] bool canSend() const { return composer_.canSend; }
    // "stop" while a reply is generated, else "send" with text or attachments, else "voice".
    [[nodiscard]] QString actionButton() const { return composer_.actionButton; }
    // False while an import is running and once three unsent attachments are held.
    [[nodiscard]] bool canAttach() const { return composer_.canAttach; }
    // True whenever the model is not ready, whether it is being loaded or none has been chosen;
    // statusBusy tells the two apart.
    [[nodiscard]] bool statusShown() const { return composer_.statusShown; }
    [[nodiscard]] bool statusBusy() const { return composer_.statusBusy; }
    [[nodiscard]] QString statusText() const { return composer_.statusText; }
    // The attachment error if there is one, otherwise the model's error text.
    [[nodiscard]] QString errorLine() const { return composer_.errorLine; }
    [[nodiscard]] QString placeholder() const { return composer_.placeholder; }

    // Header and sidebar.
    Q_INVOKABLE void toggleSidebar();
    // Takes the tab's label; "Archived" selects the archive and anything else the current chats.
    Q_INVOKABLE void chooseTab(const QString& option);
    Q_INVOKABLE void newChat();
    // Ignored while a reply is being generated, so the chat receiving it stays selected.
    Q_INVOKABLE void selectConversation(const QString& id);
    // Renaming takes two steps: this call keeps the conversation and fills in its title, then
    // saveRename() or cancelRename() closes it. Only the former writes to the store.
    Q_INVOKABLE void beginRename(const QString& id);
    Q_INVOKABLE void saveRename();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void togglePin(const QString& id);
    Q_INVOKABLE void toggleArchived(const QString& id);
    // Records the conversation to be deleted and changes nothing in the store. confirmDelete()
    // then deletes it, and dismissDelete() merely forgets it.
    Q_INVOKABLE void beginDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissDelete();
    Q_INVOKABLE void openModels();
    Q_INVOKABLE QString pinTitle(bool pinned) const;
    Q_INVOKABLE QString archiveTitle(bool archived) const;
    // Transcript.
    Q_INVOKABLE void chooseModel();
    // Message ids are looked up in the selected conversation only; an unknown id leaves the
    // clipboard as it was.
    Q_INVOKABLE void copyReply(const QString& messageId) const;
    Q_INVOKABLE void readAloud(const QString& messageId);
    // Sends the last user message again with its attachments, and does nothing when the chat has
    // none.
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void openLink(const QString& url) const;
    // Composer.
    Q_INVOKABLE void send();
    Q_INVOKABLE void attach();
    // Also discards the file from the store, since no message refers to it yet.
    Q_INVOKABLE void removeAttachment(const QString& id);
    Q_INVOKABLE void stopReply();
    Q_INVOKABLE void openVoice();
    // Not invokable, so QML cannot call it. It is meant for attachments that were not sent: those
    // of a sent message must stay in the store.
    void discardAttachments();

signals:
    void searchChanged();
    void archivedChanged();
    void columnVisibilityChanged();
    void draftChanged();
    void attachmentsChanged();
    void importingChanged();
    void pickingChanged();
    void dropTargetChanged();
    void attachmentErrorChanged();
    void pendingDeleteChanged();
    void renameChanged();
    void renameTextChanged();
    void searchFocusedChanged();
    void composerFocusedChanged();
    // Shared by the properties that read one struct, so a change to one member makes QML read its
    // neighbours again too. The same goes for emptyStateChanged, transcriptStateChanged and
    // composerChanged.
    void headerChanged();
    void storageErrorChanged();
    void selectedConversationChanged();
    void emptyStateChanged();
    void transcriptStateChanged();
    void composerChanged();

private:
    // The defaulted comparison covers the whole struct, so a new value can be checked against the
    // shown one and a member added later is compared without further code.
    struct Header {
        QString title;
        bool newChatEnabled = false;
        bool operator==(const Header&) const = default;
    };
    struct EmptyState {
        QString title;
        QString greeting;
        // The opposite of the store's onboardingComplete flag.
        bool onboarding = false;
        bool operator==(const EmptyState&) const = default;
    };
    // The members writing and canRegenerate are not true together, as regenerating requires that
    // no reply is being generated.
    struct TranscriptState {
        bool writing = false;
        bool canRegenerate = false;
        // True with either voice pack installed; readAloudShown tells instead that a reading is in
        // progress.
        bool canReadAloud = false;
        bool readAloudShown = false;
        bool operator==(const TranscriptState&) const = default;
    };
    // Derived values only; the draft, the attachments and the error they depend on are separate
    // fields.
    struct Composer {
        bool canSend = false;
        QString actionButton;
        bool canAttach = false;
        bool statusShown = false;
        bool statusBusy = false;
        QString statusText;
        QString errorLine;
        QString placeholder;
        bool operator==(const Composer&) const = default;
    };

    void storeChanged();
    // Runs from the event loop after the selection has changed, not within the store's own signal.
    void selectionChanged();
    void generatingChanged();
    void searchRequested();
    void refresh();
    void refreshChats();
    void refreshTranscript();
    // Requires a ready and idle model, no import, no voice conversation, and some text or an
    // attachment.
    [[nodiscard]] bool computeCanSend() const;
    [[nodiscard]] const Conversation* conversation(const QString& id) const;
    [[nodiscard]] const Conversation* selectedConversation() const;
    [[nodiscard]] const Message* message(const QString& id) const;
    // Private, so QML changes the columns only through toggleSidebar(); a search request uses it
    // to bring the sidebar back.
    void setColumnVisibility(ColumnVisibility visibility);
    void setPendingDelete(std::optional<Conversation> conversation);
    void setRename(std::optional<Conversation> conversation);
    // Called when a chat is started, a model is chosen or a message is sent, as any of these ends
    // the onboarding.
    void markOnboardingComplete();

    AppStore& store_;
    LocalModelService& model_;
    VoiceService& voice_;
    MacNavigation& navigation_;

    QString search_;
    bool archived_ = false;
    ColumnVisibility columnVisibility_ = ColumnVisibility::all;
    QString draft_;
    std::vector<ChatAttachment> attachments_;
    bool importing_ = false;
    bool picking_ = false;
    bool dropTarget_ = false;
    std::optional<QString> attachmentError_;
    std::optional<Conversation> pendingDelete_;
    // Empty unless a rename is open; renaming() is just the test for a value.
    std::optional<Conversation> rename_;
    QString renameText_;
    bool searchFocused_ = false;
    bool composerFocused_ = false;

    std::optional<QUuid> shownSelection_;
    // The generating state at the last signal, without which the end of a reply could not be told
    // from its start.
    bool wasGenerating_ = false;
    // The task that refreshes conversation titles, assigned anew whenever a reply ends.
    MainTask titleRefresh_;
    Header header_;
    EmptyState emptyState_;
    TranscriptState transcriptState_;
    Composer composer_;
    ConversationListModel chats_;
    TranscriptModel transcript_;
};
