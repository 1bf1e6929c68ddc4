#pragma once

#include "FileHandle.h"

#include <QString>

#include <chrono>
#include <functional>
#include <stop_token>

// The files a download writes: the partial file it appends to and the range bodies.
namespace DownloadStorage {

// A range body: the file "velmio-<UUID>" in a folder (the partial file's own folder) that
// one range request's body is written to before it is appended to the partial file. It
// holds an exclusive flock from just after its creation until it is removed, on destruction,
// so that removeStaleRangeBodies() can tell it from one that a killed process left behind.
class RangeBody {
public:
    // Creates the file, empty, mode 0600, open for reading and writing. Throws FileError.
    explicit RangeBody(const QString& folder);
    RangeBody(RangeBody&& other) noexcept = default;
    RangeBody& operator=(RangeBody&&) = delete;
    ~RangeBody();

    [[nodiscard]] int descriptor() const { return file_.descriptor(); }
    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
    FileHandle file_;
};

// Removes the range bodies in `folder` that no transfer holds: regular files of this user,
// named "velmio-" and an upper-case UUID, whose lock is free and that were last written at
// least `minimumAge` ago (the age covers the moment between a body's creation and its lock).
// Leaves whatever it cannot judge; never throws.
void removeStaleRangeBodies(const QString& folder, std::chrono::seconds minimumAge = std::chrono::minutes(1));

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
