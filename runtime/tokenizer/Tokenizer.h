#pragma once

#include "jinja/Value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A model's tokenizer as read from its folder. Implementations are immutable after
// loading, so every operation may run on any thread at the same time.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    // Token ids of `text`. Added tokens written in the text ("<|im_end|>") become their ids.
    // `addSpecialTokens` asks for the tokens the post-processor adds around a text; the
    // Qwen3 family adds none. Throws TokenizerError when the file's split pattern runs past
    // its time limit on this text.
    [[nodiscard]] virtual std::vector<int> encode(std::string_view text, bool addSpecialTokens = true) const = 0;
    // Text of `ids`; ill-formed UTF-8 becomes U+FFFD, unknown ids are left out.
    [[nodiscard]] virtual std::string decode(std::span<const int> ids, bool skipSpecialTokens = false) const = 0;

    // Conversion between ids and vocabulary entries as written in tokenizer.json
    // ("Ġworld", "<|im_start|>").
    [[nodiscard]] virtual std::optional<int> tokenToId(std::string_view token) const = 0;
    [[nodiscard]] virtual std::optional<std::string> idToToken(int id) const = 0;

    // The special tokens named in tokenizer_config.json; none where it names none.
    [[nodiscard]] virtual std::optional<std::string> bosToken() const = 0;
    [[nodiscard]] virtual std::optional<std::string> eosToken() const = 0;
    [[nodiscard]] virtual std::optional<std::string> unknownToken() const = 0;

    // The model's chat template rendered for `messages` (each a dict such as
    // {"role": "user", "content": "Hi"}) with `add_generation_prompt` true, the special
    // tokens, `tools` when given, and `additionalContext` (which may override any of them).
    // Throws MissingChatTemplateError when the model has none, jinja::TemplateError when
    // the template fails.
    [[nodiscard]] virtual std::string renderChatTemplate(const std::vector<jinja::Value>& messages,
        const std::optional<std::vector<jinja::Value>>& tools = std::nullopt,
        const std::optional<jinja::Object>& additionalContext = std::nullopt) const = 0;

    // The rendered chat template encoded without adding special tokens again (the template
    // writes them itself).
    [[nodiscard]] std::vector<int> applyChatTemplate(const std::vector<jinja::Value>& messages,
        const std::optional<std::vector<jinja::Value>>& tools = std::nullopt,
        const std::optional<jinja::Object>& additionalContext = std::nullopt) const
    {
        return encode(renderChatTemplate(messages, tools, additionalContext), false);
    }
};
