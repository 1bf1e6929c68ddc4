/*
 * Holds what the sidebar shows: the search, the chosen tab, the selected conversation, and the
 * conversations being deleted or renamed. The setters store through assignIfChanged and signal
 * only when it reports a change, so setting the same value again notifies nobody. The texts are
 * derived from this state at each call.
 */
#include "SidebarState.h"

#include "Observable.h"

const QString SidebarState::emptyChatsText = QStringLiteral("Your chats will appear here.");
const QString SidebarState::emptyArchiveText = QStringLiteral("No archived chats");

QString SidebarState::tabSelection() const
{
    return archived_ ? QStringLiteral("Archived") : QStringLiteral("Chats");
}

QString SidebarState::emptyListText() const
{
    return archived_ ? emptyArchiveText : emptyChatsText;
}

// Gives the identifier without braces, or an empty string when nothing is selected.
QString SidebarState::selectedConversationText() const
{
    return selectedConversation_ ? selectedConversation_->toString(QUuid::WithoutBraces) : QString();
}

void SidebarState::setSearch(const QString& search)
{
    if (assignIfChanged(search_, search))
        emit searchChanged();
}

// The result tells the caller whether there was a search to clear.
bool SidebarState::clearSearch()
{
    if (search_.isEmpty())
        return false;
    setSearch(QString());
    return true;
}

void SidebarState::setArchived(bool archived)
{
    if (assignIfChanged(archived_, archived))
        emit archivedChanged();
}

void SidebarState::setSearchFocused(bool focused)
{
    if (assignIfChanged(searchFocused_, focused))
        emit searchFocusedChanged();
}

void SidebarState::requestSearchFocus()
{
    // Focus may be requested while the flag is already true, when setting it again would signal
    // nothing. Dropping it first gives listeners a change to false and then one to true.
    if (searchFocused_) {
        searchFocused_ = false;
        emit searchFocusedChanged();
    }
    setSearchFocused(true);
}

void SidebarState::setSelectedConversation(const std::optional<QUuid>& conversation)
{
    if (assignIfChanged(selectedConversation_, conversation))
        emit selectedConversationChanged();
}

void SidebarState::setPendingDelete(std::optional<Conversation> conversation)
{
    if (assignIfChanged(pendingDelete_, std::move(conversation)))
        emit pendingDeleteChanged();
}

void SidebarState::setRename(std::optional<Conversation> conversation)
{
    if (assignIfChanged(rename_, std::move(conversation)))
        emit renameChanged();
}

void SidebarState::setRenameText(const QString& text)
{
    if (assignIfChanged(renameText_, text))
        emit renameTextChanged();
}

QString SidebarState::pinTitle(bool pinned)
{
    return pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin");
}

QString SidebarState::archiveTitle(bool archived)
{
    return archived ? QStringLiteral("Restore") : QStringLiteral("Archive");
}
