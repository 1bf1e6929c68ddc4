// Normalisation, feed-forward, attention, rotary, convolution and streaming modules.
#include "SpeechTestSupport.h"

#include "modules/attention.h"
#include "modules/conv.h"
#include "modules/layer_norm.h"
#include "modules/mlp.h"
#include "modules/rotary.h"
#include "modules/streaming.h"
#include "ops/Elementwise.h"
#include "ops/Random.h"
#include "ops/TensorOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmio::speech_engine {
namespace {

using namespace runtime::ops;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::relativeError;
using testing::testPool;
using testing::weightsOf;

TEST(LayerNormTest, EdgeCasesOfTheFormula)
{
    auto weights = WeightLoader(weightsOf({{"n.weight", full({2}, 1.0f)}, {"n.bias", fromFloats({0.5f, -0.5f}, {2})}}),
        "n");
    LayerNorm norm = LayerNorm::create(2, weights, 1e-5).value();
    // Equal features have zero variance, so epsilon alone keeps the division finite. The
    // normalised values are 0 and only the bias remains.
    EXPECT_THAT(toFloats(norm.forward(fromFloats({3, 3}, {1, 2})).value()), ElementsAre(0.5f, -0.5f));
    // The loader still holds a bias, which must be left out: [1, 3] has mean 2 and variance 1,
    // giving about [-1, 1]. Adding the stored bias would give [-0.5, 0.5].
    LayerNorm plain = LayerNorm::new_with_bias(2, false, weights, 1e-5).value();
    std::vector<float> y = toFloats(plain.forward(fromFloats({1, 3}, {1, 2})).value());
    EXPECT_NEAR(y[0], -1.0f, 1e-4f);
    EXPECT_NEAR(y[1], 1.0f, 1e-4f);
    std::vector<float> z = toFloats(layer_norm_no_affine(fromFloats({0, 2}, {2}), 1e-6).value());
    EXPECT_NEAR(z[0], -1.0f, 1e-5f);
    auto noBias = WeightLoader(weightsOf({{"n.weight", full({2}, 1.0f)}}), "n");
    // A missing bias is an error for create, yet no obstacle when new_with_bias is told to go
    // without one.
    EXPECT_EQ(LayerNorm::create(2, noBias, 1e-5).error(), "cannot find tensor n.bias");
    EXPECT_TRUE(LayerNorm::new_with_bias(2, false, noBias, 1e-5).ok());
    EXPECT_THAT(norm.forward(full({1, 3}, 1.0f)).error(), HasSubstr("does not fit width 2"));
}

TEST(LayerNormTest, ColumnsMatchTheRowsOfTheTransposedInput)
{
    auto weights = WeightLoader(weightsOf({{"weight", randn({7}, 1.0f)}, {"bias", randn({7}, 1.0f)}}));
    LayerNorm norm = LayerNorm::create(7, weights, 1e-5).value();
    // Columns past one block of 16, split between threads.
    Tensor x = randn({2, 7, 37}, 3.0f);
    // The 37 columns make blocks of 16, 16 and 5, so with three threads both full blocks and a
    // short last one are exercised.
    runtime::ThreadPool pool(3);
    // The comparison is exact, so the column path must do the same float operations in the same
    // order as the row path, whichever thread takes a block.
    EXPECT_EQ(toFloats(norm.forward_columns(pool, x).value()),
        toFloats(contiguousF32(transpose(norm.forward(transpose(x, 1, 2)).value(), 1, 2))));
    // Features are on axis 1 in this layout. The 7 on the last axis counts columns, so the input
    // has 5 features and is refused.
    EXPECT_EQ(norm.forward_columns(pool, randn({1, 5, 7}, 1.0f)).error(),
        "layer_norm: input of shape [1, 5, 7] does not have 7 features per column");
}

TEST(LayerNormTest, RmsNormComputesInFloatAndKeepsTheType)
{
    RMSNorm norm = RMSNorm::create(2, WeightLoader(weightsOf({{"weight", fromFloats({1, 2}, {2})}})), 1e-6).value();
    Tensor half = toDType(fromFloats({3, 4}, {1, 2}), runtime::DType::F16);
    Tensor y = norm.forward(half).value();
    EXPECT_EQ(y.dtype(), runtime::DType::F16);
    std::vector<float> values = toFloats(y);
    // The root mean square of [3, 4] is sqrt((9 + 16) / 2) = 3.536, with no mean subtracted.
    // Scaled by the weights [1, 2], the results are about 0.849 and 2.263.
    float rms = std::sqrt(12.5f);
    EXPECT_NEAR(values[0], 3.0f / rms, 2e-3f);
    // Half floats between 2 and 4 are about 0.002 apart, so the result cannot be held to a tighter
    // tolerance after it is stored back as F16.
    EXPECT_NEAR(values[1], 8.0f / rms, 2e-3f);
}

TEST(MlpTest, SimpleMlpIsLinearGeluLinear)
{
    seedThreadRandom(3);
    // Weights are laid out [out, in], so the first maps 4 features to 6 and the second maps them
    // back. Without bias tensors both layers run without one.
    Tensor w1 = randn({6, 4}, 0.5f), w2 = randn({4, 6}, 0.5f);
    auto mlp = SimpleMLP::create(4, 6, WeightLoader(weightsOf({{"linear1.weight", w1}, {"linear2.weight", w2}})));
    Tensor x = randn({1, 3, 4}, 1.0f);
    Tensor expected = Linear(w2, std::nullopt).forward(testPool(), gelu(Linear(w1, std::nullopt).forward(testPool(), x)));
    EXPECT_LE(relativeError(mlp.value().forward(testPool(), x).value(), expected), 1e-6);
    EXPECT_THAT(mlp.value().forward(testPool(), randn({1, 5}, 1.0f)).error(), HasSubstr("does not fit weight"));
}

TEST(MlpTest, SamplerLayersAndSteps)
{
    auto weights = WeightLoader(weightsOf({{"layer_0.weight", randn({3, 5}, 1.0f)}, {"layer_0.bias", full({3}, 0.0f)}}));
    // With a single layer, the input width 5 goes straight to the output width 3, and the hidden
    // width 7 is not used.
    MLPSampler sampler = MLPSampler::create(5, 7, 3, 1, weights).value();
    ASSERT_EQ(sampler.layer_count(), 1u);
    EXPECT_EQ(sampler.layer(0).inFeatures(), 5);
    EXPECT_EQ(sampler.layer(0).outFeatures(), 3);
    EXPECT_EQ(sampler.num_steps(), 2u);
    // Requested steps are clamped to 1 to 4: 0 becomes 1, 9 becomes 4, and 3 is kept.
    for (auto [requested, stored] : {std::pair<std::size_t, std::size_t>{0, 1}, {9, 4}, {3, 3}}) {
        sampler.set_num_steps(requested);
        EXPECT_EQ(sampler.num_steps(), stored);
    }
    sampler.set_num_steps(1);
    // Sampling gives one index per row, stored as F32 rather than as an integer type.
    Tensor indices = sampler.sample(testPool(), randn({2, 5}, 1.0f), 1.0f).value();
    EXPECT_EQ(indices.shape(), (runtime::Shape{2}));
    EXPECT_EQ(indices.dtype(), runtime::DType::F32);
    // Zero layers is a valid sampler, and its forward pass must still succeed.
    EXPECT_TRUE(MLPSampler::create(5, 7, 3, 0, weights).value().forward(testPool(), full({1, 5}, 2.0f)).ok());
}

TEST(RotaryTest, TablesAndLimit)
{
    RotaryEmbedding rope = RotaryEmbedding::create(64, 2048, 10000.0f).value();
    std::vector<float> inv = rope.inv_freq();
    // Entry i is 10000^(-2i / 64): 1 for i = 0, about 0.75 for i = 1, and about 0.000133 for i =
    // 31. The last check has a tighter tolerance because its value is so small.
    EXPECT_EQ(inv[0], 1.0f);
    EXPECT_NEAR(inv[1], std::pow(10000.0, -2.0 / 64), 1e-7);
    EXPECT_NEAR(inv[31], std::pow(10000.0, -62.0 / 64), 1e-9);
    Tensor q = randn({1, 1, 2, 64}, 1.0f);
    auto atZero = rope.forward(q, q, 0).value();
    // At position 0 the cosine is 1 and the sine 0, so the rotation must return the input bit for
    // bit.
    EXPECT_EQ(toFloats(atZero.first), toFloats(q));
    // One position at offset 2,047 ends at 2,048, the last that fits; offset 2,048 would end at
    // 2,049.
    EXPECT_TRUE(rope.forward(q, q, 2047).ok());
    EXPECT_EQ(rope.forward(q, q, 2048).error(), "Sequence length 2049 exceeds max 2048");
    Tensor x = fromFloats({1, 0, 0, 1}, {1, 1, 1, 4});
    Tensor c = fromFloats({0, 1}, {1, 2}), s = fromFloats({1, 0}, {1, 2});
    // Neighbouring features form the pairs. The pair (1, 0) with cosine 0 and sine 1 turns into
    // (0, 1), and the pair (0, 1) with cosine 1 and sine 0 stays as it is.
    EXPECT_THAT(toFloats(RotaryEmbedding::apply_rotary(x, c, s).value()), ElementsAre(0, 1, 0, 1));
}

TEST(AttentionTest, CausalMaskRows)
{
    float inf = std::numeric_limits<float>::infinity();
    EXPECT_THAT(toFloats(create_causal_mask(2, 2)), ElementsAre(0, -inf, 0, 0));
    // Seven new rows over 132 columns leave 132 - 7 = 125 columns of history. Row j sees that
    // history and the new positions up to its own, so masking starts at column 126 + j: 126 for
    // row 0, and past the end for row 6.
    std::vector<float> mask = toFloats(create_causal_mask(7, 132));
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 132; ++i)
            ASSERT_EQ(mask[j * 132 + i], i >= 126 + j ? -inf : 0.0f) << j << "," << i;
    // One new row is the latest position and sees the whole history, so nothing is masked.
    EXPECT_THAT(toFloats(create_causal_mask(1, 5)), ElementsAre(0, 0, 0, 0, 0));
    EXPECT_EQ(create_causal_mask(0, 3).shape(), (runtime::Shape{0, 3}));
    EXPECT_EQ(create_causal_mask(2, 0).shape(), (runtime::Shape{2, 0}));
}

TEST(AttentionTest, KvCacheGrowsAndRefusesMismatchedShapes)
{
    KVCache cache;
    EXPECT_EQ(cache.seq_len(), 0);
    Tensor k = randn({1, 2, 3, 4}, 1.0f);
    // Axis 2 counts positions. update returns the whole cached keys and values, not just the rows
    // passed in.
    auto first = cache.update(k, k).value();
    EXPECT_EQ(toFloats(first.first), toFloats(k));
    EXPECT_EQ(cache.seq_len(), 3);
    // Three heads do not match the two already cached. The update fails before the length changes,
    // so the cache can still be used.
    EXPECT_FALSE(cache.update(randn({1, 3, 1, 4}, 1.0f), randn({1, 3, 1, 4}, 1.0f)).ok());
    EXPECT_EQ(cache.seq_len(), 3);
    cache.update(randn({1, 2, 2, 4}, 1.0f), randn({1, 2, 2, 4}, 1.0f)).value();
    EXPECT_EQ(cache.seq_len(), 5);
    cache.clear();
    EXPECT_EQ(cache.seq_len(), 0);
    // clear drops the tensors as well as the length, so the next update may bring other shapes.
    EXPECT_FALSE(cache.k().has_value());
}

TEST(AttentionTest, KvCacheCopiesKeepTheirOwnRowsWhileSharingStorage)
{
    // The model keeps a copy of its caches after the voice prompt and goes back to it for
    // the next phrase; appends to either copy must never show in the other.
    auto rows = [](float value, std::int64_t count) {
        return fromFloats(std::vector<float>(static_cast<std::size_t>(2 * count * 3), value), {1, 2, count, 3});
    };
    auto keys = [](const KVCache& cache) { return toFloats(*cache.k()); };
    KVCache prefix;
    prefix.update(rows(1, 3), rows(-1, 3)).value();
    prefix.update(rows(2, 1), rows(-2, 1)).value();  // storage with room for 6
    // The copy has length 4 like the prefix, and the two appends below take the last two free
    // positions of the shared storage.
    KVCache live = prefix;
    for (float step : {3.0f, 4.0f})  // in place, into the storage the prefix shares
        live.update(rows(step, 1), rows(-step, 1)).value();
    KVCache again = prefix;
    // This copy also starts at length 4, but the next positions in the shared storage already
    // belong to live. Writing its rows there would turn live's 3 and 4 into 9, so they must go
    // elsewhere.
    auto [k, v] = again.update(rows(9, 2), rows(-9, 2)).value();
    std::vector<float> start = toFloats(cat({rows(1, 3), rows(2, 1)}, 2));
    EXPECT_EQ(toFloats(k), toFloats(cat({rows(1, 3), rows(2, 1), rows(9, 2)}, 2)));
    EXPECT_EQ(toFloats(v), toFloats(cat({rows(-1, 3), rows(-2, 1), rows(-9, 2)}, 2)));
    // The prefix still ends after four positions, although the storage behind them now holds more.
    EXPECT_EQ(keys(prefix), start);
    EXPECT_EQ(keys(live), toFloats(cat({rows(1, 3), rows(2, 1), rows(3, 1), rows(4, 1)}, 2)));
    // Growing past the room, appending in place and appending to a shorter copy.
    live.update(rows(5, 1), rows(-5, 1)).value();
    // Keeps hold of the keys returned earlier, to check that a later append leaves tensors already
    // handed out unchanged.
    Tensor held = k;
    again.update(rows(7, 1), rows(-7, 1)).value();
    // The prefix appends last, after live has written past the prefix's end. Its row 8 may appear
    // in its own history but not in live's.
    prefix.update(rows(8, 1), rows(-8, 1)).value();
    EXPECT_EQ(toFloats(held), toFloats(cat({rows(1, 3), rows(2, 1), rows(9, 2)}, 2)));
    EXPECT_EQ(keys(again), toFloats(cat({rows(1, 3), rows(2, 1), rows(9, 2), rows(7, 1)}, 2)));
    EXPECT_EQ(keys(prefix), toFloats(cat({rows(1, 3), rows(2, 1), rows(8, 1)}, 2)));
    EXPECT_EQ(keys(live), toFloats(cat({rows(1, 3), rows(2, 1), rows(3, 1), rows(4, 1), rows(5, 1)}, 2)));
}

// A small attention of two heads of width 16 / 2 = 8, with a rotary table of 12 positions so that
// the limit is quickly reached. The input projection has 3 * width rows because it yields queries,
// keys and values in one product.
struct TinyAttention {
    static constexpr std::int64_t width = 16, heads = 2;
    FusedMultiHeadAttention attention = FusedMultiHeadAttention::create(width, heads, WeightLoader(weightsOf(
        {{"in_proj.weight", randn({3 * width, width}, 0.3f)}, {"out_proj.weight", randn({width, width}, 0.3f)}})))
                                            .value();
    RotaryEmbedding rope = RotaryEmbedding::create(width / heads, 12, 10000.0f).value();
};

TEST(AttentionTest, IncrementalPassesThroughTheCacheEqualOneCausalPass)
{
    // The weights are drawn while the struct is constructed, so the seed has to be set first for
    // the run to be repeatable.
    seedThreadRandom(11);
    TinyAttention tiny;
    Tensor x = randn({1, 9, TinyAttention::width}, 1.0f);
    Tensor whole = tiny.attention.forward(testPool(), x, &tiny.rope, nullptr, true).value();
    KVCache cache;
    std::vector<Tensor> pieces;
    std::int64_t start = 0;
    // The steps cover a first pass without history, single positions, and a block of three after
    // six cached positions, which needs a mask over both history and new rows.
    for (std::int64_t length : {4, 1, 1, 3}) {
        pieces.push_back(
            tiny.attention.forward(testPool(), narrow(x, 1, start, length), &tiny.rope, &cache, true).value());
        start += length;
    }
    EXPECT_EQ(cache.seq_len(), 9);
    // The pieces multiply matrices of other sizes than the single pass, so they are compared
    // within a tolerance and not bit for bit.
    EXPECT_LE(relativeError(cat(pieces, 1), whole), 1e-5);
    // Past the 12-position table: the error, with the cache untouched.
    auto refused = tiny.attention.forward(testPool(), narrow(x, 1, 0, 4), &tiny.rope, &cache, true);
    // Nine cached positions and four new ones make 13. The limit has to be checked before the
    // cache is updated, or a failed call would leave it longer.
    EXPECT_EQ(refused.error(), "Sequence length 13 exceeds max 12");
    EXPECT_EQ(cache.seq_len(), 9);
    EXPECT_THAT(tiny.attention.forward(testPool(), randn({1, 2, 8}, 1.0f), &tiny.rope, nullptr, true).error(),
        HasSubstr("does not fit weight"));
    EXPECT_FALSE(FusedMultiHeadAttention::create(16, 0, WeightLoader(weightsOf({}))).ok());
}

TEST(AttentionTest, TracesItsSixthAndTwelfthCalls)
{
    seedThreadRandom(5);
    TinyAttention tiny;
    Tensor x = randn({1, 3, TinyAttention::width}, 1.0f);
    // The counter belongs to the process and is also moved by other attention tests. Once it is
    // past 6 the first trace cannot be produced again, so the test is skipped.
    if (DEBUG_ATTN.load() > 6)
        GTEST_SKIP() << "the counter has passed 6 in this process";
    ::testing::internal::CaptureStderr();
    // Brings the counter to 6 with calls that must print nothing. They take no cache, so the
    // traced call below starts with an empty one at offset 0.
    while (DEBUG_ATTN.load() < 6)
        tiny.attention.forward(testPool(), x, nullptr, nullptr, false).value();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    KVCache cache;
    tiny.attention.forward(testPool(), x, &tiny.rope, &cache, true).value();
    std::string sixth = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(sixth, HasSubstr("[Attn-L0] Q head0 first 8 before RoPE: ["));
    EXPECT_THAT(sixth, HasSubstr("[Attn-L0] RoPE offset: 0\n"));
    // The shape reads batch, heads, positions and head width: two heads of 16 / 2 = 8 over three
    // positions.
    EXPECT_THAT(sixth, HasSubstr("[Attn-L0] K shape after cache: [1, 2, 3, 8]\n"));
    EXPECT_THAT(sixth, ::testing::Not(HasSubstr("pos=125")));
    EXPECT_THAT(sixth, HasSubstr("[Attn-L0] FINAL output (after out_proj) first 8: ["));
    // These calls only move the counter to 12. They are not given the cache, so it keeps its three
    // positions for the next trace.
    while (DEBUG_ATTN.load() < 12)
        tiny.attention.forward(testPool(), x, nullptr, nullptr, false).value();
    ::testing::internal::CaptureStderr();
    tiny.attention.forward(testPool(), narrow(x, 1, 0, 1), &tiny.rope, &cache, true).value();
    std::string twelfth = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(twelfth, ::testing::StartsWith("[Attn-L0-Step0] seq_len=1, hidden_size=16\n"));
    // The offset 3 is the length of the cache before the call, and the keys then hold four
    // positions. The figures in brackets are fixed text of the trace and do not follow the size of
    // this small model.
    EXPECT_THAT(twelfth, HasSubstr("[Attn-L0-Step0] RoPE offset: 3 (should be 132 = 125 voice + 7 text)\n"));
    EXPECT_THAT(twelfth, HasSubstr("[Attn-L0-Step0] K shape after cache: [1, 2, 4, 8] (should be [1,16,133,64])\n"));
}

// Random weights for a convolution in the layout its kind expects: [out, in, kernel], or [in, out,
// kernel] when transposed. The bias has one value per output channel in both.
WeightLoader convWeights(std::int64_t in, std::int64_t out, std::int64_t kernel, bool bias, bool transposed = false)
{
    std::vector<std::pair<std::string, Tensor>> tensors{
        {"weight", randn(transposed ? runtime::Shape{in, out, kernel} : runtime::Shape{out, in, kernel}, 0.4f)}};
    if (bias)
        tensors.emplace_back("bias", randn({out}, 1.0f));
    return WeightLoader(weightsOf(tensors));
}

// Cuts x along its last axis into consecutive pieces. The lengths must add up to that axis: a
// smaller sum would silently leave out the end, and the joined output would no longer match the
// whole.
std::vector<Tensor> splitTime(const Tensor& x, const std::vector<std::int64_t>& lengths)
{
    std::vector<Tensor> pieces;
    std::int64_t start = 0;
    for (std::int64_t length : lengths) {
        pieces.push_back(narrow(x, -1, start, length));
        start += length;
    }
    return pieces;
}

TEST(StreamingConvTest, StepsJoinedEqualTheCausalConvolution)
{
    seedThreadRandom(21);
    struct Case {
        std::int64_t kernel, stride, dilation;
        std::vector<std::int64_t> steps;
    };
    // The cases cover plain, dilated and strided kernels, and one with kernel equal to stride.
    // With kernel 3 and dilation 2 a window spans 5 columns, so the single-column steps depend on
    // kept history. Step lengths are multiples of the stride, so no input is left between windows.
    for (const Case& c : {Case{3, 1, 1, {5, 1, 2, 7}}, Case{3, 1, 2, {1, 1, 6, 3}}, Case{4, 2, 1, {6, 2, 4}},
             Case{2, 2, 1, {2, 4, 2}}}) {
        StreamableConv1d conv = StreamableConv1d::create(3, 4, c.kernel, c.stride, c.dilation, 1, false,
            convWeights(3, 4, c.kernel, true)).value();
        std::int64_t total = 0;
        for (auto length : c.steps)
            total += length;
        Tensor x = randn({1, 3, total}, 1.0f);
        std::vector<Tensor> outputs;
        for (const Tensor& piece : splitTime(x, c.steps)) {
            StreamTensor y = conv.step(testPool(), piece).value();
            // A step too short to fill a window returns an empty stream tensor, and unwrapping
            // that would abort.
            if (!y.is_empty())
                outputs.push_back(y.unwrap());
        }
        // The buffer still holds the last step's columns when forward_causal runs, so the match
        // also requires that call to ignore the streaming state.
        EXPECT_LE(relativeError(cat(outputs, -1), conv.forward_causal(testPool(), x).value()), 1e-5)
            << c.kernel << " " << c.stride << " " << c.dilation;
    }
}

TEST(StreamingConvTest, FirstStepsPadAndKeepColumns)
{
    StreamableConv1d conv = StreamableConv1d::create(2, 2, 3, 1, 1, 1, false, convWeights(2, 2, 3, false)).value();
    // The first step pads kernel - stride = 2 columns on the left: 5 + 2 columns give 7 - 3 + 1 =
    // 5 outputs, and the last 2 are kept for the next step.
    EXPECT_EQ(conv.step(testPool(), randn({1, 2, 5}, 1.0f)).value().unwrap().dim(-1), 5);
    EXPECT_EQ(conv.buffer()->dim(-1), 2);
    EXPECT_EQ(conv.step(testPool(), randn({1, 2, 1}, 1.0f)).value().unwrap().dim(-1), 1);
    // An empty step returns empty and leaves the buffer alone, so a pause in the input does not
    // break the stream.
    EXPECT_TRUE(conv.step(testPool(), StreamTensor()).value().is_empty());
    EXPECT_EQ(conv.buffer()->dim(-1), 2);
    conv.reset_state();
    EXPECT_FALSE(conv.buffer().has_value());

    // Dilation 2 stretches kernel 5 to (5 - 1) * 2 + 1 = 9 columns, and stride 2 makes the first
    // padding 9 - 2 = 7.
    StreamableConv1d wide = StreamableConv1d::create(2, 2, 5, 2, 2, 1, true, convWeights(2, 2, 5, false)).value();
    EXPECT_TRUE(wide.step(testPool(), randn({1, 2, 1}, 1.0f)).value().is_empty());
    EXPECT_EQ(wide.buffer()->dim(-1), 8);  // 7 repeated columns and the input, short of the effective kernel 9
    // The 8 buffered columns and 2 new ones make 10, enough for (10 - 9) / 2 + 1 = 1 output, with
    // the division rounded down.
    EXPECT_EQ(wide.step(testPool(), randn({1, 2, 2}, 1.0f)).value().unwrap().dim(-1), 1);

    // With kernel equal to stride, windows do not overlap, so there is no left padding and no
    // buffer.
    StreamableConv1d even = StreamableConv1d::create(2, 2, 2, 2, 1, 1, false, convWeights(2, 2, 2, false)).value();
    EXPECT_EQ(even.step(testPool(), randn({1, 2, 3}, 1.0f)).value().unwrap().dim(-1), 1);
    EXPECT_FALSE(even.buffer().has_value());
    // A stride of 3 over a kernel of 2 would skip columns between windows, and creation refuses
    // it.
    EXPECT_FALSE(StreamableConv1d::create(2, 2, 2, 3, 1, 1, false, convWeights(2, 2, 2, false)).ok());
}

TEST(StreamingConvTest, ReplicatePaddingRepeatsTheFirstColumn)
{
    StreamableConv1d conv = StreamableConv1d::create(1, 1, 3, 1, 1, 1, true,
        WeightLoader(weightsOf({{"weight", fromFloats({1, 0, 0}, {1, 1, 3})}}))).value();
    // This kernel picks the oldest column of each window. Replicated padding makes the input 7, 7,
    // 7, 8, 9, so the three windows all begin with 7; zero padding would give 0, 0, 7.
    EXPECT_THAT(toFloats(conv.step(testPool(), fromFloats({7, 8, 9}, {1, 1, 3})).value().unwrap()),
        ElementsAre(7, 7, 7));
}

TEST(StreamingConvTest, MisshapenBiasIsALoadErrorAndAbsentBiasIsNone)
{
    // The bias has the length of the 3 input channels, while the weight has 4 output channels, the
    // size the bias must follow.
    auto bad = WeightLoader(weightsOf({{"weight", randn({4, 3, 2}, 1.0f)}, {"bias", randn({3}, 1.0f)}}));
    EXPECT_EQ(StreamableConv1d::create(3, 4, 2, 1, 1, 1, false, bad).error(),
        "shape mismatch for bias, expected [4], got [3]");
    auto badTransposed = WeightLoader(weightsOf({{"weight", randn({3, 4, 2}, 1.0f)}, {"bias", randn({5}, 1.0f)}}));
    EXPECT_THAT(StreamableConvTranspose1d::create(3, 4, 2, 1, 1, badTransposed).error(), HasSubstr("bias"));
    EXPECT_TRUE(StreamableConv1d::create(3, 4, 2, 1, 1, 1, false, convWeights(3, 4, 2, false)).ok());
}

TEST(StreamingConvTest, TransposedStepsCarryTheOverlap)
{
    seedThreadRandom(4);
    // The first case is depthwise with a kernel of twice the stride. In the second, the overlap of
    // 5 - 2 = 3 is longer than one stride, so a tail sample can receive input from more than one
    // later column.
    for (auto [channels, kernel, stride, groups] : {std::tuple{4, 32, 16, 4}, std::tuple{3, 5, 2, 1}}) {
        Tensor weight = randn({channels, channels / groups, kernel}, 0.5f);
        // A random bias shows whether it is added exactly once to samples where the old tail and
        // the new step overlap.
        Tensor bias = randn({channels}, 1.0f);
        StreamableConvTranspose1d conv = StreamableConvTranspose1d::create(channels, channels, kernel, stride, groups,
            WeightLoader(weightsOf({{"weight", weight}, {"bias", bias}}))).value();
        Tensor x = randn({1, channels, 6}, 1.0f);
        std::vector<Tensor> outputs;
        for (const Tensor& piece : splitTime(x, {1, 2, 3})) {
            Tensor y = conv.step(testPool(), piece).value().unwrap();
            // A step returns only finished samples, stride of them per input column. The remaining
            // kernel - stride samples wait in the tail for later input.
            EXPECT_EQ(y.dim(-1), piece.dim(-1) * stride);
            outputs.push_back(y);
        }
        EXPECT_EQ(conv.tail()->dim(-1), kernel - stride);
        // The unpadded one-shot transposed convolution, its last overlap still held back.
        Tensor whole = convTranspose1d(testPool(), x, weight, bias, {.stride = stride, .groups = groups});
        // The whole output has 5 * stride + kernel samples: 112 for kernel 32 and stride 16. The
        // steps have released 96 of them, and the last 16 are still in the tail.
        EXPECT_LE(relativeError(cat(outputs, -1), narrow(whole, -1, 0, 6 * stride)), 1e-5) << kernel;
        // An empty step does not flush the tail; only a reset drops it.
        EXPECT_TRUE(conv.step(testPool(), StreamTensor()).value().is_empty());
        conv.reset_state();
        EXPECT_FALSE(conv.tail().has_value());
    }
}

TEST(StreamingConvTest, DepthwiseTransposedStepsGiveTheSameColumnsHoweverTheInputIsCut)
{
    seedThreadRandom(5);
    Tensor weight = randn({4, 1, 8}, 0.5f);
    Tensor bias = randn({4}, 1.0f);
    StreamableConvTranspose1d conv
        = StreamableConvTranspose1d::from_parts(weight, bias, 4, 4).value();
    Tensor x = randn({1, 4, 6}, 1.0f);
    std::vector<std::vector<float>> joined;
    for (const std::vector<std::int64_t>& cuts : {std::vector<std::int64_t>{6}, {1, 1, 1, 1, 1, 1}, {2, 4}}) {
        // The three ways of cutting share one layer, so the tail left by the one before has to be
        // dropped first.
        conv.reset_state();
        std::vector<Tensor> outputs;
        for (const Tensor& piece : splitTime(x, cuts))
            outputs.push_back(conv.step(testPool(), piece).value().unwrap());
        joined.push_back(toFloats(cat(outputs, -1)));
    }
    // Equality is exact, so the overlap must be added in the same order whether it falls inside a
    // step or between two steps.
    EXPECT_EQ(joined[1], joined[0]);
    EXPECT_EQ(joined[2], joined[0]);

    // A caller's tail of another batch fails the step and stays as it was.
    std::optional<Tensor> tail = Tensor::zeros(runtime::DType::F32, {2, 4, 4});
    // The tail has the right 8 - 4 = 4 columns but two batch rows against the input's one. The
    // check must come before the tail is written.
    EXPECT_FALSE(conv.step_with_tail(testPool(), x, tail).ok());
    EXPECT_EQ(tail->shape(), (runtime::Shape{2, 4, 4}));
}

TEST(StreamTensorTest, OptionalOperations)
{
    StreamTensor none;
    Tensor x = randn({1, 2, 4}, 1.0f);
    // An empty stream tensor is neutral when joined: the other operand comes back unchanged, and
    // two empty ones stay empty.
    EXPECT_EQ(toFloats(StreamTensor::cat2(none, x, -1).value().unwrap()), toFloats(x));
    EXPECT_TRUE(StreamTensor::cat2(none, none, -1).value().is_empty());
    EXPECT_EQ(StreamTensor::cat2(x, x, -1).value().unwrap().dim(-1), 8);
    auto [head, rest] = StreamTensor(x).split(-1, 4).value();
    EXPECT_EQ(head.unwrap().dim(-1), 4);
    // Splitting at the full length leaves an empty stream tensor for the rest, not a tensor of
    // zero columns, so callers can test is_empty.
    EXPECT_TRUE(rest.is_empty());
    auto [first, second] = StreamTensor(x).split(-1, 1).value();
    EXPECT_EQ(second.unwrap().dim(-1), 3);
    EXPECT_EQ(StreamTensor(x).seq_len(-1).value(), 4);
    EXPECT_EQ(none.seq_len(-1).value(), 0);
    EXPECT_THAT(StreamTensor(x).seq_len(5).error(), HasSubstr("dim"));
    EXPECT_THAT(StreamTensor(x).transpose(0, 4).error(), HasSubstr("transpose"));
    // Axis -2 of three axes is axis 1, so this swaps an axis with itself and the shape stays.
    EXPECT_EQ(StreamTensor(x).transpose(1, -2).value().unwrap().shape(), x.shape());
    EXPECT_EQ(toFloats(none.unwrap_or(x)), toFloats(x));
    // Unwrapping an empty value ends the process instead of returning an error. Callers have to
    // check is_empty first or use unwrap_or.
    EXPECT_DEATH(none.unwrap(), "StreamTensor is empty");
}

TEST(StreamTensorTest, ZeroPadding)
{
    Tensor x = full({1, 2, 4}, 1.0f);
    EXPECT_EQ(toFloats(pad_zeros_left(x, -1, 0).value()), toFloats(x));
    Tensor padded = pad_zeros_left(x, -1, 3).value();
    EXPECT_EQ(padded.shape(), (runtime::Shape{1, 2, 7}));
    // The three zeros come before the data on the left side; pad_zeros_right below appends its
    // zero after it.
    EXPECT_THAT(toFloats(narrow(padded, 1, 0, 1)), ElementsAre(0, 0, 0, 1, 1, 1, 1));
    EXPECT_THAT(toFloats(narrow(pad_zeros_right(x, 2, 1).value(), 1, 1, 1)), ElementsAre(1, 1, 1, 1, 0));
    // Axis 3 does not exist in a tensor of three axes, and the error names the function that
    // refused it.
    EXPECT_THAT(pad_zeros_right(x, 3, 1).error(), HasSubstr("pad_zeros_right"));
}

TEST(ConvModulesTest, CausalAndSeanetShapes)
{
    seedThreadRandom(8);
    CausalConv1d causal = CausalConv1d::create(2, 3, 7, 1, 1, convWeights(2, 3, 7, true)).value();
    Tensor x = randn({1, 2, 16}, 1.0f);
    Tensor y = causal.forward(testPool(), x).value();
    EXPECT_EQ(y.shape(), (runtime::Shape{1, 3, 16}));
    // Keeps the first input column and changes the 15 after it. The first output must stay
    // identical, which fails if the convolution looks ahead.
    Tensor changed = cat({narrow(x, -1, 0, 1), full({1, 2, 15}, 5.0f)}, -1);
    EXPECT_EQ(toFloats(narrow(causal.forward(testPool(), changed).value(), -1, 0, 1)), toFloats(narrow(y, -1, 0, 1)));

    auto decoderWeights = WeightLoader(weightsOf({{"upsample.weight", randn({4, 2, 8}, 0.3f)},
        {"upsample.bias", randn({2}, 1.0f)}, {"conv1.weight", randn({2, 2, 3}, 0.3f)}, {"conv1.bias", randn({2}, 1.0f)},
        {"conv2.weight", randn({2, 2, 3}, 0.3f)}, {"conv2.bias", randn({2}, 1.0f)}}));
    auto decoder = SEANetDecoderBlock::create(4, 2, 3, 4, decoderWeights).value();
    // The upsampling stride of 4 turns 5 columns into 20, and the two convolutions after it keep
    // that length.
    EXPECT_EQ(decoder.forward(testPool(), randn({1, 4, 5}, 1.0f)).value().shape(), (runtime::Shape{1, 2, 20}));
    auto encoderWeights = WeightLoader(weightsOf({{"conv1.weight", randn({2, 4, 3}, 0.3f)},
        {"conv1.bias", randn({2}, 1.0f)}, {"conv2.weight", randn({2, 2, 3}, 0.3f)}, {"conv2.bias", randn({2}, 1.0f)},
        {"downsample.weight", randn({2, 2, 4}, 0.3f)}, {"downsample.bias", randn({2}, 1.0f)}}));
    auto encoder = SEANetEncoderBlock::create(4, 2, 3, 2, encoderWeights).value();
    // The convolutions keep the 12 columns and the downsampling stride of 2 halves them to 6.
    EXPECT_EQ(encoder.forward(testPool(), randn({1, 4, 12}, 1.0f)).value().shape(), (runtime::Shape{1, 2, 6}));
    // Conv1d insists on a bias, unlike StreamableConv1d, which loads without one.
    EXPECT_EQ(Conv1d::create(2, 3, 3, 1, 1, convWeights(2, 3, 3, false)).error(), "cannot find tensor bias");
    auto plain = Conv1d::create(2, 3, 3, 2, 1, convWeights(2, 3, 3, true)).value();
    // Five outputs imply one column of padding on both sides: (9 + 2 - 3) / 2 + 1 = 5. Unpadded
    // input would give 4.
    EXPECT_EQ(plain.forward(testPool(), randn({1, 2, 9}, 1.0f)).value().shape(), (runtime::Shape{1, 3, 5}));
    auto transposed = ConvTranspose1d::create(2, 3, 4, 2, 1, convWeights(2, 3, 4, true, true)).value();
    // Five columns at stride 2 with kernel 4 span (5 - 1) * 2 + 4 = 12 samples; trimming one at
    // both ends leaves 10, exactly stride times the input.
    EXPECT_EQ(transposed.forward(testPool(), randn({1, 2, 5}, 1.0f)).value().shape(), (runtime::Shape{1, 3, 10}));
    EXPECT_THAT(plain.forward(testPool(), randn({1, 3, 9}, 1.0f)).error(), HasSubstr("does not fit input"));
}

}
}
