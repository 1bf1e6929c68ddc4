#pragma once

#include "ConversationListModel.h"

#include "AppStore.h"
#include "Conversation.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The sidebar's state: the search and the tab it lists, its rows, the selected conversation,
// and the rename and delete prompts its context menu opens, with the menu's operations
// (rename, pin, archive, delete). The fields QML edits have setters; MacWorkspace fills the
// rows and the selection.
class SidebarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MacWorkspace owns its sidebar state.")
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool archived READ archived WRITE setArchived NOTIFY archivedChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(ConversationListModel* chats READ chats CONSTANT)
    Q_PROPERTY(QString tabSelection READ tabSelection NOTIFY archivedChanged)
    Q_PROPERTY(QString emptyListText READ emptyListText NOTIFY emptyListTextChanged)
    Q_PROPERTY(QString selectedConversation READ selectedConversationText NOTIFY selectedConversationChanged)
    Q_PROPERTY(bool deletePending READ deletePending NOTIFY pendingDeleteChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY renameChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)

public:
    static const QString emptyChatsText; // "Your chats will appear here."
    static const QString emptyArchiveText; // "No archived chats"
    static const QString noMatchText; // "No chats match your search."

    explicit SidebarState(AppStore& store, QObject* parent = nullptr);

    [[nodiscard]] const QString& search() const { return search_; }
    [[nodiscard]] bool archived() const { return archived_; }
    [[nodiscard]] bool searchFocused() const { return searchFocused_; }
    [[nodiscard]] ConversationListModel* chats() { return &chats_; }
    [[nodiscard]] QString tabSelection() const;
    [[nodiscard]] QString emptyListText() const;
    [[nodiscard]] const std::optional<QUuid>& selectedConversation() const { return selectedConversation_; }
    [[nodiscard]] QString selectedConversationText() const;
    [[nodiscard]] const std::optional<Conversation>& pendingDelete() const { return pendingDelete_; }
    [[nodiscard]] bool deletePending() const { return pendingDelete_.has_value(); }
    [[nodiscard]] const std::optional<Conversation>& rename() const { return rename_; }
    [[nodiscard]] bool renaming() const { return rename_.has_value(); }
    [[nodiscard]] const QString& renameText() const { return renameText_; }

    void setSearch(const QString& search);
    // Empties the search; false when it was already empty.
    Q_INVOKABLE bool clearSearch();
    void setArchived(bool archived);
    void setSearchFocused(bool focused);
    // Asks for focus again, also when the field already believes it has it.
    void requestSearchFocus();
    void setSelectedConversation(const std::optional<QUuid>& conversation);
    void setPendingDelete(std::optional<Conversation> conversation);
    void setRename(std::optional<Conversation> conversation);
    void setRenameText(const QString& text);

    Q_INVOKABLE static QString pinTitle(bool pinned);
    Q_INVOKABLE static QString archiveTitle(bool archived);

    // The context menu's operations on the conversation with the id `id`; nothing for an
    // unknown id. Each way out of the rename and delete prompts signals promptClosed().
    Q_INVOKABLE void beginRename(const QString& id);
    Q_INVOKABLE void saveRename();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void togglePin(const QString& id);
    Q_INVOKABLE void toggleArchived(const QString& id);
    Q_INVOKABLE void beginDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissDelete();

signals:
    void promptClosed();
    void searchChanged();
    void archivedChanged();
    void emptyListTextChanged();
    void searchFocusedChanged();
    void selectedConversationChanged();
    void pendingDeleteChanged();
    void renameChanged();
    void renameTextChanged();

private:
    [[nodiscard]] const Conversation* conversation(const QString& id) const;

    AppStore& store_;
    QString search_;
    bool archived_ = false;
    bool searchFocused_ = false;
    ConversationListModel chats_;
    std::optional<QUuid> selectedConversation_;
    std::optional<Conversation> pendingDelete_;
    std::optional<Conversation> rename_;
    QString renameText_;
};
