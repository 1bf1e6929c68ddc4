/*
 * Opens the partial file for a download and manages the temporary files that hold single range
 * bodies. openPartialForWriting() tries to create the file, then to open an existing one, and
 * turns to repair() only when permission is denied. Range bodies rely on flock: a living transfer
 * keeps its lock, and the kernel frees the lock of a killed process, which is how
 * removeStaleRangeBodies() recognises abandoned files.
 */
#include "DownloadStorage.h"

#include "CancellationError.h"
#include "FileCopy.h"
#include "FileError.h"
#include "TransferFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Opens `path` without following a symbolic link and refuses anything but a regular file,
// judged on the opened descriptor. O_NONBLOCK keeps a FIFO from blocking the open; it is
// cleared once the descriptor is known to be a regular file. Returns an empty handle, with
// errno set, when the open itself fails for another reason.
FileHandle openRegular(const QString& path, int access)
{
    FileHandle handle(::open(QFile::encodeName(path).constData(),
        access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!handle.isOpen()) {
        // ELOOP comes from O_NOFOLLOW meeting a symbolic link, EISDIR from opening a folder for
        // writing, and ENXIO from opening a FIFO for writing with no reader.
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
            throw FileError::invalidFileName(path);
        return handle;
    }
    struct stat info {};
    if (::fstat(handle.descriptor(), &info) != 0)
        throw FileError::system(errno, QStringLiteral("inspect"), path);
    if (!S_ISREG(info.st_mode))
        throw FileError::invalidFileName(path);
    const int flags = ::fcntl(handle.descriptor(), F_GETFL);
    if (flags < 0 || ::fcntl(handle.descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError::system(errno, QStringLiteral("open"), path);
    return handle;
}


// Removes the repair copy on every way out before the rename.
struct RepairCopyCleanup {
    QByteArray path;
    bool armed = true;
    ~RepairCopyCleanup()
    {
        if (armed)
            ::unlink(path.constData());
    }
};

// Needs only read access to the file itself, plus the right to create and rename entries in its
// folder, because the rename swaps the directory entry instead of writing to the old file.
FileHandle repair(const QString& path, std::stop_token stop)
{
    FileHandle reader = openRegular(path, O_RDONLY);
    if (!reader.isOpen())
        throw FileError::system(errno, QStringLiteral("read"), path);
    // Seeking to the end measures the file, and seeking back lets the copy start at byte 0. The
    // size is what the finished copy is compared with.
    const off_t size = ::lseek(reader.descriptor(), 0, SEEK_END);
    if (size < 0 || ::lseek(reader.descriptor(), 0, SEEK_SET) != 0)
        throw FileError::system(errno, QStringLiteral("read"), path);

    // The copy sits in the same folder so that the rename stays within one file system, where it
    // replaces the target in a single step.
    const QString copyPath = QFileInfo(path).absolutePath() + QStringLiteral("/.repair-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    FileHandle writer(::open(QFile::encodeName(copyPath).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!writer.isOpen())
        throw FileError::system(errno, QStringLiteral("create"), copyPath);
    // Armed only after the exclusive creation succeeded, so the cleanup removes nothing that this
    // call did not create.
    RepairCopyCleanup cleanup { QFile::encodeName(copyPath) };
    // The umask can take bits away from the mode given at creation; fchmod sets it exactly.
    if (::fchmod(writer.descriptor(), 0600) != 0)
        throw FileError::system(errno, QStringLiteral("set the permissions of"), copyPath);

    const qint64 copied = FileCopy::copyRest(reader.descriptor(), path, writer.descriptor(), copyPath, stop);
    if (copied != size || ::lseek(writer.descriptor(), 0, SEEK_CUR) != size)
        throw TransferFailure::incomplete();
    // Flushed before the rename, so that a crash does not leave the partial file's name on content
    // that had not reached the disk.
    if (::fsync(writer.descriptor()) != 0)
        throw FileError::system(errno, QStringLiteral("flush"), copyPath);
    // Closed explicitly because close can report a delayed write error, which must stop the
    // rename.
    if (writer.close() != 0)
        throw FileError::system(errno, QStringLiteral("close"), copyPath);
    CancellationError::check(stop);

    // The only step that changes the partial file: the copy replaces it whole.
    if (::rename(cleanup.path.constData(), QFile::encodeName(path).constData()) != 0)
        throw FileError::system(errno != 0 ? errno : EIO, QStringLiteral("replace"), path);
    cleanup.armed = false;

    FileHandle repaired = openRegular(path, O_WRONLY);
    if (!repaired.isOpen())
        throw FileError::system(errno, QStringLiteral("open"), path);
    return repaired;
}

}

FileHandle DownloadStorage::openPartialForWriting(const QString& path, const std::function<void()>& repairing,
    std::stop_token stop)
{
    // Exclusive creation never replaces whatever appeared at the path meanwhile.
    FileHandle created(::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (created.isOpen())
        return created;
    if (errno != EEXIST)
        throw FileError::system(errno, QStringLiteral("create"), path);

    FileHandle writer = openRegular(path, O_WRONLY);
    if (writer.isOpen())
        return writer;
    // Saved at once, since later calls may overwrite errno. Only the two permission errors lead to
    // a repair.
    const int openError = errno;
    if (openError != EACCES && openError != EPERM)
        throw FileError::system(openError, QStringLiteral("open"), path);

    repairing();
    CancellationError::check(stop);
    return repair(path, stop);
}

// path_ is declared before file_, so the name exists by the time the file is opened with it.
DownloadStorage::RangeBody::RangeBody(const QString& folder)
    : path_(QDir(folder).filePath(QStringLiteral("velmio-")
          + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()))
    , file_(::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (!file_.isOpen())
        throw FileError::system(errno, QStringLiteral("create"), path_);
    if (::flock(file_.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        // unlink may change errno, so the lock error is kept first. The file is removed by hand
        // because a constructor that throws does not run its destructor.
        const int error = errno;
        ::unlink(QFile::encodeName(path_).constData());
        throw FileError::system(error, QStringLiteral("lock"), path_);
    }
}

DownloadStorage::RangeBody::~RangeBody()
{
    // Removed while still locked, so that no other transfer ever judges it stale.
    if (file_.isOpen())
        ::unlink(QFile::encodeName(path_).constData());
}

void DownloadStorage::removeStaleRangeBodies(const QString& folder, std::chrono::seconds minimumAge)
{
    // The wildcard in the listing is only a coarse filter; this pattern limits removal to names of
    // the form the constructor makes.
    static const QRegularExpression bodyName(QStringLiteral(
        "^velmio-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QDir directory(folder);
    const std::time_t now = std::time(nullptr);
    for (const QString& name : directory.entryList({ QStringLiteral("velmio-*") }, QDir::Files | QDir::System | QDir::Hidden)) {
        if (!bodyName.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(directory.filePath(name));
        const FileHandle body(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        // Age is judged by last modification: with a minimum of 60 s, a file written 30 s ago is
        // left alone.
        if (!body.isOpen() || ::fstat(body.descriptor(), &opened) != 0 || !S_ISREG(opened.st_mode)
            || opened.st_uid != ::geteuid() || now - opened.st_mtime < minimumAge.count())
            continue;
        if (::flock(body.descriptor(), LOCK_EX | LOCK_NB) != 0)
            continue; // a transfer holds it
        // Only while the name still leads to the file judged.
        struct stat named {};
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.constData());
    }
}
