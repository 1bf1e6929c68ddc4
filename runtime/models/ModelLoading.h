#pragma once

#include "../layers/QuantizedLinear.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace velmio::runtime {

// A tensor name pattern with "{}" standing for the layer index, filled in.
std::string layerTensorName(const char* pattern, int layer);

// Projections of the same input as one product: one pass over the input and one
// parallel step instead of two or three.
QuantizedLinear stackedLinear(std::initializer_list<std::shared_ptr<const QuantizedMatrix>> parts);

}
