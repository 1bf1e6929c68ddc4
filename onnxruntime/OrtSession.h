#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct OrtValue;

namespace ort {

// A failure reported by ONNX Runtime, carrying the runtime's own message.
class RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The element types of the tensors the engines exchange with the runtime (ONNX's numbering).
enum class Element : int { undefined = 0, float32 = 1, int64 = 7, boolean = 9 };

// A declared input or output of a model: its name, element type and shape, with -1 for a
// symbolic dimension.
struct TensorInfo {
    std::string name;
    int elementType = 0;
    std::vector<std::int64_t> shape;
};

// The loaded runtime's version text, such as "1.24.2".
std::string runtimeVersion();
// Asks the runtime for the function table of `version`; throws RuntimeError with the runtime's
// own explanation when it refuses.
void requireApi(std::uint32_t version);

// A tensor owned by the runtime. Moves only.
class Tensor {
public:
    Tensor() = default;
    explicit Tensor(OrtValue* value);
    Tensor(Tensor&& other) noexcept;
    Tensor& operator=(Tensor&& other) noexcept;
    ~Tensor();

    // A tensor of `shape` holding a copy of `data`, whose size must match the shape.
    static Tensor floats(std::span<const float> data, std::span<const std::int64_t> shape);
    static Tensor int64s(std::span<const std::int64_t> data, std::span<const std::int64_t> shape);
    static Tensor booleans(std::span<const bool> data, std::span<const std::int64_t> shape);

    [[nodiscard]] bool empty() const { return !value_; }
    [[nodiscard]] const OrtValue* get() const { return value_; }
    // For a value that is not a tensor: type undefined, no shape, no elements.
    [[nodiscard]] int elementType() const;
    [[nodiscard]] std::vector<std::int64_t> shape() const;
    [[nodiscard]] std::size_t elementCount() const;
    // The elements as floats; throws RuntimeError for a tensor of another type.
    [[nodiscard]] std::span<const float> floatData() const;

private:
    OrtValue* value_ = nullptr;
};

// One inference session on the CPU: error-level logging, all graph optimisations, no
// execution provider added. Used by one thread at a time.
class Session {
public:
    struct Options {
        int threads = 1; // intra-op threads
        // Keeps the memory of intermediate tensors between runs; without it, each run's
        // memory is returned as it is freed.
        bool memoryArena = true;
    };

    // Throws RuntimeError when the runtime refuses the API version or the model.
    Session(const std::string& modelPath, Options options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] const std::vector<TensorInfo>& inputs() const { return inputs_; }
    [[nodiscard]] const std::vector<TensorInfo>& outputs() const { return outputs_; }

    // Runs the model on the named inputs and fetches the named outputs, in that order.
    [[nodiscard]] std::vector<Tensor> run(std::span<const std::string> inputNames, std::span<const Tensor* const> inputs,
        std::span<const std::string> outputNames);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::vector<TensorInfo> inputs_;
    std::vector<TensorInfo> outputs_;
};

}
