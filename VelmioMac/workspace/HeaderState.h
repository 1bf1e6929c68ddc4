#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the window's header shows: the assistant's title, whether a new chat may start, and
// whether the sidebar column is shown. MacWorkspace derives it and calls show().
class HeaderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MacWorkspace owns its header state.")
    Q_PROPERTY(QString assistantTitle READ assistantTitle NOTIFY changed)
    Q_PROPERTY(bool newChatEnabled READ newChatEnabled NOTIFY changed)
    Q_PROPERTY(bool sidebarShown READ sidebarShown NOTIFY sidebarShownChanged)

public:
    struct Shown {
        QString assistantTitle;
        bool newChatEnabled = false;
        bool operator==(const Shown&) const = default;
    };

    using QObject::QObject;

    [[nodiscard]] QString assistantTitle() const { return shown_.assistantTitle; }
    [[nodiscard]] bool newChatEnabled() const { return shown_.newChatEnabled; }
    [[nodiscard]] bool sidebarShown() const { return sidebarShown_; }

    void show(Shown shown);
    void setSidebarShown(bool shown);

signals:
    void changed();
    void sidebarShownChanged();

private:
    Shown shown_;
    bool sidebarShown_ = true;
};
