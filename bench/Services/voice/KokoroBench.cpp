// Builds the Kokoro engine over a stand-in voice folder (the echo model of the tests, a
// style table of the real size, a vocabulary of the phrase's symbols) and prints the
// engine's start time (style table, vocabulary, phonemizer dictionaries and tagger, ONNX
// Runtime session) and, for a phrase of about 500 symbols, the time per phrase spent outside
// the model run: a whole render less a run of the same session on the same inputs.
#include "AvailableCpus.h"
#include "KokoroONNX.h"

#include "Timing.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList characters(const QString& text)
{
    QStringList found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        found.push_back(text.sliced(start, end - start));
        start = end;
    }
    return found;
}

}

int main()
{
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    QTemporaryDir folder;
    const QString root = folder.path() + u'/';
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_kokoro_model.py"), root + "model.onnx" });
    if (!generator.waitForFinished(60'000) || generator.exitCode() != 0
        || !write(root + "voices.bin", QByteArray(KokoroONNX::styleBytes, '\0')) || !write(root + "tokens.txt", "a 1\n")) {
        std::fprintf(stderr, "couldn't write the voice folder\n");
        return 1;
    }

    // The phrase: whole sentences up to about 500 symbols, and a vocabulary of its symbols.
    const KokoroONNX::PhonemizerFactory phonemizer = KokoroONNX::englishPhonemizer();
    QString phrase;
    QStringList symbols;
    double firstStart = 0;
    {
        // The first engine of the process also reads the tagger's lexicon, which later ones share.
        const auto begin = Clock::now();
        KokoroONNX probe(root, phonemizer);
        firstStart = milliseconds(Clock::now() - begin);
        const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog, and then it rests. ");
        for (;;) {
            const QStringList longer = characters(probe.phonemes(phrase + sentence));
            if (longer.size() > 500)
                break;
            phrase += sentence;
            symbols = longer;
        }
    }
    QByteArray vocabulary;
    const QSet<QString> distinct(symbols.begin(), symbols.end());
    qint64 id = 1;
    for (const QString& symbol : distinct)
        vocabulary += symbol.toUtf8() + ' ' + QByteArray::number(id++) + '\n';
    write(root + "tokens.txt", vocabulary);

    const double start = measure(5, [&] { KokoroONNX engine(root, phonemizer); }).median;

    KokoroONNX engine(root, phonemizer);
    KokoroOnnxSession session(QFile::encodeName(root + "model.onnx").toStdString());
    const std::vector<std::int64_t> tokens(std::size_t(symbols.size()) + 2, 1);
    const std::vector<float> style(KokoroONNX::styleWidth, 0.0f);
    const int repeats = 200;
    const double render = measure(repeats, [&] { (void)engine.render(phrase, 3); }).median;
    const double run = measure(repeats, [&] { (void)session.run(tokens, style, 1.0f, 1'080'000); }).median;

    std::printf("kokoro start   engine (style table, vocabulary, dictionaries, tagger, ONNX Runtime %s session)  "
                "first %.1f ms, later %.1f ms (median of 5)  goal < 500 ms\n",
        KokoroOnnxSession::runtimeVersion().c_str(), firstStart, start);
    std::printf("kokoro phrase  %lld symbols  outside the model run %.3f ms  goal < 1 ms  (whole render %.3f ms, "
                "stand-in model run %.3f ms, median of %d)\n",
        static_cast<long long>(symbols.size()), std::max(0.0, render - run), render, run, repeats);
    return 0;
}
