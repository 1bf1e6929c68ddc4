/*
 * Makes speech for tests by running command-line tools and turns it into audio buffers. speak has
 * espeak-ng write a WAV file and hands its path to readWav; buffers then pads those samples with
 * silence, converts them to the wanted format and cuts them into pieces. wordErrors scores the
 * words heard against the words said. The microphone functions run PulseAudio's tools, and a tool
 * that fails shows as an empty Speech or as false.
 */
#include "SpokenAudio.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

namespace {

// Takes the bytes from the highest down, so the result does not depend on the machine's byte
// order: 10 27 (hex) gives 0x27, then 0x2710, which is 10,000. The caller makes sure that at +
// size lies within the bytes.
std::uint32_t readLittle(const QByteArray& bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started, one still running after a minute, a crash and a non-zero
    // exit code all give false.
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}

QString SpokenAudio::grammar()
{
    return QStringLiteral("#JSGF V1.0;\n"
                          "grammar questions;\n"
                          "public <question> = what is the weather like today | tell me a short story"
                          " | how far away is the moon;\n");
}

SpokenAudio::Speech SpokenAudio::speak(const QString& text, const QString& wavPath)
{
    // The folder and the file in it are deleted on return, so readWav has to load the samples
    // before this goes out of scope.
    QTemporaryDir folder;
    const QString path = wavPath.isEmpty() ? folder.filePath(QStringLiteral("speech.wav")) : wavPath;
    if (!run(QStringLiteral("espeak-ng"), { QStringLiteral("-s"), QStringLiteral("150"), QStringLiteral("-w"), path, text }))
        return {};
    return readWav(path);
}

SpokenAudio::Speech SpokenAudio::readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    Speech speech;
    int channels = 0;
    int bits = 0;
    QByteArray data;
    // The chunks follow the 12-byte RIFF header. Each starts with a 4-byte id and a 4-byte size,
    // so fewer than 8 bytes left means no further chunk.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qsizetype(readLittle(bytes, at + 4, 4));
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            channels = int(readLittle(bytes, body + 2, 2));
            speech.sampleRate = int(readLittle(bytes, body + 4, 4));
            bits = int(readLittle(bytes, body + 14, 2));
        } else if (id == "data") {
            // The stated size may exceed what the file holds; the copy then ends with the file.
            data = bytes.mid(body, std::min<qsizetype>(size, bytes.size() - body));
        }
        // Chunks of odd size are followed by one padding byte: a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    if (channels < 1 || bits != 16 || speech.sampleRate <= 0)
        return {};
    // Division drops an incomplete last frame: 10 bytes of stereo give 10 / 4 = 2 frames.
    const qsizetype frames = data.size() / (2 * channels);
    speech.samples.resize(std::size_t(frames));
    for (qsizetype frame = 0; frame < frames; ++frame)
        std::memcpy(&speech.samples[std::size_t(frame)], data.constData() + frame * 2 * channels, 2);
    return speech;
}

std::vector<CapturedAudio> SpokenAudio::buffers(
    const Speech& speech, QAudioFormat::SampleFormat sampleFormat, int channels, int frames)
{
    QAudioFormat format;
    format.setSampleRate(speech.sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    // Half a second of silence on each side, at the speech's own rate.
    std::vector<float> mono(std::size_t(speech.sampleRate / 2), 0.0f);
    for (std::int16_t sample : speech.samples)
        mono.push_back(float(sample) / 32768.0f);
    mono.resize(mono.size() + std::size_t(speech.sampleRate / 2), 0.0f);

    const int bytesPerSample = format.bytesPerSample();
    std::vector<CapturedAudio> out;
    // The last buffer holds what is left: 2,500 samples at 1,000 frames give 1,000, 1,000 and 500.
    // frames must be positive, or the loop would not advance.
    for (std::size_t start = 0; start < mono.size(); start += std::size_t(frames)) {
        const std::size_t count = std::min(mono.size() - start, std::size_t(frames));
        QByteArray bytes(qsizetype(count) * channels * bytesPerSample, '\0');
        char* data = bytes.data();
        for (std::size_t i = 0; i < count; ++i) {
            for (int channel = 0; channel < channels; ++channel) {
                // Samples are interleaved: in 16-bit stereo, frame 3 of channel 1 starts at byte
                // (3 * 2 + 1) * 2 = 14.
                char* sample = data + (qsizetype(i) * channels + channel) * bytesPerSample;
                const float value = mono[start + i];
                if (format.sampleFormat() == QAudioFormat::Float) {
                    std::memcpy(sample, &value, 4);
                } else if (format.sampleFormat() == QAudioFormat::Int16) {
                    const auto v = std::int16_t(value * 32767.0f);
                    std::memcpy(sample, &v, 2);
                } else if (format.sampleFormat() == QAudioFormat::Int32) {
                    // A float would round this factor up to 2147483648, one more than the type can
                    // hold; a double keeps it exact.
                    const auto v = std::int32_t(double(value) * 2147483647.0);
                    std::memcpy(sample, &v, 4);
                } else {
                    *reinterpret_cast<std::uint8_t*>(sample) = std::uint8_t(128 + int(value * 127.0f));
                }
            }
        }
        out.push_back({ bytes, format });
    }
    return out;
}

// Edit distance over words with a single row: after round i, row[j] is the cost of turning the
// first i reference words into the first j heard ones. "tell me a story" heard as "tell a story"
// gives 1.
int SpokenAudio::wordErrors(const QStringList& reference, const QStringList& heard)
{
    std::vector<int> row(std::size_t(heard.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            // The old row[j] is kept before it is overwritten, because the next column needs it as
            // its diagonal.
            const int above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({ above + 1, row[std::size_t(j - 1)] + 1,
                diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row.back();
}

// Qt Multimedia here takes the first input it lists as the default one, so the silent
// microphone goes.
bool SpokenAudio::selectSpokenMicrophone()
{
    return run(QStringLiteral("pactl"), { QStringLiteral("set-default-source"), QStringLiteral("velmio_spoken_microphone") })
        && run(QStringLiteral("pactl"), { QStringLiteral("unload-module"), QStringLiteral("module-null-source") });
}

bool SpokenAudio::playIntoMicrophone(const QString& wavPath)
{
    return run(QStringLiteral("paplay"), { QStringLiteral("--device=velmio_voice_feed"), wavPath });
}
