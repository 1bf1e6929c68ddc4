#pragma once

#include "LanguageModel.h"
#include "ModelConfig.h"
#include "WeightStore.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmio::runtime {

// Builds a model of one architecture from its config and weights, taking from the
// store every tensor it uses; throws LoadError when they do not fit.
using ArchitectureLoader = std::unique_ptr<LanguageModel> (*)(const ModelConfig& config, WeightStore& weights,
    const LoadOptions& options);

// Architectures by config.json "model_type". Holds every built-in architecture.
class ModelRegistry {
public:
    static ModelRegistry& shared();

    void add(const std::string& modelType, ArchitectureLoader loader);
    ArchitectureLoader find(const std::string& modelType) const;
    std::vector<std::string> modelTypes() const;

private:
    ModelRegistry();
    std::map<std::string, ArchitectureLoader> loaders_;
};

// Loads the model folder: config.json picks the architecture by "model_type", the
// weights come from its safetensors files, and any tensor the architecture does not
// use is an error. Throws LoadError for an unsupported type, a config or weight set
// that does not fit, or a malformed file.
std::unique_ptr<LanguageModel> loadModel(const std::filesystem::path& folder, const LoadOptions& options = {});

}
