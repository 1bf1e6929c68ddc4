/*
 * Reads three desktop settings through the portal and follows their changes. Replies to the first
 * reads and later change signals both end in apply(), where stillness() turns a value into yes, no
 * or nothing. The latest answer is kept for each setting, and a single yes is enough to reduce
 * motion.
 */
#include "MotionPreference.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>

const QString MotionPreference::portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString MotionPreference::portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString MotionPreference::settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

namespace {

struct Setting {
    const char* group;
    const char* key;
};

// stillness() picks these entries by index, so their order must match its branches.
constexpr Setting settings[] = {
    { "org.freedesktop.appearance", "reduced-motion" }, // 1: reduce, 0: no preference
    { "org.gnome.desktop.interface", "enable-animations" }, // false: animations off
    { "org.kde.kdeglobals.KDE", "AnimationDurationFactor" }, // 0: animations off
};

// The portal wraps a value in one variant, and an older portal's Read in another.
QVariant unwrapped(QVariant value)
{
    // The depth limit ends the loop after four layers, however deeply the value is nested.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

}

MotionPreference::MotionPreference(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus_(bus)
{
    if (!bus_.isConnected())
        return;
    // The slot's argument type must be known by name before the bus can match the signal to it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing before the reads are sent means that a change made while they are under way is
    // still reported.
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
    for (const Setting& setting : settings) {
        const QString group = QString::fromLatin1(setting.group);
        const QString key = QString::fromLatin1(setting.key);
        QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
        read << group << key;
        // As a child of this object the watcher goes away with it if no reply has come by then.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
            const QDBusPendingReply<QDBusVariant> reply = *watcher;
            // A desktop without the setting answers with an error; it then says nothing.
            if (!reply.isError())
                apply(group, key, reply.argumentAt(0));
            // Deletion is deferred because the watcher is still emitting the signal that runs this
            // lambda.
            watcher->deleteLater();
        });
    }
}

std::optional<bool> MotionPreference::stillness(const QString& group, const QString& key, const QVariant& value)
{
    const QVariant v = unwrapped(value);
    const auto is = [&](const Setting& s) { return group == QLatin1String(s.group) && key == QLatin1String(s.key); };
    bool ok = false;
    if (is(settings[0])) {
        const uint preference = v.toUInt(&ok);
        // A string such as "1" would convert too, hence the type test. The number 1 gives true, 0
        // or 2 gives false.
        return ok && v.metaType() != QMetaType::fromType<QString>() ? std::optional(preference == 1) : std::nullopt;
    }
    // The answer is inverted, since enabled animations mean no stillness.
    if (is(settings[1]))
        return v.metaType() == QMetaType::fromType<bool>() ? std::optional(!v.toBool()) : std::nullopt;
    if (is(settings[2])) {
        const double factor = v.toDouble(&ok);
        // Only a factor of exactly 0 asks for stillness; 0.5 gives false.
        return ok && v.metaType() != QMetaType::fromType<QString>() ? std::optional(factor == 0) : std::nullopt;
    }
    return std::nullopt;
}

void MotionPreference::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    apply(group, key, value.variant());
}

void MotionPreference::apply(const QString& group, const QString& key, const QVariant& value)
{
    const auto still = stillness(group, key, value);
    // An unusable value leaves the setting's earlier answer in place.
    if (!still)
        return;
    said_[{ group, key }] = *still;
    // If one setting said yes and another now says no, the result stays true until the first one
    // changes.
    const bool reduce = std::any_of(said_.begin(), said_.end(), [](const auto& entry) { return entry.second; });
    if (reduce != reduceMotion_) {
        reduceMotion_ = reduce;
        emit reduceMotionChanged();
    }
}
