#pragma once

#include "ModelConfig.h"
#include "QuantizedMatrix.h"
#include "ThreadPool.h"
#include "WeightStore.h"

#include <memory>
#include <string>

namespace velmio::runtime {

// config.json "quantization" (or "quantization_config"): global bits and group size,
// mode "affine", and per-layer overrides keyed by module path (an object, or false for
// a layer kept in float).
class Quantization {
public:
    explicit Quantization(const ModelConfig& config);

    // Loads `<path>.weight`, `.scales`, `.biases` as a [rows, cols] 4-bit matrix after
    // checking dtypes and shapes against the config. The runtime holds 4-bit, group-64
    // affine weights only; anything else is refused with a LoadError.
    std::shared_ptr<const QuantizedMatrix> load(WeightStore& store, ThreadPool& pool, const std::string& path,
        std::int64_t rows, std::int64_t cols) const;
    // The same checks without loading: for a table read in place, row by row.
    void check(const WeightStore& store, const std::string& path, std::int64_t rows, std::int64_t cols) const;

private:
    const ModelConfig& config_;
    std::string key_;  // which of the two keys holds the block
    int bits_ = 0;
    int groupSize_ = 0;
};

// A float vector tensor (norm weights) as F32 [size], checked for dtype and shape.
Tensor loadVector(WeightStore& store, const std::string& name, std::int64_t size);

}
