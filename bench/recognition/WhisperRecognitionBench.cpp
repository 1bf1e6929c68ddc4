// The Whisper recogniser beside pocketsphinx on the same clips in the same run, with
// random-weight models of whisper-base.en's shape (d_model 512, 6 + 6 layers, 8 heads, 51864
// tokens) written by the fixture script into a scratch folder. The main one's decoder is made
// to spell one fixed sentence and end, so that each pass decodes as many tokens as a real short
// transcript rather than running to the length limit, as random weights otherwise do; a "flat"
// one is unsure of every token, so that its window needs every temperature of the fallback, and
// a "repeat" one says one word forever.
//
// For 3, 8 and 20 s utterances of espeak-ng speech fed in real time, at 1, 2 and 4 threads:
// the time from the end of the sound (endAudio) to the final transcript, the CPU the
// recognition used while listening (process CPU time over the sound's length, in cores), the
// real-time factor of a final pass on its own, and the peak memory beyond the process before
// the model was loaded. At 4 threads: end of speech to final text against the goal, with the
// final pass split into the encoder with the prompt and the decoding; a window that fails at
// every temperature, each temperature's batch of samples timed beside the greedy pass of the same
// window, and the peak memory of a batch beside a greedy decoding's; and a looping window decoded
// to the old length limit, to the cap, and, as a provisional window, to the cap with the early end
// of a loop.
//
// Peak memory is measured in a child process per thread count, which loads only the recogniser
// and hears the 8 s utterance: its peak resident size beyond its size just before loading.
//
// Usage: velmio_whisper_recognition_bench [MODELS_FOLDER]   (written there when it holds none)
#include "AvailableCpus.h"
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"
#include "Resampler.h"
#include "Transcriber.h"
#include "WhisperRecognizer.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key + ":"))
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// Speech of exactly `seconds`: espeak-ng sentences one after another, cut to length.
SpokenAudio::Speech utterance(double seconds)
{
    const char* sentences[] = { "What is the weather like today in the mountains?",
        "Tell me a short story about a dragon who learns to read.", "How far away is the moon from the earth?",
        "Can you help me write a letter to my landlord about the heating?" };
    SpokenAudio::Speech speech;
    for (std::size_t i = 0; double(speech.samples.size()) < seconds * std::max(speech.sampleRate, 1); ++i) {
        const SpokenAudio::Speech part = SpokenAudio::speak(QString::fromUtf8(sentences[i % 4]));
        speech.sampleRate = part.sampleRate;
        speech.samples.insert(speech.samples.end(), part.samples.begin(), part.samples.end());
    }
    speech.samples.resize(std::size_t(seconds * speech.sampleRate));
    return speech;
}

struct Measure {
    double finalLatency = 0; // s from endAudio to the final result
    double listeningCores = 0; // CPU seconds over the sound's length while it arrived
    int partials = 0;
    std::string text;
};

// Feeds `speech` in real time in buffers of 1024 frames, then ends the sound.
Measure run(SpeechRecognizer& recognizer, const SpokenAudio::Speech& speech)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Measure measure;
    Clock::time_point finalAt;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    const auto task = recognizer.recognize(request, [&](std::optional<SpeechRecognitionResult> result, std::optional<int>) {
        std::lock_guard lock(mutex);
        if (result && !result->isFinal)
            ++measure.partials;
        if (!result || result->isFinal) {
            finalAt = Clock::now();
            measure.text = result ? result->text.toStdString() : "(error)";
            finished = true;
            done.notify_all();
        }
    });
    const std::vector<CapturedAudio> buffers = SpokenAudio::buffers(speech, QAudioFormat::Int16, 1, 1024);
    const double cpuStart = cpuSeconds();
    const Clock::time_point start = Clock::now();
    double fed = 0;
    for (const CapturedAudio& buffer : buffers) {
        fed += double(buffer.bytes.size() / 2) / speech.sampleRate;
        std::this_thread::sleep_until(start + std::chrono::duration<double>(fed));
        request->append(buffer);
    }
    measure.listeningCores = (cpuSeconds() - cpuStart) / fed;
    const Clock::time_point ended = Clock::now();
    request->endAudio();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    measure.finalLatency = std::chrono::duration<double>(finalAt - ended).count();
    return measure;
}

// 16-bit samples as floats at the model's rate.
std::vector<float> modelSound(const SpokenAudio::Speech& speech, int rate)
{
    std::vector<float> sound(speech.samples.size());
    for (std::size_t j = 0; j < sound.size(); ++j)
        sound[j] = float(speech.samples[j]) / 32768.0f;
    return whisper::Resampler::convert(sound, speech.sampleRate, rate);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a base-shape model with `force` into `folder` unless one is there.
bool writeModel(const std::filesystem::path& folder, const QString& force)
{
    if (std::filesystem::exists(folder / "onnx/decoder_model_merged_quantized.onnx"))
        return true;
    std::printf("writing the base-shape model into %s\n", folder.c_str());
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_WHISPER_MODEL_SCRIPT), QString::fromStdString(folder.string()), QStringLiteral("--shape"),
            QStringLiteral("base"), QStringLiteral("--force=") + force });
    return script.waitForFinished(-1) && script.exitCode() == 0;
}

// One greedy decoding of `sound` with `options`' limits: its tokens and seconds.
std::pair<std::size_t, double> timedGreedy(whisper::Transcriber& transcriber, std::span<const float> sound,
    const whisper::DecodingOptions& options)
{
    const Clock::time_point start = Clock::now();
    const whisper::WhisperModel::Start begun
        = transcriber.model().start(transcriber.model().spectrogram().compute(sound), {}, {});
    const whisper::Decoding decoding = transcriber.model().decode(begun, options, 1, {}).front();
    return { decoding.tokens.size(), secondsSince(start) };
}

// Resets the peak resident size to the current one; false where the kernel cannot.
bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// A window unsure at every temperature: the greedy pass (features, encoder, prompt and the
// decoding at 0), each temperature's batch of samples timed, then the whole window; the peak
// memory of a greedy decoding beside a batch's.
void fallbackWindow(const std::filesystem::path& model, std::span<const float> sound, int threads)
{
    std::printf("\nwindow that fails at every temperature (flat logits), %d threads\n", threads);
    whisper::Transcriber transcriber(model, threads);
    const whisper::TranscriptGuards guards;
    Clock::time_point start = Clock::now();
    const whisper::WhisperModel::Start begun
        = transcriber.model().start(transcriber.model().spectrogram().compute(sound), {}, {});
    const double encoding = secondsSince(start);
    std::mt19937_64 random(guards.seed);
    double greedy = encoding;
    double fallback = 0;
    for (const double temperature : guards.temperatures) {
        whisper::DecodingOptions options;
        options.temperature = temperature;
        options.random = &random;
        options.tokenLimit = transcriber.outputLimit();
        const std::size_t candidates = temperature > 0 ? std::size_t(guards.candidates) : 1;
        start = Clock::now();
        std::size_t tokens = 0;
        for (const whisper::Decoding& decoding : transcriber.model().decode(begun, options, candidates, {}))
            tokens += decoding.tokens.size();
        const double seconds = secondsSince(start);
        (temperature > 0 ? fallback : greedy) += seconds;
        std::printf("  temperature %.1f: %.3f s for %zu candidate%s in one batch, %zu tokens\n", temperature, seconds,
            candidates, candidates == 1 ? "" : "s", tokens);
    }
    constexpr double fallbackGoal = 8;
    std::printf("  greedy pass (encoder and prompt %.3f s, then temperature 0): %.3f s; the fallback over the other "
                "temperatures: %.3f s = %.2f times the greedy pass, %s the goal of %.0f times\n",
        encoding, greedy, fallback, fallback / greedy, fallback <= fallbackGoal * greedy ? "within" : "over",
        fallbackGoal);
    start = Clock::now();
    const whisper::WindowTranscript window
        = transcriber.transcribeWindow(sound, 0, sound.size(), transcriber.loudest(sound), {}, {});
    std::printf("  the whole window through the transcriber: %.3f s (greedy pass %.3f s), kept temperature %.1f\n",
        secondsSince(start), greedy, window.temperature);

    whisper::DecodingOptions options;
    options.temperature = guards.temperatures.back();
    options.random = &random;
    options.tokenLimit = transcriber.outputLimit();
    // the peak resident size beyond the size before `work`, in MiB; negative where it cannot be reset
    const auto peakOf = [](const std::function<void()>& work) {
        const double before = statusMiB("VmRSS");
        if (!resetPeakMemory())
            return -1.0;
        work();
        return statusMiB("VmHWM") - before;
    };
    const double greedyPass = peakOf([&] {
        const whisper::WhisperModel::Start again
            = transcriber.model().start(transcriber.model().spectrogram().compute(sound), {}, {});
        static_cast<void>(transcriber.model().decode(again, options, 1, {}));
    });
    const double one = peakOf([&] { static_cast<void>(transcriber.model().decode(begun, options, 1, {})); });
    const std::size_t count = std::size_t(guards.candidates);
    const double batch = peakOf([&] { static_cast<void>(transcriber.model().decode(begun, options, count, {})); });
    std::printf("  peak memory: the greedy pass %.0f MiB (its decoding alone %.0f MiB); a batch of %zu samples' decoding "
                "%.0f MiB (negative: not measured)\n",
        greedyPass, one, count, batch);
}

// A window that says one word forever, decoded to the old length limit, to the cap, and to the
// cap with the early end of a loop, greedily; then the whole window with its fallback.
void loopingWindow(const std::filesystem::path& model, std::span<const float> sound, int threads)
{
    std::printf("\nlooping window (one word forever), %d threads\n", threads);
    whisper::Transcriber transcriber(model, threads);
    whisper::DecodingOptions options;
    options.tokenLimit = std::size_t(transcriber.model().generationSettings().maxLength);
    auto [tokens, seconds] = timedGreedy(transcriber, sound, options);
    std::printf("  before the cap, to the length limit: %.3f s, %zu tokens\n", seconds, tokens);
    options.tokenLimit = transcriber.outputLimit();
    std::tie(tokens, seconds) = timedGreedy(transcriber, sound, options);
    std::printf("  at the cap alone:                     %.3f s, %zu tokens\n", seconds, tokens);
    whisper::TranscriptGuards greedy;
    greedy.temperatures = { 0.0 };
    whisper::Transcriber capped(model, threads, greedy);
    Clock::time_point start = Clock::now();
    const double loudest = transcriber.loudest(sound);
    const whisper::WindowTranscript window
        = capped.transcribeWindow(sound, 0, sound.size(), loudest, {}, {}, std::stop_token());
    std::printf("  provisional, with the cap and the end of a loop: %.3f s, %zu tokens\n", secondsSince(start),
        window.decoding.tokens.size());
    start = Clock::now();
    const whisper::WindowTranscript all = transcriber.transcribeWindow(sound, 0, sound.size(), loudest, {}, {});
    std::printf("  and with every temperature after it:  %.3f s, kept temperature %.1f\n", secondsSince(start),
        all.temperature);
}

// What a final pass over one window spends at `threads`: the encoder with the prompt, then the decoding.
void finalPassParts(const std::filesystem::path& model, std::span<const float> sound, int threads)
{
    whisper::Transcriber transcriber(model, threads);
    Clock::time_point start = Clock::now();
    const whisper::WhisperModel::Start begun
        = transcriber.model().start(transcriber.model().spectrogram().compute(sound), {}, {});
    const double encoding = secondsSince(start);
    whisper::DecodingOptions options;
    options.tokenLimit = transcriber.outputLimit();
    start = Clock::now();
    const whisper::Decoding decoding = transcriber.model().decode(begun, options, 1, {}).front();
    const double decodingSeconds = secondsSince(start);
    std::printf("  of a final pass: features, encoder and prompt %.3f s (the whole 30 s window, encoded again after "
                "the partials), decoding %.3f s for %zu tokens (%.1f ms each)\n",
        encoding, decodingSeconds, decoding.tokens.size() + 1, 1000 * decodingSeconds / double(decoding.tokens.size() + 1));
}

}

// The child's part: the recogniser's peak memory at `threads`.
int measureMemory(const std::filesystem::path& model, int threads)
{
    const SpokenAudio::Speech clip = utterance(8);
    const double before = statusMiB("VmRSS");
    WhisperRecognizer recognizer(model, { threads });
    run(recognizer, clip);
    std::printf("%.0f\n", statusMiB("VmHWM") - before);
    return 0;
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::string(argv[1]) == "--memory")
        return measureMemory(argv[2], std::atoi(argv[3]));
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    QTemporaryDir scratch;
    const std::filesystem::path models = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(scratch.path().toStdString());
    const std::filesystem::path model = models / "whisper-base-shape";
    const std::filesystem::path flat = models / "whisper-base-shape-flat";
    const std::filesystem::path repeat = models / "whisper-base-shape-repeat";
    if (!writeModel(model, QStringLiteral("phrase:What is the weather like today, tell me a short story about dragons."))
        || !writeModel(flat, QStringLiteral("flat")) || !writeModel(repeat, QStringLiteral("repeat"))) {
        std::fprintf(stderr, "the models could not be written\n");
        return 1;
    }

    const double durations[] = { 3, 8, 20 };
    std::vector<SpokenAudio::Speech> clips;
    for (const double seconds : durations)
        clips.push_back(utterance(seconds));

    std::printf("\npocketsphinx (reference, same clips, same run)\n");
    std::vector<double> pocketsphinxLatency;
    {
        PocketsphinxRecognizer pocketsphinx(PocketsphinxRecognizer::usEnglish());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Measure measure = run(pocketsphinx, clips[i]);
            pocketsphinxLatency.push_back(measure.finalLatency);
            std::printf("  %4.0f s utterance: end of sound -> final %6.3f s, listening %.2f cores\n", durations[i],
                measure.finalLatency, measure.listeningCores);
        }
    }

    constexpr double latencyGoal = 0.4;
    std::vector<double> latencyAtFour;
    for (const int threads : { 1, 2, 4 }) {
        std::printf("\nwhisper, %d thread%s\n", threads, threads == 1 ? "" : "s");
        {
            whisper::Transcriber transcriber(model, threads);
            for (std::size_t i = 0; i < clips.size(); ++i) {
                const std::vector<float> resampled = modelSound(clips[i], transcriber.sampleRate());
                const Clock::time_point start = Clock::now();
                const std::vector<whisper::WindowTranscript> windows = transcriber.transcribe(resampled, {});
                const double seconds = secondsSince(start);
                std::printf("  %4.0f s utterance: final pass alone %.3f s, real-time factor %.3f (%zu tokens)\n",
                    durations[i], seconds, seconds / durations[i], windows.front().decoding.tokens.size());
            }
        }
        WhisperRecognizer recognizer(model, { threads });
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Measure measure = run(recognizer, clips[i]);
            if (threads == 4)
                latencyAtFour.push_back(measure.finalLatency);
            std::printf("  %4.0f s utterance: end of sound -> final %6.3f s (pocketsphinx %.3f s), listening %.2f cores, "
                        "%d partials\n",
                durations[i], measure.finalLatency, pocketsphinxLatency[i], measure.listeningCores, measure.partials);
        }
    }

    std::printf("\nend of speech -> final at 4 threads against the %.1f s goal\n", latencyGoal);
    for (std::size_t i = 0; i < clips.size(); ++i)
        std::printf("  %4.0f s utterance: %.3f s, %s the goal (pocketsphinx %.3f s)\n", durations[i], latencyAtFour[i],
            latencyAtFour[i] <= latencyGoal ? "within" : "over", pocketsphinxLatency[i]);
    const std::vector<float> eight = modelSound(clips[1], 16'000);
    finalPassParts(model, eight, 4);

    fallbackWindow(flat, eight, 4);
    loopingWindow(repeat, eight, 4);

    constexpr double memoryGoal = 400;
    std::printf("\npeak memory beyond the process before the recogniser was loaded (goal %.0f MiB)\n", memoryGoal);
    for (const int threads : { 1, 2, 4 }) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]),
            { QStringLiteral("--memory"), QString::fromStdString(model.string()), QString::number(threads) });
        child.waitForFinished(-1);
        const double peak = child.readAllStandardOutput().trimmed().toDouble();
        std::printf("  %d thread%s: %.0f MiB, %s the goal\n", threads, threads == 1 ? "" : "s", peak,
            peak <= memoryGoal ? "within" : "over");
    }
    // the encoder's self-attention over a window: heads x positions x positions floats per layer
    constexpr double heads = 8;
    constexpr double positions = 1500;
    std::printf("  what would bring it under: an encoder layer's attention scores over a window are %.0f MiB (%.0f heads x "
                "%.0f x %.0f floats) and their softmax as much again: attention computed in blocks without the full "
                "matrix would save most of that, ONNX Runtime's memory-pattern planning of such buffers may save part\n",
        heads * positions * positions * 4 / 1048576.0, heads, positions, positions);
    return 0;
}
