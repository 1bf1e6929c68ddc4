#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <utility>

// The outcome of a file operation: success, or a failure with its message naming the path.
class [[nodiscard]] FileResult {
public:
    FileResult() = default;
    static FileResult failure(QString message) { return FileResult(std::move(message)); }

    [[nodiscard]] bool succeeded() const { return !message_; }
    [[nodiscard]] bool failed() const { return message_.has_value(); }
    // The failure's message; empty after a success.
    [[nodiscard]] QString message() const { return message_.value_or(QString()); }
    // The failure's message, or none after a success.
    [[nodiscard]] const std::optional<QString>& error() const { return message_; }

private:
    explicit FileResult(QString message)
        : message_(std::move(message))
    {
    }

    std::optional<QString> message_;
};

// File-system helpers. Failures come back as a FileResult naming the path; nothing throws.
namespace Files {

// Creates `path` and any missing parents, each new folder with mode 0700. An existing folder is fine.
FileResult createFolders(const QString& path);

// Writes all `size` bytes to `descriptor`, retrying short and interrupted writes;
// false with errno set when a write fails.
bool writeAll(int descriptor, const char* bytes, std::size_t size);

// Writes `contents` whole to `path` with mode 0600: the bytes go to a new file beside it,
// reach stable storage, and then replace the old file in one rename, so a crash at any
// point leaves either the old or the new complete file.
FileResult writeAtomically(const QString& path, const QByteArray& contents);

// Removes what writeAtomically(path, ...) left beside `path` when it was killed mid-write:
// the regular files of this user named as it names its new files (".<name>.<UUID>.tmp").
// Call it only while no other write to `path` can be running. Never touches `path` itself
// or any other name; leaves what it cannot remove.
void removeAtomicWriteLeftovers(const QString& path);

// Marks `folder` as excluded from backup with a CACHEDIR.TAG file, the cache-directory
// tagging convention Linux backup tools honour.
FileResult markExcludedFromBackup(const QString& folder);

// The folder `Velmio` under the user's application data location (~/.local/share).
QString applicationDataFolder();

// File names are bytes. A path as a QString holds every valid UTF-8 sequence as its character
// and each other byte b as the lone surrogate U+DC00 + b, so that any name round-trips:
// pathFromNative() reads bytes that way and nativePath() gives them back.
QString pathFromNative(const QByteArray& bytes);
QByteArray nativePath(const QString& path);
// `path` for people to read: each byte that is not UTF-8 shown as U+FFFD.
QString displayedPath(QString path);
// The file URL of a local path, its bytes percent-encoded as they are.
QUrl fileUrl(const QString& path);
// The local path of a file URL without a host, byte for byte; nullopt for any other URL (a
// Qt resource, a remote location).
std::optional<QString> localPath(const QUrl& url);

}
