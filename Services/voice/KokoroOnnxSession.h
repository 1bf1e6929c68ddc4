#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

// A failure reported by ONNX Runtime, carrying the runtime's own message.
class OnnxRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    [[nodiscard]] QString description() const { return QString::fromUtf8(what()); }
};

// One ONNX Runtime inference session on the CPU over a Kokoro voice model: an environment
// with error-level logging, two intra-op threads, all graph optimisations, no execution
// provider added. Used by one thread at a time.
class KokoroOnnxSession {
public:
    // The named output "audio" of one run.
    struct Audio {
        static constexpr int floatElement = 1; // the ONNX element type of 32-bit floats
        int elementType = 0;
        std::size_t elementCount = 0;
        // The elements' bytes, copied only for a float tensor of at most the run's sample limit.
        QByteArray samples;
    };

    // Throws OnnxRuntimeError when the runtime refuses the API version or the session can't be made.
    explicit KokoroOnnxSession(const std::string& modelPath);
    ~KokoroOnnxSession();
    KokoroOnnxSession(const KokoroOnnxSession&) = delete;
    KokoroOnnxSession& operator=(const KokoroOnnxSession&) = delete;

    // Runs the model once on "tokens" int64 [1, n], "style" float [1, 256] and "speed"
    // float [1] and fetches "audio". No value when the run gave no "audio". Throws OnnxRuntimeError.
    [[nodiscard]] std::optional<Audio> run(std::span<const std::int64_t> tokens, std::span<const float> style,
        float speed, std::size_t sampleLimit);

    // The loaded runtime's version text, such as "1.24.2".
    static std::string runtimeVersion();
    // Asks the runtime for the function table of `version`; throws OnnxRuntimeError with
    // the runtime's own explanation when it refuses.
    static void requireApi(std::uint32_t version);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};
