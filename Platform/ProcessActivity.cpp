#include "ProcessActivity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A call that logind answers at once; a bus that does not answer must not hold up the caller.
constexpr int inhibitTimeoutMilliseconds = 2000;

int takeInhibitorLock(const QString& reason)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Velmio") << reason << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, inhibitTimeoutMilliseconds);
    if (!reply.isValid() || !reply.value().isValid())
        return -1;
    // The reply's descriptor closes with the reply; keep a duplicate of our own.
    return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

}

std::unique_ptr<ProcessActivity> ProcessActivity::begin(const QString& reason)
{
    return std::unique_ptr<ProcessActivity>(new ProcessActivity(takeInhibitorLock(reason)));
}

ProcessActivity::~ProcessActivity()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}
