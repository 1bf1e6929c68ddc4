/*
 * Makes repeatable pseudo-random content for the download tests and moves byte arrays to and from
 * disk; a failed write throws.
 */
#include "TransferFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <random>
#include <stdexcept>

QByteArray TransferFixture::randomBytes(qint64 size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937_64 generator(seed);
    qint64 index = 0;
    for (; index + 8 <= size; index += 8) {
        const auto word = generator();
        std::memcpy(bytes.data() + index, &word, 8);
    }
    // The last size % 8 bytes take one generator word each: 11 bytes use one whole word and three
    // more.
    for (; index < size; ++index)
        bytes[index] = static_cast<char>(generator());
    return bytes;
}

void TransferFixture::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("couldn't write " + path.toStdString());
}

QByteArray TransferFixture::readFile(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, just like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
