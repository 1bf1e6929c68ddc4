#pragma once

// The tensor names and shapes of the engine's models at their real sizes, for random weights.
#include "Tensor.h"
#include "models/flowlm.h"
#include "models/mimi.h"

#include <string>
#include <utility>
#include <vector>

namespace velmio::speech_engine::bench {

using TensorShapes = std::vector<std::pair<std::string, runtime::Shape>>;

// Under "flow_lm.".
TensorShapes flowlmTensors(const FlowLMConfig& config);
// Under "mimi.".
TensorShapes mimiTensors(const MimiConfig& config);

}
