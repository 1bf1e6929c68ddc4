/*
 * Builds small feed-forward blocks from named weights and runs them. Each create() loads its
 * layers with load_linear under a prefix per layer, and the forward passes chain those layers with
 * GELU or SiLU in between. The work runs in lambdas handed to runtime::attempt, so callers get a
 * Result. MLPSampler goes further and feeds its own arg-max output back in as the next input.
 */
#include "mlp.h"

#include "linear.h"
#include "ops/Elementwise.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

namespace velmio::speech_engine {

using namespace runtime::ops;

// linear1 widens and linear2 returns to `width`, so with width 4 and hidden 16 the expected
// weights are [16, 4] and [4, 16]. No bias tensor is looked up.
Result<SimpleMLP> SimpleMLP::create(std::int64_t width, std::int64_t hidden, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        SimpleMLP mlp;
        mlp.linear1_ = load_linear(weights.pushPrefix("linear1"), width, hidden, false);
        mlp.linear2_ = load_linear(weights.pushPrefix("linear2"), hidden, width, false);
        return mlp;
    });
}

Result<Tensor> SimpleMLP::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] { return linear2_.forward(pool, gelu(linear1_.forward(pool, x))); });
}

Result<MLP> MLP::create(std::int64_t width, std::int64_t hidden, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        MLP mlp;
        mlp.up_proj_ = load_linear(weights.pushPrefix("up_proj"), width, hidden, true);
        mlp.down_proj_ = load_linear(weights.pushPrefix("down_proj"), hidden, width, true);
        return mlp;
    });
}

Result<GatedMLP> GatedMLP::create(std::int64_t width, std::int64_t hidden, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        GatedMLP mlp;
        mlp.gate_proj_ = load_linear(weights.pushPrefix("gate_proj"), width, hidden, true);
        mlp.up_proj_ = load_linear(weights.pushPrefix("up_proj"), width, hidden, true);
        mlp.down_proj_ = load_linear(weights.pushPrefix("down_proj"), hidden, width, true);
        return mlp;
    });
}

Result<Tensor> GatedMLP::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        Tensor gate = silu(gate_proj_.forward(pool, x));
        Tensor up = up_proj_.forward(pool, x);
        // Both projections come from the same x and are multiplied element by element, so their
        // shapes must agree before mul.
        if (gate.shape() != up.shape())
            runtime::failTensor("gated_mlp: gate " + shapeText(gate.shape()) + " and up " + shapeText(up.shape())
                + " differ");
        return down_proj_.forward(pool, mul(gate, up));
    });
}

Result<MLPSampler> MLPSampler::create(std::int64_t in, std::int64_t hidden, std::int64_t out, std::size_t layers,
    const WeightLoader& weights)
{
    return runtime::attempt([&] {
        MLPSampler sampler;
        // The first layer takes `in` and the last gives `out`: three layers map in → hidden →
        // hidden → out, while a single layer maps in → out directly and never uses `hidden`.
        for (std::size_t i = 0; i < layers; ++i) {
            std::int64_t from = i == 0 ? in : hidden;
            std::int64_t to = i + 1 == layers ? out : hidden;
            sampler.layers_.push_back(load_linear(weights.pushPrefix("layer_" + std::to_string(i)), from, to, true));
        }
        return sampler;
    });
}

void MLPSampler::set_num_steps(std::size_t count)
{
    // Keeps num_steps_ within 1 … 4, so sample() runs forward at least once: 0 gives 1, 9 gives 4.
    num_steps_ = count == 0 ? 1 : std::min<std::size_t>(count, 4);
}

Result<Tensor> MLPSampler::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        Tensor y = x;
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            y = layers_[i].forward(pool, y);
            // The last layer's output stays linear, since sample() treats it as the scores for its
            // softmax. With no layers x comes back unchanged.
            if (i + 1 < layers_.size())
                y = gelu(y);
        }
        return y;
    });
}

Result<Tensor> MLPSampler::sample(ThreadPool& pool, const Tensor& x, float temperature) const
{
    return runtime::attempt([&] {
        Tensor current = x;
        for (std::size_t step = 0; step < num_steps_; ++step) {
            Tensor f = forward(pool, current).value();
            if (temperature != 1.0f)
                f = divScalar(f, static_cast<double>(temperature));
            // The arg-max gives indices; converting them to the type of the scores makes them
            // usable as input to forward() in the next step.
            current = toDType(argmaxLast(softmaxLast(f)), f.dtype());
        }
        return current;
    });
}

}
