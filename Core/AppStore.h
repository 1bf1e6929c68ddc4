#pragma once

#include "AppData.h"

#include "MonotonicClock.h"
#include "SerialExecutor.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The one owner of the live AppData, on the main actor. Loads the data file once, in the
// constructor, then writes the whole document back: debounced after every change, at once
// in the background on request, or synchronously.
class AppStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString storageError READ storageErrorText NOTIFY storageErrorChanged)
    Q_PROPERTY(QUuid chatPresentationID READ chatPresentationID WRITE setChatPresentationID NOTIFY chatPresentationIDChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY greetingChanged)

public:
    static const QStringList greetings;
    static const QString loadFailureText;
    static const QString saveFailureText;
    static constexpr auto saveDebounce = std::chrono::milliseconds(350);

    // What one write changed, for views that redraw only that: one message of a conversation,
    // a conversation, or (neither) anything.
    struct Change {
        std::optional<QUuid> conversation;
        std::optional<QUuid> message;
    };

    // Without a folder the store uses Files::applicationDataFolder(). Never fails: a load
    // failure is recorded in storageError and turns saving off for the life of the store.
    explicit AppStore(std::optional<QString> directory = std::nullopt,
        MonotonicClock& clock = MonotonicClock::system(), QObject* parent = nullptr);
    ~AppStore() override;

    [[nodiscard]] const AppData& data() const { return data_; }
    // Every write, whole or nested, notifies and schedules the debounced save, changed or not.
    void setData(AppData data);
    void editData(const std::function<void(AppData&)>& change);

    [[nodiscard]] const std::optional<QString>& storageError() const { return storageError_; }
    [[nodiscard]] QString storageErrorText() const { return storageError_.value_or(QString()); }
    [[nodiscard]] QUuid chatPresentationID() const { return chatPresentationID_; }
    void setChatPresentationID(const QUuid& id);
    [[nodiscard]] QString greeting() const { return greeting_; }

    [[nodiscard]] QString dataFile() const { return file_; }
    [[nodiscard]] QString attachmentDirectory() const;

    // Writes the current document synchronously; a pending debounced save never runs.
    void saveNow();
    // Cancels the pending debounced save and starts a background save at once.
    void flushPendingSave();

    // Editing operations.
    QUuid newConversation();
    void updateConversation(const QUuid& id, const std::function<void(Conversation&)>& change);
    // A chat turn's edits, each through updateConversation; an unknown id changes nothing.
    void appendMessage(const QUuid& conversation, Message message);
    // Appends `piece` to a reply's text; `speakable` keeps the whole text plain for speaking.
    void appendToMessage(const QUuid& conversation, const QUuid& message, const QString& piece, bool speakable);
    void setMessageText(const QUuid& conversation, const QUuid& message, const QString& text);
    void setMessageInterrupted(const QUuid& conversation, const QUuid& message, bool interrupted);
    void renameConversation(const QUuid& id, const QString& title);
    void applyAutomaticTitle(const QString& title, const Conversation& madeFrom);
    void setConversationArchived(const QUuid& id, bool archived);
    [[nodiscard]] std::optional<QString> attachmentURL(const ChatAttachment& attachment) const;
    void discardUnsentAttachment(const ChatAttachment& attachment);
    void deleteConversation(const QUuid& id);
    void deleteAllConversations();
    void approveMemory(const QString& text);

signals:
    // On every write to data.
    void dataChanged();
    // Right after dataChanged, with what the write changed.
    void changed(const AppStore::Change& change);
    void storageErrorChanged();
    void chatPresentationIDChanged();
    void greetingChanged();

private:
    void load(const std::optional<QString>& directory);
    void dataWritten(const Change& change = {});
    void updateConversation(
        const QUuid& id, const std::function<void(Conversation&)>& change, const Change& scope);
    void updateMessage(const QUuid& conversation, const QUuid& message, const std::function<void(Message&)>& change);
    void scheduleSave();
    void saveInBackground();
    void setStorageError(std::optional<QString> error);
    static std::optional<QString> writeDocument(const AppData& snapshot, const QString& file);

    AppData data_;
    std::optional<QString> storageError_;
    QUuid chatPresentationID_ = QUuid::createUuid();
    QString greeting_;
    MonotonicClock& clock_;
    ScheduledWork saveTask_;
    // Its destructor lets writes already queued finish.
    std::unique_ptr<SerialExecutor> writer_;
    std::int64_t saveRevision_ = 0;
    bool maySave_ = true;
    QString folder_;
    QString file_;
};
