#pragma once

#include <QString>

#include <functional>

// The progress record of every download. A plain value, passed between threads.
struct DownloadUpdate {
    enum class Phase { connecting, downloading, retrying, verifying };

    qint64 completed = 0; // bytes of the whole asset in place or arrived so far
    qint64 total = 0;     // bytes of the whole asset
    // Bytes received over the network since the installation began; -1 when the report
    // carries no network figure (rates are fed only with figures of 0 or more).
    qint64 networkBytes = -1;
    Phase phase = Phase::connecting;
    QString detail; // one line under the progress bar
    double timestamp = 0; // seconds of system uptime (MonotonicClock)

    bool operator==(const DownloadUpdate&) const = default;
};

// Receives reports; may be called on any thread.
using DownloadProgress = std::function<void(const DownloadUpdate&)>;
