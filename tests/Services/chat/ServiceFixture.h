#pragma once

#include "FakeModelEngine.h"
#include "LocalModelService.h"
#include "ManualClock.h"

#include "AppStore.h"
#include "Preferences.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

// Reaches the service's report handling, so that the report rules can be tested with
// reports in any order.
struct LocalModelServiceTestAccess {
    static void apply(LocalModelService& service, const DownloadUpdate& update)
    {
        service.applyDownloadUpdate(service.downloadID_, update);
    }
    static void applyWithToken(LocalModelService& service, const QUuid& token, const DownloadUpdate& update)
    {
        service.applyDownloadUpdate(token, update);
    }
    static QUuid downloadID(const LocalModelService& service) { return service.downloadID_; }
};

inline Message chatMessage(const QString& text, Message::Role role = Message::Role::user)
{
    Message message;
    message.role = role;
    message.text = text;
    return message;
}

// A text file's attachment, "notes.txt", holding `text`.
inline ChatAttachment textAttachment(const QString& text)
{
    ChatAttachment attachment;
    attachment.name = QStringLiteral("notes.txt");
    attachment.fileExtension = QStringLiteral("txt");
    attachment.extractedText = text;
    return attachment;
}

// A service over the fake engine, in-memory settings and a store in a temporary folder.
// Models count as installed while their id is in `installed`. The application data
// folder (and with it every model folder) lies in the temporary folder too.
class ServiceFixture : public ::testing::Test {
protected:
    ServiceFixture();
    ~ServiceFixture() override;

    // A new service over the current settings (replacing an earlier one).
    LocalModelService& makeService();
    LocalModelService& readyService();
    // Waits until no lifecycle task or reply runs.
    void settle();
    // Queues a chunk and lets the main actor handle it.
    void deliver(const QString& chunk);
    // The newest conversation's last message.
    const Message& lastMessage() const;
    const Conversation& onlyConversation() const;

    QTemporaryDir folder;
    QByteArray previousDataHome;
    ManualClock clock;
    Preferences preferences;
    FakeModelEngine engine;
    std::set<QString> installed;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<LocalModelService> service;
};
