// The layers against torch's own functional ops on a table of random configurations.
#include "SpeechTestSupport.h"

#include "modules/attention.h"
#include "modules/layer_norm.h"
#include "ops/Convolution.h"
#include "ops/Elementwise.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace velmio::speech_engine {
namespace {

using namespace runtime::ops;
using testing::relativeError;
using testing::testPool;

// The limit on relative error, not absolute, so it holds for large and small outputs alike. Each
// comparison with torch in the tests below uses it.
constexpr double tolerance = 1e-5;

// The tensor file is held by shared pointer because the weight loaders in the tests are handed the
// same file.
struct References {
    std::filesystem::path folder;
    std::shared_ptr<const runtime::SafetensorsFile> file;
    nlohmann::json cases;
};

// The static is filled on the first call and shared by all tests in the process, so the references
// are made and parsed once. If loading throws, it stays unset and the next call tries again.
const References& references()
{
    static const References loaded = [] {
        References refs;
        refs.folder = testing::referenceFolder("make_layer_references.py");
        refs.file = testing::openShared(refs.folder / "layers.safetensors");
        std::ifstream list(refs.folder / "cases.json");
        refs.cases = nlohmann::json::parse(list);
        return refs;
    }();
    return loaded;
}

Tensor reference(const std::string& name)
{
    return contiguousF32(references().file->tensor(name));
}

// Returns copies in file order, and an empty list for a kind that does not occur. Each case must
// have a "kind" key, because the lookup on constant JSON does not create a missing one.
std::vector<nlohmann::json> casesOf(const std::string& kind)
{
    std::vector<nlohmann::json> found;
    for (const auto& entry : references().cases)
        if (entry["kind"] == kind)
            found.push_back(entry);
    return found;
}

TEST(LayerReference, ConvolutionMatchesTorch)
{
    auto cases = casesOf("conv1d");
    // An unknown or renamed kind gives an empty list, which would otherwise pass without running a
    // single convolution.
    ASSERT_FALSE(cases.empty());
    for (const auto& entry : cases) {
        std::string name = entry["name"];
        // Designated initialisers must follow the order in which the struct declares its fields,
        // so moving these around does not compile.
        Conv1dOptions options{.padding = entry["padding"], .stride = entry["stride"], .dilation = entry["dilation"],
            .groups = entry["groups"]};
        // A case's tensors share its name as prefix: input, weight and bias go in, and the ".y"
        // tensor is what torch made of them.
        Tensor y = conv1d(testPool(), reference(name + ".x"), reference(name + ".weight"), reference(name + ".bias"),
            options);
        EXPECT_LE(relativeError(y, reference(name + ".y")), tolerance) << name << " " << entry.dump();
    }
}

TEST(LayerReference, TransposedConvolutionMatchesTorch)
{
    auto cases = casesOf("conv_transpose1d");
    ASSERT_FALSE(cases.empty());
    for (const auto& entry : cases) {
        std::string name = entry["name"];
        // With a stride above one, several output lengths belong to the same input length. The
        // output padding picks one of them, so it has to come from the case for the shapes to
        // agree.
        ConvTranspose1dOptions options{.padding = entry["padding"], .outputPadding = entry["output_padding"],
            .stride = entry["stride"], .dilation = entry["dilation"], .groups = entry["groups"]};
        Tensor y = convTranspose1d(testPool(), reference(name + ".x"), reference(name + ".weight"),
            reference(name + ".bias"), options);
        EXPECT_LE(relativeError(y, reference(name + ".y")), tolerance) << name << " " << entry.dump();
    }
}

TEST(LayerReference, ConvolutionOnOnePoolThreadMatchesTorch)
{
    // One worker instead of the shared pool: the result must not depend on how the work is split
    // among threads.
    runtime::ThreadPool single(1);
    // Uses the second convolution case; at() throws if there are fewer than two.
    auto entry = casesOf("conv1d").at(1);
    std::string name = entry["name"];
    Tensor y = conv1d(single, reference(name + ".x"), reference(name + ".weight"), std::nullopt,
        {.padding = entry["padding"], .stride = entry["stride"], .dilation = entry["dilation"],
            .groups = entry["groups"]});
    // The layer ran without a bias but the stored output includes one, so it is taken off again.
    // Reshaping to {1, -1, 1} lines the bias up with the channels: a channel holding 2.5 with bias
    // 0.5 is expected to give 2.0.
    Tensor expected = sub(reference(name + ".y"), reshape(reference(name + ".bias"), {1, -1, 1}));
    EXPECT_LE(relativeError(y, expected), tolerance);
}

TEST(LayerReference, LayerNormMatchesTorch)
{
    for (const auto& entry : casesOf("layer_norm")) {
        std::string name = entry["name"];
        double eps = entry["eps"];
        Tensor x = reference(name + ".x");
        // The case name serves as the weight prefix, so the layer finds its own weights among
        // those of all the other cases.
        WeightLoader weights(references().file, name);
        LayerNorm norm = LayerNorm::create(x.dim(-1), weights, eps).value();
        EXPECT_LE(relativeError(norm.forward(x).value(), reference(name + ".y")), tolerance) << name;
        // Without the learned scale and shift the result differs, so this variant has a reference
        // of its own for the same input and eps.
        EXPECT_LE(relativeError(layer_norm_no_affine(x, eps).value(), reference(name + ".y_no_affine")), tolerance)
            << name;
    }
}

TEST(LayerReference, ActivationsAndSoftmaxMatchTorch)
{
    // One input serves all four functions. The first three work on each value alone, while softmax
    // depends on the whole last axis.
    Tensor x = reference("act.x");
    EXPECT_LE(relativeError(gelu(x), reference("act.gelu")), tolerance);
    EXPECT_LE(relativeError(elu(x, 1.0f), reference("act.elu")), tolerance);
    EXPECT_LE(relativeError(silu(x), reference("act.silu")), tolerance);
    EXPECT_LE(relativeError(softmaxLast(x), reference("act.softmax")), tolerance);
}

TEST(LayerReference, AttentionMatchesTorch)
{
    auto cases = casesOf("attention");
    ASSERT_FALSE(cases.empty());
    for (const auto& entry : cases) {
        std::string name = entry["name"];
        std::int64_t width = entry["width"];
        std::int64_t heads = entry["heads"];
        auto attention = FusedMultiHeadAttention::create(width, heads,
            WeightLoader(references().file, name).pushPrefix("self_attn")).value();
        // The rotation works inside one head, so its size is the width divided by the heads: 32
        // over 4 heads would give 8. The table is built for every case but passed on only where
        // the case is rotary; otherwise a null pointer turns the rotation off.
        auto rope = RotaryEmbedding::create(width / heads, 64, 10000.0f).value();
        Tensor y = attention.forward(testPool(), reference(name + ".x"), entry["rotary"] ? &rope : nullptr, nullptr,
            entry["causal"]).value();
        // The dumped case puts width, heads and the rotary and causal flags into the failure
        // message, which shows at once which combination broke.
        EXPECT_LE(relativeError(y, reference(name + ".y")), tolerance) << name << " " << entry.dump();
    }
}

}
}
