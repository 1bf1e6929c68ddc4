/*
 * Loading a folder builds the library's tokenizer first and then hands it to a wrapper, which the
 * caller receives through the runtime's interface. The wrapper's class is local to this file, so
 * callers depend on that interface alone.
 */
#include "OfflineTokenizerLoader.h"

#include "TokenizerErrors.h"
#include "TokenizerLoading.h"

namespace {

using velmio::runtime::ModelTokenizer;

// The runtime's tokenizer interface over the tokenizer library's tokenizer: every
// operation forwards unchanged, except that a missing chat template becomes the
// runtime's own error, which the runtime answers with its plain-text fallback.
class LocalTokenizer final : public ModelTokenizer {
public:
    // Takes sole ownership; the pointer must not be null, because the methods dereference it
    // without a check.
    explicit LocalTokenizer(std::unique_ptr<Tokenizer> upstream)
        : upstream_(std::move(upstream))
    {
    }

    std::vector<int> encode(std::string_view text, bool addSpecialTokens) const override
    {
        return upstream_->encode(text, addSpecialTokens);
    }
    std::string decode(std::span<const int> ids, bool skipSpecialTokens) const override
    {
        return upstream_->decode(ids, skipSpecialTokens);
    }
    std::optional<int> tokenToId(std::string_view token) const override { return upstream_->tokenToId(token); }
    std::optional<std::string> idToToken(int id) const override { return upstream_->idToToken(id); }
    std::optional<std::string> bosToken() const override { return upstream_->bosToken(); }
    std::optional<std::string> eosToken() const override { return upstream_->eosToken(); }
    std::optional<std::string> unknownToken() const override { return upstream_->unknownToken(); }
    std::vector<int> applyChatTemplate(const std::vector<jinja::Value>& messages,
        const std::optional<std::vector<jinja::Value>>& tools,
        const std::optional<jinja::Object>& additionalContext) const override
    {
        // Only the missing template is translated; any other exception from the library, such as
        // one raised while rendering, reaches the caller with its own type.
        try {
            return upstream_->applyChatTemplate(messages, tools, additionalContext);
        } catch (const MissingChatTemplateError&) {
            throw velmio::runtime::ChatTemplateMissing();
        }
    }

private:
    std::unique_ptr<Tokenizer> upstream_;
};

}

std::unique_ptr<ModelTokenizer> OfflineTokenizerLoader::load(const std::filesystem::path& folder) const
{
    // If loading throws, no wrapper is made and the error leaves as it is. Nothing is cached here,
    // so two calls for one folder give two independent wrappers.
    return std::make_unique<LocalTokenizer>(loadTokenizer(folder));
}
