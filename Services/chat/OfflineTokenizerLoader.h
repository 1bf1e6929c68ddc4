#pragma once

#include "ModelTokenizer.h"

#include <filesystem>
#include <memory>

// The tokenizer loader handed to the model runtime: builds a model folder's tokenizer
// from tokenizer_config.json, tokenizer.json and the chat template the folder holds,
// never from the network, with strict checking (an unsupported tokenizer class is an
// error, never a generic fallback).
class OfflineTokenizerLoader final : public velmio::runtime::ModelTokenizerLoader {
public:
    // Throws the tokenizer library's error unchanged.
    std::unique_ptr<velmio::runtime::ModelTokenizer> load(const std::filesystem::path& folder) const override;
};
