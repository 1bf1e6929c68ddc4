// A whole phrase through the engine at the real shapes (FlowLM, flow head and Mimi on
// random weights written to a model folder), a 125-frame voice prompt, 20 text tokens and
// no end of speech, on 1 to 4 threads: load time from a warm page cache, time from
// start_true_streaming to the first chunk (of the first phrase, and of a later one in the same
// voice), and the real-time factor (synthesis time ÷ audio duration), each the best of three
// fresh engines, with how the generator and the decoder share the threads. The engine's
// trace lines (standard error) are silenced.
//
// Usage: velmio_pipeline_bench [scratch folder]   (default: the system temp folder)
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ModelShapes.h"

#include "engine.h"
#include "models/pocket_tts.h"
#include "ops/Random.h"
#include "tokenizer.h"
#include "kernels/Kernels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace velmio;
using namespace velmio::runtime;
using namespace velmio::speech_engine;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct PhraseStats {
    Clock::time_point start = Clock::now();
    double firstChunk = -1.0;
    std::size_t samples = 0;
};

// Records when the first chunk came and how many samples arrived.
struct PhraseHandler : TTSEventHandler {
    std::shared_ptr<PhraseStats> stats;
    explicit PhraseHandler(std::shared_ptr<PhraseStats> into)
        : stats(std::move(into))
    {
    }
    void on_audio_chunk(AudioChunk chunk) override
    {
        if (stats->firstChunk < 0)
            stats->firstChunk = since(stats->start);
        stats->samples += chunk.audio_data.size() / 4;
    }
    void on_progress(float) override {}
    void on_complete() override {}
    void on_error(std::string) override {}
};

}

int main(int argc, char** argv)
{
    std::printf("kernels: %s\n", velmio::runtime::kernels().name);
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    std::filesystem::path scratch = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    std::filesystem::path folder = scratch / "velmio-pipeline-bench";
    std::filesystem::create_directories(folder / "voices");
    std::printf("Writing a random model folder at the real shapes to %s\n", folder.c_str());
    std::fflush(stdout);
    {
        auto tensors = bench::flowlmTensors(FlowLMConfig{});
        auto mimi = bench::mimiTensors(MimiConfig{});
        tensors.insert(tensors.end(), mimi.begin(), mimi.end());
        bench::writeRandomWeights(folder / "model.safetensors", tensors, 0.02f, {{"flow_lm.out_eos.bias", -100.0f}});
        bench::writeRandomWeights(folder / "voices" / "alba.safetensors", {{"audio_prompt", {1, 125, 1024}}}, 1.0f);
        std::string corpus;
        for (int i = 0; i < 200; ++i)
            corpus += "the engine reads a phrase aloud while the reply is still being written, sentence "
                + std::to_string(i) + " of many, with numbers and names like Eponine and Azelma.\n";
        writeFile(folder / "corpus.txt", corpus);
        std::string command = "/usr/bin/spm_train --input=" + (folder / "corpus.txt").string() + " --model_prefix="
            + (folder / "tokenizer").string() + " --vocab_size=300 --hard_vocab_limit=false --minloglevel=2"
            + " > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "spm_train failed\n");
            return 1;
        }
    }
    // A prefix of this text that encodes to at most 20 tokens, topped up to 20 with a letter.
    PocketTokenizer tokenizer = PocketTokenizer::from_file(folder / "tokenizer.model").value();
    std::string words = "Could you please read this reply aloud while the engine keeps writing the rest of the "
                        "answer for us today";
    std::string phrase;
    for (std::size_t end = 1; end <= words.size(); ++end) {
        std::size_t count = tokenizer.encode(words.substr(0, end)).value().size();
        if (count <= 20 && (phrase.empty() || count >= tokenizer.encode(phrase).value().size()))
            phrase = words.substr(0, end);
    }
    for (char letter = 'a'; letter <= 'z' && tokenizer.encode(phrase).value().size() < 20; ++letter)
        if (tokenizer.encode(phrase + letter).value().size() == 20)
            phrase += letter;
    std::printf("phrase \"%s\": %zu tokens, voice prompt 125 frames\n", phrase.c_str(),
        tokenizer.encode(phrase).value().size());

    // Each figure is the best of three fresh engines: the machine is shared and noisy.
    constexpr int repeats = 3;
    for (int threads : {1, 2, 3, 4}) {
        bench::QuietStandardError quiet;
        PocketTTSEngine::create(folder.string(), threads).value();  // warms the page cache
        double load = 1e9, firstChunk = 1e9, laterChunk = 1e9, seconds = 1e9, audio = 0.0;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            auto start = Clock::now();
            auto engine = PocketTTSEngine::create(folder.string(), threads).value();
            load = std::min(load, since(start));
            TTSConfig config;
            config.consistency_steps = 1;
            engine->configure(config).value();
            auto stats = std::make_shared<PhraseStats>();
            engine->start_true_streaming(phrase, std::make_unique<PhraseHandler>(stats)).value();
            seconds = std::min(seconds, since(stats->start));
            firstChunk = std::min(firstChunk, stats->firstChunk);
            audio = static_cast<double>(stats->samples) / 24000.0;
            // The next phrase of a reply: the voice prompt was already heard by the engine.
            auto next = std::make_shared<PhraseStats>();
            engine->start_true_streaming(phrase, std::make_unique<PhraseHandler>(next)).value();
            laterChunk = std::min(laterChunk, next->firstChunk);
        }
        auto stages = StageThreads::split(threads);
        std::string sharing = stages ? "generator " + std::to_string(stages->generator) + " + decoder "
                + std::to_string(stages->decoder) + " threads side by side"
                                     : "generator and decoder in turns";
        std::fprintf(stdout,
            "threads %d (%s), best of %d: load %.2f s (goal 1.5 s); first chunk %.0f ms, %.0f ms for a later phrase in "
            "the same voice (goal 250 ms); %.2f s of audio in %.2f s: real-time factor %.3f (goal 0.15 on 4 threads, "
            "0.3 on 2; published CPU figure about 0.17)\n",
            threads, sharing.c_str(), repeats, load, firstChunk * 1e3, laterChunk * 1e3, audio, seconds,
            seconds / audio);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
}
