/*
 * Fills a file block by block from a single 1 MiB buffer that is rewritten with fresh offsets
 * before each write.
 */
#include "PatternFile.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstring>

bool writePatternFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (qint64 index = 0; index < block.size(); index += 8) {
            // Counted from the start of the file: index 8 of the second block holds 1048584.
            const qint64 offset = written + index;
            std::memcpy(block.data() + index, &offset, 8);
        }
        // The last block is cut to what remains.
        const qint64 count = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), count) != count)
            return false;
    }
    return true;
}
