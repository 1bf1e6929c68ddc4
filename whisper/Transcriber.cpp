/*
 * Carries a sound through the model one window at a time. transcribe measures the whole sound's
 * loudest value, cuts the sound with windowEnds, and gives each window a prompt made from the
 * windows before it. transcribeWindow encodes a window once and decodes it through attempt at
 * rising temperatures until the guards' verdict settles it. Each prompt depends on earlier
 * verdicts, so the windows have to be processed in order.
 */
#include "Transcriber.h"

#include <algorithm>
#include <cmath>

namespace whisper {
namespace {

// A window's cut is looked for in its last 5 s, over stretches of 20 ms: a cut at the window's full
// length would split the word spoken there.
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
    // At most half a window is searched, so a cut leaves at least half a window behind it and the
    // loop moves forward. At 16000 Hz with 480000 samples, the search covers the last 80000 in
    // stretches of 320.
    const std::size_t search = std::min(window / 2, std::size_t(cutSearchSeconds * double(rate)));
    std::vector<std::size_t> ends;
    std::size_t begin = 0;
    // The subtraction cannot wrap: begin moves to a cut no later than begin + window, which this
    // condition has just shown to lie inside the sound.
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
                // Cutting in the middle of the stretch leaves some quiet on both sides.
                quietest = at + stretch / 2;
            }
        }
        ends.push_back(quietest);
        begin = quietest;
    }
    // Pushed even for an empty sound, which gives one window ending at 0.
    ends.push_back(sound.size());
    return ends;
}

double Transcriber::loudest(std::span<const float> sound) const
{
    return model_.spectrogram().loudest(sound);
}

std::size_t Transcriber::outputLimit() const
{
    return std::size_t(model_.generationSettings().textContext / 2);
}

std::vector<int> Transcriber::prompt(std::span<const WindowTranscript> earlier) const
{
    std::vector<int> tokens;
    for (const WindowTranscript& window : earlier) {
        // A silent window adds nothing and also leaves the text gathered before it in place.
        if (window.verdict == TranscriptGuards::Verdict::noSpeech)
            continue;
        if (!window.text.empty())
            tokens.insert(tokens.end(), window.decoding.tokens.begin(), window.decoding.tokens.end());
        // Tested after the window's tokens were added, so a failed or too warm window discards
        // itself along with everything before it.
        if (window.verdict != TranscriptGuards::Verdict::speech || window.temperature > guards_.promptTemperatureLimit)
            tokens.clear();
    }
    // room for <|startofprev|> and the transcript's start
    const std::size_t limit = std::min<std::size_t>(outputLimit() > 0 ? outputLimit() - 1 : 0,
        std::size_t(std::max(0, model_.generationSettings().maxLength - 3)));
    // The oldest tokens go first. With a text context and maxLength of 448, the limit is min(223,
    // 445) = 223.
    if (tokens.size() > limit)
        tokens.erase(tokens.begin(), tokens.end() - std::ptrdiff_t(limit));
    return tokens;
}

Decoding Transcriber::attempt(const WhisperModel::Start& start, double temperature, bool provisional,
    std::mt19937_64& random, const std::stop_token& stop)
{
    DecodingOptions options;
    options.temperature = temperature;
    options.random = &random;
    options.tokenLimit = outputLimit();
    if (provisional) {
        // loops is the cheaper test and runs first, so the text is built and compressed only once
        // the tail already repeats.
        options.abandon = [this](std::span<const int> tokens) {
            return TranscriptGuards::loops(tokens)
                && compressionRatio(model_.text(tokens)) > guards_.compressionRatioThreshold;
        };
    }
    // Greedy decoding would give equal candidates, so one is enough. The minimum of 1 keeps the
    // indexing of decodings below valid.
    const std::size_t candidates = temperature > 0 ? std::size_t(std::max(1, guards_.candidates)) : 1;
    std::vector<Decoding> decodings = model_.decode(start, options, candidates, stop);
    return std::move(decodings[TranscriptGuards::likeliest(decodings)]);
}

WindowTranscript Transcriber::transcribeWindow(std::span<const float> sound, std::size_t begin, std::size_t end,
    double loudest, std::span<const int> prompt, const std::stop_token& stop,
    const std::optional<std::stop_token>& provisional)
{
    WindowTranscript window;
    window.begin = begin;
    window.end = end;
    window.loudest = loudest;
    window.prompt.assign(prompt.begin(), prompt.end());
    const std::vector<float> features = model_.spectrogram().compute(sound.subspan(begin, end - begin), loudest);
    // The encoder's result and the prompt's cache serve every attempt below, so a retry costs
    // decoder steps only.
    const WhisperModel::Start start = model_.start(features, prompt, stop);
    // Joins the two stop tokens into one for the retries. If either is already requested, its
    // callback runs at once on construction.
    std::stop_source fallback;
    const std::stop_callback onStop(stop, [&] { fallback.request_stop(); });
    // Without a provisional token, the default-constructed one stands in; it can never be
    // requested.
    const std::stop_callback onProvisional(provisional.value_or(std::stop_token()), [&] { fallback.request_stop(); });
    // One generator runs on through all attempts, so each temperature draws new numbers while the
    // window as a whole stays repeatable.
    std::mt19937_64 random(guards_.seed);
    for (std::size_t i = 0; i < guards_.temperatures.size(); ++i) {
        const double temperature = guards_.temperatures[i];
        // The first attempt ignores the provisional token, so that there is a complete decoding to
        // keep when the retries are cut short.
        const std::stop_token& attemptStop = i == 0 ? stop : fallback.get_token();
        Decoding decoding = attempt(start, temperature, provisional.has_value(), random, attemptStop);
        // The decoding just made may be incomplete, so the previous attempt's result stays in the
        // window.
        if (attemptStop.stop_requested() && i > 0)
            break;
        const std::string text = model_.text(decoding.tokens);
        window.decoding = std::move(decoding);
        window.temperature = temperature;
        window.verdict = guards_.judge(window.decoding, text);
        window.text = window.verdict == TranscriptGuards::Verdict::noSpeech ? std::string() : text;
        // Only unlikely and repetitive verdicts lead to another attempt; after the last
        // temperature the final result stands.
        if (window.verdict == TranscriptGuards::Verdict::speech || window.verdict == TranscriptGuards::Verdict::noSpeech
            || stop.stop_requested())
            break;
    }
    return window;
}

std::vector<WindowTranscript> Transcriber::transcribe(std::span<const float> sound, const std::stop_token& stop)
{
    std::vector<WindowTranscript> windows;
    const double largest = loudest(sound);
    std::size_t begin = 0;
    for (const std::size_t end : windowEnds(sound)) {
        if (stop.stop_requested())
            break;
        windows.push_back(transcribeWindow(sound, begin, end, largest, prompt(windows), stop));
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
