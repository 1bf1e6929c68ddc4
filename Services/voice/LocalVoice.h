#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One of the voices replies can be spoken in: ids below 100 are Pocket voices, from 100 Kokoro
// voices (speaker id − 100).
struct LocalVoice {
    std::uint32_t id = 0;
    QString name;
    bool operator==(const LocalVoice&) const = default;

    // The Pocket voices, Eponine (6) and Azelma (7).
    static const std::vector<LocalVoice>& preferred();
    // The Kokoro voices: Heart (103), Bella (102), Michael (116), Puck (118), Fenrir (114).
    static const std::vector<LocalVoice>& kokoro();
};
