#include "MacWorkspace.h"

#include "ConversationList.h"
#include "MacNavigation.h"
#include "MessageText.h"

#include "AppStore.h"
#include "LocalModelService.h"
#include "VoiceService.h"

#include "Observable.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

const QString MacWorkspace::emptyChatsText = QStringLiteral("Your chats will appear here.");
const QString MacWorkspace::emptyArchiveText = QStringLiteral("No archived chats");
const QString MacWorkspace::modelNotReadyText = QStringLiteral("Choose and load a model to chat");

namespace {

constexpr std::size_t attachmentLimit = 3;

std::optional<QUuid> uuid(const QString& text)
{
    const QUuid id(text);
    return id.isNull() ? std::nullopt : std::optional(id);
}

}

MacWorkspace::MacWorkspace(
    AppStore& store, LocalModelService& model, VoiceService& voice, MacNavigation& navigation, QObject* parent)
    : QObject(parent)
    , store_(store)
    , model_(model)
    , voice_(voice)
    , navigation_(navigation)
    , shownSelection_(store.data().selectedConversation)
    , wasGenerating_(model.isGenerating())
    , transcript_([&store](const ChatAttachment& a) { return store.attachmentURL(a); })
{
    connect(&store_, &AppStore::dataChanged, this, &MacWorkspace::storeChanged);
    connect(&store_, &AppStore::greetingChanged, this, &MacWorkspace::refresh);
    connect(&store_, &AppStore::storageErrorChanged, this, &MacWorkspace::storageErrorChanged);
    connect(&model_, &LocalModelService::stateChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::isWorkingChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::errorMessageChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::isGeneratingChanged, this, &MacWorkspace::generatingChanged);
    connect(&voice_, &VoiceService::activeChanged, this, &MacWorkspace::refresh);
    connect(voice_.readAloud(), &ReadAloudPlayback::activeChanged, this, &MacWorkspace::refresh);
    connect(&navigation_, &MacNavigation::newChatRequestChanged, this, &MacWorkspace::newChat);
    connect(&navigation_, &MacNavigation::attachmentRequestChanged, this, [this] { setPicking(true); });
    connect(&navigation_, &MacNavigation::searchRequestChanged, this, &MacWorkspace::searchRequested);
    refresh();
    refreshChats();
    refreshTranscript();
}

// ---- Reactions ----------------------------------------------------------------------

void MacWorkspace::storeChanged()
{
    if (store_.data().selectedConversation != shownSelection_) {
        shownSelection_ = store_.data().selectedConversation;
        // After the operation that changed the selection has finished: a message sent into a new
        // conversation must reference its attachments before the unsent ones are discarded.
        QMetaObject::invokeMethod(this, &MacWorkspace::selectionChanged, Qt::QueuedConnection);
        emit selectedConversationChanged();
    }
    refresh();
    refreshChats();
    refreshTranscript();
}

// Whatever changed the selection, the draft and unsent attachments belonged to the old one.
void MacWorkspace::selectionChanged()
{
    voice_.end(true);
    discardAttachments();
    setDraft(QString());
}

void MacWorkspace::generatingChanged()
{
    const bool generating = model_.isGenerating();
    const bool replyEnded = wasGenerating_ && !generating;
    wasGenerating_ = generating;
    if (replyEnded)
        titleRefresh_ = model_.refreshConversationTitles(store_);
    refresh();
}

void MacWorkspace::searchRequested()
{
    setColumnVisibility(ColumnVisibility::all);
    // Focus is asked for on every request, also when the field already believes it has it.
    if (searchFocused_) {
        searchFocused_ = false;
        emit searchFocusedChanged();
    }
    setSearchFocused(true);
}

void MacWorkspace::refresh()
{
    const AppData& data = store_.data();
    const QString name = data.ai.displayName();

    if (assignIfChanged(header_, Header { name + QStringLiteral(" AI"), !model_.isGenerating() }))
        emit headerChanged();

    const QString& userName = data.user.name;
    EmptyState empty { userName.isEmpty() ? QStringLiteral("A little space to think.")
                                          : QStringLiteral("Hey, ") + userName + u'.',
        store_.greeting(), !data.onboardingComplete };
    if (assignIfChanged(emptyState_, std::move(empty)))
        emit emptyStateChanged();

    const bool ready = model_.state() == LocalModelService::State::ready;
    TranscriptState transcript { model_.isGenerating(), ready && !model_.isGenerating(),
        voice_.installed() || voice_.kokoroInstalled(), voice_.readAloud()->active() };
    if (assignIfChanged(transcriptState_, transcript))
        emit transcriptStateChanged();

    const bool hasContent = !draft_.trimmed().isEmpty() || !attachments_.empty();
    Composer composer;
    composer.canSend = computeCanSend();
    composer.actionButton = model_.isGenerating() ? QStringLiteral("stop")
        : hasContent                              ? QStringLiteral("send")
                                                  : QStringLiteral("voice");
    composer.canAttach = !importing_ && attachments_.size() < attachmentLimit;
    composer.statusShown = !ready;
    composer.statusBusy = model_.isWorking();
    composer.statusText = model_.isWorking() ? model_.stateLabel() : modelNotReadyText;
    composer.errorLine = attachmentError_.value_or(model_.errorMessageText());
    composer.placeholder = QStringLiteral("Message ") + name + QStringLiteral("\u2026");
    if (assignIfChanged(composer_, std::move(composer)))
        emit composerChanged();
}

void MacWorkspace::refreshChats()
{
    std::vector<ConversationListModel::Row> rows;
    for (const Conversation& c : ConversationList::chats(store_.data(), archived_, search_)) {
        rows.push_back({ c.id, ConversationList::shownTitle(c), c.pinned, store_.data().selectedConversation == c.id,
            c.isArchived() });
    }
    chats_.setRows(std::move(rows));
}

void MacWorkspace::refreshTranscript()
{
    const Conversation* selected = selectedConversation();
    transcript_.show(selected ? std::optional(selected->id) : std::nullopt,
        selected ? selected->messages : std::vector<Message>());
}

bool MacWorkspace::computeCanSend() const
{
    return model_.state() == LocalModelService::State::ready && !model_.isGenerating() && !importing_ && !voice_.active()
        && (!draft_.trimmed().isEmpty() || !attachments_.empty());
}

// ---- Lookups ------------------------------------------------------------------------

const Conversation* MacWorkspace::conversation(const QString& id) const
{
    const auto wanted = uuid(id);
    const auto& conversations = store_.data().conversations;
    const auto it = std::find_if(conversations.begin(), conversations.end(), [&](const Conversation& c) { return c.id == wanted; });
    return it == conversations.end() ? nullptr : &*it;
}

const Conversation* MacWorkspace::selectedConversation() const
{
    const auto& data = store_.data();
    const auto it = std::find_if(data.conversations.begin(), data.conversations.end(),
        [&](const Conversation& c) { return data.selectedConversation == c.id; });
    return it == data.conversations.end() ? nullptr : &*it;
}

const Message* MacWorkspace::message(const QString& id) const
{
    const Conversation* selected = selectedConversation();
    if (!selected)
        return nullptr;
    const auto wanted = uuid(id);
    const auto it = std::find_if(selected->messages.begin(), selected->messages.end(), [&](const Message& m) { return m.id == wanted; });
    return it == selected->messages.end() ? nullptr : &*it;
}

QString MacWorkspace::storageError() const { return store_.storageErrorText(); }
QString MacWorkspace::tabSelection() const { return archived_ ? QStringLiteral("Archived") : QStringLiteral("Chats"); }
QString MacWorkspace::emptyListText() const { return archived_ ? emptyArchiveText : emptyChatsText; }

QString MacWorkspace::selectedConversationText() const
{
    return shownSelection_ ? shownSelection_->toString(QUuid::WithoutBraces) : QString();
}

QVariantList MacWorkspace::attachmentChips() const
{
    QVariantList chips;
    for (const ChatAttachment& a : attachments_) {
        chips.append(QVariantMap { { QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces) },
            { QStringLiteral("name"), a.name }, { QStringLiteral("icon"), a.isImage ? QStringLiteral("photo") : QStringLiteral("doc.text") } });
    }
    return chips;
}

// ---- Setters ------------------------------------------------------------------------

void MacWorkspace::setSearch(const QString& search)
{
    if (assignIfChanged(search_, search)) {
        emit searchChanged();
        refreshChats();
    }
}

void MacWorkspace::setArchived(bool archived)
{
    if (assignIfChanged(archived_, archived)) {
        emit archivedChanged();
        refreshChats();
    }
}

void MacWorkspace::setColumnVisibility(ColumnVisibility visibility)
{
    if (assignIfChanged(columnVisibility_, visibility))
        emit columnVisibilityChanged();
}

void MacWorkspace::setDraft(const QString& draft)
{
    if (assignIfChanged(draft_, draft)) {
        emit draftChanged();
        refresh();
    }
}

void MacWorkspace::setAttachments(std::vector<ChatAttachment> attachments)
{
    if (assignIfChanged(attachments_, std::move(attachments))) {
        emit attachmentsChanged();
        refresh();
    }
}

void MacWorkspace::setImporting(bool importing)
{
    if (assignIfChanged(importing_, importing)) {
        emit importingChanged();
        refresh();
    }
}

void MacWorkspace::setPicking(bool picking)
{
    if (assignIfChanged(picking_, picking))
        emit pickingChanged();
}

void MacWorkspace::setDropTarget(bool dropTarget)
{
    if (assignIfChanged(dropTarget_, dropTarget))
        emit dropTargetChanged();
}

void MacWorkspace::setAttachmentError(std::optional<QString> error)
{
    if (assignIfChanged(attachmentError_, std::move(error))) {
        emit attachmentErrorChanged();
        refresh();
    }
}

void MacWorkspace::setPendingDelete(std::optional<Conversation> conversation)
{
    if (assignIfChanged(pendingDelete_, std::move(conversation)))
        emit pendingDeleteChanged();
}

void MacWorkspace::setRename(std::optional<Conversation> conversation)
{
    if (assignIfChanged(rename_, std::move(conversation)))
        emit renameChanged();
}

void MacWorkspace::setRenameText(const QString& text)
{
    if (assignIfChanged(renameText_, text))
        emit renameTextChanged();
}

void MacWorkspace::setSearchFocused(bool focused)
{
    if (assignIfChanged(searchFocused_, focused))
        emit searchFocusedChanged();
}

void MacWorkspace::setComposerFocused(bool focused)
{
    if (assignIfChanged(composerFocused_, focused))
        emit composerFocusedChanged();
}

// ---- Header and sidebar -------------------------------------------------------------

void MacWorkspace::toggleSidebar()
{
    setColumnVisibility(columnVisibility_ == ColumnVisibility::detailOnly ? ColumnVisibility::all : ColumnVisibility::detailOnly);
}

void MacWorkspace::chooseTab(const QString& option)
{
    setArchived(option == u"Archived");
}

void MacWorkspace::markOnboardingComplete()
{
    store_.editData([](AppData& d) { d.onboardingComplete = true; });
}

void MacWorkspace::newChat()
{
    voice_.end(true);
    markOnboardingComplete();
    store_.newConversation();
    store_.setChatPresentationID(QUuid::createUuid());
    store_.saveNow();
    setDraft(QString());
    discardAttachments();
    setComposerFocused(true);
}

void MacWorkspace::discardAttachments()
{
    for (const ChatAttachment& a : attachments_)
        store_.discardUnsentAttachment(a);
    setAttachments({});
}

void MacWorkspace::selectConversation(const QString& id)
{
    const auto wanted = uuid(id);
    if (model_.isGenerating() || !wanted)
        return;
    store_.editData([&](AppData& d) { d.selectedConversation = wanted; });
    store_.flushPendingSave();
}

void MacWorkspace::beginRename(const QString& id)
{
    const Conversation* c = conversation(id);
    if (!c)
        return;
    setRenameText(ConversationList::shownTitle(*c));
    setRename(*c);
}

void MacWorkspace::saveRename()
{
    if (rename_)
        store_.renameConversation(rename_->id, renameText_);
    setRename(std::nullopt);
}

void MacWorkspace::cancelRename()
{
    setRename(std::nullopt);
}

void MacWorkspace::togglePin(const QString& id)
{
    if (const auto wanted = uuid(id))
        store_.updateConversation(*wanted, [](Conversation& c) { c.pinned = !c.pinned; });
}

void MacWorkspace::toggleArchived(const QString& id)
{
    if (const Conversation* c = conversation(id))
        store_.setConversationArchived(c->id, !c->isArchived());
}

void MacWorkspace::beginDelete(const QString& id)
{
    if (const Conversation* c = conversation(id))
        setPendingDelete(*c);
}

void MacWorkspace::confirmDelete()
{
    if (pendingDelete_)
        store_.deleteConversation(pendingDelete_->id);
    setPendingDelete(std::nullopt);
}

void MacWorkspace::dismissDelete()
{
    setPendingDelete(std::nullopt);
}

void MacWorkspace::openModels()
{
    navigation_.setModels(true);
}

QString MacWorkspace::pinTitle(bool pinned) const
{
    return pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin");
}

QString MacWorkspace::archiveTitle(bool archived) const
{
    return archived ? QStringLiteral("Restore") : QStringLiteral("Archive");
}

// ---- Transcript ---------------------------------------------------------------------

void MacWorkspace::chooseModel()
{
    markOnboardingComplete();
    navigation_.setModels(true);
}

void MacWorkspace::copyReply(const QString& messageId) const
{
    if (const Message* m = message(messageId))
        QGuiApplication::clipboard()->setText(m->text);
}

void MacWorkspace::readAloud(const QString& messageId)
{
    const Message* m = message(messageId);
    if (!m || !canReadAloud())
        return;
    voice_.read(*m, *shownSelection_, store_.data().voiceID);
}

void MacWorkspace::regenerate()
{
    const Conversation* selected = selectedConversation();
    if (!selected)
        return;
    const auto lastUser = std::find_if(selected->messages.rbegin(), selected->messages.rend(),
        [](const Message& m) { return m.role == Message::Role::user; });
    if (lastUser == selected->messages.rend())
        return;
    voice_.readAloud()->stop();
    const Message userMessage = *lastUser;
    model_.send(userMessage.text, store_, true, userMessage.attachments.value_or(std::vector<ChatAttachment>()), false);
}

void MacWorkspace::openLink(const QString& url) const
{
    if (MessageText::isOpenableLink(url))
        QDesktopServices::openUrl(QUrl(url));
}

// ---- Composer -----------------------------------------------------------------------

void MacWorkspace::send()
{
    if (!computeCanSend())
        return;
    markOnboardingComplete();
    if (!model_.send(draft_, store_, false, attachments_, false))
        return;
    setDraft(QString());
    setAttachments({});
    setAttachmentError(std::nullopt);
    setComposerFocused(true);
}

void MacWorkspace::attach()
{
    if (canAttach())
        setPicking(true);
}

void MacWorkspace::removeAttachment(const QString& id)
{
    const auto wanted = uuid(id);
    const auto it = std::find_if(attachments_.begin(), attachments_.end(), [&](const ChatAttachment& a) { return a.id == wanted; });
    if (it == attachments_.end())
        return;
    const ChatAttachment removed = *it;
    auto remaining = attachments_;
    std::erase_if(remaining, [&](const ChatAttachment& a) { return a.id == removed.id; });
    setAttachments(std::move(remaining));
    store_.discardUnsentAttachment(removed);
}

void MacWorkspace::stopReply()
{
    model_.stopReply();
}

void MacWorkspace::openVoice()
{
    navigation_.setVoice(true);
}
