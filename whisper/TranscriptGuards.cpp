#include "TranscriptGuards.h"

#include <zlib.h>

#include <vector>

namespace whisper {

double compressionRatio(std::string_view text)
{
    if (text.empty())
        return 0;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> deflated(size);
    if (compress(deflated.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK
        || size == 0)
        return 0;
    return double(text.size()) / double(size);
}

TranscriptGuards::Verdict TranscriptGuards::judge(const Decoding& decoding, std::string_view text) const
{
    if (decoding.noSpeechProbability > noSpeechThreshold)
        return Verdict::noSpeech;
    if (decoding.averageLogProbability < logProbabilityThreshold)
        return Verdict::unlikely;
    if (compressionRatio(text) > compressionRatioThreshold)
        return Verdict::repetitive;
    return Verdict::speech;
}

}
