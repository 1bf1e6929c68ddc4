// The Mimi decoder at its real shapes with random weights against torch: the one-pass
// decode, the frame-by-frame streaming decode and the whole-transformer decode.
#include "SpeechTestSupport.h"

#include "models/mimi.h"
#include "ops/Random.h"
#include "ops/TensorOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmio::speech_engine {
namespace {

using namespace runtime::ops;
using ::testing::HasSubstr;
using testing::relativeError;
using testing::testPool;

const std::filesystem::path& folder()
{
    return testing::referenceFolder("make_mimi_references.py");
}

// The static opens the weights on the first call and later calls return the same shared file, so
// building many decoders does not open it again.
std::shared_ptr<const runtime::SafetensorsFile> weights()
{
    static auto file = testing::openShared(folder() / "mimi.safetensors");
    return file;
}

Tensor expected(const std::string& name)
{
    static auto file = testing::openShared(folder() / "mimi_expected.safetensors");
    return contiguousF32(file->tensor(name));
}

// Builds a new decoder at each call, so caches filled by one test cannot reach another. Tests
// about resets hold on to one instance instead.
MimiDecoder decoder(MimiConfig config = {})
{
    return MimiDecoder::create(config, WeightLoader(weights(), "mimi")).value();
}

TEST(MimiTest, OnePassMatchesTorch)
{
    Tensor audio = decoder().forward(testPool(), expected("latents")).value();
    // Six frames give 6 * 1920 = 11,520 samples, and the one-pass decode returns 8 trailing
    // samples more. The streamed decodes below stop at 11,520.
    EXPECT_EQ(audio.shape(), (runtime::Shape{1, 1920 * 6 + 8}));
    EXPECT_LE(relativeError(audio, expected("one_pass")), 1e-4);
}

TEST(MimiTest, StreamingDecodeMatchesTheBlockCausalReference)
{
    MimiDecoder mimi = decoder();
    Tensor latents = expected("latents");
    // Decodes the latents in groups of the given sizes and joins the audio along time. The calls
    // share one decoder, so its cache is reset and a new state is made first; otherwise history
    // from one way of cutting could leak into the next. The group sizes must add up to the six
    // frames for the result to be comparable.
    auto decodeIn = [&](const std::vector<std::int64_t>& groups) {
        mimi.reset_decoder_cache();
        StreamingMimiState state = mimi.init_streaming_state(1).value();
        std::vector<Tensor> pieces;
        std::int64_t start = 0;
        for (std::int64_t count : groups) {
            Tensor audio = mimi.forward_streaming_stateful(testPool(), narrow(latents, 1, start, count), state).value();
            // A group gives whole frames of audio with nothing held over in its length: four
            // frames return 7,680 samples.
            EXPECT_EQ(audio.shape(), (runtime::Shape{1, 1920 * count}));
            pieces.push_back(audio);
            start += count;
        }
        return cat(pieces, 1);
    };
    Tensor oneByOne = decodeIn({1, 1, 1, 1, 1, 1});
    EXPECT_LE(relativeError(oneByOne, expected("stateful")), 1e-4);
    // Torch is matched within a tolerance, but the groupings must agree bit for bit: the size of a
    // group may not change the order in which floats are summed.
    EXPECT_EQ(toFloats(decodeIn({4, 2})), toFloats(oneByOne));
    EXPECT_EQ(toFloats(decodeIn({6})), toFloats(oneByOne));
    // No reset comes before this call, and the decoder still holds the six frames decoded last.
    // Equality therefore also requires forward_true_streaming to start from an empty history by
    // itself.
    EXPECT_EQ(toFloats(mimi.forward_true_streaming(testPool(), latents).value()), toFloats(oneByOne));
}

TEST(MimiTest, AnUtteranceAfterAResetStartsAfreshWhateverItsBatch)
{
    MimiDecoder mimi = decoder();
    Tensor latents = expected("latents");
    // One decoder serves utterances of different batch sizes. The state is sized from the frames'
    // first axis, and the reset has to drop caches shaped for the earlier batch.
    auto utterance = [&](const Tensor& frames) {
        mimi.reset_decoder_cache();
        StreamingMimiState state = mimi.init_streaming_state(frames.dim(0)).value();
        return mimi.forward_streaming_stateful(testPool(), frames, state).value();
    };
    std::vector<float> alone = toFloats(utterance(latents));
    // Two batch rows of the same frames after the caches held one row.
    std::vector<float> pair = toFloats(utterance(cat({latents, latents}, 0)));
    // An assertion rather than an expectation, because the iterators below would run past the end
    // if the pair were shorter than two rows.
    ASSERT_EQ(pair.size(), 2 * alone.size());
    // Rows of a batch lie one after the other in the flat floats, so the first half is row 0 and
    // the second half row 1. Both must equal the lone decode exactly.
    EXPECT_EQ(std::vector<float>(pair.begin(), pair.begin() + static_cast<std::ptrdiff_t>(alone.size())), alone);
    EXPECT_EQ(std::vector<float>(pair.begin() + static_cast<std::ptrdiff_t>(alone.size()), pair.end()), alone);
    // Going back from two rows to one covers the shrinking direction as well.
    EXPECT_EQ(toFloats(utterance(latents)), alone);
}

TEST(MimiTest, WholeTransformerDecodeMatchesTorch)
{
    MimiDecoder mimi = decoder();
    Tensor audio = mimi.forward_streaming(testPool(), expected("latents")).value();
    EXPECT_EQ(audio.shape(), (runtime::Shape{1, 1920 * 6}));
    EXPECT_LE(relativeError(audio, expected("whole_transformer")), 1e-4);
    // Requires a clear difference from the stateful reference. Without it, the test would still
    // pass if both modes ran the same computation and the two references happened to agree.
    EXPECT_GT(relativeError(audio, expected("stateful")), 1e-3);
}

TEST(MimiTest, TransformerTakesPositionsByRowsOrByColumns)
{
    // Loads a fresh transformer for each use, since the streaming calls keep history that would
    // spoil a comparison made on a shared instance.
    auto transformer = [] {
        return mimi::DecoderTransformer::load(MimiConfig{}, WeightLoader(weights(), "mimi"));
    };
    seedThreadRandom(5);
    Tensor rows = randn({1, 32, 512}, 1.0f);
    Tensor columns = contiguousF32(transpose(rows, 1, 2));
    // Results of the row form come back as [batch, positions, features]; swapping the last two
    // axes puts their floats in the order of the column form.
    auto byRows = [](const Tensor& y) { return toFloats(contiguousF32(transpose(y, 1, 2))); };
    EXPECT_EQ(byRows(transformer().forward(testPool(), rows)), toFloats(transformer().forward_columns(testPool(), columns)));
    mimi::DecoderTransformer streamed = transformer(), streamedColumns = transformer();
    // The first call starts without history and the second continues from what the first left, so
    // both cases are compared. Each layout needs its own transformer for that.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(byRows(streamed.forward_streaming(testPool(), rows, 16)),
            toFloats(streamedColumns.forward_streaming_columns(testPool(), columns, 16)));
}

TEST(MimiTest, ZeroFrames)
{
    MimiDecoder mimi = decoder();
    Tensor none = Tensor::zeros(runtime::DType::F32, {1, 0, 32});
    // The whole-transformer decode treats no frames as an error, while the stateful decode below
    // accepts them and returns audio of zero samples.
    EXPECT_EQ(mimi.forward_streaming(testPool(), none).error(), "No upsampled frames produced");
    StreamingMimiState state = mimi.init_streaming_state(1).value();
    EXPECT_EQ(mimi.forward_streaming_stateful(testPool(), none, state).value().shape(), (runtime::Shape{1, 0}));
    EXPECT_THAT(mimi.forward_streaming_stateful(testPool(), Tensor::zeros(runtime::DType::F32, {1, 2, 31}), state).error(),
        HasSubstr("are not [batch, frames, 32]"));
}

TEST(MimiTest, AnUtteranceEndsAtTheRotaryTable)
{
    // A table of 64 positions holds four frames of 16; the fifth fails as the 513th does
    // with the real table of 8,192.
    MimiConfig config;
    config.max_positions = 64;
    MimiDecoder mimi = decoder(config);
    seedThreadRandom(3);
    Tensor latents = randn({1, 5, 32}, 1.0f);
    StreamingMimiState state = mimi.init_streaming_state(1).value();
    // Four frames take 4 * 16 = 64 positions and fill the table exactly, so the limit itself is
    // still allowed.
    EXPECT_TRUE(mimi.forward_streaming_stateful(testPool(), narrow(latents, 1, 0, 4), state).ok());
    // The state stands at 64 positions, and one more frame would end at 64 + 16 = 80.
    EXPECT_EQ(mimi.forward_streaming_stateful(testPool(), narrow(latents, 1, 4, 1), state).error(),
        "Sequence length 80 exceeds max 64");
    RotaryEmbedding real = RotaryEmbedding::create(64, 8192, 10000.0f).value();
    // Axis 1 holds the 16 positions of one frame. Offset 8,176 ends exactly at 8,192 and passes;
    // offset 8,192 would end at 8,208 and fails.
    Tensor frame = randn({1, 16, 8, 64}, 1.0f);
    EXPECT_TRUE(real.forward(frame, frame, 8192 - 16).ok());
    EXPECT_EQ(real.forward(frame, frame, 8192).error(), "Sequence length 8208 exceeds max 8192");
}

TEST(MimiTest, BiasesMayBeAbsentButNotMisshapen)
{
    std::vector<std::pair<std::string, Tensor>> tensors;
    for (const auto& [name, entry] : weights()->entries())
        tensors.emplace_back(name, weights()->tensor(name));
    // Builds a loader with one tensor swapped. It works on a copy of the list, so each case starts
    // from the real weights and has a single defect.
    auto replaced = [&](const std::string& target, Tensor value) {
        auto copy = tensors;
        for (auto& [name, tensor] : copy)
            if (name == target)
                tensor = value;
        return WeightLoader(testing::weightsOf(copy), "mimi");
    };
    // A bias needs one value per output channel, so a present bias of the wrong length fails the
    // load instead of being ignored or broadcast.
    EXPECT_EQ(MimiDecoder::create({}, replaced("mimi.decoder.model.0.conv.bias", full({3}, 1.0f))).error(),
        "shape mismatch for mimi.decoder.model.0.conv.bias, expected [512], got [3]");
    EXPECT_EQ(MimiDecoder::create({}, replaced("mimi.decoder.model.2.convtr.bias", full({3}, 1.0f))).error(),
        "shape mismatch for mimi.decoder.model.2.convtr.bias, expected [256], got [3]");
    EXPECT_EQ(MimiDecoder::create({}, replaced("mimi.decoder.model.0.conv.weight", full({512, 512, 6}, 1.0f))).error(),
        "shape mismatch for mimi.decoder.model.0.conv.weight, expected [512, 512, 7], got [512, 512, 6]");
    auto withoutLayerScale = tensors;
    std::erase_if(withoutLayerScale, [](const auto& entry) {
        return entry.first == "mimi.decoder_transformer.transformer.layers.1.layer_scale_2.scale";
    });
    // A layer scale is not optional: removing one fails the load with the tensor's full name.
    EXPECT_EQ(MimiDecoder::create({}, WeightLoader(testing::weightsOf(withoutLayerScale), "mimi")).error(),
        "cannot find tensor mimi.decoder_transformer.transformer.layers.1.layer_scale_2.scale");
}

TEST(MimiTest, TransposedConvolutionsReachNoFurtherThanTheColumnBefore)
{
    // Kernel 2s is the widest the streamed overlap-add carries; wider kernels are refused.
    auto layer = [](std::int64_t kernel) {
        // The load returns the layer itself, so attempt is what turns a failure into a result
        // whose error can be read.
        return runtime::attempt([&] {
            return mimi::ConvTranspose1d::load(4, 2, kernel, 4,
                WeightLoader(testing::weightsOf({{"weight", full({4, 2, kernel}, 1.0f)}})));
        });
    };
    EXPECT_TRUE(layer(8).ok());
    // With stride 4, column i starts at sample 4i. A kernel of 9 reaches sample 4i + 8, where
    // column i + 2 begins, so its overlap would span two later columns. A kernel of 8 stops one
    // sample short of that.
    EXPECT_EQ(layer(9).error(), "Mimi: a transposed convolution of kernel 9 and stride 4 is not supported");
    EXPECT_EQ(layer(3).error(), "Mimi: a transposed convolution of kernel 3 and stride 4 is not supported");
}

TEST(MimiTest, StatisticsLinesAndCrossFade)
{
    ::testing::internal::CaptureStderr();
    // With no values the mean is nan, and the range keeps its starting bounds, inf for the minimum
    // and -inf for the maximum.
    MimiDecoder::log_tensor_stats("empty", Tensor::zeros(runtime::DType::F32, {0})).value();
    // The deviation divides by the count: sqrt((1 + 1) / 2) = 1. Dividing by count minus one would
    // print 1.4142.
    MimiDecoder::log_tensor_stats("pair", fromFloats({1, 3}, {2})).value();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "[Mimi] empty: mean=nan, std=nan, range=[inf, -inf]\n"
        "[Mimi] pair: mean=2.0000, std=1.0000, range=[1.0000, 3.0000]\n");

    MimiDecoder mimi = decoder();
    Tensor frame = narrow(expected("latents"), 1, 0, 1);
    Tensor tail = fromFloats(std::vector<float>(100, 2.0f), {100});
    // The tail is longer than the overlap of 50, so only 50 samples are blended. The constant 2.0
    // makes its share of the mix easy to work out.
    auto [audio, newTail] = mimi.decode_streaming(testPool(), frame, 50, tail).value();
    std::vector<float> plain = toFloats(mimi.forward(testPool(), frame).value());
    std::vector<float> blended = toFloats(audio);
    ASSERT_EQ(blended.size(), 1928u);
    EXPECT_FLOAT_EQ(blended[0], 2.0f);
    // The new audio's weight rises as i / 50: 0 at sample 0, where the old tail stands alone, and
    // 0.98 at sample 49. From sample 50 on the audio is untouched.
    EXPECT_EQ(blended[49], 2.0f * (1.0f - 49.0f / 50.0f) + plain[49] * (49.0f / 50.0f));
    EXPECT_EQ(blended[50], plain[50]);
    EXPECT_EQ(toFloats(newTail), std::vector<float>(plain.end() - 50, plain.end()));
    // An overlap longer than the audio is cut to its length, so the tail is all 1,928 samples.
    // Without an earlier tail nothing is blended.
    auto [whole, wholeTail] = mimi.decode_streaming(testPool(), frame, 5000, std::nullopt).value();
    EXPECT_EQ(wholeTail.dim(0), 1928);
    EXPECT_EQ(toFloats(whole), plain);
    EXPECT_EQ(mimi.decode_streaming(testPool(), frame, 0, tail).value().second.dim(0), 0);
}

}
}
