/*
 * Moves bytes between two open descriptors through one reused buffer, turning errno into a
 * FileError where a call fails; neither descriptor is closed here.
 */
#include "FileCopy.h"

#include "CancellationError.h"
#include "FileError.h"

#include "Files.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

void FileCopy::writeAll(int descriptor, const char* bytes, std::size_t size, const QString& path)
{
    if (!Files::writeAll(descriptor, bytes, size))
        throw FileError::system(errno, QStringLiteral("write"), path);
}

qint64 FileCopy::copyRest(int from, const QString& fromPath, int to, const QString& toPath, std::stop_token stop)
{
    std::vector<char> buffer(pieceBytes);
    qint64 copied = 0;
    for (;;) {
        CancellationError::check(stop);
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before it delivered data; trying again passes the
            // cancellation check first.
            if (errno == EINTR)
                continue;
            throw FileError::system(errno, QStringLiteral("read"), fromPath);
        }
        if (count == 0)
            return copied;
        // A read may fill only part of the buffer, so just `count` bytes are valid.
        writeAll(to, buffer.data(), static_cast<std::size_t>(count), toPath);
        copied += count;
    }
}
