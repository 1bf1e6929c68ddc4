/*
 * Decides whether a decoding can be kept, from its no-speech probability, its average
 * log-probability and how well its text compresses. Helpers pick the best of several samples and
 * spot a repeating tail early.
 */
#include "TranscriptGuards.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace whisper {

double compressionRatio(std::string_view text)
{
    if (text.empty())
        return 0;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> deflated(size);
    // size goes in as the buffer's capacity and comes back as the deflated length.
    if (compress(deflated.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK
        || size == 0)
        return 0;
    return double(text.size()) / double(size);
}

TranscriptGuards::Verdict TranscriptGuards::judge(const Decoding& decoding, std::string_view text) const
{
    // Tested before the unlikely verdict, which would send silence through needless retries. At
    // the default thresholds, 0.7 with an average of exactly -1.0 is silence.
    if (decoding.noSpeechProbability > noSpeechThreshold && !(decoding.averageLogProbability > logProbabilityThreshold))
        return Verdict::noSpeech;
    if (decoding.averageLogProbability < logProbabilityThreshold)
        return Verdict::unlikely;
    if (compressionRatio(text) > compressionRatioThreshold)
        return Verdict::repetitive;
    return Verdict::speech;
}

std::size_t TranscriptGuards::likeliest(std::span<const Decoding> candidates)
{
    std::size_t best = 0;
    double bestScore = -INFINITY;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Decoding& candidate = candidates[i];
        const double score = candidate.tokens.empty()
            ? -INFINITY
            : candidate.logProbabilitySum / double(candidate.tokens.size());
        // Strictly greater, so the first of equals wins and index 0 remains when all are empty.
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

bool TranscriptGuards::loops(std::span<const int> tokens)
{
    // the tail repeats with period `length` when it equals itself shifted by one period
    for (std::size_t length = 1; length <= loopLongestNgram && length * loopRepeats <= tokens.size(); ++length) {
        const std::span<const int> tail = tokens.last(length * loopRepeats);
        // For 7 8 7 8 7 8 and length 2, the last four tokens are compared with the first four.
        if (std::equal(tail.begin() + std::ptrdiff_t(length), tail.end(), tail.begin()))
            return true;
    }
    return false;
}

}
