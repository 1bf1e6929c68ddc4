/*
 * Looks up learned rows for token ids, and turns voice files or tensors into voice prompts that
 * can be averaged and spread over a sequence. A voice file goes through read_whole_file into
 * VoiceEmbedding::from_bytes, which picks one tensor and checks it; from_file and
 * VoiceBank::load_from_dir both end there and so share its rules. Failures are raised with
 * failTensor inside a runtime::attempt body, which hands them to the caller as a failed Result.
 */
#include "embeddings.h"

#include "LoadError.h"
#include "ModelFile.h"
#include "Safetensors.h"
#include "diagnostics.h"
#include "ops/Elementwise.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace velmio::speech_engine {

using namespace runtime::ops;

namespace {

// Voice files are a few megabytes; anything far larger is not one.
constexpr std::uint64_t max_voice_file_bytes = 256ull << 20;

}

// Raises its failure instead of returning a Result, so it has to run inside runtime::attempt, as
// it does in from_file and load_from_dir. The path is already part of the message, so callers need
// not add it.
std::shared_ptr<const std::string> read_whole_file(const std::filesystem::path& path)
{
    try {
        return std::make_shared<const std::string>(modelfile::read(path, max_voice_file_bytes));
    } catch (const modelfile::ModelFileError& error) {
        runtime::failTensor(path.string() + ": " + error.what());
    }
}

Result<TextEmbedding> TextEmbedding::create(std::int64_t vocabulary, std::int64_t dim, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        TextEmbedding embedding;
        embedding.embedding_ = Embedding(weights.get("weight", {vocabulary, dim}));
        embedding.dim_ = dim;
        return embedding;
    });
}

Result<Tensor> TextEmbedding::forward(const Tensor& ids) const
{
    return runtime::attempt([&] {
        Tensor rows = embedding_.forward(ids);
        std::vector<float> values = toFloats(rows);
        Summary m = summarise(values);
        // The count is capped by the number of values, so a result with fewer than eight is not
        // read past its end.
        trace("[TextEmbed] first 8: " + float_list(values.data(), std::min<std::size_t>(8, values.size())));
        trace("[TextEmbed] mean: " + fixed(m.mean, 6) + ", std: " + fixed(m.std, 4));
        return rows;
    });
}

Result<VoiceEmbedding> VoiceEmbedding::from_bytes(std::shared_ptr<const std::string> bytes, std::int64_t width)
{
    return runtime::attempt([&] {
        // Declared outside the try block because the parsed file is needed until its tensor is
        // copied further down.
        std::optional<runtime::SafetensorsFile> file;
        try {
            file = runtime::SafetensorsFile::parse(std::move(bytes), "voice file");
        } catch (const runtime::LoadError& error) {
            runtime::failTensor(error.what());
        }
        std::string found;
        // The order is the priority: in a file holding both "audio_prompt" and "speaker", the
        // first is used and the second ignored.
        for (const char* name : {"audio_prompt", "embedding", "voice", "speaker"}) {
            if (file->find(name)) {
                found = name;
                break;
            }
        }
        if (found.empty())
            runtime::failTensor("Voice embedding not found: no tensor named \"speaker\" (nor \"audio_prompt\", "
                                "\"embedding\" or \"voice\")");
        const runtime::SafetensorsEntry& entry = *file->find(found);
        if (entry.dtype != runtime::DType::F32 && entry.dtype != runtime::DType::F16
            && entry.dtype != runtime::DType::BF16)
            runtime::failTensor("Unsupported dtype: " + std::string(runtime::name(entry.dtype)));
        // A copy, so the error below can still show the stored shape. With width 512, [1, 125,
        // 512] becomes [125, 512] and passes, while [2, 125, 512] keeps rank 3 and fails.
        runtime::Shape shape = entry.shape;
        if (shape.size() == 3 && shape[0] == 1)
            shape.erase(shape.begin());
        if (shape.size() != 2 || shape[1] != width)
            runtime::failTensor("voice prompt \"" + found + "\" has shape " + shapeText(entry.shape) + ", not frames × "
                + std::to_string(width));
        VoiceEmbedding voice;
        voice.embedding_ = reshape(copyF32(file->tensor(found)), shape);
        voice.dim_ = width;
        return voice;
    });
}

Result<VoiceEmbedding> VoiceEmbedding::from_file(const std::filesystem::path& path, std::int64_t width)
{
    return runtime::attempt([&] { return from_bytes(read_whole_file(path), width).value(); });
}

Result<VoiceEmbedding> VoiceEmbedding::from_tensor(const Tensor& tensor)
{
    return runtime::attempt([&] {
        if (tensor.rank() == 0)
            runtime::failTensor("voice prompt tensor has no dimensions");
        VoiceEmbedding voice;
        voice.dim_ = tensor.dim(-1);
        voice.embedding_ = tensor.rank() == 1 ? reshape(copyF32(tensor), {1, tensor.dim(0)}) : copyF32(tensor);
        return voice;
    });
}

Result<Tensor> VoiceEmbedding::expand_to_seq(std::int64_t batch, std::int64_t length) const
{
    return runtime::attempt([&] {
        // Averaging over axis 0 takes F × W to W values. A rank 3 tensor, which from_tensor lets
        // through, still has two axes here and is refused by the check below.
        Tensor average = squeeze(mean(embedding_, 0), 0);
        if (average.rank() != 1 || average.dim(0) != dim_)
            runtime::failTensor("voice prompt of shape " + shapeText(embedding_.shape()) + " does not broadcast to "
                + shapeText({batch, length, dim_}));
        return add(Tensor::zeros(runtime::DType::F32, {batch, length, dim_}), average);
    });
}

Result<std::int64_t> VoiceEmbedding::prompt_seq_len() const
{
    return runtime::attempt([&]() -> std::int64_t {
        if (embedding_.rank() == 0)
            runtime::failTensor("voice prompt has no dimensions");
        return embedding_.dim(0);
    });
}

VoiceBank::VoiceBank(std::int64_t dim)
    : dim_(dim)
{
    embeddings_.reserve(8);
}

Result<VoiceBank> VoiceBank::load_from_dir(const std::filesystem::path& folder, std::int64_t width)
{
    return runtime::attempt([&] {
        VoiceBank bank;
        // Skipped files leave no gap: if only "marius" and "jean" exist they sit at indices 0 and
        // 1, so an index into embeddings() is not an index into file_names.
        for (const char* name : file_names) {
            std::filesystem::path path = folder / (std::string(name) + ".safetensors");
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0)
                continue;
            auto loaded = VoiceEmbedding::from_bytes(read_whole_file(path), width);
            // from_bytes does not know which file its bytes came from, so the name is added here.
            if (!loaded)
                runtime::failTensor(path.filename().string() + ": " + loaded.error());
            VoiceEmbedding voice = std::move(loaded).value();
            // Each loaded voice has `width` columns, so the value is the same every time; if no
            // file is found, the constructor's 512 stays.
            bank.dim_ = voice.dim();
            bank.embeddings_.push_back(std::move(voice));
        }
        return bank;
    });
}

}
