/*
 * Declares a text tokenizer that is obtained from one of two fallible factories and then used
 * through const methods.
 */
#pragma once

#include "error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentencepiece {
// A forward declaration is enough for the shared_ptr member, which keeps the library's header out
// of the files that include this one.
class SentencePieceProcessor;
}

namespace velmio::speech_engine {

// The text tokenizer: a sentencepiece model, plain piece encoding with no beginning- or
// end-of-sentence ids and no extra options.
class PocketTokenizer {
public:
    static EngineResult<PocketTokenizer> from_file(const std::filesystem::path& path);
    static EngineResult<PocketTokenizer> from_bytes(const std::string& bytes);

    EngineResult<std::vector<std::uint32_t>> encode(const std::string& text) const;
    EngineResult<std::string> decode(const std::vector<std::uint32_t>& ids) const;
    std::size_t vocab_size() const;
    std::optional<std::uint32_t> bos_token_id() const;
    std::optional<std::uint32_t> eos_token_id() const;
    std::optional<std::uint32_t> pad_token_id() const;
    std::uint32_t unk_token_id() const;

private:
    // Private, so callers go through the factories, which check the load status first.
    explicit PocketTokenizer(std::shared_ptr<sentencepiece::SentencePieceProcessor> processor);
    // Copies of a tokenizer share this one loaded model.
    std::shared_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}
