#pragma once

#include "DownloadUpdate.h"
#include "HttpRequest.h"
#include "MonotonicClock.h"
#include "SerialExecutor.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <stop_token>

// Fetches one file of an asset from the hub into its partial file, resuming from what the
// partial file holds, in 32 MiB ranges that are each checked, appended and flushed before
// the next. One fetch at a time runs on the transfer's own executor. Range bodies are written
// beside the partial file, and each fetch starts by removing those a killed run left there.
class ResumableTransfer {
public:
    // The session settings every request uses (HttpClient.cpp maps them onto libcurl).
    struct Configuration {
        std::chrono::milliseconds requestTimeout { std::chrono::seconds(45) };
        std::chrono::milliseconds resourceTimeout { std::chrono::seconds(3600) };
        HttpRequest::LowSpeed lowSpeed;
        bool waitsForConnectivity = true;
    };

    static constexpr qint64 chunkSize = 33'554'432; // bytes per range request

    // With the default configuration.
    explicit ResumableTransfer(MonotonicClock& clock = MonotonicClock::system());
    explicit ResumableTransfer(Configuration configuration, MonotonicClock& clock = MonotonicClock::system());

    // Returns once `partial` holds `size` bytes. `completed` is the asset's bytes already in
    // place before this file, `total` the whole asset's, `name` the display name of the
    // detail texts. `progress` is called on the transfer's executor.
    //
    // Throws TransferFailure, NetworkFailure, FileError, or CancellationError when `stop`
    // is requested (never retried). Whatever is thrown, the partial file holds only whole
    // ranges that were accepted.
    void fetch(const QUrl& url, const QString& partial, qint64 size, qint64 completed, qint64 total,
        const QString& name, const DownloadProgress& progress, std::stop_token stop);

    [[nodiscard]] const Configuration& configuration() const { return configuration_; }

    // Bytes received over the network; carries over from one fetch to the next.
    [[nodiscard]] qint64 networkBytes();
    void resetNetworkBytes();

private:
    void fetchOnExecutor(const QUrl& url, const QString& partial, qint64 size, qint64 completed, qint64 total,
        const QString& name, const DownloadProgress& progress, std::stop_token stop);

    const Configuration configuration_;
    MonotonicClock& clock_;
    qint64 networkBytes_ = 0; // touched on executor_ only
    SerialExecutor executor_ { "com.velmio.transfer" };
};
