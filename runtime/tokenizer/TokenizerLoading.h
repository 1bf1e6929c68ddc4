#pragma once

#include "Tokenizer.h"

#include <filesystem>
#include <memory>

// Builds the tokenizer of a model folder from what the folder holds, never from the
// network: tokenizer_config.json (tokenizer class, special tokens, chat template),
// tokenizer.json (vocabulary, merges, added tokens, normaliser, pre-tokenizer, decoder)
// and chat_template.jinja, which takes priority over the configuration's template.
//
// Checking is strict: a tokenizer class or a tokenizer.json component this library does
// not implement throws UnsupportedTokenizerError; missing or inconsistent files throw
// TokenizerError; a chat template that does not parse throws jinja::TemplateError.
std::unique_ptr<Tokenizer> loadTokenizer(const std::filesystem::path& folder);
