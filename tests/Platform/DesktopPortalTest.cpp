/*
 * Checks how DesktopPortal chooses a platform theme and what it learns from the session bus. The
 * choice is tested as a table of plain inputs, while the bus questions go to a private
 * dbus-daemon, a missing socket or a silent one. Those tests steer the code through
 * DBUS_SESSION_BUS_ADDRESS, which belongs to the whole process, so they cannot run in parallel
 * within it and must put the old value back.
 */
#include "DesktopPortal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <systemd/sd-bus.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

// Whether the application asks Qt for the portal's platform theme, from what the session bus
// says and what the user set; and the bus really asked, on a private bus of the test's own.
namespace {

using DesktopPortal::BusAnswer;
using namespace std::chrono_literals;

// An empty optional for the bus means no answer came at all; a default BusAnswer means the bus
// answered but knows no portal.
struct ThemeCase {
    const char* name;
    QByteArray userTheme;
    std::optional<BusAnswer> bus;
    QByteArray theme;
};

class PlatformThemeTest : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(PlatformThemeTest, IsThePortalsOnlyWhereOneServesAndTheUserSetNone)
{
    const ThemeCase& c = GetParam();
    EXPECT_EQ(DesktopPortal::platformTheme(c.userTheme, c.bus), c.theme);
}

// The user's theme wins with or without a bus. Without one, a portal that runs or could be started
// is enough. The names become part of the test names, so they must be plain identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, PlatformThemeTest,
    ::testing::Values(ThemeCase { "NoBus", {}, std::nullopt, {} },
        ThemeCase { "NoPortal", {}, BusAnswer {}, {} },
        ThemeCase { "PortalRuns", {}, BusAnswer { .owned = true }, "xdgdesktopportal" },
        ThemeCase { "PortalStartsOnCall", {}, BusAnswer { .activatable = true }, "xdgdesktopportal" },
        ThemeCase { "UsersThemeWithPortal", "gtk3", BusAnswer { .owned = true }, "gtk3" },
        ThemeCase { "UsersThemeWithoutBus", "qt6ct", std::nullopt, "qt6ct" }),
    [](const ::testing::TestParamInfo<ThemeCase>& tested) { return std::string(tested.param.name); });

TEST(DesktopFileDialogTest, ComesWithThePortalGtkAndKdeThemesOnly)
{
    for (const char* theme : { "xdgdesktopportal", "flatpak", "snap", "gtk3", "kde" })
        EXPECT_TRUE(DesktopPortal::themeGivesFileDialog(theme)) << theme;
    // Near misses such as "gtk" and "xdgdesktopportalx" show that neither a shortened nor a
    // lengthened name is accepted.
    for (const char* theme : { "", "qt6ct", "offscreen", "gtk", "xdgdesktopportalx" })
        EXPECT_FALSE(DesktopPortal::themeGivesFileDialog(theme)) << theme;
}

// A session bus of the test's own: dbus-daemon with a private config, its address in
// DBUS_SESSION_BUS_ADDRESS while the test runs. `activatable` gives it a service file for the
// portal (never started: the check only lists it).
class PrivateSessionBus {
public:
    // Writes the service folder and the configuration first, because the daemon reads them at its
    // start, then waits for its address and points the environment at it. The checks are EXPECT
    // because a constructor cannot use ASSERT, which returns.
    explicit PrivateSessionBus(bool activatable)
    {
        const QString services = folder_.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        if (activatable)
            write(services + QStringLiteral("/org.freedesktop.portal.Desktop.service"),
                "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n");
        const QString config = folder_.filePath(QStringLiteral("session.conf"));
        write(config,
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen><servicedir>%2</servicedir>"
                           "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                           "<allow own=\"*\"/></policy>"
                           "</busconfig>\n")
                .arg(folder_.path(), services)
                .toUtf8());
        // Without forking, the daemon stays the direct child of daemon_, so killing that process
        // ends the bus. Its address is printed to standard output, where the constructor reads it.
        daemon_.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address=1") });
        EXPECT_TRUE(daemon_.waitForStarted(10000));
        // Output may arrive in pieces, so this waits for a whole line. It gives up when nothing
        // comes for 10 s or the daemon ends, and the address is then checked for being empty.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) { }
        address_ = daemon_.readLine().trimmed();
        EXPECT_FALSE(address_.isEmpty());
        previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    ~PrivateSessionBus()
    {
        // The connection is closed while the daemon still runs. owner_ stays null unless the
        // portal's name was taken.
        if (owner_)
            sd_bus_close_unref(owner_);
        qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Takes the portal's name, as a running portal does.
    void ownPortalName()
    {
        // The address and the client mode must be set before sd_bus_start, which refuses later
        // changes, and a name can be requested only on a started connection. The connection stays
        // open in owner_, since the bus releases the name when its owner disconnects.
        ASSERT_GE(sd_bus_new(&owner_), 0);
        ASSERT_GE(sd_bus_set_address(owner_, address_.constData()), 0);
        ASSERT_GE(sd_bus_set_bus_client(owner_, 1), 0);
        ASSERT_GE(sd_bus_start(owner_), 0);
        ASSERT_GE(sd_bus_request_name(owner_, "org.freedesktop.portal.Desktop", 0), 0);
    }

private:
    static void write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Declared first and so destroyed last: the folder with the configuration and socket outlives
    // the daemon's process object.
    QTemporaryDir folder_;
    QProcess daemon_;
    QByteArray address_;
    QByteArray previous_;
    sd_bus* owner_ = nullptr;
};

TEST(SessionBusTest, SaysWhenThePortalRunsOrCanBeStarted)
{
    {
        // The inner scope ends this bus and restores the environment before the second one is
        // created.
        PrivateSessionBus bus(false);
        const auto answer = DesktopPortal::askSessionBus(5s);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->owned);
        EXPECT_FALSE(answer->activatable);
        bus.ownPortalName();
        // A fresh question is needed, because the earlier answer describes the bus before the name
        // was taken.
        const auto owned = DesktopPortal::askSessionBus(5s);
        ASSERT_TRUE(owned);
        EXPECT_TRUE(owned->owned);
    }
    PrivateSessionBus bus(true);
    const auto activatable = DesktopPortal::askSessionBus(5s);
    ASSERT_TRUE(activatable);
    EXPECT_FALSE(activatable->owned);
    EXPECT_TRUE(activatable->activatable);
    // Joins the two halves: a real answer that is only activatable still selects the portal's
    // theme.
    EXPECT_EQ(DesktopPortal::platformTheme({}, activatable), "xdgdesktopportal");
}

TEST(SessionBusTest, NoBusIsNoAnswer)
{
    const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // No socket exists at this path, so connecting fails at once and the answer is empty.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmio-bus");
    EXPECT_FALSE(DesktopPortal::askSessionBus(5s));
    qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
}

// A socket that takes the connection and never says a word: the answer gives up at the timeout
// instead of sd-bus's own, much longer, wait.
TEST(SessionBusTest, ABusThatNeverAnswersIsNoAnswerWithinTheTimeout)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("silent")));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the zeroed structure
    // already holds.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog without an accept, so the client gets
    // through and then waits for a reply that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);
    const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(DesktopPortal::askSessionBus(300ms));
    // Far below sd-bus's own authentication wait of 90 seconds, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
    ::close(listener);
}

}
