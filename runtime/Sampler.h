#pragma once

#include "GenerationParameters.h"

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace velmio::runtime {

// Picks the next token from a row of logits. Penalties read the most recent tokens of
// the context (prompt and reply): repetition divides a positive logit by the penalty
// and multiplies a negative one; presence subtracts the penalty once per distinct
// token; frequency subtracts it once per occurrence. Then temperature 0 takes the
// arg-max; otherwise softmax(logits / temperature) is filtered by top-k, then min-p
// (probability at least minP times the largest), then top-p (the smallest most-likely
// set holding topP of what is left), and the token is drawn from what remains.
class Sampler {
public:
    explicit Sampler(const GenerationParameters& parameters);

    // logits is modified in place.
    std::int32_t sample(std::span<float> logits, std::span<const std::int32_t> context);

private:
    void applyPenalties(std::span<float> logits, std::span<const std::int32_t> context) const;

    GenerationParameters parameters_;
    std::mt19937_64 random_;
    std::vector<std::int32_t> order_;  // scratch: candidate ids
};

}
