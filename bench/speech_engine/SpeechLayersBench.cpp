// Throughput of the speech engine's convolutions and attention at the Mimi decoder's
// shapes (latent 32, width 512, 8 heads, upsampling ×16, SEANet strides 6·5·4) over a
// block of 25 latent frames (2 s of audio), on 1 and 4 threads, beside OpenBLAS sgemm
// at the shape of the widest convolution's product, measured in the same run.
#include "AvailableCpus.h"
#include "BenchSupport.h"

#include "modules/attention.h"
#include "ops/Convolution.h"
#include "ops/Random.h"
#include "kernels/Kernels.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace velmio;
using namespace velmio::runtime;
using namespace velmio::speech_engine;

namespace {

// Sets the input length of the first two convolutions and is the divisor for the per-frame time
// printed at the end of each thread count.
constexpr std::int64_t frames = 25;
// Sequence length once the stride-16 upsampling has run: 16 × 25 = 400. The later convolutions
// scale it by the strides already applied, so the last stage runs at 400 × 6 × 5 × 4 = 48,000
// samples.
constexpr std::int64_t positions = 16 * frames;

// One row of the table. `length` counts samples at the input, and `groups` divides the channel
// count on one side of the weight, so both `in` and `out` must be multiples of it.
struct ConvCase {
    const char* name;
    bool transposed;
    std::int64_t in, out, kernel, stride, groups, length;
};

// The decoder's convolutions in order; lengths at the input of each.
const ConvCase convCases[] = {
    {"output_proj 32->512 k1", false, 32, 512, 1, 1, 1, frames},
    {"upsample depthwise 512 k32 s16", true, 512, 512, 32, 16, 512, frames},
    {"init conv 512->512 k7", false, 512, 512, 7, 1, 1, positions},
    {"stage 1 convtr 512->256 k12 s6", true, 512, 256, 12, 6, 1, positions},
    {"stage 1 block 256->128 k3", false, 256, 128, 3, 1, 1, positions * 6},
    {"stage 1 block 128->256 k1", false, 128, 256, 1, 1, 1, positions * 6},
    {"stage 2 convtr 256->128 k10 s5", true, 256, 128, 10, 5, 1, positions * 6},
    {"stage 2 block 128->64 k3", false, 128, 64, 3, 1, 1, positions * 30},
    {"stage 2 block 64->128 k1", false, 64, 128, 1, 1, 1, positions * 30},
    {"stage 3 convtr 128->64 k8 s4", true, 128, 64, 8, 4, 1, positions * 30},
    {"stage 3 block 64->32 k3", false, 64, 32, 3, 1, 1, positions * 120},
    {"stage 3 block 32->64 k1", false, 32, 64, 1, 1, 1, positions * 120},
    {"final conv 64->1 k3", false, 64, 1, 3, 1, 1, positions * 120},
};

// Counts two operations per multiply-add. A transposed convolution spreads each input sample over
// `kernel` outputs, so its work follows the input length; a plain one gathers `kernel` inputs per
// output sample. Stage 1's convtr gives 400 × 512 × 256 × 12 = 629,145,600 multiply-adds, about
// 1.26 GFLOP.
double convFlops(const ConvCase& c)
{
    // The plain rows in the table have stride 1, so their output is counted as long as their
    // input.
    std::int64_t outLength = c.transposed ? c.length * c.stride : c.length;
    std::int64_t macs = c.transposed ? c.length * c.in * (c.out / c.groups) * c.kernel
                                     : outLength * c.out * (c.in / c.groups) * c.kernel;
    return 2.0 * static_cast<double>(macs);
}

}

int main()
{
    std::printf("kernels: %s\n", velmio::runtime::kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    std::printf("Speech layers at the Mimi decoder's shapes, %lld frames (%lld positions)\n\n",
        static_cast<long long>(frames), static_cast<long long>(positions));
    for (int threads : {1, 4}) {
        ThreadPool pool(threads);
        // The reference is measured again on each pool, so a layer's rate is compared with sgemm
        // at the same thread count. Its inner size, 512 × 7 = 3584, is the init conv's input
        // channels times its kernel.
        double reference = bench::sgemmGflops(pool, 512, positions, 512 * 7);
        std::printf("threads %d: OpenBLAS sgemm 512 x %lld x 3584: %.1f GFLOP/s (reference)\n", threads,
            static_cast<long long>(positions), reference);
        double totalSeconds = 0.0;
        for (const ConvCase& c : convCases) {
            Tensor x = ops::randn({1, c.in, c.length}, 1.0f);
            // The two kinds store weights with the channel axes swapped: input channels lead for
            // transposed, output channels for plain. The depthwise upsampling gets {512, 1, 32}.
            // Tensors are drawn outside the timed lambda, so random generation doesn't count.
            Tensor w = ops::randn(c.transposed ? Shape{c.in, c.out / c.groups, c.kernel}
                                              : Shape{c.out, c.in / c.groups, c.kernel}, 0.05f);
            Tensor b = ops::randn({c.out}, 1.0f);
            // Only the plain branch uses this. With stride 1 it is kernel − 1, so 6 for the k7
            // convolution and 0 for the k1 ones.
            std::int64_t padding = c.kernel - c.stride;
            double seconds = bench::bestSeconds(5, [&] {
                if (c.transposed)
                    ops::convTranspose1d(pool, x, w, b, {.stride = c.stride, .groups = c.groups});
                else
                    ops::conv1d(pool, x, w, b, {.padding = padding, .groups = c.groups});
            });
            totalSeconds += seconds;
            std::printf("  %-32s %8.3f ms  %6.1f GFLOP/s\n", c.name, seconds * 1e3, convFlops(c) / seconds / 1e9);
        }
        std::printf("  all convolutions: %.2f ms for %lld frames = %.3f ms per 80 ms frame\n", totalSeconds * 1e3,
            static_cast<long long>(frames), totalSeconds * 1e3 / frames);

        // The 1536 rows of in_proj are query, key and value stacked, 3 × 512.
        auto attention = FusedMultiHeadAttention::create(512, 8, ops::WeightLoader(bench::randomWeights(
            {{"in_proj.weight", {1536, 512}}, {"out_proj.weight", {512, 512}}}, 0.04f))).value();
        // Rotary width is that of one head, 512 / 8 = 64.
        RotaryEmbedding rope = RotaryEmbedding::create(64, 8192, 10000.0f).value();
        Tensor x = ops::randn({1, positions, 512}, 1.0f);
        double wholeSeconds = bench::bestSeconds(5, [&] { attention.forward(pool, x, &rope, nullptr, false).value(); });
        // Each position passes through in_proj (512 to 1536) and out_proj (512 to 512), two
        // operations per weight: 2 × 400 × 512 × 2048 = 838,860,800.
        double projections = 2.0 * positions * 512 * (1536 + 512);
        // Two products, the query-key scores and the weighted sum of values, each cost positions²
        // × 512 multiply-adds over the heads together.
        double products = 2.0 * 2.0 * positions * positions * 512;
        std::printf("  attention 512 wide, 8 heads, %lld positions, no mask: %.3f ms  %.1f GFLOP/s\n",
            static_cast<long long>(positions), wholeSeconds * 1e3, (projections + products) / wholeSeconds / 1e9);
        // One frame's 16 positions against a cache of the block's others, causal.
        Tensor frame = ops::randn({1, 16, 512}, 1.0f);
        Tensor past = ops::randn({1, positions - 16, 512}, 1.0f);
        KVCache cache;
        // Fills the cache with the 384 earlier positions once, outside the timing.
        attention.forward(pool, past, &rope, &cache, true).value();
        KVCache stepCache;
        double stepSeconds = bench::bestSeconds(20, [&] {
            // Starts each run from the same 384 positions instead of whatever the previous run
            // left in the cache. The assignment is inside the timed work, so its cost is part of
            // the step time.
            stepCache = cache;
            attention.forward(pool, frame, &rope, &stepCache, true).value();
        });
        // Only the 16 new positions are projected, but each attends over 384 + 16 = 400. The count
        // is for the full rectangle, without a discount for the causal mask.
        double stepFlops = 2.0 * 16 * 512 * 2048 + 2.0 * 2.0 * 16 * positions * 512;
        std::printf("  attention step, 16 positions over %lld cached: %.3f ms  %.1f GFLOP/s\n",
            static_cast<long long>(positions - 16), stepSeconds * 1e3, stepFlops / stepSeconds / 1e9);
        std::printf("\n");
    }
}
