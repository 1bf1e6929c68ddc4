/*
 * Keeps the user's data in memory, announces edits and writes them to one JSON file. Edits change
 * data_ and then go through dataWritten(), which emits the signals and restarts a debounced save;
 * those that should not wait call saveNow() as well. Both kinds of write run on writer_, and
 * saveRevision_ decides which background outcome may still set storageError_. A file that cannot
 * be loaded clears maySave_, which keeps later saves from replacing it. Deleting conversations
 * saves the document first and removes attachment files afterwards.
 */
#include "AppStore.h"

#include "AppDataCoding.h"
#include "Characters.h"
#include "ConversationTitle.h"
#include "VoiceReplyText.h"

#include "Files.h"
#include "MainActor.h"
#include "Observable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

const QStringList AppStore::greetings = {
    QStringLiteral("What would you like to explore?"),
    QStringLiteral("How can I help today?"),
    QStringLiteral("Where should we start?"),
    QStringLiteral("Got an idea? Let\u2019s work on it."),
    QStringLiteral("What are you curious about?"),
    QStringLiteral("Let\u2019s figure something out."),
    QStringLiteral("What shall we talk about?"),
    QStringLiteral("Ready when you are."),
};

const QString AppStore::loadFailureText = QStringLiteral(
    "Your saved data couldn't be opened. The original file has been preserved. Close the app and try again.");
const QString AppStore::saveFailureText = QStringLiteral(
    "Couldn't save your latest changes. Check available storage and try again before closing the app.");

namespace {

constexpr qsizetype customTitleLimit = 80;
constexpr qsizetype memoryLimit = 2000;

// Accepts ASCII alone, unlike QChar::isLetterOrNumber(), so an extension that passes holds no dot
// or path separator.
bool isAsciiAlphanumeric(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

}

AppStore::AppStore(std::optional<QString> directory, MonotonicClock& clock, QObject* parent)
    : QObject(parent)
    , greeting_(greetings.at(QRandomGenerator::global()->bounded(static_cast<int>(greetings.size()))))
    , clock_(clock)
    , writer_(std::make_unique<SerialExecutor>("com.velmio.persistence"))
{
    load(directory);
}

// A save still waiting for its debounce is dropped here, so flushPendingSave() or saveNow() has to
// run beforehand to keep the last edits.
AppStore::~AppStore() = default;

void AppStore::load(const std::optional<QString>& directory)
{
    folder_ = directory.value_or(Files::applicationDataFolder());
    file_ = QDir(folder_).filePath(QStringLiteral("personal-data.json"));

    // Falls back to defaults in memory and turns saving off, since the next save would otherwise
    // write those defaults over the user's file.
    const auto refuse = [this] {
        data_ = AppData();
        maySave_ = false;
        storageError_ = loadFailureText;
    };
    if (Files::createFolders(folder_).failed())
        return refuse();
    // The backup mark is a courtesy: failing to write it must not cost the user their data.
    (void)Files::markExcludedFromBackup(folder_);
    // The one running copy loads the store, so no save of ours is under way here.
    Files::removeAtomicWriteLeftovers(file_);

    // No file is an ordinary first start: the defaults stay and no error is set.
    if (!QFileInfo::exists(file_))
        return;
    QFile input(file_);
    if (!input.open(QIODevice::ReadOnly))
        return refuse();
    const QByteArray document = input.readAll();
    // readAll() returns whatever it got before a failure, so the error has to be asked for
    // separately.
    if (input.error() != QFileDevice::NoError)
        return refuse();
    auto decoded = AppDataCoding::decode(document);
    if (!decoded.data)
        return refuse();
    data_ = std::move(*decoded.data);
}

QString AppStore::attachmentDirectory() const
{
    return QDir(folder_).filePath(QStringLiteral("Attachments"));
}

void AppStore::setData(AppData data)
{
    data_ = std::move(data);
    dataWritten();
}

// Announces and schedules a save even if the callback changed nothing.
void AppStore::editData(const std::function<void(AppData&)>& change)
{
    change(data_);
    dataWritten();
}

void AppStore::dataWritten(const Change& change)
{
    emit dataChanged();
    emit changed(change);
    scheduleSave();
}

void AppStore::setChatPresentationID(const QUuid& id)
{
    if (assignIfChanged(chatPresentationID_, id))
        emit chatPresentationIDChanged();
}

void AppStore::setStorageError(std::optional<QString> error)
{
    if (assignIfChanged(storageError_, std::move(error)))
        emit storageErrorChanged();
}

// ---- Saving -------------------------------------------------------------------------

void AppStore::scheduleSave()
{
    // Assigning replaces (and so cancels) the pending save; the work dies with the store.
    saveTask_ = clock_.schedule(saveDebounce, [this] { saveInBackground(); });
}

// Writes a copy of data_, so edits can go on while the writer works.
void AppStore::saveInBackground()
{
    if (!maySave_)
        return;
    const std::int64_t revision = ++saveRevision_;
    writer_->async([snapshot = data_, file = file_, revision, store = QPointer<AppStore>(this)] {
        auto outcome = writeDocument(snapshot, file);
        MainActor::post([store, revision, outcome = std::move(outcome)] {
            // Skips the outcome if the store is gone or a newer save has begun. With saves 4 and 5
            // queued, the result of 4 arrives when saveRevision_ is 5 and is ignored.
            if (store && store->saveRevision_ == revision)
                store->setStorageError(outcome ? std::optional(saveFailureText) : std::nullopt);
        });
    });
}

// Starts the write at once but does not wait for it. Cancelling first keeps the debounce from
// writing the same data again.
void AppStore::flushPendingSave()
{
    saveTask_.cancel();
    saveInBackground();
}

// Returns after the write has finished, so callers can read storageError_ right away. With saving
// turned off it returns early and leaves the load error in place.
void AppStore::saveNow()
{
    if (!maySave_)
        return;
    saveTask_.cancel();
    // Makes the outcomes of earlier background saves stale, so that none of them overwrites this
    // one.
    ++saveRevision_;
    std::optional<QString> outcome;
    writer_->sync([&] { outcome = writeDocument(data_, file_); });
    setStorageError(outcome ? std::optional(saveFailureText) : std::nullopt);
}

// Returns nothing on success. An encoding failure returns before the file is touched, so the last
// saved document remains.
std::optional<QString> AppStore::writeDocument(const AppData& snapshot, const QString& file)
{
    const auto encoded = AppDataCoding::encode(snapshot);
    if (!encoded.document)
        return encoded.error;
    return Files::writeAtomically(file, *encoded.document).error();
}

// ---- Editing ------------------------------------------------------------------------

QUuid AppStore::newConversation()
{
    QStringList others = greetings;
    // Leaves out the current greeting so that the next one differs from it.
    others.removeAll(greeting_);
    const QString next = others.isEmpty()
        ? greetings.first()
        : others.at(QRandomGenerator::global()->bounded(static_cast<int>(others.size())));
    if (assignIfChanged(greeting_, next))
        emit greetingChanged();

    const Conversation* selected = data_.selected();
    // An empty selected conversation is reused, so repeated calls do not pile up blank ones; an
    // archived one is not.
    if (selected && selected->messages.empty() && !selected->isArchived())
        return selected->id;

    Conversation conversation;
    // Taken before the conversation is moved into the list.
    const QUuid id = conversation.id;
    editData([&](AppData& d) {
        d.conversations.insert(d.conversations.begin(), std::move(conversation));
        d.selectedConversation = id;
    });
    return id;
}

void AppStore::updateConversation(const QUuid& id, const std::function<void(Conversation&)>& change)
{
    updateConversation(id, change, Change { id, std::nullopt });
}

void AppStore::updateConversation(
    const QUuid& id, const std::function<void(Conversation&)>& change, const Change& scope)
{
    Conversation* conversation = data_.conversation(id);
    if (!conversation)
        return;
    // The pointer is valid only up to the notification below, because an observer may insert or
    // erase conversations.
    change(*conversation);
    dataWritten(scope);
    // Found again: an observer of the first write may have changed the list.
    if (Conversation* stamped = data_.conversation(id))
        stamped->updated = Timestamp::now();
    dataWritten(scope);
}

void AppStore::updateMessage(
    const QUuid& conversation, const QUuid& message, const std::function<void(Message&)>& change)
{
    const Conversation* live = data_.conversation(conversation);
    // Checked first so that an unknown message causes no signal, save or new timestamp, and so
    // that the lookup inside the callback cannot yield null.
    if (!live || !live->message(message))
        return;
    updateConversation(
        conversation, [&](Conversation& c) { change(*c.message(message)); }, Change { conversation, message });
}

void AppStore::appendMessage(const QUuid& conversation, Message message)
{
    updateConversation(conversation, [&](Conversation& c) { c.messages.push_back(std::move(message)); });
}

void AppStore::appendToMessage(const QUuid& conversation, const QUuid& message, const QString& piece, bool speakable)
{
    updateMessage(conversation, message, [&](Message& m) {
        m.text += piece;
        // Runs over the whole text so far, not just the piece, so that plain() also sees what
        // spans two pieces.
        if (speakable)
            m.text = VoiceReplyText::plain(m.text);
    });
}

void AppStore::setMessageText(const QUuid& conversation, const QUuid& message, const QString& text)
{
    updateMessage(conversation, message, [&](Message& m) { m.text = text; });
}

void AppStore::setMessageInterrupted(const QUuid& conversation, const QUuid& message, bool interrupted)
{
    updateMessage(conversation, message, [&](Message& m) { m.interrupted = interrupted; });
}

// A blank title is ignored, so this cannot remove a custom title. Trimming comes before the cut so
// that outer spaces do not use up the limit.
void AppStore::renameConversation(const QUuid& id, const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    updateConversation(id, [&](Conversation& c) { c.customTitle = Characters::prefix(trimmed, customTitleLimit); });
    saveNow();
}

void AppStore::applyAutomaticTitle(const QString& title, const Conversation& madeFrom)
{
    Conversation* live = data_.conversation(madeFrom.id);
    // The title was made from a snapshot: it is dropped if the user has named the conversation or
    // its messages have changed since.
    if (!live || live->customTitle || live->messages != madeFrom.messages)
        return;
    const Change scope { madeFrom.id, std::nullopt };
    live->automaticTitle = title;
    dataWritten(scope);
    // Looked up again because observers have just run. Unlike updateConversation(), this leaves
    // the updated time alone.
    if (Conversation* checkpointed = data_.conversation(madeFrom.id))
        checkpointed->titledUserTurns = ConversationTitle::checkpoint(madeFrom);
    dataWritten(scope);
}

void AppStore::setConversationArchived(const QUuid& id, bool archived)
{
    if (!data_.conversation(id))
        return;
    updateConversation(id, [&](Conversation& c) {
        c.archivedAt = archived ? std::optional(Timestamp::now()) : std::nullopt;
    });
    // An archived conversation does not stay selected.
    if (archived && data_.selectedConversation == id)
        editData([](AppData& d) { d.selectedConversation.reset(); });
    saveNow();
}

// Gives a path such as Attachments/<upper-case UUID>.png, or none when the extension is empty or
// holds other characters. The file need not exist.
std::optional<QString> AppStore::attachmentURL(const ChatAttachment& attachment) const
{
    const QString& extension = attachment.fileExtension;
    if (extension.isEmpty() || !std::all_of(extension.begin(), extension.end(), isAsciiAlphanumeric))
        return std::nullopt;
    return QDir(attachmentDirectory())
        .filePath(attachment.id.toString(QUuid::WithoutBraces).toUpper() + u'.' + extension);
}

// Removes the file unless a message in some conversation still holds an attachment with the same
// id.
void AppStore::discardUnsentAttachment(const ChatAttachment& attachment)
{
    for (const auto& conversation : data_.conversations) {
        for (const auto& message : conversation.messages) {
            if (!message.attachments)
                continue;
            if (std::any_of(message.attachments->begin(), message.attachments->end(),
                    [&](const ChatAttachment& a) { return a.id == attachment.id; }))
                return;
        }
    }
    if (const auto url = attachmentURL(attachment))
        QFile::remove(*url);
}

void AppStore::deleteConversation(const QUuid& id)
{
    // Copied before the erase, which destroys the messages that own them.
    std::vector<ChatAttachment> attachments;
    if (const Conversation* doomed = data_.conversation(id)) {
        for (const auto& message : doomed->messages) {
            if (message.attachments)
                attachments.insert(attachments.end(), message.attachments->begin(), message.attachments->end());
        }
    }
    editData([&](AppData& d) {
        std::erase_if(d.conversations, [&](const Conversation& c) { return c.id == id; });
        if (d.selectedConversation == id)
            d.selectedConversation.reset();
    });
    saveNow();
    // If the save failed, the document on disk still names these attachments, so their files are
    // kept.
    if (storageError_)
        return;
    // The conversation is already gone from data_, so a file survives only if another conversation
    // uses it.
    for (const auto& attachment : attachments)
        discardUnsentAttachment(attachment);
}

void AppStore::deleteAllConversations()
{
    editData([](AppData& d) {
        d.conversations.clear();
        d.selectedConversation.reset();
    });
    saveNow();
    // No conversation is left to refer to an attachment, so the folder goes as a whole, again only
    // after a save without error.
    if (!storageError_)
        QDir(attachmentDirectory()).removeRecursively();
}

void AppStore::approveMemory(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Nothing is stored while memory is turned off, even if the text was approved.
    if (!data_.memoryEnabled || trimmed.isEmpty())
        return;
    SavedMemory memory;
    memory.text = Characters::prefix(trimmed, memoryLimit);
    editData([&](AppData& d) { d.memories.push_back(std::move(memory)); });
    saveNow();
}
