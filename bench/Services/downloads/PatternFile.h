#pragma once

#include <QString>

// Writes `size` bytes (a multiple of 8) to `path`, every 8 bytes holding their own offset, so
// that no two blocks are alike. Returns false when the file couldn't be written.
bool writePatternFile(const QString& path, qint64 size);
