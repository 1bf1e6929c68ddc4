#include "MotionPreference.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <map>

namespace {

// The desktop portal's settings, as a desktop serves them over the session bus. Read answers
// with the value wrapped twice, as the portal's first version of the call does.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::map<std::pair<QString, QString>, QVariant> values;

    void change(const QString& group, const QString& key, const QVariant& value)
    {
        values[{ group, key }] = value;
        emit SettingChanged(group, key, QDBusVariant(value));
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        const auto found = values.find({ group, key });
        if (found == values.end()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

const QString gnome = QStringLiteral("org.gnome.desktop.interface");
const QString animations = QStringLiteral("enable-animations");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString reducedMotion = QStringLiteral("reduced-motion");
const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
const QString animationSpeed = QStringLiteral("AnimationDurationFactor");

// A session bus of the test's own, with the fake portal on it while `portal` is served.
class MotionPreferenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        portal.values.clear();
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        bus.start(daemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1") });
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("application"));
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished(5000);
        }
    }

    void servePortal()
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject(MotionPreference::portalPath, &portal,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(connection.registerService(MotionPreference::portalService));
    }

    QDBusConnection application() { return QDBusConnection::connectToBus(address, QStringLiteral("application")); }

    // Waits until the questions the preference has asked and the changes the portal has sent
    // have reached it. The bus keeps each sender's messages in order, and the connection hands
    // them to this thread in order: a question asked now is answered after them.
    void settle()
    {
        QDBusMessage read = QDBusMessage::createMethodCall(MotionPreference::portalService, MotionPreference::portalPath,
            MotionPreference::settingsInterface, QStringLiteral("Read"));
        read << QStringLiteral("org.velmio.test") << QStringLiteral("settled");
        QDBusPendingCallWatcher watcher(application().asyncCall(read));
        bool answered = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    }

    // One portal for the process, served on each test's bus in turn. Qt's bus thread reads the
    // objects registered on a connection while it tears the connection down, after the test
    // has let the connection go; the portal lives on until that thread has ended at exit.
    static FakePortal& processPortal()
    {
        static FakePortal portal;
        return portal;
    }

    FakePortal& portal = processPortal();
    QProcess bus;
    QString address;
};

TEST(MotionPreferenceRules, EachSettingSpeaksOnlyWithItsOwnType)
{
    struct Case {
        const char* name;
        QString group;
        QString key;
        QVariant value;
        std::optional<bool> still;
    };
    const Case cases[] = {
        { "GNOME animations off", gnome, animations, false, true },
        { "GNOME animations on", gnome, animations, true, false },
        { "GNOME animations as text", gnome, animations, QStringLiteral("false"), std::nullopt },
        { "portal asks to reduce", appearance, reducedMotion, 1U, true },
        { "portal has no preference", appearance, reducedMotion, 0U, false },
        { "portal preference as text", appearance, reducedMotion, QStringLiteral("1"), std::nullopt },
        { "KDE animations off", kde, animationSpeed, 0.0, true },
        { "KDE animations slowed", kde, animationSpeed, 2.5, false },
        { "KDE speed as text", kde, animationSpeed, QStringLiteral("0"), std::nullopt },
        { "wrapped twice", gnome, animations, QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(false)))), true },
        { "another setting", gnome, QStringLiteral("color-scheme"), false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MotionPreference::stillness(c.group, c.key, c.value), c.still);
    }
}

TEST_F(MotionPreferenceTest, GnomesAnimationsTurnedOffKeepTheWindowsStill)
{
    portal.values[{ gnome, animations }] = false;
    servePortal();
    MotionPreference preference(application());
    EXPECT_TRUE(QTest::qWaitFor([&] { return preference.reduceMotion(); }, 5000));
}

TEST_F(MotionPreferenceTest, AnimationsRunWhenEverySettingAllowsThemOrNoneIsSet)
{
    portal.values[{ gnome, animations }] = true;
    portal.values[{ appearance, reducedMotion }] = 0U;
    servePortal();
    MotionPreference preference(application());
    settle();
    EXPECT_FALSE(preference.reduceMotion());

    portal.values.clear();
    MotionPreference unset(application());
    settle();
    EXPECT_FALSE(unset.reduceMotion());
}

TEST_F(MotionPreferenceTest, FollowsTheDesktopWhileTheApplicationRuns)
{
    portal.values[{ gnome, animations }] = true;
    servePortal();
    MotionPreference preference(application());
    settle();
    ASSERT_FALSE(preference.reduceMotion());

    portal.change(kde, animationSpeed, 0.0);
    settle();
    EXPECT_TRUE(preference.reduceMotion());
    // Still while any setting asks for it.
    portal.change(gnome, animations, true);
    settle();
    EXPECT_TRUE(preference.reduceMotion());
    portal.change(kde, animationSpeed, 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preference.reduceMotion(); }, 5000));
}

TEST_F(MotionPreferenceTest, WithoutAPortalAnimationsRun)
{
    MotionPreference preference(application());
    settle();
    EXPECT_FALSE(preference.reduceMotion());
    MotionPreference offline { QDBusConnection(QStringLiteral("not connected")) };
    EXPECT_FALSE(offline.reduceMotion());
}

}

#include "MotionPreferenceTest.moc"
