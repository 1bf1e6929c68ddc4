/*
 * Keeps a short run of byte samples and averages the speed over it.
 */
#include "DownloadRate.h"

namespace {

constexpr double window = 5;   // seconds of samples kept
constexpr double staleAfter = 3; // seconds after the newest sample when the rate reads 0

}

void DownloadRate::record(qint64 bytes, double at)
{
    if (!samples.empty() && (at < samples.back().time || bytes < samples.back().bytes))
        return;
    samples.push_back({ at, bytes });
    auto firstKept = samples.begin();
    // Samples at 0, 2 and 8 s give a cutoff of 3 s: 0 is dropped, but 2 stays to keep a pair.
    while (samples.end() - firstKept >= 3 && firstKept->time < at - window)
        ++firstKept;
    samples.erase(samples.begin(), firstKept);
}

double DownloadRate::bytesPerSecond(double now) const
{
    if (samples.empty())
        return 0;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    if (last.time > now || now - last.time >= staleAfter || first.time >= now)
        return 0;
    // Dividing by the time up to `now` lets the rate sink while nothing arrives.
    return static_cast<double>(last.bytes - first.bytes) / (now - first.time);
}
