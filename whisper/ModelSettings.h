#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace whisper {

// preprocessor_config.json: how the sound becomes log-mel features.
struct FeatureSettings {
    int featureSize = 0; // mel bins
    int samplingRate = 0;
    int hopLength = 0;
    int fftSize = 0; // n_fft, also the window length
    int sampleCount = 0; // n_samples: the sound of one window
    int frameCount = 0; // nb_max_frames
    float paddingValue = 0;
};

// generation_config.json and config.json: how greedy decoding starts, what it may not say
// and when it ends.
struct GenerationSettings {
    int decoderStartToken = 0;
    int endToken = 0;
    int noTimestampsToken = 0;
    std::vector<int> suppressTokens;
    std::vector<int> beginSuppressTokens;
    int maxLength = 0; // prompt and generated tokens together
    int maxTargetPositions = 0; // the decoder's text context
    int vocabularySize = 0;
    int decoderHeads = 0; // for cache inputs whose head count or size the decoder leaves open
    int headSize = 0;
};

// Read and checked; throws ModelError naming the file and the fault.
FeatureSettings readFeatureSettings(const std::filesystem::path& folder);
GenerationSettings readGenerationSettings(const std::filesystem::path& folder);

}
