// The time from a finished first phrase of a reply to its first audible sample at the sound
// output: the voice service renders the phrase with the Pocket engine at its real shapes
// (random weights, no end of speech, so the phrase runs to the generator's length limit for
// its tokens) on the engine's default of up to 4 threads, and plays it from its first chunk on.
// The reference beside it, measured in the same run, is the time the synthesis front end takes
// to hand over the first levelled piece of the same phrase: the difference is what the service
// and the output add.
//
// Usage: tools/with-pulseaudio velmio_voice_latency_bench [scratch folder]
// (the sink's monitor is captured with parec to see the first audible sample).
#include "AvailableCpus.h"
#include "BenchSupport.h"
#include "ModelShapes.h"
#include "VoiceService.h"
#include "VoiceSynthesis.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace velmio;
using namespace velmio::speech_engine;

namespace {

bool writeModelFolder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "voices");
    auto tensors = bench::flowlmTensors(FlowLMConfig {});
    auto mimi = bench::mimiTensors(MimiConfig {});
    tensors.insert(tensors.end(), mimi.begin(), mimi.end());
    bench::writeRandomWeights(folder / "model.safetensors", tensors, 0.02f, { { "flow_lm.out_eos.bias", -100.0f } });
    for (const char* voice : { "eponine", "azelma" })
        bench::writeRandomWeights(folder / "voices" / (std::string(voice) + ".safetensors"), { { "audio_prompt", { 1, 125, 1024 } } },
            1.0f, {});
    std::string corpus;
    for (int i = 0; i < 200; ++i)
        corpus += "the voice reads the first sentence of a reply while the rest is still being written, number "
            + std::to_string(i) + ".\n";
    std::ofstream(folder / "corpus.txt") << corpus;
    const std::string command = "/usr/bin/spm_train --input=" + (folder / "corpus.txt").string() + " --model_prefix="
        + (folder / "tokenizer").string() + " --vocab_size=300 --hard_vocab_limit=false --minloglevel=2 > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "Run through tools/with-pulseaudio.\n");
        return 1;
    }
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    const std::filesystem::path scratch = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = scratch / "velmio-voice-latency-bench";
    std::printf("Writing a random Pocket pack at the real shapes to %s\n", folder.c_str());
    std::fflush(stdout);
    if (!writeModelFolder(folder)) {
        std::fprintf(stderr, "spm_train failed\n");
        return 1;
    }
    const QString install = QString::fromStdString(folder.string());
    const QString phrase = QStringLiteral("Sure, here is the first sentence.");
    bench::QuietStandardError quiet;

    // Reference: the front end's first streamed piece of the phrase, the engine loaded and the
    // voice already heard once.
    double firstPieceSeconds = -1;
    {
        VoiceSynthesis synthesis;
        synthesis.prepare(install);
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer clock;
            clock.start();
            double first = -1;
            synthesis.renderStreaming(phrase, 6, install, {}, [&](QByteArray) {
                if (first < 0)
                    first = double(clock.nsecsElapsed()) / 1e9;
            });
            if (run > 0 && (firstPieceSeconds < 0 || first < firstPieceSeconds))
                firstPieceSeconds = first;
        }
    }

    // The service: a first phrase loads the engine and opens the output once; then the
    // measured phrase until it is heard.
    VoiceService service(install, QString());
    service.start();
    bool warmed = false;
    service.speak(QStringLiteral("Hi."), 6, service.sessionID(), [&](std::exception_ptr) { warmed = true; });
    QProcess monitor;
    monitor.start(QStringLiteral("parec"), { QStringLiteral("--device=@DEFAULT_MONITOR@"),
        QStringLiteral("--format=float32le"), QStringLiteral("--rate=24000"), QStringLiteral("--channels=1"),
        QStringLiteral("--latency-msec=5"), QStringLiteral("--raw") });
    monitor.waitForStarted();
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 300'000 && !warmed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Best of two runs, as the reference; the phrase is queued on the player when its caption
    // appears.
    double heardSeconds = -1;
    double queuedSeconds = -1;
    for (int run = 0; run < 2; ++run) {
        bool done = false;
        double heard = -1;
        QElapsedTimer clock;
        const auto queued = QObject::connect(&service, &VoiceService::captionsChanged, [&] {
            const double at = double(clock.nsecsElapsed()) / 1e9;
            if (queuedSeconds < 0 || at < queuedSeconds)
                queuedSeconds = at;
        });
        QByteArray captured;
        monitor.readAllStandardOutput();
        clock.start();
        service.speak(phrase, 6, service.sessionID(), [&](std::exception_ptr) { done = true; });
        while (!done && clock.elapsed() < 300'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (heard >= 0)
                continue;
            captured += monitor.readAllStandardOutput();
            const auto* samples = reinterpret_cast<const float*>(captured.constData());
            for (qsizetype i = 0; i < captured.size() / 4; ++i) {
                if (std::fabs(samples[i]) > 1e-4f) {
                    heard = double(clock.nsecsElapsed()) / 1e9;
                    break;
                }
            }
        }
        QObject::disconnect(queued);
        if (heard >= 0 && (heardSeconds < 0 || heard < heardSeconds))
            heardSeconds = heard;
    }
    service.end(true);
    monitor.kill();
    monitor.waitForFinished();
    std::printf("phrase: \"%s\"\n", phrase.toUtf8().constData());
    std::printf("first audible sample after the phrase was ready: %.0f ms\n", heardSeconds * 1000);
    std::printf("  of which until the phrase was queued on the player: %.0f ms\n", queuedSeconds * 1000);
    std::printf("reference, the front end's first piece of the same phrase: %.0f ms\n", firstPieceSeconds * 1000);
    std::printf("added by the service and the output: %.0f ms\n", (heardSeconds - firstPieceSeconds) * 1000);
    std::printf("goal: first audible sample under 300 ms on 4 threads\n");
    std::filesystem::remove_all(folder);
    return heardSeconds < 0 ? 1 : 0;
}
