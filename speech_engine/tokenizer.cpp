/*
 * Wraps a SentencePiece processor so that its failures come back as EngineResult values. Both
 * factories load a serialized model into a new processor and pass it to the private constructor
 * only after an ok status, so encode, decode and the id queries can rely on a loaded model. Ids
 * are int inside the library and unsigned outside, and the conversions here deal with the negative
 * values the library uses for an undefined id.
 */
#include "tokenizer.h"

#include "ModelFile.h"

#include <sentencepiece_processor.h>

namespace velmio::speech_engine {

namespace {

// A SentencePiece model of a supported voice is well under a megabyte.
constexpr std::uintmax_t model_file_limit = std::uintmax_t{64} << 20;

// SentencePiece gives −1 for a special token the model does not define. It must become nullopt
// before the cast, which would turn −1 into 4294967295.
std::optional<std::uint32_t> present(int id)
{
    return id < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(id));
}

// sentencepiece reports a faulty model in its status, except where it throws (its trie
// builder refuses an empty piece): either way the model's fault comes back as a status.
template <class Load>
sentencepiece::util::Status loadModel(Load&& load)
{
    try {
        return load();
    } catch (const std::exception& error) {
        return sentencepiece::util::Status(sentencepiece::util::StatusCode::kInternal, error.what());
    }
}

}

PocketTokenizer::PocketTokenizer(std::shared_ptr<sentencepiece::SentencePieceProcessor> processor)
    : processor_(std::move(processor))
{
}

EngineResult<PocketTokenizer> PocketTokenizer::from_file(const std::filesystem::path& path)
{
    std::string bytes;
    try {
        // The limit passed here is 64 · 2^20 = 67,108,864 bytes. The bytes are read here rather
        // than by the library, so a read failure is reported with the path.
        bytes = modelfile::read(path, model_file_limit);
    } catch (const modelfile::ModelFileError& error) {
        return PocketTTSError::tokenization_failed("Failed to load SentencePiece model: " + path.string() + ": "
            + error.what());
    }
    auto processor = std::make_shared<sentencepiece::SentencePieceProcessor>();
    // loadModel runs the lambda at once, so capturing the local processor and bytes by reference
    // is fine.
    auto status = loadModel([&] { return processor->LoadFromSerializedProto(bytes); });
    if (!status.ok())
        return PocketTTSError::tokenization_failed(
            std::string("Failed to load SentencePiece model: ") + status.error_message());
    return PocketTokenizer(std::move(processor));
}

EngineResult<PocketTokenizer> PocketTokenizer::from_bytes(const std::string& bytes)
{
    auto processor = std::make_shared<sentencepiece::SentencePieceProcessor>();
    auto status = loadModel([&] { return processor->LoadFromSerializedProto(bytes); });
    if (!status.ok())
        return PocketTTSError::tokenization_failed(
            std::string("Failed to load SentencePiece from bytes: ") + status.error_message());
    return PocketTokenizer(std::move(processor));
}

EngineResult<std::vector<std::uint32_t>> PocketTokenizer::encode(const std::string& text) const
{
    std::vector<int> pieces;
    auto status = processor_->Encode(text, &pieces);
    if (!status.ok())
        return PocketTTSError::tokenization_failed(std::string("Encoding failed: ") + status.error_message());
    return std::vector<std::uint32_t>(pieces.begin(), pieces.end());
}

EngineResult<std::string> PocketTokenizer::decode(const std::vector<std::uint32_t>& ids) const
{
    std::vector<int> pieces;
    for (std::uint32_t id : ids) {
        // Checked while the id is still unsigned: with 4000 pieces, 3999 passes and 4000 fails,
        // and a value above the int range is refused before the cast could make it negative. One
        // bad id fails the whole call.
        if (id >= vocab_size())
            return PocketTTSError::tokenization_failed(
                "Decoding failed: id " + std::to_string(id) + " is outside the vocabulary");
        pieces.push_back(static_cast<int>(id));
    }
    std::string text;
    auto status = processor_->Decode(pieces, &text);
    if (!status.ok())
        return PocketTTSError::tokenization_failed(std::string("Decoding failed: ") + status.error_message());
    return text;
}

std::size_t PocketTokenizer::vocab_size() const
{
    return static_cast<std::size_t>(processor_->GetPieceSize());
}

std::optional<std::uint32_t> PocketTokenizer::bos_token_id() const
{
    return present(processor_->bos_id());
}

std::optional<std::uint32_t> PocketTokenizer::eos_token_id() const
{
    return present(processor_->eos_id());
}

std::optional<std::uint32_t> PocketTokenizer::pad_token_id() const
{
    return present(processor_->pad_id());
}

std::uint32_t PocketTokenizer::unk_token_id() const
{
    // A negative id is raised to 0 because this return type has no way to say that the token is
    // absent, unlike the optional ids above.
    return static_cast<std::uint32_t>(std::max(0, processor_->unk_id()));
}

}
