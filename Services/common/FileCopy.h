#pragma once

#include <QString>

#include <cstddef>
#include <stop_token>

#include <QtGlobal>

// Descriptor-level copying for downloads; failures throw FileError naming the path,
// cancellation throws CancellationError between pieces.
namespace FileCopy {

inline constexpr std::size_t pieceBytes = 1'048'576; // 1 MiB reads

// Writes all `size` bytes, retrying short and interrupted writes.
void writeAll(int descriptor, const char* bytes, std::size_t size, const QString& path);

// Copies everything from the current offset of `from` to the current offset of `to`, in
// pieces of pieceBytes, checking `stop` before each piece. Returns the bytes copied.
qint64 copyRest(int from, const QString& fromPath, int to, const QString& toPath, std::stop_token stop);

}
