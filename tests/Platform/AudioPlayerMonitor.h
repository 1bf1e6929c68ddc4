#pragma once

#include <QByteArray>
#include <QProcess>

#include <vector>

// What a PulseAudio null sink played, captured from its monitor with parec as 24 kHz mono
// float samples, from construction on.
class AudioPlayerMonitor {
public:
    AudioPlayerMonitor();
    ~AudioPlayerMonitor();
    AudioPlayerMonitor(const AudioPlayerMonitor&) = delete;
    AudioPlayerMonitor& operator=(const AudioPlayerMonitor&) = delete;

    // Every sample captured so far.
    const std::vector<float>& samples();
    // The levels of the steady stretches heard so far, in order: runs of at least 50 ms of one
    // level, rounded to a tenth (the sink stores 16-bit samples).
    std::vector<float> levels();
    // Waits until at least `count` levels have been heard; false when they are not by `timeout`.
    bool awaitLevels(std::size_t count, int timeout = 15'000);

private:
    QProcess parec_;
    QByteArray bytes_;
    std::vector<float> samples_;
};
