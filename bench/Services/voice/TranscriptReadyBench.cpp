// How long after the silence timer ends the final transcript is ready, when the final pass
// starts as soon as the sound goes quiet (as the voice loop does) beside when it starts only
// at the end of the timer, in the same run. Speech by espeak-ng is fed in real time in the
// microphone's buffers of 1024 frames, followed by silence; the timer is taken to end 0.9 s
// after the speech ends.
//
// Also how long each recogniser takes to make.
//
// Usage: velmio_transcript_ready_bench [WHISPER_MODEL_FOLDER]
//   pocketsphinx always; a Whisper model folder (hub layout) besides when given.
#include "AvailableCpus.h"
#include "PocketsphinxRecognizer.h"
#include "SpokenAudio.h"
#include "UtteranceSound.h"
#include "WhisperRecognizer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto silenceTimeout = 900ms;
constexpr int tapFrames = 1024;

// Seconds from the end of the timer to the final result (0 when it was ready before), and its text.
struct Outcome {
    double late = 0;
    std::string text;
};

Outcome run(SpeechRecognizer& recognizer, const std::vector<CapturedAudio>& speech, int speechEndBuffer, bool early)
{
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Clock::time_point> finalAt;
    std::string text;
    std::atomic<bool> quiet = false;
    UtteranceSound sound([&](UtteranceSound::Level level) { quiet = level == UtteranceSound::Level::quiet; });
    auto task = recognizer.recognize(sound.newRequest(), [&](std::optional<SpeechRecognitionResult> result, std::optional<int>) {
        if (!result || !result->isFinal)
            return;
        std::lock_guard lock(mutex);
        finalAt = Clock::now();
        text = result->text.toStdString();
        finished.notify_all();
    });
    const auto bufferTime = std::chrono::duration<double>(double(tapFrames) / speech.front().format.sampleRate());
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> timerEnd;
    bool ended = false;
    for (std::size_t index = 0;; ++index) {
        const CapturedAudio audio = index < speech.size() ? speech[index] : CapturedAudio { QByteArray(speech.back().bytes.size(), '\0'), speech.back().format };
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(bufferTime * double(index + 1)));
        sound.append(audio);
        if (int(index) == speechEndBuffer)
            timerEnd = Clock::now() + silenceTimeout;
        if (early && quiet && !ended && timerEnd) {
            sound.endRequest();
            ended = true;
        }
        if (timerEnd && Clock::now() >= *timerEnd)
            break;
    }
    if (!ended)
        sound.endRequest();
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return finalAt.has_value(); });
    return { std::max(0.0, std::chrono::duration<double>(*finalAt - *timerEnd).count()), text };
}

void measure(const char* name, SpeechRecognizer& recognizer, const SpokenAudio::Speech& speech)
{
    const std::vector<CapturedAudio> buffers = SpokenAudio::buffers(speech, QAudioFormat::Float, 1, tapFrames);
    // buffers() puts half a second of silence before the speech.
    const int speechEndBuffer = int((speech.sampleRate / 2 + speech.samples.size()) / tapFrames);
    const double seconds = double(speech.samples.size()) / speech.sampleRate;
    const Outcome early = run(recognizer, buffers, speechEndBuffer, true);
    const Outcome atTimer = run(recognizer, buffers, speechEndBuffer, false);
    std::printf("%-13s %5.1f s speech   ready %.3f s after the timer with the early final pass, %.3f s when it "
                "starts at the timer   (\"%s\")\n",
        name, seconds, early.late, atTimer.late, early.text.c_str());
}

}

int main(int argc, char** argv)
{
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    const char* const sentences[] = { "yes please", "what is the weather like today in the city of london",
        "tell me a short story about a dragon who lives in a cave by the sea and is afraid of the dark" };
    std::vector<SpokenAudio::Speech> speech;
    for (const char* sentence : sentences)
        speech.push_back(SpokenAudio::speak(QString::fromLatin1(sentence)));
    // Made on the main thread when a session starts; how long each takes to make is printed too.
    Clock::time_point made = Clock::now();
    std::unique_ptr<SpeechRecognizer> pocketsphinx = PocketsphinxRecognizer::make(QStringLiteral("en-US"));
    std::printf("pocketsphinx made in %.3f s\n", std::chrono::duration<double>(Clock::now() - made).count());
    std::unique_ptr<SpeechRecognizer> whisper;
    if (argc > 1) {
        made = Clock::now();
        whisper = std::make_unique<WhisperRecognizer>(argv[1], WhisperRecognizer::Options { 4 });
        std::printf("whisper made in %.3f s\n", std::chrono::duration<double>(Clock::now() - made).count());
    }
    for (const auto& clip : speech) {
        measure("pocketsphinx", *pocketsphinx, clip);
        if (whisper)
            measure("whisper", *whisper, clip);
    }
    return 0;
}
