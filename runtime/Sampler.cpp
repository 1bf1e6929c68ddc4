/*
 * Chooses the next token from a row of logits. sample first applies the penalties, then either
 * takes the largest logit or turns the logits into unnormalised probabilities, narrows the
 * candidates by top-k, min-p and top-p, and draws one. The logits are overwritten on the way, so
 * callers must not expect them back. order_ and random_ change from call to call, so one Sampler
 * must not be used by two threads at once.
 */
#include "Sampler.h"

#include "Assert.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmio::runtime {

namespace {

// The last `count` tokens, or the whole context if it is shorter. A negative count acts as 0 and
// gives an empty span.
std::span<const std::int32_t> lastTokens(std::span<const std::int32_t> context, int count)
{
    auto size = static_cast<std::size_t>(std::max(count, 0));
    return size >= context.size() ? context : context.subspan(context.size() - size);
}

// Candidates sorted in one go when top-p needs more: top-p over a peaked distribution
// rarely needs more than the first batch.
constexpr std::size_t firstSortCount = 1024;

}

Sampler::Sampler(const GenerationParameters& parameters)
    : parameters_(parameters)
    , random_(parameters.seed ? *parameters.seed : std::random_device{}())
{
}

void Sampler::applyPenalties(std::span<float> logits, std::span<const std::int32_t> context) const
{
    // Context tokens outside the logits are skipped, so they cannot index out of bounds.
    auto valid = [&](std::int32_t token) { return token >= 0 && static_cast<std::size_t>(token) < logits.size(); };
    if (parameters_.repetitionPenalty && *parameters_.repetitionPenalty != 1.0f) {
        std::vector<std::int32_t> seen;
        for (auto token : lastTokens(context, parameters_.repetitionContextSize)) {
            if (!valid(token) || std::find(seen.begin(), seen.end(), token) != seen.end())
                continue;
            seen.push_back(token);
            float& logit = logits[static_cast<std::size_t>(token)];
            // Dividing a negative logit would raise it, so it is multiplied instead: with a
            // penalty of 2, 3 becomes 1.5 and -3 becomes -6. `seen` ensures this happens once per
            // token, however often it occurs.
            logit = logit < 0.0f ? logit * *parameters_.repetitionPenalty : logit / *parameters_.repetitionPenalty;
        }
    }
    if (parameters_.presencePenalty) {
        std::vector<std::int32_t> seen;
        for (auto token : lastTokens(context, parameters_.presenceContextSize)) {
            if (!valid(token) || std::find(seen.begin(), seen.end(), token) != seen.end())
                continue;
            seen.push_back(token);
            logits[static_cast<std::size_t>(token)] -= *parameters_.presencePenalty;
        }
    }
    // Unlike the two above, this counts repeats: a token seen three times with a penalty of 0.5
    // loses 1.5.
    if (parameters_.frequencyPenalty) {
        for (auto token : lastTokens(context, parameters_.frequencyContextSize)) {
            if (valid(token))
                logits[static_cast<std::size_t>(token)] -= *parameters_.frequencyPenalty;
        }
    }
}

std::int32_t Sampler::sample(std::span<float> logits, std::span<const std::int32_t> context)
{
    VELMIO_ASSERT(!logits.empty());
    applyPenalties(logits, context);
    // Greedy choice: the first of equal maxima wins and random_ is not advanced.
    if (parameters_.temperature <= 0.0f)
        return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());

    float maximum = *std::max_element(logits.begin(), logits.end());
    float inverseTemperature = 1.0f / parameters_.temperature;
    double total = 0.0;
    for (float& logit : logits) {
        // Subtracting the maximum makes the largest value exp(0) = 1, so exp cannot overflow. At
        // temperature 0.5, a logit 1 below the maximum becomes exp(-2), about 0.135.
        logit = std::exp((logit - maximum) * inverseTemperature);  // unnormalised probability
        total += logit;
    }

    // order_[0, sorted) holds the most likely candidates in descending order.
    order_.resize(logits.size());
    std::iota(order_.begin(), order_.end(), 0);
    auto probability = [&](std::int32_t token) { return logits[static_cast<std::size_t>(token)]; };
    std::size_t sorted = 0;
    // Extends the sorted prefix to `count`. Only the rest is sorted, since what is already in the
    // prefix is at least as likely as anything after it.
    auto sortFirst = [&](std::size_t count) {
        count = std::min(count, order_.size());
        if (count <= sorted)
            return;
        std::partial_sort(order_.begin() + static_cast<std::ptrdiff_t>(sorted),
            order_.begin() + static_cast<std::ptrdiff_t>(count), order_.end(),
            [&](std::int32_t a, std::int32_t b) { return probability(a) > probability(b); });
        sorted = count;
    };

    std::size_t kept = order_.size();
    if (parameters_.topK > 0)
        kept = std::min(kept, static_cast<std::size_t>(parameters_.topK));
    if (parameters_.minP > 0.0f) {
        float threshold = parameters_.minP;  // of the largest, which is exp(0) = 1
        // In descending order the values that pass come first, so counting them gives the cut
        // without sorting.
        auto count = static_cast<std::size_t>(
            std::count_if(logits.begin(), logits.end(), [&](float p) { return p >= threshold; }));
        kept = std::min(kept, count);
    }
    if (parameters_.topP < 1.0f) {
        // Top-p is a share of what top-k and min-p left, so the total is summed again over those
        // candidates.
        if (kept < order_.size()) {
            sortFirst(kept);
            total = 0.0;
            for (std::size_t i = 0; i < kept; ++i)
                total += probability(order_[i]);
        }
        double target = parameters_.topP * total;
        double cumulative = 0.0;
        std::size_t count = 0;
        // Takes candidates until their sum reaches the target, sorting more only when needed. For
        // 1, 0.5, 0.3 and 0.2 with top-p 0.7 the target is 1.4, so two are kept.
        while (count < kept && cumulative < target) {
            if (count == sorted)
                sortFirst(std::max(sorted * 2, firstSortCount));
            cumulative += probability(order_[count]);
            ++count;
        }
        // A top-p of 0 takes none in the loop; the most likely token is still kept.
        kept = std::max<std::size_t>(count, 1);
    }
    // When everything is kept, the draw does not depend on order and the sort is skipped.
    if (kept < order_.size())
        sortFirst(kept);

    double mass = 0.0;
    for (std::size_t i = 0; i < kept; ++i)
        mass += logits[static_cast<std::size_t>(order_[i])];
    // The draw walks down the weights: with 1 and 0.5, a draw of 1.2 falls to 0.2, then to -0.3,
    // and picks the second.
    double draw = std::uniform_real_distribution<double>(0.0, mass)(random_);
    for (std::size_t i = 0; i < kept; ++i) {
        draw -= logits[static_cast<std::size_t>(order_[i])];
        if (draw < 0.0)
            return order_[i];
    }
    // Reached if rounding leaves the draw at or above zero after the last candidate.
    return order_[kept - 1];
}

}
