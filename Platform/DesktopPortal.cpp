/*
 * Asks the session bus whether the desktop portal runs or can be started, and turns the answer
 * into the platform theme to request. askSessionBus queues two calls whose reply callbacks fill
 * one Questions object, while its loop processes and waits until both answers are in, one has
 * failed or the deadline has passed. platformTheme weighs that answer against the user's setting,
 * and themeGivesFileDialog classifies a theme name without touching the bus.
 */
#include "DesktopPortal.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>

namespace DesktopPortal {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr const char* busInterface = "org.freedesktop.DBus";

struct BusRelease {
    // Closes as well as unreferences, since messages still queued can hold references that would
    // keep the bus alive.
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;

// The two questions asked at once, and their answers as they come.
struct Questions {
    std::optional<bool> owned;
    std::optional<bool> activatable;
    bool failed = false;
    [[nodiscard]] bool done() const { return failed || (owned && activatable); }
};

bool readOwned(sd_bus_message* reply, Questions& questions)
{
    // sd-bus stores a "b" value through an int pointer; a C++ bool here would be overrun.
    int owned = 0;
    if (sd_bus_message_read(reply, "b", &owned) < 0)
        return false;
    questions.owned = owned != 0;
    return true;
}

bool readActivatable(sd_bus_message* reply, Questions& questions)
{
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") < 0)
        return false;
    // Set before the loop so that an empty list counts as the answer false; left unset, done()
    // would keep waiting for it.
    questions.activatable = false;
    const char* name = nullptr;
    int read = 0;
    while ((read = sd_bus_message_read(reply, "s", &name)) > 0) {
        if (QByteArrayView(name) == QByteArrayView(portalName))
            questions.activatable = true;
    }
    return read == 0;
}

template <bool (*read)(sd_bus_message*, Questions&)>
int answered(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    auto& questions = *static_cast<Questions*>(userdata);
    // An error reply or an unreadable one ends the wait at once, without the other answer.
    if (sd_bus_message_is_method_error(reply, nullptr) || !read(reply, questions))
        questions.failed = true;
    return 0;
}

}

std::optional<BusAnswer> askSessionBus(std::chrono::milliseconds timeout)
{
    // Asked without blocking calls: sd-bus would wait far longer than `timeout` on a bus that
    // accepts the connection and never answers.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Questions questions; // outlives the bus, which holds the answers' callbacks
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0)
        return std::nullopt;
    const Bus bus(opened);
    if (sd_bus_call_method_async(bus.get(), nullptr, busService, busPath, busInterface, "NameHasOwner",
            answered<readOwned>, &questions, "s", portalName) < 0
        || sd_bus_call_method_async(bus.get(), nullptr, busService, busPath, busInterface, "ListActivatableNames",
            answered<readActivatable>, &questions, "") < 0)
        return std::nullopt;
    while (!questions.done()) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0)
            return std::nullopt;
        // Something was handled and more may be queued, so it processes again before it waits.
        if (processed > 0)
            continue;
        // Worked out afresh each round, because a wait can end early: with 200 ms of a 500 ms
        // limit used, the next may last 300000 microseconds.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus.get(), static_cast<uint64_t>(left.count())) < 0)
            return std::nullopt;
    }
    if (questions.failed)
        return std::nullopt;
    return BusAnswer { .owned = *questions.owned, .activatable = *questions.activatable };
}

QByteArray platformTheme(QByteArrayView userTheme, const std::optional<BusAnswer>& bus)
{
    if (!userTheme.isEmpty())
        return userTheme.toByteArray();
    if (bus && (bus->owned || bus->activatable))
        return QByteArrayLiteral("xdgdesktopportal");
    return {};
}

bool themeGivesFileDialog(QByteArrayView theme)
{
    // The portal theme under its three keys, GTK's and KDE's; the others draw Qt's own.
    for (const char* known : { "xdgdesktopportal", "flatpak", "snap", "gtk3", "kde" }) {
        if (theme == QByteArrayView(known))
            return true;
    }
    return false;
}

}
