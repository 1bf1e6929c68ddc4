#pragma once

#include "Tensor.h"
#include "ops/MatrixOps.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ops::WeightLoader;

// Token id to a row of `dim` values.
class TextEmbedding {
public:
    static Result<TextEmbedding> create(std::int64_t vocabulary, std::int64_t dim, const WeightLoader& weights);
    // ids (I64) 1 × T -> 1 × T × dim; writes the two "[TextEmbed]" lines.
    Result<Tensor> forward(const Tensor& ids) const;
    std::int64_t dim() const { return dim_; }

private:
    runtime::ops::Embedding embedding_;
    std::int64_t dim_ = 0;
};

// A voice prompt: frames × width, 32-bit floats.
class VoiceEmbedding {
public:
    // A voice file's bytes: the first of "audio_prompt", "embedding", "voice" and "speaker";
    // float element types only, converted to F32; rank 2 (after dropping a leading batch of
    // 1) with `width` columns.
    static Result<VoiceEmbedding> from_bytes(std::shared_ptr<const std::string> bytes, std::int64_t width);
    static Result<VoiceEmbedding> from_file(const std::filesystem::path& path, std::int64_t width);
    // A one-dimensional tensor of W values becomes 1 × W; other ranks stay.
    static Result<VoiceEmbedding> from_tensor(const Tensor& tensor);

    // The mean of the prompt's frames, broadcast to batch × length × dim.
    Result<Tensor> expand_to_seq(std::int64_t batch, std::int64_t length) const;
    Result<std::int64_t> prompt_seq_len() const;
    const Tensor& embedding() const { return embedding_; }
    std::int64_t dim() const { return dim_; }

private:
    Tensor embedding_;
    std::int64_t dim_ = 0;
};

// The voice files of a folder present among the catalogue's names, in catalogue order.
class VoiceBank {
public:
    static constexpr const char* file_names[] = {"alba", "marius", "javert", "jean", "fantine", "cosette", "eponine",
        "azelma"};

    explicit VoiceBank(std::int64_t dim = 512);
    // Absent files (and an absent folder) are skipped; a present file that cannot be read
    // or is not a valid voice fails the whole load.
    static Result<VoiceBank> load_from_dir(const std::filesystem::path& folder, std::int64_t width);

    const std::vector<VoiceEmbedding>& embeddings() const { return embeddings_; }
    std::int64_t dim() const { return dim_; }

private:
    std::vector<VoiceEmbedding> embeddings_;
    std::int64_t dim_;
};

// The whole file, or a TensorError naming it and the system's reason.
std::shared_ptr<const std::string> read_whole_file(const std::filesystem::path& path);

}
