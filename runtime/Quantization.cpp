/*
 * Reads the quantization settings from the model config and holds each layer's tensors to them
 * before they are packed. The constructor settles the global bits and group size, check applies a
 * layer's override and compares the stored dtypes and shapes, and load runs check before it takes
 * the three tensors. The config is kept by reference and read again in check, so it must outlive
 * this object.
 */
#include "Quantization.h"

#include "LoadError.h"
#include "Ops.h"
#include "ops/TensorOps.h"

#include <limits>
#include <optional>

namespace velmio::runtime {

namespace {

// `object[field]` when it is a non-negative integer that fits an int.
std::optional<int> countField(const nlohmann::json& object, const char* field)
{
    const auto found = object.find(field);
    // The JSON parser marks only non-negative integer literals as unsigned, so -4, 4.0 and "4" are
    // all refused. The range is tested in 64 bits before narrowing, or 4294967300 would turn into
    // 4.
    if (found == object.end() || !found->is_number_unsigned()
        || found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return found->get<int>();
}

void checkTensor(const WeightStore& store, const std::string& tensor, const Shape& expected, bool wantFloat)
{
    const SafetensorsEntry& entry = store.entry(tensor);
    std::string where = store.fileOf(tensor).string() + ": tensor \"" + tensor + "\": ";
    bool isFloat = entry.dtype == DType::F32 || entry.dtype == DType::F16 || entry.dtype == DType::BF16;
    if (wantFloat ? !isFloat : entry.dtype != DType::U32)
        throw LoadError(where + "dtype " + std::string(name(entry.dtype)) + ", expected "
            + (wantFloat ? "F32, F16 or BF16" : "U32"));
    if (entry.shape != expected)
        throw LoadError(where + "shape " + ops::shapeText(entry.shape) + ", expected " + ops::shapeText(expected));
}

}

// "quantization" wins when both keys are present. With neither, key_ names the second one and the
// test below fails.
Quantization::Quantization(const ModelConfig& config)
    : config_(config)
    , key_(config.has("quantization") ? "quantization" : "quantization_config")
{
    if (!config.has(key_))
        config.fail("quantization", "is missing: the runtime reads only quantized weights");
    const auto& block = config.json().at(key_);
    if (!block.is_object())
        config.fail(key_, "is " + ModelConfig::excerpt(block) + ", not an object");
    auto read = [&](const char* field) {
        const std::optional<int> value = countField(block, field);
        if (!value)
            config.fail(key_, std::string("has no integer \"") + field + "\"");
        return *value;
    };
    bits_ = read("bits");
    groupSize_ = read("group_size");
    // A missing mode counts as affine. The bits and group size are not judged here, since an
    // override may replace them; check judges the final pair.
    if (auto mode = block.find("mode"); mode != block.end() && *mode != "affine")
        config.fail(key_, "mode " + ModelConfig::excerpt(*mode) + " is not supported (affine only)");
}

std::shared_ptr<const QuantizedMatrix> Quantization::load(WeightStore& store, ThreadPool& pool,
    const std::string& path, std::int64_t rows, std::int64_t cols) const
{
    // Must come first: fromPacked only asserts on shapes, while this reports a mismatch as a load
    // error.
    check(store, path, rows, cols);
    try {
        return std::make_shared<const QuantizedMatrix>(QuantizedMatrix::fromPacked(
            pool, store.take(path + ".weight"), store.take(path + ".scales"), store.take(path + ".biases")));
    } catch (const LoadError& error) {
        // The range error from fromPacked names neither file nor layer, so both are put in front.
        throw LoadError(store.fileOf(path + ".scales").string() + ": \"" + path + "\": " + error.what());
    }
}

void Quantization::check(const WeightStore& store, const std::string& path, std::int64_t rows,
    std::int64_t cols) const
{
    int bits = bits_;
    int groupSize = groupSize_;
    const auto& block = config_.json().at(key_);
    if (auto override = block.find(path); override != block.end()) {
        if (override->is_boolean() && !override->get<bool>())
            config_.fail(key_, "keeps \"" + path + "\" in float; the runtime reads only quantized layers");
        // An override that is not an object leaves both values empty and is refused below. An
        // object must give both fields: a missing one does not fall back to the global value.
        const std::optional<int> overrideBits = override->is_object() ? countField(*override, "bits") : std::nullopt;
        const std::optional<int> overrideGroupSize
            = override->is_object() ? countField(*override, "group_size") : std::nullopt;
        if (!overrideBits || !overrideGroupSize)
            config_.fail(key_, "override for \"" + path + "\" is " + ModelConfig::excerpt(*override)
                    + ", not an object with integer \"bits\" and \"group_size\"");
        bits = *overrideBits;
        groupSize = *overrideGroupSize;
    }
    // Tested after the override, so a global 8 bits does no harm to a layer that overrides it with
    // 4 bits in groups of 64.
    if (bits != q4Bits || groupSize != q4GroupSize)
        config_.fail(key_, "gives \"" + path + "\" " + std::to_string(bits) + " bits in groups of "
                + std::to_string(groupSize) + "; the runtime reads 4 bits in groups of 64");
    if (!store.contains(path + ".scales"))
        throw LoadError(store.fileOf(path + ".weight").string() + ": tensor \"" + path
            + ".weight\" has no \"" + path + ".scales\"; the runtime reads only quantized layers");
    // Must precede the shape checks, whose divisions would otherwise round down: 100 columns would
    // pass for one group of 64.
    if (cols % groupSize != 0)
        throw LoadError(config_.path().string() + ": \"" + path + "\" has " + std::to_string(cols)
            + " inputs, not a multiple of the group size " + std::to_string(groupSize));
    // A code takes `bits` bits of a 32-bit word: for 10 rows of 128 columns the weight is [10, 16]
    // and the scales and biases are [10, 2].
    checkTensor(store, path + ".weight", {rows, cols * bits / 32}, false);
    checkTensor(store, path + ".scales", {rows, cols / groupSize}, true);
    checkTensor(store, path + ".biases", {rows, cols / groupSize}, true);
}

Tensor loadVector(WeightStore& store, const std::string& name, std::int64_t size)
{
    // toFloat32 asserts on a wrong dtype; checking here first makes it a LoadError that names the
    // file.
    checkTensor(store, name, {size}, true);
    return toFloat32(store.take(name));
}

}
