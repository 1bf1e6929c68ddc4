// The Whisper recogniser beside pocketsphinx on the same clips in the same run, with a
// random-weight model of whisper-base.en's shape (d_model 512, 6 + 6 layers, 8 heads, 51864
// tokens) written by the fixture script into a scratch folder. Its decoder is made to spell one
// fixed sentence and end, so that each pass decodes as many tokens as a real short transcript
// rather than running to the length limit, as random weights otherwise do.
//
// For 3, 8 and 20 s utterances of espeak-ng speech fed in real time, at 1, 2 and 4 threads:
// the time from the end of the sound (endAudio) to the final transcript, the CPU the
// recognition used while listening (process CPU time over the sound's length, in cores), the
// real-time factor of a final pass on its own, and the peak memory beyond the process before
// the model was loaded.
//
// Peak memory is measured in a child process per thread count, which loads only the recogniser
// and hears the 8 s utterance: its peak resident size beyond its size just before loading.
//
// Usage: velmio_whisper_recognition_bench [MODEL_FOLDER]   (written there when it holds no model)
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
#include <mutex>
#include <thread>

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
    const std::filesystem::path model = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(scratch.path().toStdString()) / "whisper-base-shape";
    if (!std::filesystem::exists(model / "onnx/decoder_model_merged_quantized.onnx")) {
        std::printf("writing the base-shape model into %s\n", model.c_str());
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(VELMIO_WHISPER_MODEL_SCRIPT), QString::fromStdString(model.string()), QStringLiteral("--shape"),
                QStringLiteral("base"),
                QStringLiteral("--force=phrase: What is the capital of France? Tell me a short story about a dragon.") });
        if (!script.waitForFinished(-1) || script.exitCode() != 0) {
            std::fprintf(stderr, "the model could not be written\n");
            return 1;
        }
    }

    const double durations[] = { 3, 8, 20 };
    std::vector<SpokenAudio::Speech> clips;
    for (const double seconds : durations)
        clips.push_back(utterance(seconds));

    std::printf("\npocketsphinx (reference, same clips, same run)\n");
    {
        PocketsphinxRecognizer pocketsphinx(PocketsphinxRecognizer::usEnglish());
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Measure measure = run(pocketsphinx, clips[i]);
            std::printf("  %4.0f s utterance: end of sound -> final %6.3f s, listening %.2f cores\n", durations[i],
                measure.finalLatency, measure.listeningCores);
        }
    }

    for (const int threads : { 1, 2, 4 }) {
        std::printf("\nwhisper, %d thread%s\n", threads, threads == 1 ? "" : "s");
        {
            whisper::Transcriber transcriber(model, threads);
            for (std::size_t i = 0; i < clips.size(); ++i) {
                std::vector<float> sound(clips[i].samples.size());
                for (std::size_t j = 0; j < sound.size(); ++j)
                    sound[j] = float(clips[i].samples[j]) / 32768.0f;
                const std::vector<float> resampled = whisper::Resampler::convert(sound, clips[i].sampleRate, transcriber.sampleRate());
                const Clock::time_point start = Clock::now();
                const std::vector<whisper::WindowTranscript> windows = transcriber.transcribe(resampled, {});
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                std::printf("  %4.0f s utterance: final pass alone %.3f s, real-time factor %.3f (%zu tokens)\n",
                    durations[i], seconds, seconds / durations[i], windows.front().decoding.tokens.size());
            }
        }
        WhisperRecognizer recognizer(model, { threads });
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Measure measure = run(recognizer, clips[i]);
            std::printf("  %4.0f s utterance: end of sound -> final %6.3f s, listening %.2f cores, %d partials\n",
                durations[i], measure.finalLatency, measure.listeningCores, measure.partials);
        }
    }
    std::printf("\npeak memory beyond the process before the recogniser was loaded\n");
    for (const int threads : { 1, 2, 4 }) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]),
            { QStringLiteral("--memory"), QString::fromStdString(model.string()), QString::number(threads) });
        child.waitForFinished(-1);
        std::printf("  %d thread%s: %s MiB\n", threads, threads == 1 ? "" : "s",
            child.readAllStandardOutput().trimmed().constData());
    }
    return 0;
}
