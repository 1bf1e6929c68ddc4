#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <utility>

// Whether the desktop asks applications to keep still: read from the desktop portal's settings
// over the session bus, and followed while the application runs. Three settings speak for it:
// the portal's own "reduced-motion", GNOME's "enable-animations" and KDE's animation speed.
// Without a portal, or before it answers, nothing asks for stillness and animations run.
class MotionPreference : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    static const QString portalService; // "org.freedesktop.portal.Desktop"
    static const QString portalPath; // "/org/freedesktop/portal/desktop"
    static const QString settingsInterface; // "org.freedesktop.portal.Settings"

    // Asks `bus` at once and then follows its changes; a bus that is not connected leaves
    // animations on.
    explicit MotionPreference(const QDBusConnection& bus, QObject* parent = nullptr);

    [[nodiscard]] bool reduceMotion() const { return reduceMotion_; }

    // What one portal setting says: true to keep still, false to move, nothing when the
    // setting is not one of the three or its value has the wrong type.
    [[nodiscard]] static std::optional<bool> stillness(const QString& group, const QString& key, const QVariant& value);

signals:
    void reduceMotionChanged();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection bus_;
    std::map<std::pair<QString, QString>, bool> said_;
    bool reduceMotion_ = false;
};
