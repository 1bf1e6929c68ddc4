#pragma once

#include "../ModelConfig.h"
#include "../WeightStore.h"
#include "../layers/QuantizedLinear.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velmio::runtime {

// A tensor name pattern with "{}" standing for the layer index, filled in.
std::string layerTensorName(const char* pattern, int layer);

// Projections of the same input as one product: one pass over the input and one
// parallel step instead of two or three.
QuantizedLinear stackedLinear(std::initializer_list<std::shared_ptr<const QuantizedMatrix>> parts);

// A dimension of a weight tensor that a size read from config.json (`key`) sets.
struct ConfigSize {
    const char* key;
    std::int64_t size;
    std::string tensor;
    std::size_t axis = 0;
};

// Checks each size against its tensor, for the sizes a model builds something of before
// its weights load: a LoadError names the key, the tensor, its shape and the shape expected.
void checkConfigSizes(const ModelConfig& config, const WeightStore& weights, const std::vector<ConfigSize>& sizes);

// Checks that the weights hold layer `layers` - 1, whose tensor `pattern` names ("{}"
// standing for the layer index), before anything is built per layer.
void checkLayerCount(const ModelConfig& config, const WeightStore& weights, const char* key, int layers, const char* pattern);

}
