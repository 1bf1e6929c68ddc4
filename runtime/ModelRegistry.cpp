/*
 * Chooses a loader by the config's model type and runs it to build the model. The shared registry
 * fills itself on first use, and loadModel reads the config, looks up the loader, opens the
 * weights and checks that all were used.
 */
#include "ModelRegistry.h"

#include "Assert.h"
#include "LoadError.h"
#include "models/Models.h"

namespace velmio::runtime {

ModelRegistry& ModelRegistry::shared()
{
    static ModelRegistry registry;
    return registry;
}

ModelRegistry::ModelRegistry()
{
    // Passes *this because calling shared() during construction would re-enter its static
    // initialisation.
    registerQwen3(*this);
    registerGemma4(*this);
}

void ModelRegistry::add(const std::string& modelType, ArchitectureLoader loader)
{
    // Without this check emplace would silently keep the earlier loader.
    VELMIO_ASSERT(loader != nullptr && !loaders_.contains(modelType));
    loaders_.emplace(modelType, loader);
}

ArchitectureLoader ModelRegistry::find(const std::string& modelType) const
{
    auto found = loaders_.find(modelType);
    return found == loaders_.end() ? nullptr : found->second;
}

std::vector<std::string> ModelRegistry::modelTypes() const
{
    std::vector<std::string> types;
    for (const auto& [type, loader] : loaders_)
        types.push_back(type);
    return types;
}

std::unique_ptr<LanguageModel> loadModel(const std::filesystem::path& folder, const LoadOptions& options)
{
    ModelConfig config = ModelConfig::read(folder / "config.json");
    std::string modelType = config.string("model_type");
    ArchitectureLoader loader = ModelRegistry::shared().find(modelType);
    if (!loader) {
        std::string supported;
        for (const auto& type : ModelRegistry::shared().modelTypes())
            supported += (supported.empty() ? "" : ", ") + type;
        config.fail("model_type", "\"" + modelType + "\" is not supported (supported: " + supported + ")");
    }
    // Opened only once the type is known to be supported. The store is local, so the model must
    // not refer to it after loading.
    WeightStore weights(folder);
    auto model = loader(config, weights, options);
    weights.checkAllClaimed();
    return model;
}

}
