#pragma once

#include <cstdint>
#include <optional>

namespace velmio::runtime {

// How a reply is generated. The defaults are the chat engine's settings.
struct GenerationParameters {
    std::optional<int> maxTokens;  // new tokens; none: until a stop token
    int maxKVSize = 4096;          // cache positions; longer prompts are refused
    std::optional<int> kvBits;     // KV-cache quantization: only none is supported
    std::optional<int> kvScheme;   // none
    float temperature = 0.6f;      // 0: greedy
    float topP = 0.95f;            // 1: off
    int topK = 0;                  // 0: off
    float minP = 0.0f;             // 0: off
    std::optional<float> repetitionPenalty = 1.05f;
    int repetitionContextSize = 20;
    std::optional<float> presencePenalty;
    int presenceContextSize = 20;
    std::optional<float> frequencyPenalty;
    int frequencyContextSize = 20;
    int prefillStepSize = 256;     // prompt tokens per forward step
    std::optional<std::uint64_t> seed;  // none: seeded from the system's random source
};

}
