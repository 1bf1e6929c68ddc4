/*
 * Measures how far a streamed signal, given as chunks, departs from one rendered whole, and turns
 * the measures into a verdict. from_comparison joins the chunks, runs the pairwise measures on the
 * joined signal and the jump search on the separate chunks, and collects an issue for each limit
 * that is broken. The pairwise measures look at the common leading part of both signals, so a
 * difference in length is judged separately. report then formats the stored numbers without
 * measuring again.
 */
#include "audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmio::speech_engine {

namespace {

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}

const char* severity_name(DiscontinuitySeverity severity)
{
    switch (severity) {
    case DiscontinuitySeverity::Minor:
        return "Minor";
    case DiscontinuitySeverity::Moderate:
        return "Moderate";
    case DiscontinuitySeverity::Severe:
        return "Severe";
    }
    return "";
}

// Works from raw sums in one pass. For a = {1, 2, 3} and b = {2, 4, 6} the sums are 6, 12, 28, 14
// and 56; the numerator is 3 · 28 − 6 · 12 = 12, the denominator (42 − 36) · (168 − 144) = 144,
// and 12 / √144 = 1.
double pearson_correlation(const Signal& a, const Signal& b)
{
    std::size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        // Widened before multiplying, since a product of two floats would already be rounded to
        // float precision.
        sab += static_cast<double>(a[i]) * b[i];
        saa += static_cast<double>(a[i]) * a[i];
        sbb += static_cast<double>(b[i]) * b[i];
    }
    auto count = static_cast<double>(n);
    double denominator = (count * saa - sa * sa) * (count * sbb - sb * sb);
    // A signal of zeros makes the denominator 0; the result is then 0 instead of 0 / 0.
    return denominator != 0.0 ? (count * sab - sa * sb) / std::sqrt(denominator) : 0.0;
}

double rms_difference(const Signal& a, const Signal& b)
{
    std::size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double difference = a[i] - b[i];
        total += difference * difference;
    }
    return std::sqrt(total / static_cast<double>(n));
}

double rms_level(const Signal& signal)
{
    if (signal.empty())
        return 0.0;
    double total = 0.0;
    for (float sample : signal)
        total += static_cast<double>(sample) * sample;
    return std::sqrt(total / static_cast<double>(signal.size()));
}

float max_abs_difference(const Signal& a, const Signal& b)
{
    std::size_t n = std::min(a.size(), b.size());
    // std::max keeps its first argument when the second is NaN, so NaN differences are passed over
    // here, whereas they spread through the sums of the other measures.
    float largest = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

double mean_abs_error(const Signal& a, const Signal& b)
{
    std::size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        total += std::abs(a[i] - b[i]);
    return total / static_cast<double>(n);
}

// Pads at the end and shifts nothing in time, so a measure taken afterwards counts the longer
// signal's tail as a difference from silence.
std::pair<Signal, Signal> align_signals(const Signal& a, const Signal& b)
{
    std::size_t length = std::max(a.size(), b.size());
    Signal x = a, y = b;
    x.resize(length, 0.0f);
    y.resize(length, 0.0f);
    return {x, y};
}

std::vector<Discontinuity> detect_discontinuities(const std::vector<Signal>& chunks, float threshold)
{
    std::vector<Discontinuity> found;
    // Holds the place in the joined signal where chunk j begins. Chunks of 100, 50 and 80 samples
    // give 100 for j = 1 and 150 for j = 2.
    std::size_t position = chunks.empty() ? 0 : chunks[0].size();
    for (std::size_t j = 1; j < chunks.size(); ++j) {
        // An empty chunk counts as a sample of 0, so one lying between two samples of 0.3 yields
        // two jumps of 0.3.
        float last = chunks[j - 1].empty() ? 0.0f : chunks[j - 1].back();
        float first = chunks[j].empty() ? 0.0f : chunks[j].front();
        float delta = std::abs(last - first);
        if (delta > threshold) {
            // The cut-offs don't depend on `threshold`: 0.08 is Minor, 0.15 Moderate and 0.25
            // Severe, while a threshold of 0.15 leaves no Minor at all.
            auto severity = delta > 0.2f ? DiscontinuitySeverity::Severe
                : delta > 0.1f           ? DiscontinuitySeverity::Moderate
                                         : DiscontinuitySeverity::Minor;
            found.push_back({j, position, delta, severity});
        }
        position += chunks[j].size();
    }
    return found;
}

std::vector<ChunkStats> chunk_statistics(const std::vector<Signal>& chunks)
{
    std::vector<ChunkStats> stats;
    for (const Signal& chunk : chunks) {
        if (chunk.empty()) {
            // An empty chunk still gets an entry, which keeps stats[i] in step with chunks[i] and
            // avoids calling front() on nothing.
            stats.push_back({0, 0.0f, 0.0f, 0.0f, 0.0f});
            continue;
        }
        float peak = 0.0f;
        for (float sample : chunk)
            peak = std::max(peak, std::abs(sample));
        stats.push_back({chunk.size(), peak, static_cast<float>(rms_level(chunk)), chunk.front(), chunk.back()});
    }
    return stats;
}

ComparisonSummary ComparisonSummary::from_comparison(const std::string& name, const Signal& sync,
    const std::vector<Signal>& chunks)
{
    ComparisonSummary s;
    s.name = name;
    Signal streamed;
    for (const Signal& chunk : chunks)
        streamed.insert(streamed.end(), chunk.begin(), chunk.end());
    s.sync_samples = sync.size();
    s.streaming_samples = streamed.size();
    s.chunk_count = chunks.size();
    // Relative to the whole rendering: 1004 samples against 1000 make 0.4%. An empty `sync` counts
    // as 100%, which avoids dividing by 0.
    s.length_diff_percent = s.sync_samples == 0 ? 100.0
        : std::abs(static_cast<double>(s.streaming_samples) - static_cast<double>(s.sync_samples))
            / static_cast<double>(s.sync_samples) * 100.0;
    // With either side empty the measures keep their initial 0, and the correlation of 0 then
    // raises an issue below.
    if (s.sync_samples > 0 && s.streaming_samples > 0) {
        s.correlation = pearson_correlation(sync, streamed);
        s.rms_diff = rms_difference(sync, streamed);
        // Qualified because the member of the same name hides the function here.
        s.mean_abs_error = speech_engine::mean_abs_error(sync, streamed);
        s.max_diff = max_abs_difference(sync, streamed);
    }
    s.discontinuities = detect_discontinuities(chunks, 0.05f);
    // The unrounded value is tested, so 0.504 raises an issue although its text shows 0.50.
    if (s.length_diff_percent > 0.5)
        s.issues.push_back("Length difference " + fixed(s.length_diff_percent, 2) + "% exceeds 0.5% threshold");
    if (s.correlation < 0.999)
        s.issues.push_back("Correlation " + fixed(s.correlation, 6) + " below 0.999 threshold");
    if (!s.discontinuities.empty())
        s.issues.push_back(std::to_string(s.discontinuities.size()) + " discontinuities detected at chunk boundaries");
    // Follows from the issues alone, so a further check has to add its issue before this line.
    s.passed = s.issues.empty();
    return s;
}

std::string ComparisonSummary::report() const
{
    // The marks repeat the limits of from_comparison (0.5, 0.999, no jumps); a limit changed there
    // has to change here too, or a mark can contradict the result line.
    auto verdict = [](bool pass) { return pass ? "[PASS]" : "[FAIL]"; };
    std::string text = "\n=== " + name + " ===\n";
    text += "Sync samples:      " + std::to_string(sync_samples) + "\n";
    text += "Streaming samples: " + std::to_string(streaming_samples) + "\n";
    text += "Length diff:       " + fixed(length_diff_percent, 3) + "% " + verdict(length_diff_percent <= 0.5) + "\n";
    text += "Correlation:       " + fixed(correlation, 6) + " " + verdict(correlation >= 0.999) + "\n";
    text += "RMS diff:          " + fixed(rms_diff, 6) + "\n";
    text += "Max diff:          " + fixed(max_diff, 6) + "\n";
    text += "Chunk count:       " + std::to_string(chunk_count) + "\n";
    text += "Discontinuities:   " + std::to_string(discontinuities.size()) + " " + verdict(discontinuities.empty()) + "\n";
    for (const Discontinuity& d : discontinuities)
        text += "  - Chunk " + std::to_string(d.chunk_index) + ": delta=" + fixed(d.delta, 4) + " ("
            + severity_name(d.severity) + ") at sample " + std::to_string(d.sample_position) + "\n";
    text += std::string("\nResult: ") + (passed ? "PASS" : "FAIL") + "\n";
    for (const std::string& issue : issues)
        text += "  - " + issue + "\n";
    return text;
}

void ComparisonSummary::print_report() const
{
    std::string text = report();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}
