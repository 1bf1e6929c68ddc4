/*
 * Holds what the sidebar shows and turns its menu actions into calls on the store. Setters signal
 * only when a value really changes, so QML can write back the value it has just read without
 * starting a loop. Rename and delete take two steps: a begin method keeps a copy of the
 * conversation, which opens the prompt, and a later call applies or drops it.
 */
#include "SidebarState.h"

#include "ConversationList.h"
#include "ItemId.h"

#include "Observable.h"

const QString SidebarState::emptyChatsText = QStringLiteral("Your chats will appear here.");
const QString SidebarState::emptyArchiveText = QStringLiteral("No archived chats");
const QString SidebarState::noMatchText = QStringLiteral("No chats match your search.");

SidebarState::SidebarState(AppStore& store, QObject* parent)
    : QObject(parent)
    , store_(store)
{
}

QString SidebarState::tabSelection() const
{
    return archived_ ? QStringLiteral("Archived") : QStringLiteral("Chats");
}

QString SidebarState::emptyListText() const
{
    // The search is tested first, so an archive with no match says that nothing matched, not that
    // it is empty.
    if (!search_.isEmpty())
        return noMatchText;
    return archived_ ? emptyArchiveText : emptyChatsText;
}

QString SidebarState::selectedConversationText() const
{
    // No selection reads as an empty string in QML. An id has no braces here, so ids compared with
    // it need the same form.
    return selectedConversation_ ? selectedConversation_->toString(QUuid::WithoutBraces) : QString();
}

void SidebarState::setSearch(const QString& search)
{
    if (assignIfChanged(search_, search)) {
        emit searchChanged();
        // The empty list's text depends on both the search and the tab, so each of their setters
        // signals it too.
        emit emptyListTextChanged();
    }
}

bool SidebarState::clearSearch()
{
    if (search_.isEmpty())
        return false;
    setSearch(QString());
    return true;
}

void SidebarState::setArchived(bool archived)
{
    if (assignIfChanged(archived_, archived)) {
        emit archivedChanged();
        emit emptyListTextChanged();
    }
}

void SidebarState::setSearchFocused(bool focused)
{
    if (assignIfChanged(searchFocused_, focused))
        emit searchFocusedChanged();
}

void SidebarState::requestSearchFocus()
{
    // With the flag already true, setSearchFocused(true) would signal nothing. Lowering it first
    // gives QML two changes, to false and back to true.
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

const Conversation* SidebarState::conversation(const QString& id) const
{
    // The result points into the store's data and is null for an unknown id. Callers use it at
    // once or copy the conversation, and do not keep the pointer.
    return store_.data().conversation(itemId(id));
}

void SidebarState::beginRename(const QString& id)
{
    const Conversation* c = conversation(id);
    if (!c)
        return;
    // The text is set before the prompt opens, so whoever reacts to renameChanged() already finds
    // the title in renameText.
    setRenameText(ConversationList::shownTitle(*c));
    setRename(*c);
}

void SidebarState::saveRename()
{
    // The store is called first because cancelRename() clears rename_, which holds the id. With no
    // rename under way nothing is stored, yet promptClosed() is still sent.
    if (rename_)
        store_.renameConversation(rename_->id, renameText_);
    cancelRename();
}

void SidebarState::cancelRename()
{
    setRename(std::nullopt);
    emit promptClosed();
}

void SidebarState::togglePin(const QString& id)
{
    // The flip happens inside the callback, on the conversation the store hands over, since
    // conversation() gives only const access.
    if (const auto wanted = itemId(id))
        store_.updateConversation(*wanted, [](Conversation& c) { c.pinned = !c.pinned; });
}

void SidebarState::toggleArchived(const QString& id)
{
    if (const Conversation* c = conversation(id))
        store_.setConversationArchived(c->id, !c->isArchived());
}

void SidebarState::beginDelete(const QString& id)
{
    if (const Conversation* c = conversation(id))
        setPendingDelete(*c);
}

void SidebarState::confirmDelete()
{
    // As with renaming, the id is used before dismissDelete() clears it, and closing is signalled
    // even when nothing was pending.
    if (pendingDelete_)
        store_.deleteConversation(pendingDelete_->id);
    dismissDelete();
}

void SidebarState::dismissDelete()
{
    setPendingDelete(std::nullopt);
    emit promptClosed();
}
