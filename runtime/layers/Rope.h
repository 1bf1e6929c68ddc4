#pragma once

#include "../Tensor.h"
#include "../ThreadPool.h"

#include <cstdint>
#include <vector>

namespace velmio::runtime {

// Rotary position embedding in the rotate-half layout: dimension i pairs with i + dims/2,
// angle position · theta^(-2i/dims).
class RotaryEmbedding {
public:
    RotaryEmbedding(int dims, double theta);
    // Only the first `rotatedPairs` pairs turn (angle exponents still over all dims);
    // the rest pass through.
    RotaryEmbedding(int dims, double theta, int rotatedPairs);

    int dims() const { return dims_; }
    // x [rows, heads * dims] in place; row r holds position firstPosition + r. A prompt's
    // rows are spread over the pool's threads.
    void apply(ThreadPool& pool, Tensor& x, int heads, std::int64_t firstPosition) const;

private:
    void applyToRows(float* values, int heads, std::int64_t firstPosition, std::int64_t begin, std::int64_t end) const;

    int dims_;
    std::vector<double> frequencies_;  // [dims / 2]
};

}
