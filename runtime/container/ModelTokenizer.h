#pragma once

#include "jinja/Value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::runtime {

// The tokenizer a model container works with: the eight operations it asks of whatever
// tokenizer library the system supplies through a ModelTokenizerLoader.
class ModelTokenizer {
public:
    virtual ~ModelTokenizer() = default;

    virtual std::vector<int> encode(std::string_view text, bool addSpecialTokens) const = 0;
    virtual std::string decode(std::span<const int> ids, bool skipSpecialTokens) const = 0;
    virtual std::optional<int> tokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> idToToken(int id) const = 0;
    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    // The rendered chat template, tokenised. Throws ChatTemplateMissing when the model has
    // no template; any other failure is the tokenizer's own.
    virtual std::vector<int> applyChatTemplate(const std::vector<jinja::Value>& messages,
        const std::optional<std::vector<jinja::Value>>& tools, const std::optional<jinja::Object>& additionalContext) const = 0;
};

// Builds the tokenizer of a model folder; its errors end the container's load unchanged.
class ModelTokenizerLoader {
public:
    virtual ~ModelTokenizerLoader() = default;
    virtual std::unique_ptr<ModelTokenizer> load(const std::filesystem::path& folder) const = 0;
};

// The model has no chat template. The container answers it by joining the messages'
// "content" texts with a blank line.
class ChatTemplateMissing : public std::runtime_error {
public:
    ChatTemplateMissing() : std::runtime_error("This model has no chat template.") {}
};

}
