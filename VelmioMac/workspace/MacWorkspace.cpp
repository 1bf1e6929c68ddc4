/*
 * Wires the store, the services and the view states together. Signals from the store, the model,
 * the voice service and the composer lead into refresh functions that derive what is shown from
 * current data and push it into the states through their show() or setRows(). Operations called
 * from QML mostly change the store or a service and let the resulting signal update the views;
 * fields held here, such as the link failure, have no signal, so their writers call refresh
 * themselves. A changed selection is followed by a queued cleanup of draft, attachments and
 * errors.
 */
#include "MacWorkspace.h"

#include "ConversationList.h"
#include "ItemId.h"
#include "MacNavigation.h"
#include "MessageText.h"
#include "UrlOpener.h"

#include "AppStore.h"
#include "LocalModelService.h"
#include "VoiceService.h"

#include "DesktopPortal.h"
#include "Observable.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

const QString MacWorkspace::modelNotReadyText = QStringLiteral("Choose and load a model to chat");

MacWorkspace::MacWorkspace(AppStore& store, LocalModelService& model, VoiceService& voice, MacNavigation& navigation,
    AttachmentLoader& attachmentLoader, QObject* parent)
    : QObject(parent)
    , store_(store)
    , model_(model)
    , voice_(voice)
    , navigation_(navigation)
    , wasGenerating_(model.isGenerating())
    , sidebar_(store)
    , transcript_([&store](const ChatAttachment& a) { return store.attachmentURL(a); })
    , composer_(store, model, attachmentLoader)
{
    // Set before the first store signal can arrive; otherwise storeChanged would take the initial
    // selection for a switch and queue the cleanup of the draft.
    sidebar_.setSelectedConversation(store.data().selectedConversation);
    connect(&store_, &AppStore::changed, this, &MacWorkspace::storeChanged);
    connect(&store_, &AppStore::greetingChanged, this, &MacWorkspace::refresh);
    connect(&store_, &AppStore::storageErrorChanged, this, &MacWorkspace::storageErrorChanged);
    connect(&model_, &LocalModelService::stateChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::isWorkingChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::errorMessageChanged, this, &MacWorkspace::refresh);
    connect(&model_, &LocalModelService::isGeneratingChanged, this, &MacWorkspace::generatingChanged);
    connect(&voice_, &VoiceService::activeChanged, this, &MacWorkspace::refresh);
    // A spoken message accepted by the chat service clears the attachment notice, as a typed one does.
    connect(&voice_, &VoiceService::phaseChanged, this, [this] {
        if (voice_.phase() == VoiceService::Phase::thinking)
            composer_.setAttachmentError(std::nullopt);
    });
    connect(voice_.readAloud(), &ReadAloudPlayback::activeChanged, this, &MacWorkspace::refresh);
    // Installing or removing a voice pack enables or disables the replies' read-aloud button.
    connect(&voice_, &VoiceService::installedChanged, this, &MacWorkspace::refresh);
    connect(&voice_, &VoiceService::kokoroInstalledChanged, this, &MacWorkspace::refresh);
    connect(&navigation_, &MacNavigation::newChatRequestChanged, this, &MacWorkspace::newChat);
    connect(&navigation_, &MacNavigation::attachmentRequestChanged, this, [this] { composer_.setPicking(true); });
    connect(&navigation_, &MacNavigation::searchRequestChanged, this, &MacWorkspace::searchRequested);
    connect(&sidebar_, &SidebarState::searchChanged, this, &MacWorkspace::refreshChats);
    connect(&sidebar_, &SidebarState::archivedChanged, this, &MacWorkspace::refreshChats);
    // Every way out of the rename and delete prompts gives the keyboard back to the message field.
    connect(&sidebar_, &SidebarState::promptClosed, this, [this] { composer_.setComposerFocused(true); });
    // These four are inputs to refresh, which answers through composer_.show(). The composer's
    // `changed` signal, which announces the shown values, is deliberately not connected here, as
    // it would lead back into refresh.
    connect(&composer_, &ComposerState::draftChanged, this, &MacWorkspace::refresh);
    connect(&composer_, &ComposerState::attachmentsChanged, this, &MacWorkspace::refresh);
    connect(&composer_, &ComposerState::importingChanged, this, &MacWorkspace::refresh);
    connect(&composer_, &ComposerState::attachmentErrorChanged, this, &MacWorkspace::refresh);
    // Signals report only later changes, so the first contents are derived by hand.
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
        // Recorded at once, though the cleanup is queued: a second store change in the same
        // operation then sees equal selections and does not queue another cleanup.
        sidebar_.setSelectedConversation(selected);
    }
    refresh();
    refreshChats();
    // A message edit in the shown conversation redraws that message's row only.
    const Conversation* shown = store_.data().selected();
    // Stays null when the change names no message, concerns a chat that is not shown, or names a
    // message that is gone; the whole transcript is then refreshed, as it is when the row update
    // below returns false.
    const Message* edited = change.message && shown && shown->id == change.conversation
        ? shown->message(change.message)
        : nullptr;
    if (!edited || !transcript_.messages()->update(*edited))
        refreshTranscript();
}

// Whatever changed the selection, the draft and unsent attachments belonged to the old one.
void MacWorkspace::selectionChanged()
{
    // A question spoken with no chat selected goes into a new chat, which the send selects: that
    // selection belongs to the voice conversation and does not end it.
    const std::optional<QUuid>& selected = store_.data().selectedConversation;
    // With a voice reply going to chat A, selecting A keeps the voice conversation running, while
    // selecting B or clearing the selection ends it.
    if (!voice_.active() || !selected || selected != voice_.replyConversation())
        voice_.end(true);
    composer_.discardAttachments();
    composer_.setDraft(QString());
    // A refused message's or failed reply's error was about the chat that was shown, and so was
    // a link of its replies; the attachment notice stays with the composer.
    model_.clearChatError();
    linkFailure_.clear();
    refresh();
}

void MacWorkspace::generatingChanged()
{
    const bool generating = model_.isGenerating();
    // True only on the step from generating to idle. The previous value is needed because the
    // signal also fires when a reply starts, and the constructor takes it from the model so that a
    // reply already running is noticed when it ends.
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

// Recomputes the header, the transcript's surroundings and the composer from scratch, so it can be
// called after any change and in any order. Chat rows and messages are left to refreshChats and
// refreshTranscript.
void MacWorkspace::refresh()
{
    const AppData& data = store_.data();
    const QString name = data.ai.displayName();
    const bool generating = model_.isGenerating();

    header_.show({ name + QStringLiteral(" AI"), !generating });

    const QString& userName = data.user.name;
    const bool ready = model_.state() == LocalModelService::State::ready;
    // An empty user name gives the neutral line; the name Ana gives "Hey, Ana."
    transcript_.show({ userName.isEmpty() ? QStringLiteral("A little space to think.")
                                          : QStringLiteral("Hey, ") + userName + u'.',
                         store_.greeting(), !data.onboardingComplete },
        { generating, ready && !generating, voice_.installed() || voice_.kokoroInstalled(),
            voice_.readAloud()->active() });

    ComposerState::Shown shown;
    shown.canSend = computeCanSend();
    shown.actionButton = generating ? ComposerState::ActionButton::Stop
        : composer_.hasContent()    ? ComposerState::ActionButton::Send
                                    : ComposerState::ActionButton::Voice;
    // With two attachments the button is still enabled, with three it is not. Neither the model's
    // state nor a running reply matters, so files can be gathered while waiting.
    shown.canAttach = !composer_.importing() && composer_.attachments().size() < ComposerState::attachmentLimit;
    shown.statusShown = !ready;
    shown.statusBusy = model_.isWorking();
    shown.statusText = model_.isWorking() ? model_.stateLabel() : modelNotReadyText;
    // One line serves three sources: the attachment error comes first, then a link that failed to
    // open, then the model's error. A lower one stays hidden, not lost, and appears once those
    // above it are cleared.
    shown.errorLine = composer_.attachmentError().value_or(linkFailure_.isEmpty() ? model_.errorMessageText() : linkFailure_);
    shown.placeholder = QStringLiteral("Message ") + name + QStringLiteral("\u2026");
    composer_.show(std::move(shown));
}

void MacWorkspace::refreshChats()
{
    std::vector<ConversationListModel::Row> rows;
    const AppData& data = store_.data();
    // All rows are rebuilt on each call; setRows compares them with the present ones, so an
    // unchanged list costs the view nothing.
    for (const Conversation* c : ConversationList::chats(data, sidebar_.archived(), sidebar_.search())) {
        rows.push_back({ c->id, ConversationList::shownTitle(*c), c->pinned, data.selectedConversation == c->id,
            c->isArchived() });
    }
    sidebar_.chats()->setRows(std::move(rows));
}

void MacWorkspace::refreshTranscript()
{
    const Conversation* selected = store_.data().selected();
    // Without a selection the transcript receives no id and an empty list, which replaces the
    // messages of the chat shown before.
    transcript_.messages()->show(selected ? std::optional(selected->id) : std::nullopt,
        selected ? selected->messages : std::vector<Message>());
}

bool MacWorkspace::computeCanSend() const
{
    // Stricter than the button's choice in refresh: with text typed while voice is active or the
    // model is not ready, the button reads Send but sending is off.
    return model_.state() == LocalModelService::State::ready && !model_.isGenerating() && !composer_.importing()
        && !voice_.active() && composer_.hasContent();
}

// ---- Lookups ------------------------------------------------------------------------

const Message* MacWorkspace::message(const QString& id) const
{
    // Searches the selected conversation only, so the id of a message in another chat is not
    // found.
    const Conversation* selected = store_.data().selected();
    return selected ? selected->message(itemId(id)) : nullptr;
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

void MacWorkspace::chooseTab(const QString& option)
{
    // Every option other than the exact text "Archived" selects the live chats.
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
    // A fresh random id on each call, so it differs even when the same empty chat is shown again.
    store_.setChatPresentationID(QUuid::createUuid());
    store_.saveNow();
    // Cleared here and not left to selectionChanged, which runs later and only if the selection
    // really changed.
    composer_.setDraft(QString());
    composer_.discardAttachments();
    // Also when the empty chat shown is reused and the selection stays.
    model_.clearChatError();
    linkFailure_.clear();
    refresh();
    composer_.setComposerFocused(true);
}

void MacWorkspace::selectConversation(const QString& id)
{
    const auto wanted = itemId(id);
    // Switching is refused while a reply is generated, and text that is no id is ignored. The
    // sidebar and transcript are not touched here; they follow from the store's change signal.
    if (model_.isGenerating() || !wanted)
        return;
    store_.editData([&](AppData& d) { d.selectedConversation = wanted; });
    store_.flushPendingSave();
}

void MacWorkspace::openModels()
{
    navigation_.setModels(true);
}

// ---- Transcript ---------------------------------------------------------------------

void MacWorkspace::chooseModel()
{
    // Unlike openModels, choosing a model from the transcript also ends the onboarding.
    markOnboardingComplete();
    navigation_.setModels(true);
}

void MacWorkspace::copyReply(const QString& messageId) const
{
    // An unknown id leaves the clipboard as it was.
    if (const Message* m = message(messageId))
        QGuiApplication::clipboard()->setText(m->text);
}

void MacWorkspace::readAloud(const QString& messageId)
{
    const Message* m = message(messageId);
    if (!m || !transcript_.canReadAloud())
        return;
    // Dereferencing the sidebar's selection relies on the message having been found: that requires
    // a selected conversation, and storeChanged mirrors the store's selection into the sidebar.
    voice_.read(*m, *sidebar_.selectedConversation(), store_.data().voiceID);
}

void MacWorkspace::regenerate()
{
    const Conversation* selected = store_.data().selected();
    if (!selected)
        return;
    // Scans from the end: in user, reply, user, reply it stops at the third message. A chat
    // without any user message has nothing to regenerate.
    const auto lastUser = std::find_if(selected->messages.rbegin(), selected->messages.rend(),
        [](const Message& m) { return m.role == Message::Role::user; });
    if (lastUser == selected->messages.rend())
        return;
    voice_.readAloud()->stop();
    // Copied because the iterator points into the store's messages, which sending may change while
    // the text and attachments are still needed.
    const Message userMessage = *lastUser;
    model_.send({ .text = userMessage.text,
        .attachments = userMessage.attachments.value_or(std::vector<ChatAttachment>()),
        .regenerate = true });
}

void MacWorkspace::openLink(const QString& url)
{
    if (!MessageText::isOpenableLink(url))
        return;
    // Overwrites the result of the previous link, and refresh treats an empty text as no failure.
    // The explicit refresh is needed because this field has no change signal.
    linkFailure_ = openOrSay(desktopUrlOpener(), QUrl(url), OpenFailure::link);
    refresh();
}

// ---- Composer -----------------------------------------------------------------------

QUrl MacWorkspace::pickerFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

bool MacWorkspace::desktopFilePicker()
{
    // An unset variable reaches the check as an empty byte array.
    return DesktopPortal::themeGivesFileDialog(qgetenv("QT_QPA_PLATFORMTHEME"));
}

void MacWorkspace::stopReply()
{
    // Nothing is updated here: once the model reports that generating ended, generatingChanged
    // restores the button and starts the title refresh.
    model_.stopReply();
}

void MacWorkspace::openVoice()
{
    // The draft and attachments stay in place; activity of the voice service then reaches the
    // composer through refresh.
    navigation_.setVoice(true);
}
