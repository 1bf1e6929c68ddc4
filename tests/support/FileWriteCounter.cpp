/*
 * Watches the folder, because a rename puts a different file under the name; the constructor
 * starts the watch, and count() drains the queued events into a running total.
 */
#include "FileWriteCounter.h"

#include <QFile>

#include <cstring>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

FileWriteCounter::FileWriteCounter(const QString& folder, const QString& fileName)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , fileName_(QFile::encodeName(fileName))
{
    if (fd_ < 0 || inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO) < 0)
        throw std::runtime_error("inotify unavailable");
}

FileWriteCounter::~FileWriteCounter()
{
    ::close(fd_);
}

int FileWriteCounter::count()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue ends the loop here.
        if (length <= 0)
            return count_;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0 && fileName_ == event->name)
                ++count_;
            // Records vary in size: len bytes of name follow the fixed part.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
