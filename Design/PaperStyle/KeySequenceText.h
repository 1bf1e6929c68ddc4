#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// Key sequences as this desktop writes them, for the shortcut beside a menu item.
class KeySequenceText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // An action's shortcut, a portable text ("Ctrl+Shift+O") or a standard key, in native
    // text; a standard key with several bindings shows its first. Empty for anything else.
    Q_INVOKABLE static QString of(const QVariant& shortcut);
};
