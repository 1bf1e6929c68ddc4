#include "Transcriber.h"

#include <algorithm>
#include <cmath>

namespace whisper {
namespace {

// A window's cut is looked for in its last 5 s, over stretches of 20 ms.
constexpr double cutSearchSeconds = 5.0;
constexpr double quietStretchSeconds = 0.02;

}

Transcriber::Transcriber(const std::filesystem::path& folder, int threads, TranscriptGuards guards)
    : model_(folder, threads)
    , guards_(guards)
{
}

std::vector<std::size_t> Transcriber::windowEnds(std::span<const float> sound) const
{
    const std::size_t window = std::size_t(model_.featureSettings().sampleCount);
    const std::size_t rate = std::size_t(sampleRate());
    const std::size_t stretch = std::max<std::size_t>(1, std::size_t(quietStretchSeconds * double(rate)));
    const std::size_t search = std::min(window / 2, std::size_t(cutSearchSeconds * double(rate)));
    std::vector<std::size_t> ends;
    std::size_t begin = 0;
    while (sound.size() - begin > window) {
        const std::size_t limit = begin + window;
        std::size_t quietest = limit;
        double lowest = INFINITY;
        for (std::size_t at = limit - search; at + stretch <= limit; at += stretch) {
            double energy = 0;
            for (std::size_t i = at; i < at + stretch; ++i)
                energy += double(sound[i]) * double(sound[i]);
            // the latest of equally quiet stretches, so that a window holds as much as it can
            if (energy <= lowest) {
                lowest = energy;
                quietest = at + stretch / 2;
            }
        }
        ends.push_back(quietest);
        begin = quietest;
    }
    ends.push_back(sound.size());
    return ends;
}

WindowTranscript Transcriber::transcribeWindow(
    std::span<const float> sound, std::size_t begin, std::size_t end, const std::stop_token& stop)
{
    WindowTranscript window;
    window.begin = begin;
    window.end = end;
    const std::vector<float> features = model_.spectrogram().compute(sound.subspan(begin, end - begin));
    window.decoding = model_.decode(features, stop);
    const std::string text = model_.text(window.decoding.tokens);
    window.verdict = guards_.judge(window.decoding, text);
    if (window.verdict == TranscriptGuards::Verdict::speech)
        window.text = text;
    return window;
}

std::vector<WindowTranscript> Transcriber::transcribe(std::span<const float> sound, const std::stop_token& stop)
{
    std::vector<WindowTranscript> windows;
    std::size_t begin = 0;
    for (const std::size_t end : windowEnds(sound)) {
        if (stop.stop_requested())
            break;
        windows.push_back(transcribeWindow(sound, begin, end, stop));
        begin = end;
    }
    return windows;
}

std::string Transcriber::join(const std::vector<WindowTranscript>& windows)
{
    std::string text;
    for (const WindowTranscript& window : windows) {
        if (window.text.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += window.text;
    }
    return text;
}

}
