/*
 * Wraps an ONNX Runtime session so that its users see none of the runtime wrapper's types. The
 * constructor opens the model, and each run builds three input tensors, fetches one named output
 * and copies its samples out. Creating the session, running it and requesting an API version go
 * through one helper, which replaces the wrapper's exception with OnnxRuntimeError.
 */
#include "KokoroOnnxSession.h"

#include "OrtSession.h"

#include <array>

namespace {

// Runs `work`, turning the runtime's failures into OnnxRuntimeError.
template <typename Work>
auto translated(Work work)
{
    // Only ort::RuntimeError is converted; other exceptions, such as a failed allocation, pass
    // through unchanged.
    try {
        return work();
    } catch (const ort::RuntimeError& error) {
        throw OnnxRuntimeError(error.what());
    }
}

constexpr int kokoroThreads = 2;

}

struct KokoroOnnxSession::Handles {
    explicit Handles(const std::string& modelPath)
        : session(modelPath, { .threads = kokoroThreads })
    {
    }
    ort::Session session;
};

KokoroOnnxSession::KokoroOnnxSession(const std::string& modelPath)
    : handles_(translated([&] { return std::make_unique<Handles>(modelPath); }))
{
}

// Defined here because the unique_ptr needs the full type of Handles to delete it, and the header
// only declares that type.
KokoroOnnxSession::~KokoroOnnxSession() = default;

std::optional<KokoroOnnxSession::Audio> KokoroOnnxSession::run(std::span<const std::int64_t> tokens,
    std::span<const float> style, float speed, std::size_t sampleLimit)
{
    return translated([&]() -> std::optional<Audio> {
        // The tensors hold copies: the caller's data stays out of the runtime's reach.
        const std::array<std::int64_t, 2> tokenShape { 1, std::int64_t(tokens.size()) };
        const std::array<std::int64_t, 2> styleShape { 1, std::int64_t(style.size()) };
        const std::array<std::int64_t, 1> speedShape { 1 };
        const ort::Tensor tokenTensor = ort::Tensor::int64s(tokens, tokenShape);
        const ort::Tensor styleTensor = ort::Tensor::floats(style, styleShape);
        const ort::Tensor speedTensor = ort::Tensor::floats(std::span(&speed, 1), speedShape);
        // Names and tensors are paired by position, so both arrays must keep the same order.
        const std::string inputNames[] = { "tokens", "style", "speed" };
        const ort::Tensor* inputs[] = { &tokenTensor, &styleTensor, &speedTensor };
        const std::string outputNames[] = { "audio" };
        const std::vector<ort::Tensor> outputs = handles_->session.run(inputNames, inputs, outputNames);
        const ort::Tensor& output = outputs.front();
        if (output.empty())
            return std::nullopt;
        Audio audio;
        audio.elementType = output.elementType();
        audio.elementCount = output.elementCount();
        // Type and count are filled in even when nothing is copied. Empty samples therefore mean
        // another element type, no elements or more than the limit; a result of exactly the limit
        // is still copied.
        if (audio.elementType == Audio::floatElement && audio.elementCount > 0 && audio.elementCount <= sampleLimit) {
            const std::span<const float> samples = output.floatData();
            // A deep copy, since the output tensors are destroyed when this lambda returns.
            audio.samples = QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size_bytes()));
        }
        return audio;
    });
}

std::string KokoroOnnxSession::runtimeVersion()
{
    return ort::runtimeVersion();
}

void KokoroOnnxSession::requireApi(std::uint32_t version)
{
    translated([&] { ort::requireApi(version); });
}
