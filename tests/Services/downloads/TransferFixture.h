#pragma once

#include "DownloadUpdate.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

// Helpers shared by the download tests: files of random bytes and a report collector.
namespace TransferFixture {

// `size` bytes from a fixed seed, so that every run serves the same content.
QByteArray randomBytes(qint64 size, unsigned seed = 7);

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Collects reports from whatever thread sends them.
class Reports {
public:
    DownloadProgress callback()
    {
        return [this](const DownloadUpdate& update) {
            std::lock_guard lock(mutex_);
            updates_.push_back(update);
        };
    }
    std::vector<DownloadUpdate> all() const
    {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    std::vector<DownloadUpdate> withPhase(DownloadUpdate::Phase phase) const
    {
        std::vector<DownloadUpdate> found;
        for (const DownloadUpdate& update : all()) {
            if (update.phase == phase)
                found.push_back(update);
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DownloadUpdate> updates_;
};

}
