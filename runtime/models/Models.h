#pragma once

namespace velmio::runtime {

class ModelRegistry;

// One registration function per architecture file; ModelRegistry calls each once.
void registerQwen3(ModelRegistry& registry);
void registerGemma4(ModelRegistry& registry);

}
