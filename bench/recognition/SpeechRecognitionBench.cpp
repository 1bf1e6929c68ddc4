// How fast on-device recognition hears an utterance made by espeak-ng: the model's first load,
// then the decoding of the whole utterance fed at once, beside the utterance's own length (what
// a microphone takes to deliver it).
//
// Usage: velmio_speech_recognition_bench
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds from the first buffer to the final result, and the text heard.
std::pair<double, QString> recognise(SpeechRecognizer& recognizer, const std::vector<CapturedAudio>& buffers)
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<QString> heard;
    auto request = std::make_shared<SpeechRecognitionRequest>();
    const auto start = Clock::now();
    auto task = recognizer.recognize(request, [&](std::optional<SpeechRecognitionResult> result, std::optional<int> error) {
        std::lock_guard lock(mutex);
        if (error)
            heard = QStringLiteral("(error %1)").arg(*error);
        else if (result && result->isFinal)
            heard = result->text;
        done.notify_all();
    });
    for (const CapturedAudio& buffer : buffers)
        request->append(buffer);
    request->endAudio();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return heard.has_value(); });
    return { secondsSince(start), *heard };
}

}

int main()
{
    const SpokenAudio::Speech speech = SpokenAudio::speak(QStringLiteral("what is the weather like today"));
    if (speech.samples.empty()) {
        std::fprintf(stderr, "espeak-ng made no speech.\n");
        return 1;
    }
    const double length = double(speech.samples.size()) / speech.sampleRate + 1.0; // with its silences
    const auto buffers = SpokenAudio::buffers(speech, QAudioFormat::Float, 2, 1024);

    PocketsphinxRecognizer::Model grammar = PocketsphinxRecognizer::usEnglish();
    grammar.grammar = SpokenAudio::grammar();
    const std::pair<const char*, PocketsphinxRecognizer::Model> models[] = {
        { "language model", PocketsphinxRecognizer::usEnglish() },
        { "grammar", grammar },
    };
    for (const auto& [name, model] : models) {
        PocketsphinxRecognizer recognizer(model);
        const auto [first, firstText] = recognise(recognizer, buffers);
        double best = 1e9;
        QString text;
        for (int run = 0; run < 3; ++run) {
            auto [seconds, heard] = recognise(recognizer, buffers);
            if (seconds < best)
                best = seconds;
            text = heard;
        }
        std::printf("recognition  %-14s  float stereo %d Hz  %.2f s of speech  first (with load) %.3f s  "
                    "decode %.3f s  %.2f of real time  heard \"%s\"\n",
            name, speech.sampleRate, length, first, best, best / length, text.toUtf8().constData());
    }
    return 0;
}
