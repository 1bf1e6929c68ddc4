#pragma once

#include <stdexcept>
#include <string>

namespace velmio::runtime {

// Raised while loading a model folder: unsupported model type, a config that does not
// fit, a malformed safetensors file or a weight set that does not match the config.
// The message names the file and, where there is one, the key or tensor and the value.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}
