/*
 * The call without arguments gathers the system's figures and passes them to the overload that
 * parses, which reads no file itself and so gives one answer for one text.
 */
#include "PlatformMemory.h"

#include <QFile>

#include <unistd.h>

std::uint64_t PlatformMemory::availableBytes(const std::optional<QByteArray>& meminfo, std::uint64_t physicalBytes)
{
    if (meminfo) {
        for (const QByteArray& line : meminfo->split('\n')) {
            if (!line.startsWith("MemAvailable:"))
                continue;
            // The prefix is 13 characters long: "MemAvailable:   2048 kB" leaves the fields "2048"
            // and "kB", giving 2097152 bytes.
            const QList<QByteArray> fields = line.mid(13).simplified().split(' ');
            bool valid = false;
            const qulonglong kibibytes = fields.value(0).toULongLong(&valid);
            if (valid && fields.value(1) == "kB")
                return static_cast<std::uint64_t>(kibibytes) * 1024;
            break;
        }
    }
    return physicalBytes / 2;
}

std::uint64_t PlatformMemory::availableBytes()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    std::optional<QByteArray> meminfo;
    // /proc files report size 0, so read until the end rather than by size.
    if (file.open(QIODevice::ReadOnly))
        meminfo = file.readAll();
    return availableBytes(meminfo, physicalBytes());
}

std::uint64_t PlatformMemory::physicalBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure; the result is then 0, and so is the half taken from it.
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}
