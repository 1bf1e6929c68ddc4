#pragma once

#include "FileHandle.h"

#include <QString>

#include <functional>
#include <stop_token>

// Opening the partial file a download appends to.
namespace DownloadStorage {

// Returns a descriptor open for writing on the regular file at `path`, positioned at its
// start; creates the file, empty, when nothing is there. Anything else at the path (a
// folder, a symbolic link, a device) is refused with FileError::invalidFileName, checked on
// the opened descriptor so that the check and the use cannot be raced.
//
// A file this process may not write (EACCES, EPERM) is repaired: `repairing` is called once,
// the content is copied to ".repair-<UUID>" beside it with mode 0600, flushed, and renamed
// over it. Until that rename the partial file is untouched, and no copy is left behind.
//
// Throws FileError, CancellationError, or TransferFailure::incomplete when the copy came
// out short.
FileHandle openPartialForWriting(const QString& path, const std::function<void()>& repairing, std::stop_token stop);

}
