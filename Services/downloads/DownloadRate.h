#pragma once

#include <QtGlobal>

#include <vector>

// Network speed over the last 5 s of byte samples. A plain value owned by one main-actor
// service, which notifies its observers on every assignment and every recorded sample.
struct DownloadRate {
    struct Sample {
        double time = 0; // uptime, seconds
        qint64 bytes = 0;
        bool operator==(const Sample&) const = default;
    };

    // Oldest first; neither time nor bytes ever decrease.
    std::vector<Sample> samples;

    bool operator==(const DownloadRate&) const = default;

    // Ignores a sample earlier or smaller than the last one; keeps at least two samples.
    void record(qint64 bytes, double at);
    // Bytes per second from the oldest sample up to `now`; 0 once the newest is 3 s old.
    [[nodiscard]] double bytesPerSecond(double now) const;
};
