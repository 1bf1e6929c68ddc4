#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Measures that compare a streamed rendering (its chunks) with a whole-text rendering.
namespace velmio::speech_engine {

using Signal = std::vector<float>;

enum class DiscontinuitySeverity { Minor, Moderate, Severe };
const char* severity_name(DiscontinuitySeverity severity);

struct Discontinuity {
    std::size_t chunk_index;
    std::size_t sample_position;
    float delta;
    DiscontinuitySeverity severity;
};

struct ChunkStats {
    std::size_t length;
    float peak;
    float rms;
    float first_sample;
    float last_sample;
};

double pearson_correlation(const Signal& a, const Signal& b);
double rms_difference(const Signal& a, const Signal& b);
double rms_level(const Signal& signal);
float max_abs_difference(const Signal& a, const Signal& b);
double mean_abs_error(const Signal& a, const Signal& b);
// Both signals, the shorter extended with zeros to the longer length.
std::pair<Signal, Signal> align_signals(const Signal& a, const Signal& b);
// Jumps larger than `threshold` between the last sample of a chunk and the first of the next.
std::vector<Discontinuity> detect_discontinuities(const std::vector<Signal>& chunks, float threshold);
std::vector<ChunkStats> chunk_statistics(const std::vector<Signal>& chunks);

struct ComparisonSummary {
    std::string name;
    std::vector<Discontinuity> discontinuities;
    std::vector<std::string> issues;
    std::size_t sync_samples = 0;
    std::size_t streaming_samples = 0;
    double length_diff_percent = 0.0;
    double correlation = 0.0;
    double rms_diff = 0.0;
    double mean_abs_error = 0.0;
    std::size_t chunk_count = 0;
    float max_diff = 0.0f;
    bool passed = false;

    static ComparisonSummary from_comparison(const std::string& name, const Signal& sync, const std::vector<Signal>& chunks);
    // The report text, as print_report writes it to standard output.
    std::string report() const;
    void print_report() const;
};

}
