/*
 * Turns signals from the store, the model, the voice service and navigation into what the main
 * window shows, and carries out the operations of its controls. An operation mostly writes to the
 * store, the model or a state object; the resulting signal then leads to refresh(), refreshChats()
 * or refreshTranscript(), which derive the shown values again from the current data. A change of
 * selection is handled in two steps: storeChanged() records it at once, and the cleanup of draft
 * and attachments follows from the event loop. File imports run as a coroutine that rechecks the
 * selection after each file.
 */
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
#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

const QString MacWorkspace::modelNotReadyText = QStringLiteral("Choose and load a model to chat");

namespace {

// The most unsent attachments the composer takes; it limits both the attach button and the number
// of files one import accepts.
constexpr std::size_t attachmentLimit = 3;

// Ids arrive from the controls as text. Text that is no UUID parses to the null id, which becomes
// nullopt here, so callers have one case to test.
std::optional<QUuid> uuid(const QString& text)
{
    const QUuid id(text);
    return id.isNull() ? std::nullopt : std::optional(id);
}

}

MacWorkspace::MacWorkspace(AppStore& store, LocalModelService& model, VoiceService& voice, MacNavigation& navigation,
    AttachmentLoader& attachmentLoader, QObject* parent)
    : QObject(parent)
    , store_(store)
    , model_(model)
    , voice_(voice)
    , navigation_(navigation)
    , attachmentLoader_(attachmentLoader)
    , wasGenerating_(model.isGenerating())
    , transcript_([&store](const ChatAttachment& a) { return store.attachmentURL(a); })
{
    // Recorded before the store's signal is connected; otherwise the first change of any kind
    // would look like a change of selection and clear the draft.
    sidebar_.setSelectedConversation(store.data().selectedConversation);
    connect(&store_, &AppStore::changed, this, &MacWorkspace::storeChanged);
    connect(&store_, &AppStore::greetingChanged, this, &MacWorkspace::refresh);
    connect(&store_, &AppStore::storageErrorChanged, this, &MacWorkspace::storageErrorChanged);
    connect(&model_, &LocalModelService::stateChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::isWorkingChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::errorMessageChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::isGeneratingChanged, this, &MacWorkspace::generatingChanged);
    connect(&voice_, &VoiceService::activeChanged, this, &MacWorkspace::refresh);
    connect(voice_.readAloud(), &ReadAloudPlayback::activeChanged, this, &MacWorkspace::refresh);
    // Installing or removing a voice pack enables or disables the replies' read-aloud button.
    connect(&voice_, &VoiceService::installedChanged, this, &MacWorkspace::refresh);
    connect(&voice_, &VoiceService::kokoroInstalledChanged, this, &MacWorkspace::refresh);
    connect(&navigation_, &MacNavigation::newChatRequestChanged, this, &MacWorkspace::newChat);
    connect(&navigation_, &MacNavigation::attachmentRequestChanged, this, [this] { composer_.setPicking(true); });
    connect(&navigation_, &MacNavigation::searchRequestChanged, this, &MacWorkspace::searchRequested);
    connect(&sidebar_, &SidebarState::searchChanged, this, &MacWorkspace::refreshChats);
    connect(&sidebar_, &SidebarState::archivedChanged, this, &MacWorkspace::refreshChats);
    connect(&composer_, &ComposerState::draftChanged, this, &MacWorkspace::refresh);
    connect(&composer_, &ComposerState::attachmentsChanged, this, &MacWorkspace::refresh);
    connect(&composer_, &ComposerState::importingChanged, this, &MacWorkspace::refresh);
    connect(&composer_, &ComposerState::attachmentErrorChanged, this, &MacWorkspace::refresh);
    // No signal has arrived yet, so the first contents are derived by hand.
    refresh();
    refreshChats();
    refreshTranscript();
}

// ---- Reactions ----------------------------------------------------------------------

void MacWorkspace::storeChanged(const AppStore::Change& change)
{
    const std::optional<QUuid>& selected = store_.data().selectedConversation;
    if (selected != sidebar_.selectedConversation()) {
        // After the operation that changed the selection has finished: a message sent into a new
        // conversation must reference its attachments before the unsent ones are discarded.
        QMetaObject::invokeMethod(this, &MacWorkspace::selectionChanged, Qt::QueuedConnection);
        // Recorded now although the cleanup is queued: another store change arriving before the
        // cleanup then sees no difference and does not queue it twice.
        sidebar_.setSelectedConversation(selected);
    }
    refresh();
    refreshChats();
    // A message edit in the shown conversation redraws that message's row only.
    const Conversation* shown = store_.data().selected();
    const Message* edited = change.message && shown && shown->id == change.conversation
        ? shown->message(change.message)
        : nullptr;
    // Any other change redraws the whole transcript: one without a message, one in a conversation
    // that is not shown, or an edit that update() does not take.
    if (!edited || !transcript_.messages()->update(*edited))
        refreshTranscript();
}

// Whatever changed the selection, the draft and unsent attachments belonged to the old one.
void MacWorkspace::selectionChanged()
{
    // A question spoken with no chat selected goes into a new chat, which the send selects: that
    // selection belongs to the voice conversation and does not end it.
    const std::optional<QUuid>& selected = store_.data().selectedConversation;
    // The voice conversation goes on only if it is active, a chat is selected and that chat is the
    // one receiving the reply. The test for a missing selection is needed on its own, because two
    // empty optionals would compare equal.
    if (!voice_.active() || !selected || selected != voice_.replyConversation())
        voice_.end(true);
    discardAttachments();
    composer_.setDraft(QString());
}

void MacWorkspace::generatingChanged()
{
    const bool generating = model_.isGenerating();
    // The signal tells only that the value changed, so the previous one is kept to find the end of
    // a reply: true then false refreshes the titles, false then true does not.
    const bool replyEnded = wasGenerating_ && !generating;
    wasGenerating_ = generating;
    if (replyEnded)
        titleRefresh_ = model_.refreshConversationTitles(store_);
    refresh();
}

void MacWorkspace::searchRequested()
{
    setColumnVisibility(ColumnVisibility::all);
    sidebar_.requestSearchFocus();
}

// Derives the shown values of header, transcript and composer together, whichever source changed.
// It may read the composer's fields because it writes back only through show(), whose changed()
// signal is not connected to refresh(); setting the draft or the attachments from here would call
// it again.
void MacWorkspace::refresh()
{
    const AppData& data = store_.data();
    const QString name = data.ai.displayName();
    const bool generating = model_.isGenerating();

    header_.show({ name + QStringLiteral(" AI"), !generating });

    const QString& userName = data.user.name;
    const bool ready = model_.state() == LocalModelService::State::ready;
    // A reply can be regenerated only with a loaded, idle model, while reading aloud needs just
    // one of the two voice packs.
    transcript_.show({ userName.isEmpty() ? QStringLiteral("A little space to think.")
                                          : QStringLiteral("Hey, ") + userName + u'.',
                         store_.greeting(), !data.onboardingComplete },
        { generating, ready && !generating, voice_.installed() || voice_.kokoroInstalled(),
            voice_.readAloud()->active() });

    ComposerState::Shown shown;
    shown.canSend = computeCanSend();
    // Stop comes first: text typed while a reply is being generated leaves Stop in place, and Send
    // appears once the reply has ended. An idle model with an empty composer gives Voice.
    shown.actionButton = generating ? ComposerState::ActionButton::Stop
        : composer_.hasContent()    ? ComposerState::ActionButton::Send
                                    : ComposerState::ActionButton::Voice;
    shown.canAttach = !composer_.importing() && composer_.attachments().size() < attachmentLimit;
    shown.statusShown = !ready;
    shown.statusBusy = model_.isWorking();
    // Filled in even when the model is ready; statusShown decides whether the line appears.
    shown.statusText = model_.isWorking() ? model_.stateLabel() : modelNotReadyText;
    // An attachment error covers the model's error until a new import or a successful send clears
    // it.
    shown.errorLine = composer_.attachmentError().value_or(model_.errorMessageText());
    shown.placeholder = QStringLiteral("Message ") + name + QStringLiteral("\u2026");
    composer_.show(std::move(shown));
}

// The mark of the selected chat is part of its row, so the rows are rebuilt on a change of
// selection as well as on a new search, tab or title.
void MacWorkspace::refreshChats()
{
    std::vector<ConversationListModel::Row> rows;
    const AppData& data = store_.data();
    for (const Conversation* c : ConversationList::chats(data, sidebar_.archived(), sidebar_.search())) {
        rows.push_back({ c->id, ConversationList::shownTitle(*c), c->pinned, data.selectedConversation == c->id,
            c->isArchived() });
    }
    sidebar_.chats()->setRows(std::move(rows));
}

// Without a selected conversation the transcript gets no id and an empty list, which clears the
// previous chat's rows.
void MacWorkspace::refreshTranscript()
{
    const Conversation* selected = store_.data().selected();
    transcript_.messages()->show(selected ? std::optional(selected->id) : std::nullopt,
        selected ? selected->messages : std::vector<Message>());
}

// Used for the button's state and again by send(), which decides by the present state and not by
// what was last shown.
bool MacWorkspace::computeCanSend() const
{
    return model_.state() == LocalModelService::State::ready && !model_.isGenerating() && !composer_.importing()
        && !voice_.active() && composer_.hasContent();
}

// ---- Lookups ------------------------------------------------------------------------

const Conversation* MacWorkspace::conversation(const QString& id) const
{
    return store_.data().conversation(uuid(id));
}

// Looks in the selected conversation only, so an id from another chat gives null. The pointer
// leads into the store's data and must not be kept across a change to it.
const Message* MacWorkspace::message(const QString& id) const
{
    const Conversation* selected = store_.data().selected();
    return selected ? selected->message(uuid(id)) : nullptr;
}

QString MacWorkspace::storageError() const { return store_.storageErrorText(); }

void MacWorkspace::setColumnVisibility(ColumnVisibility visibility)
{
    if (assignIfChanged(columnVisibility_, visibility))
        header_.setSidebarShown(columnVisibility_ != ColumnVisibility::detailOnly);
}

// ---- Header and sidebar -------------------------------------------------------------

void MacWorkspace::toggleSidebar()
{
    setColumnVisibility(columnVisibility_ == ColumnVisibility::detailOnly ? ColumnVisibility::all : ColumnVisibility::detailOnly);
}

// Any option other than exactly "Archived" shows the chats that are not archived.
void MacWorkspace::chooseTab(const QString& option)
{
    sidebar_.setArchived(option == u"Archived");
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
    // Cleared here directly, since selectionChanged() runs later and only when the selected id
    // differs from the recorded one.
    composer_.setDraft(QString());
    discardAttachments();
    composer_.setComposerFocused(true);
}

void MacWorkspace::discardAttachments()
{
    // The store is told first, because setAttachments({}) replaces the very list this loop walks.
    for (const ChatAttachment& a : composer_.attachments())
        store_.discardUnsentAttachment(a);
    composer_.setAttachments({});
}

// Does nothing while a reply is generated or for a malformed id. Only the store is written here;
// sidebar, transcript and draft follow in storeChanged() and selectionChanged().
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
    // The text comes before the rename itself, so that it already holds the shown title when the
    // rename is announced.
    sidebar_.setRenameText(ConversationList::shownTitle(*c));
    sidebar_.setRename(*c);
}

void MacWorkspace::saveRename()
{
    if (const auto& renamed = sidebar_.rename())
        store_.renameConversation(renamed->id, sidebar_.renameText());
    // Closes the rename in either case and gives the focus back to the composer, exactly as
    // cancelling does.
    cancelRename();
}

void MacWorkspace::cancelRename()
{
    sidebar_.setRename(std::nullopt);
    composer_.setComposerFocused(true);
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
        sidebar_.setPendingDelete(*c);
}

void MacWorkspace::confirmDelete()
{
    // The deletion has to precede dismissDelete(), which clears the pending conversation and with
    // it the id.
    if (const auto& doomed = sidebar_.pendingDelete())
        store_.deleteConversation(doomed->id);
    dismissDelete();
}

void MacWorkspace::dismissDelete()
{
    sidebar_.setPendingDelete(std::nullopt);
    composer_.setComposerFocused(true);
}

void MacWorkspace::openModels()
{
    navigation_.setModels(true);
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
    if (!m || !transcript_.canReadAloud())
        return;
    // The selection is read without a test because message() finds something only when a
    // conversation is selected, and storeChanged() copies that selection to the sidebar.
    voice_.read(*m, *sidebar_.selectedConversation(), store_.data().voiceID);
}

void MacWorkspace::regenerate()
{
    const Conversation* selected = store_.data().selected();
    if (!selected)
        return;
    // Searches from the end for the last question. With question A, reply, question B, reply, it
    // finds B, whose text and attachments are sent again; a chat without any question is left
    // alone.
    const auto lastUser = std::find_if(selected->messages.rbegin(), selected->messages.rend(),
        [](const Message& m) { return m.role == Message::Role::user; });
    if (lastUser == selected->messages.rend())
        return;
    voice_.readAloud()->stop();
    // A copy, since sending may change the conversation's messages and leave the iterator
    // dangling.
    const Message userMessage = *lastUser;
    model_.send(userMessage.text, store_, true, userMessage.attachments.value_or(std::vector<ChatAttachment>()), false);
}

void MacWorkspace::openLink(const QString& url) const
{
    // Links come from message text, so only those that MessageText accepts reach the desktop's URL
    // handler.
    if (MessageText::isOpenableLink(url))
        QDesktopServices::openUrl(QUrl(url));
}

// ---- Composer -----------------------------------------------------------------------

void MacWorkspace::send()
{
    if (!computeCanSend())
        return;
    markOnboardingComplete();
    // If the model does not take the message, the draft and attachments stay in the composer for
    // another try.
    if (!model_.send(composer_.draft(), store_, false, composer_.attachments(), false))
        return;
    composer_.setDraft(QString());
    // The list is emptied without discardAttachments(): the sent message now refers to these
    // files, so the store must keep them.
    composer_.setAttachments({});
    composer_.setAttachmentError(std::nullopt);
    composer_.setComposerFocused(true);
}

QUrl MacWorkspace::pickerFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

void MacWorkspace::attach()
{
    if (composer_.canAttach())
        composer_.setPicking(true);
}

void MacWorkspace::removeAttachment(const QString& id)
{
    const auto wanted = uuid(id);
    const auto& attachments = composer_.attachments();
    // A malformed id became nullopt, which equals no attachment's id, so the search ends without a
    // match.
    const auto it = std::find_if(attachments.begin(), attachments.end(), [&](const ChatAttachment& a) { return a.id == wanted; });
    if (it == attachments.end())
        return;
    // Copied because setAttachments() replaces the list that the iterator points into, while the
    // store still needs the attachment afterwards.
    const ChatAttachment removed = *it;
    auto remaining = attachments;
    std::erase_if(remaining, [&](const ChatAttachment& a) { return a.id == removed.id; });
    composer_.setAttachments(std::move(remaining));
    store_.discardUnsentAttachment(removed);
}

void MacWorkspace::importFiles(const QList<QUrl>& files)
{
    // Also keeps the unsigned subtraction below from wrapping round, as fewer than three
    // attachments are held past this point.
    if (composer_.importing() || composer_.attachments().size() >= attachmentLimit)
        return;
    composer_.setImporting(true);
    composer_.setAttachmentError(std::nullopt);
    // With one attachment held there are two free places, so of five files the first two are
    // imported and the other three are dropped without a message.
    const auto freePlaces = static_cast<qsizetype>(attachmentLimit - composer_.attachments().size());
    QStringList paths;
    for (const QUrl& file : files.mid(0, freePlaces))
        paths.append(file.isLocalFile() ? file.toLocalFile() : file.toString());
    importEach(std::move(paths), store_.data().selectedConversation);
}

// One file at a time; the chips and the selection are read afresh after each, so a removed
// chip stays removed and a file finished after a change of conversation is thrown away.
// Photos get no description: there is no photo model.
MainTask MacWorkspace::importEach(QStringList files, std::optional<QUuid> conversation)
{
    // Both parameters are taken by value, so they live in the coroutine and remain valid while it
    // is suspended after importFiles() has returned.
    for (const QString& file : files) {
        // Shared with the loader, which leaves either the attachment or the failure text in it for
        // this task to read after the wait.
        auto outcome = std::make_shared<AttachmentLoader::Outcome>();
        const MainTask load = attachmentLoader_.load(file, store_.attachmentDirectory(), outcome);
        co_await load;
        if (!outcome->attachment) {
            // A failed file does not stop the ones after it; if several fail, the last failure is
            // the one shown.
            composer_.setAttachmentError(outcome->failure);
            continue;
        }
        // Compared with the selection at the start of the import, not with that of the previous
        // file.
        if (store_.data().selectedConversation != conversation) {
            store_.discardUnsentAttachment(*outcome->attachment);
            continue;
        }
        auto attachments = composer_.attachments();
        attachments.push_back(std::move(*outcome->attachment));
        composer_.setAttachments(std::move(attachments));
    }
    // Set until the last file is done, which keeps importFiles() from starting a second batch and
    // sending from being enabled; the free places counted at the start therefore still hold.
    composer_.setImporting(false);
}

void MacWorkspace::stopReply()
{
    model_.stopReply();
}

void MacWorkspace::openVoice()
{
    navigation_.setVoice(true);
}
