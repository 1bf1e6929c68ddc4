// FlowLM generation steps per second at the real shape (width 1024, 6 layers, 16 heads,
// vocabulary 4001, flow head 512 wide with 6 blocks) on random weights, on 1, 3 (the
// generator's share of 4 while streaming) and 4 threads, after a 125-frame voice prompt
// and 20 text tokens. A step reads every weight once, so it is set against reading those
// bytes at the triad bandwidth measured in the same run.
// The engine's trace lines (standard error) are silenced.
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ModelShapes.h"

#include "models/flowlm.h"
#include "ops/Random.h"
#include "ops/TensorOps.h"
#include "kernels/Kernels.h"

#include <chrono>
#include <cstdio>

using namespace velmio;
using namespace velmio::runtime;
using namespace velmio::speech_engine;

namespace {

// Bytes of the weights one step reads: everything but the token table.
double stepBytes(const std::vector<std::pair<std::string, Shape>>& tensors)
{
    double bytes = 0.0;
    for (const auto& [name, shape] : tensors)
        if (name != "flow_lm.conditioner.embed.weight")
            bytes += static_cast<double>(elementCount(shape)) * sizeof(float);
    return bytes;
}

}

int main()
{
    std::printf("kernels: %s\n", kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    FlowLMConfig config;
    auto tensors = bench::flowlmTensors(config);
    // A strongly negative end-of-speech bias: the generation never ends by itself.
    auto weights = bench::randomWeights(tensors, 0.02f, {{"flow_lm.out_eos.bias", -100.0f}});
    double bytes = stepBytes(tensors);
    Tensor voicePrompt = ops::randn({125, config.d_model}, 1.0f);
    VoiceEmbedding voice = VoiceEmbedding::from_tensor(voicePrompt).value();
    std::vector<std::int64_t> ids(20);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<std::int64_t>(i * 37 % 4001);
    Tensor tokens = ops::fromInts(ids, {1, 20});
    std::printf("FlowLM at width 1024, 6 layers, 16 heads; %.1f MB of weights read per step\n", bytes / 1e6);

    for (int threads : {1, 3, 4}) {
        ThreadPool pool(threads);
        double bandwidth = bench::triadBandwidth(pool);
        FlowLM model = FlowLM::create(config, ops::WeightLoader(weights, "flow_lm")).value();
        bench::QuietStandardError quiet;
        auto run = [&](int frames) {
            int made = 0;
            model.generate_latents_streaming(pool, tokens, &voice, 1, 0.7f, [&](const Tensor&, bool) {
                return ++made == frames;
            }).value();
        };
        constexpr int frames = 40;
        double prefill = bench::bestSeconds(2, [&] { run(1); });
        double whole = bench::bestSeconds(2, [&] { run(frames); });
        double step = (whole - prefill) / (frames - 1);
        double ideal = bytes / (bandwidth * 1e9);
        std::fprintf(stdout,
            "threads %d: triad %.1f GB/s (reference); prefill %.1f ms; step %.2f ms = %.1f steps/s; reading the "
            "weights once at that bandwidth %.2f ms: %.2fx\n",
            threads, bandwidth, prefill * 1e3, step * 1e3, 1.0 / step, ideal * 1e3, step / ideal);
        std::fflush(stdout);
    }
}
