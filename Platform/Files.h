#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// File-system helpers. Failures come back as a message naming the path; nothing throws.
namespace Files {

// Creates `path` and any missing parents, each new folder with mode 0700. An existing folder is fine.
std::optional<QString> createFolders(const QString& path);

// Writes all `size` bytes to `descriptor`, retrying short and interrupted writes;
// false with errno set when a write fails.
bool writeAll(int descriptor, const char* bytes, std::size_t size);

// Writes `contents` whole to `path` with mode 0600: the bytes go to a new file beside it,
// reach stable storage, and then replace the old file in one rename, so a crash at any
// point leaves either the old or the new complete file.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& contents);

// Marks `folder` as excluded from backup with a CACHEDIR.TAG file, the cache-directory
// tagging convention Linux backup tools honour.
std::optional<QString> markExcludedFromBackup(const QString& folder);

// The folder `Velmio` under the user's application data location (~/.local/share).
QString applicationDataFolder();

}
