#include "Files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileResult describe(const QString& what, const QString& path, int error)
{
    return FileResult::failure(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// Makes a rename inside `folder` durable.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}

bool Files::writeAll(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

FileResult Files::createFolders(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    for (const QString& component : absolute.split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + component;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat info {};
            if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                return FileResult::failure(QStringLiteral("Not a folder: %1").arg(current));
            continue;
        }
        return describe(QStringLiteral("Couldn't create the folder"), current, errno);
    }
    return {};
}

FileResult Files::writeAtomically(const QString& path, const QByteArray& contents)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);

    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return describe(QStringLiteral("Couldn't create"), temporary, errno);
    const bool written = writeAll(fd, contents.constData(), static_cast<std::size_t>(contents.size())) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporaryName.constData());
        return describe(QStringLiteral("Couldn't write"), temporary, written ? errno : writeError);
    }
    // Rename last: a kill before this line leaves the old file whole.
    if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporaryName.constData());
        return describe(QStringLiteral("Couldn't replace"), path, renameError);
    }
    syncFolder(folder);
    return {};
}

void Files::removeAtomicWriteLeftovers(const QString& path)
{
    const QFileInfo target(path);
    const QDir folder(target.absolutePath());
    const QRegularExpression leftoverName(u'^' + QRegularExpression::escape(u'.' + target.fileName())
        + QStringLiteral("\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    const QStringList candidates = folder.entryList(
        { u'.' + target.fileName() + QStringLiteral(".*.tmp") }, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : candidates) {
        if (!leftoverName.match(name).hasMatch())
            continue;
        const QByteArray native = QFile::encodeName(folder.filePath(name));
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(native.constData());
    }
}

FileResult Files::markExcludedFromBackup(const QString& folder)
{
    const QString tag = QDir(folder).filePath(QStringLiteral("CACHEDIR.TAG"));
    if (QFileInfo::exists(tag))
        return {};
    return writeAtomically(tag,
        "Signature: 8a477f597d28d172789f06886806bc55\n"
        "# This file marks a folder that backup tools may skip.\n");
}

QString Files::applicationDataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Velmio"));
}
