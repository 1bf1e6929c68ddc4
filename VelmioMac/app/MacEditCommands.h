#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// The Edit menu's standard text actions (Undo, Redo, Cut, Copy, Paste, Select All): they act on
// the text field or text area that has the keyboard focus, or last had it before a menu took it,
// and each is enabled only when the field could do it. Without such a field every item is
// disabled, and so is its shortcut.
class MacEditCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the edit commands.")
    Q_PROPERTY(bool undoEnabled READ undoEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool redoEnabled READ redoEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool cutEnabled READ cutEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool pasteEnabled READ pasteEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool selectAllEnabled READ selectAllEnabled NOTIFY enabledChanged)

public:
    using QObject::QObject;

    [[nodiscard]] bool undoEnabled() const { return enabled_.undo; }
    [[nodiscard]] bool redoEnabled() const { return enabled_.redo; }
    [[nodiscard]] bool cutEnabled() const { return enabled_.cut; }
    [[nodiscard]] bool copyEnabled() const { return enabled_.copy; }
    [[nodiscard]] bool pasteEnabled() const { return enabled_.paste; }
    [[nodiscard]] bool selectAllEnabled() const { return enabled_.selectAll; }
    // The field the actions act on; none when the focus is elsewhere.
    [[nodiscard]] QQuickItem* target() const { return target_; }

    // Follows the keyboard focus of `window`.
    Q_INVOKABLE void follow(QQuickWindow* window);

    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void cut();
    Q_INVOKABLE void copy();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void selectAll();

    // A single-line or multi-line text editor of Qt Quick.
    [[nodiscard]] static bool isTextEditor(const QQuickItem* item);

signals:
    void enabledChanged();

private slots:
    void refresh();

private:
    struct Enabled {
        bool undo = false;
        bool redo = false;
        bool cut = false;
        bool copy = false;
        bool paste = false;
        bool selectAll = false;
        bool operator==(const Enabled&) const = default;
    };

    void focusChanged();
    void setTarget(QQuickItem* item);
    void perform(bool enabled, const char* method);

    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> target_;
    QList<QMetaObject::Connection> targetConnections_;
    Enabled enabled_;
};
