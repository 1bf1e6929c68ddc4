#pragma once

#include <filesystem>
#include <optional>
#include <vector>

class Tokenizer;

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
    int previousTextToken = 0; // <|startofprev|>: the previous text given as a prompt follows it
    std::vector<int> suppressTokens;
    std::vector<int> beginSuppressTokens;
    int maxLength = 0; // prompt and generated tokens together
    int textContext = 0; // max_target_positions: the decoder's positions
    int vocabularySize = 0;
    int decoderHeads = 0; // for cache inputs whose head count or size the decoder leaves open
    int headSize = 0;
};

// Read and checked; throw ModelError naming the file, the key and the fault. Keys a hub
// export carries that recognition does not use are left unread, and a key that is null
// counts as absent.
FeatureSettings readFeatureSettings(const std::filesystem::path& folder);
// `tokenizer` gives <|startofprev|> where generation_config.json has no prev_sot_token_id.
GenerationSettings readGenerationSettings(const std::filesystem::path& folder, const Tokenizer& tokenizer);

}
