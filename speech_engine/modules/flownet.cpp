/*
 * Turns a condition sequence into latents by starting from Gaussian noise and moving it along a
 * predicted velocity in equal time steps. FlowNet::generate projects the condition once; each step
 * then embeds the interval's start and end times, adds their average to the condition, and runs
 * the current latent through the residual blocks and FinalLayer to get the velocity. Condition and
 * time reach the blocks only as shift, scale and gate values. Networks are built by the create
 * methods and stay constant while generating; the two process-wide counters only decide which
 * trace lines are written.
 */
#include "flownet.h"

#include "diagnostics.h"
#include "linear.h"
#include "ops/Elementwise.h"
#include "ops/Random.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

#include <cmath>
#include <cstdio>

namespace velmio::speech_engine {

using namespace runtime::ops;

// fetch_add gives each call its own earlier count, so exactly one finished generate sees 0 and
// three FinalLayer calls see less than 3, even when several threads are running.
std::atomic<std::uint64_t> FLOWNET_STEP{0};
std::atomic<std::uint64_t> DIAG_COUNT{0};

namespace {

// (1 + scale) · x + shift.
Tensor modulate(const Tensor& x, const Tensor& shift, const Tensor& scale)
{
    // Adding 1 makes a zero scale mean "unchanged": with x = 2, scale = 0.5 and shift = 1 the
    // result is 4, and with scale and shift both 0 it is x.
    return add(mul(x, addScalar(scale, 1.0)), shift);
}

}

Result<TimeEmbedding> TimeEmbedding::create(std::int64_t width, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        TimeEmbedding embedding;
        embedding.freqs_ = weights.get("freqs", {frequencies});
        // The input is twice the number of frequencies, 256, because forward joins a cosine and a
        // sine for each of the 128.
        embedding.mlp0_ = load_linear(weights.pushPrefix("mlp.0"), 2 * frequencies, width, true);
        embedding.mlp2_ = load_linear(weights.pushPrefix("mlp.2"), width, width, true);
        embedding.alpha_ = weights.get("mlp.3.alpha", {width});
        Summary freqs = summarise(embedding.freqs_);
        Summary alpha = summarise(embedding.alpha_);
        trace("[TimeEmbed] freqs range: " + range_text(freqs.min, freqs.max, 2));
        trace("[TimeEmbed] alpha range: " + range_text(alpha.min, alpha.max, 4));
        return embedding;
    });
}

Result<Tensor> TimeEmbedding::forward(ThreadPool& pool, const Tensor& t) const
{
    return runtime::attempt([&] {
        // B × 1 times 1 × 128 broadcasts to B × 128, one row of angles for each time value.
        Tensor angles = mul(reshape(t, {-1, 1}), reshape(freqs_, {1, frequencies}));
        // The cosines must come first, as the weights of mlp0_ are tied to input positions. For t
        // = 0 a row is 128 ones followed by 128 zeros.
        Tensor features = cat({cos(angles), sin(angles)}, -1);
        // The rows are rescaled in place below through a float pointer, hence the F32 copy.
        Tensor h = copyF32(mlp2_.forward(pool, silu(mlp0_.forward(pool, features))));
        std::int64_t width = h.dim(-1);
        float* values = h.data<float>();
        const float* alpha = alpha_.data<float>();
        for (std::int64_t row = 0; row < h.size() / width; ++row) {
            float* x = values + row * width;
            float total = 0.0f;
            for (std::int64_t i = 0; i < width; ++i)
                total += x[i];
            float m = total / static_cast<float>(width);
            float squares = 0.0f;
            for (std::int64_t i = 0; i < width; ++i)
                squares += (x[i] - m) * (x[i] - m);
            // The variance divides by width − 1, unlike normalise_rows in layer_norm.cpp, which
            // divides by width. The small constant keeps the root above zero when all values of a
            // row are equal.
            float inverse = 1.0f / std::sqrt(squares / static_cast<float>(width - 1) + 1e-5f);
            // The mean serves only to find the variance and is not subtracted. A row [1, 3] has
            // mean 2 and variance 2, so it becomes about [0.707, 2.121] before alpha is applied.
            for (std::int64_t i = 0; i < width; ++i)
                x[i] = x[i] * inverse * alpha[i];
        }
        return h;
    });
}

Result<ResBlock> ResBlock::create(std::int64_t width, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        ResBlock block;
        block.in_ln_ = LayerNorm::create(width, weights.pushPrefix("in_ln"), 1e-6).value();
        block.mlp0_ = load_linear(weights.pushPrefix("mlp.0"), width, width, true);
        block.mlp2_ = load_linear(weights.pushPrefix("mlp.2"), width, width, true);
        block.adaLN_modulation_ = load_linear(weights.pushPrefix("adaLN_modulation.1"), width, 3 * width, true);
        return block;
    });
}

Result<Tensor> ResBlock::forward(ThreadPool& pool, const Tensor& x, const Tensor& c) const
{
    return runtime::attempt([&] {
        // The three parts are shift, scale and gate, in that order; the layout belongs to the
        // trained weights, so the indices below cannot be swapped.
        std::vector<Tensor> parts = chunk(adaLN_modulation_.forward(pool, silu(c)), 3, -1);
        Tensor h = modulate(in_ln_.forward(x).value(), parts[0], parts[1]);
        h = mlp2_.forward(pool, silu(mlp0_.forward(pool, h)));
        // The gate multiplies only the branch, so a gate of 0 makes the block return x unchanged.
        return add(x, mul(h, parts[2]));
    });
}

Result<FinalLayer> FinalLayer::create(std::int64_t width, std::int64_t out, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        FinalLayer layer;
        layer.adaLN_modulation_ = load_linear(weights.pushPrefix("adaLN_modulation.1"), width, 2 * width, true);
        layer.linear_ = load_linear(weights.pushPrefix("linear"), width, out, true);
        return layer;
    });
}

Result<Tensor> FinalLayer::forward(ThreadPool& pool, const Tensor& x, const Tensor& c) const
{
    return runtime::attempt([&] {
        // Here there are only two parts, shift then scale: this layer has no gate and no residual
        // path.
        std::vector<Tensor> parts = chunk(adaLN_modulation_.forward(pool, silu(c)), 2, -1);
        bool traced = DIAG_COUNT.fetch_add(1) < 3;
        if (traced) {
            Summary shift = summarise(parts[0]), scale = summarise(parts[1]);
            trace("[FinalLayer] shift range=" + range_text(shift.min, shift.max, 4) + ", scale range="
                + range_text(scale.min, scale.max, 4));
        }
        // The normalisation has no weights of its own, so any gain or offset before the last
        // projection comes from the condition.
        Tensor h = modulate(layer_norm_no_affine(x, 1e-6).value(), parts[0], parts[1]);
        if (traced) {
            Summary modulated = summarise(h);
            trace("[FinalLayer] after modulation: range=" + range_text(modulated.min, modulated.max, 4));
        }
        return linear_.forward(pool, h);
    });
}

Result<FlowNet> FlowNet::create(const FlowNetConfig& config, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        FlowNet net;
        net.config_ = config;
        net.cond_embed_ = load_linear(weights.pushPrefix("cond_embed"), config.cond_dim, config.width, true);
        net.input_proj_ = load_linear(weights.pushPrefix("input_proj"), config.in_channels, config.width, true);
        // Entry 0 embeds the start of a step and entry 1 its end; generate relies on there being
        // exactly these two.
        for (int i = 0; i < 2; ++i)
            net.time_embed_.push_back(
                TimeEmbedding::create(config.width, weights.pushPrefix("time_embed." + std::to_string(i))).value());
        for (std::int64_t i = 0; i < config.num_res_blocks; ++i)
            net.res_blocks_.push_back(
                ResBlock::create(config.width, weights.pushPrefix("res_blocks." + std::to_string(i))).value());
        // The output width equals in_channels, so the velocity has the shape of the latent it is
        // added to.
        net.final_layer_ = FinalLayer::create(config.width, config.in_channels, weights.pushPrefix("final_layer")).value();
        return net;
    });
}

Result<Tensor> FlowNet::generate(ThreadPool& pool, const Tensor& cond, std::size_t steps, float temperature) const
{
    return runtime::attempt([&] {
        if (cond.rank() != 3)
            runtime::failTensor("flow head: condition of shape " + shapeText(cond.shape()) + " is not [batch, seq, width]");
        std::int64_t batch = cond.dim(0), seq = cond.dim(1);
        // The loop reads element 0 of the time vectors, which hold one value for each batch row,
        // so at least one row must exist.
        if (batch == 0)
            runtime::failTensor("flow head: a condition with no batch rows");
        // Projected once outside the loop, since the condition does not change between steps.
        Tensor c = cond_embed_.forward(pool, cond);
        Summary conditioning = summarise(c);
        trace("[FlowNet] conditioning (after cond_embed) first 8: " + first_values(c, 0));
        trace("[FlowNet] conditioning: mean=" + fixed(conditioning.mean, 4) + ", std=" + fixed(conditioning.std, 4));
        // temperature is a variance while randn takes a standard deviation: 0.25 gives 0.5, and 0
        // removes the noise.
        float deviation = std::sqrt(temperature);
        Tensor x = randn({batch, seq, config_.in_channels}, deviation);
        auto n = static_cast<float>(steps);
        // Four steps run over the intervals 0 to 0.25, 0.25 to 0.5, 0.5 to 0.75 and 0.75 to 1,
        // each with dt = 0.25. With steps = 0 the body does not run and the starting noise is
        // returned.
        for (std::size_t i = 0; i < steps; ++i) {
            float s = static_cast<float>(i) / n;
            float t = static_cast<float>(i + 1) / n;
            double dt = static_cast<double>(1.0f / n);
            Tensor s_vec = full({batch}, s), t_vec = full({batch}, t);
            float s_read = toFloats(s_vec)[0], t_read = toFloats(t_vec)[0];
            // True for step 0, and also for later steps once there are more than 100: with 200
            // steps, step 1 has s = 0.005. It affects tracing only.
            bool first = s_read < 0.01f;
            Tensor h = input_proj_.forward(pool, x);
            Tensor time_s = time_embed_[0].forward(pool, s_vec).value();
            Tensor time_t = time_embed_[1].forward(pool, t_vec).value();
            if (first) {
                trace("[FlowNet-Step0] after input_proj first 8: " + first_values(h, 0));
                trace("[FlowNet-Step0] time_embed_s (s=0) first 8: " + first_values(time_s, 0));
                trace("[FlowNet-Step0] time_embed_t (t=1) first 8: " + first_values(time_t, 0));
            }
            Tensor average = mulScalar(add(time_s, time_t), 0.5);
            if (first || t_read > 0.99f) {
                Summary a = summarise(average);
                trace("[FlowNet] s=" + fixed(s_read, 3) + ", t=" + fixed(t_read, 3) + ": avg_time_emb mean="
                    + fixed(a.mean, 6) + ", max=" + fixed(a.max, 4));
                trace("[FlowNet-Step0] avg_time_emb first 8: " + first_values(average, 0));
            }
            // The average is B × width; the extra axis makes it B × 1 × width, so each sequence
            // position of a batch row receives the same time offset.
            Tensor k = add(c, unsqueeze(average, 1));
            if (first)
                trace("[FlowNet-Step0] cond_combined (c + time) first 8: " + first_values(k, 0));
            for (std::size_t block = 0; block < res_blocks_.size(); ++block) {
                // h is carried from block to block while k stays the same for all blocks and the
                // final layer of this step.
                h = res_blocks_[block].forward(pool, h, k).value();
                if (first && block == 0) {
                    Summary after = summarise(h);
                    trace("[FlowNet] after ResBlock 0: mean=" + fixed(after.mean, 4) + ", range="
                        + range_text(after.min, after.max, 4));
                }
            }
            Tensor v = final_layer_.forward(pool, h, k).value();
            if (first) {
                Summary velocity = summarise(v);
                trace("[FlowNet] velocity after FinalLayer: mean=" + fixed(velocity.mean, 4) + ", range="
                    + range_text(velocity.min, velocity.max, 4));
            }
            if (i == 0)
                trace("[FlowNet-Step0] velocity first 8: " + first_values(v, 0));
            if (i == 0 || i + 1 == steps) {
                Summary velocity = summarise(v);
                trace("[FlowNet] step " + std::to_string(i) + " (s=" + fixed(s, 3) + ", t=" + fixed(t, 3)
                    + "): vel mean=" + fixed(velocity.mean, 4) + ", max=" + fixed(velocity.max, 4));
            }
            // One Euler step. The next pass projects this updated x again, so the steps depend on
            // each other and cannot be run in parallel.
            x = add(x, mulScalar(v, dt));
        }
        Summary latent = summarise(x);
        // Reached only after the loop has finished, so a call that fails earlier is not counted.
        if (FLOWNET_STEP.fetch_add(1) == 0) {
            trace("[FlowNet-Step0] final latent first 8: " + first_values(x, 0));
            trace("[FlowNet-Step0] mean=" + fixed(latent.mean, 4) + ", std=" + fixed(latent.std, 4));
        } else {
            trace("[FlowNet] final latent: mean=" + fixed(latent.mean, 4) + ", std=" + fixed(latent.std, 4));
        }
        return x;
    });
}

}
