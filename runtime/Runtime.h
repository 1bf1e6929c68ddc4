#pragma once

// The CPU language-model runtime: load a model folder, then generate token by token.
//
//   using namespace velmio::runtime;
//   BufferCache::shared().setLimit(20 << 20);
//   std::unique_ptr<LanguageModel> model = loadModel(folder);   // throws LoadError
//   GenerationParameters parameters{.maxTokens = 512};
//   KVCache cache = model->makeCache(parameters.maxKVSize);       // kept across replies
//   GenerationStream stream(*model, cache, promptTokenIds, parameters, model->info().eosTokenIds);
//   while (auto event = stream.next(stopToken)) {                 // none: ended or stopped
//       if (auto* token = std::get_if<TokenEvent>(&*event)) { /* detokenize token->token */ }
//       else if (auto* stats = std::get_if<GenerationStatistics>(&*event)) { /* last event */ }
//   }
//   model.reset();
//   BufferCache::shared().clear();
//
// loadModel picks the architecture by config.json "model_type" (ModelRegistry). The
// stream checks the stop token before every prompt step and every generated token.
// Array sizes: Tensor::shape(), size() and nbytes(); BufferCache reports the active,
// cached and peak bytes of tensor storage.

#include "BufferCache.h"
#include "GenerationParameters.h"
#include "GenerationStream.h"
#include "LanguageModel.h"
#include "LoadError.h"
#include "ModelRegistry.h"
#include "Tensor.h"
