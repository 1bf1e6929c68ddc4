/*
 * Creates private folders, replaces files atomically through POSIX calls and converts between byte
 * file names and QStrings. writeAtomically works through a temporary file beside its target, and
 * removeAtomicWriteLeftovers recognises such files by their name, so the two must keep the same
 * pattern. The path functions share one rule: a byte outside valid UTF-8 becomes a lone low
 * surrogate, which isByteEscape tells from the second half of a real pair.
 */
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
#include <utility>

namespace {

FileResult describe(const QString& what, const QString& path, int error)
{
    return FileResult::failure(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// Makes a rename inside `folder` durable.
void syncFolder(const QString& folder)
{
    // Best effort: the rename has already taken effect, so a failure here isn't reported.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}

bool Files::writeAll(int descriptor, const char* bytes, std::size_t size)
{
    // When 4 of 10 bytes are taken, the next turn starts at byte 4 with 6 left. An interrupted
    // call wrote nothing and is repeated unchanged.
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
    // Cleaned first so that the loop can build up from the root: "/a/b/../c" makes "/a" and
    // "/a/c", never "/a/b".
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    for (const QString& component : absolute.split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + component;
        const QByteArray native = QFile::encodeName(current);
        // Creating first and looking afterwards leaves no gap in which another process could make
        // the folder and cause a failure. EEXIST is also given for a plain file, hence the stat,
        // which follows a link to a folder.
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
    // It must lie in the target's own folder, since a rename can't cross file systems.
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);

    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return describe(QStringLiteral("Couldn't create"), temporary, errno);
    // Synced before the rename; otherwise a power loss could leave the new name on incomplete
    // contents.
    const bool written = writeAll(fd, contents.constData(), static_cast<std::size_t>(contents.size())) && ::fsync(fd) == 0;
    // Saved now because close and unlink may overwrite errno.
    const int writeError = errno;
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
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
    // Stricter than the wildcard below: for the target "data", ".data.old.tmp" passes the wildcard
    // but not this pattern, and so stays.
    const QRegularExpression leftoverName(u'^' + QRegularExpression::escape(u'.' + target.fileName())
        + QStringLiteral("\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp$"));
    const QStringList candidates = folder.entryList(
        { u'.' + target.fileName() + QStringLiteral(".*.tmp") }, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : candidates) {
        if (!leftoverName.match(name).hasMatch())
            continue;
        const QByteArray native = QFile::encodeName(folder.filePath(name));
        struct stat info {};
        // lstat judges a symbolic link itself rather than what it points to, so links are left
        // alone.
        if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(native.constData());
    }
}

FileResult Files::markExcludedFromBackup(const QString& folder)
{
    // An existing tag is kept whatever it holds, so repeated calls write nothing.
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

namespace {

// Bytes below 0x80 are valid UTF-8 by themselves and need no escape, so the range starts here.
constexpr char16_t firstByteEscape = 0xDC80; // stands for the byte 0x80
constexpr char16_t lastByteEscape = 0xDCFF;

// The code point of the valid UTF-8 sequence at `at`, with its length; length 0 when none starts there.
std::pair<char32_t, int> utf8Sequence(const unsigned char* data, qsizetype size, qsizetype at)
{
    // Indexed by length, the least code that needs that many bytes. It rejects overlong forms: C0
    // AF would decode to 0x2F, a slash, and come back as one byte instead of two.
    static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    const unsigned char lead = data[at];
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > size)
        return { 0, 0 };
    // Keeps the lead byte's payload bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((data[at + k] & 0xC0) != 0x80)
            return { 0, 0 };
        code = (code << 6) | (data[at + k] & 0x3F);
    }
    // Encoded surrogates are refused too: ED B2 80 would give U+DC80, the same unit as the escape
    // for the single byte 0x80.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return { 0, 0 };
    return { code, length };
}

bool isByteEscape(const QString& path, qsizetype at)
{
    const char16_t unit = path[at].unicode();
    // U+10080 is stored as D800 DC80, whose second unit lies in the escape range; the high
    // surrogate before it shows that it is a character.
    return unit >= firstByteEscape && unit <= lastByteEscape && !(at > 0 && path[at - 1].isHighSurrogate());
}

}

QString Files::pathFromNative(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QString path;
    path.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const auto [code, length] = utf8Sequence(data, bytes.size(), at);
        if (length == 0) {
            // Only one byte is consumed, as the next may start a valid sequence: C3 41 gives
            // U+DCC3, then "A".
            path.append(QChar(char16_t(0xDC00 + data[at])));
            ++at;
        } else if (QChar::requiresSurrogates(code)) {
            path.append(QChar(QChar::highSurrogate(code)));
            path.append(QChar(QChar::lowSurrogate(code)));
            at += length;
        } else {
            path.append(QChar(char16_t(code)));
            at += length;
        }
    }
    return path;
}

QByteArray Files::nativePath(const QString& path)
{
    QByteArray bytes;
    qsizetype plainStart = 0;
    for (qsizetype at = 0; at < path.size(); ++at) {
        if (!isByteEscape(path, at))
            continue;
        // Text between escapes is converted in one run. The escapes must be cut out first, because
        // toUtf8 can't turn a lone surrogate back into its byte.
        bytes += QStringView(path).mid(plainStart, at - plainStart).toUtf8();
        bytes += char(path[at].unicode() - 0xDC00);
        plainStart = at + 1;
    }
    return bytes + QStringView(path).mid(plainStart).toUtf8();
}

// The replacement loses the byte's value, so the result can't be turned back into the file's name.
QString Files::displayedPath(QString path)
{
    for (qsizetype at = 0; at < path.size(); ++at) {
        if (isByteEscape(path, at))
            path[at] = QChar::ReplacementCharacter;
    }
    return path;
}

QUrl Files::fileUrl(const QString& path)
{
    // Encoding the raw bytes keeps names that aren't UTF-8: the unit U+DCFF becomes the byte 0xFF
    // and then "%FF". Slashes stay as separators.
    return QUrl::fromEncoded("file://" + nativePath(path).toPercentEncoding("/"), QUrl::StrictMode);
}

std::optional<QString> Files::localPath(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != u"file" || !url.host().isEmpty())
        return std::nullopt;
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and "%FF" is decoded to
    // its byte before any reading as UTF-8.
    return pathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}
