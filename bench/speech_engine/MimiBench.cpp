// Mimi streaming decode at the real shape (latent 32, width 512, 2 transformer layers,
// SEANet strides 6·5·4, upsampling ×16) on random weights: milliseconds per 80 ms frame
// over a 6.4 s utterance decoded in chunks of 4 frames, as the engine streams, on 1 and 4
// threads, beside OpenBLAS sgemm measured in the same run.
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ModelShapes.h"

#include "models/mimi.h"
#include "ops/Random.h"
#include "ops/TensorOps.h"
#include "kernels/Kernels.h"

#include <cstdio>

using namespace velmio;
using namespace velmio::runtime;
using namespace velmio::speech_engine;

int main()
{
    std::printf("kernels: %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    MimiConfig config;
    auto weights = bench::randomWeights(bench::mimiTensors(config), 0.03f);
    constexpr std::int64_t frames = 80;
    Tensor latents = ops::randn({1, frames, 32}, 1.0f);
    std::printf("Mimi streaming decode, %lld frames in chunks of 4\n", static_cast<long long>(frames));
    for (int threads : {1, 4}) {
        ThreadPool pool(threads);
        double reference = bench::sgemmGflops(pool, 512, 16, 3584);
        MimiDecoder mimi = MimiDecoder::create(config, ops::WeightLoader(weights, "mimi")).value();
        auto utterance = [&] {
            mimi.reset_decoder_cache();
            StreamingMimiState state = mimi.init_streaming_state(1).value();
            for (std::int64_t start = 0; start < frames; start += 4)
                mimi.forward_streaming_stateful(pool, ops::narrow(latents, 1, start, 4), state).value();
        };
        // The best of several utterances, so that a busy machine shows its quiet moments.
        double seconds = bench::bestSeconds(4, utterance);
        std::printf("threads %d: OpenBLAS sgemm 512 x 16 x 3584 (one frame of the first convolution): %.1f GFLOP/s "
                    "(reference); decode %.2f ms per 80 ms frame (goal on 4 threads: under 4 ms)\n",
            threads, reference, seconds * 1e3 / frames);
    }
}
