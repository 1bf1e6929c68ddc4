#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

class LocalModelService;
class MacNavigation;

// The menu bar's commands: what each item does and when it is enabled. Most raise a request on
// MacNavigation; "Stop Reply" and "Unload Chat Model" act on the chat-model service itself. A
// disabled item's action, and so its shortcut, does nothing.
class MacCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the menu commands.")
    Q_PROPERTY(bool newChatEnabled READ newChatEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool stopReplyEnabled READ stopReplyEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool unloadEnabled READ unloadEnabled NOTIFY enabledChanged)

public:
    // The product's web site; the Help items open its root page and "/privacy.html".
    static const QString websiteOrigin;

    MacCommands(LocalModelService& model, MacNavigation& navigation, QObject* parent = nullptr);

    [[nodiscard]] bool newChatEnabled() const { return enabled_.newChat; }
    [[nodiscard]] bool stopReplyEnabled() const { return enabled_.stopReply; }
    [[nodiscard]] bool unloadEnabled() const { return enabled_.unload; }

    Q_INVOKABLE void newChat();
    Q_INVOKABLE void findChat();
    Q_INVOKABLE void attachFiles();
    Q_INVOKABLE void manageModels();
    Q_INVOKABLE void voiceConversation();
    Q_INVOKABLE void stopReply();
    Q_INVOKABLE void unloadChatModel();
    Q_INVOKABLE static QString websiteURL();
    Q_INVOKABLE static QString privacyPolicyURL();

signals:
    void enabledChanged();

private:
    struct Enabled {
        bool newChat = false;
        bool stopReply = false;
        bool unload = false;
        bool operator==(const Enabled&) const = default;
    };

    void refresh();

    LocalModelService& model_;
    MacNavigation& navigation_;
    Enabled enabled_;
};
