/*
 * Makes sound clips, runs one window through the transcriber and fetches the reference's results
 * to compare with. Clips come from a shell pipeline and reference results from a Node.js script,
 * both child processes that pass samples as headerless raw floats through files in the caller's
 * folder. A failing process is recorded as a test failure and the caller still gets whatever could
 * be read, perhaps nothing. File names repeat between calls, so work running at the same time
 * needs separate folders.
 */
#include "WhisperFixture.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace whisperFixture {

std::filesystem::path model(const std::string& variant)
{
    return std::filesystem::path(VELMIO_WHISPER_TEST_MODELS) / variant;
}

whisper::WindowTranscript transcribed(whisper::Transcriber& transcriber, const std::vector<float>& sound,
    const std::vector<int>& prompt, const std::stop_token& stop, const std::optional<std::stop_token>& provisional)
{
    return transcriber.transcribeWindow(sound, 0, sound.size(), transcriber.loudest(sound), prompt, stop, provisional);
}

std::vector<float> readSamples(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // Opened at the end, the stream's position is the file's size. A file that did not open gives
    // -1 and so no samples, and a partial last sample is dropped: 10 bytes give 2 samples.
    const std::streamsize bytes = in.tellg();
    std::vector<float> samples(bytes > 0 ? std::size_t(bytes) / sizeof(float) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    return samples;
}

void writeSamples(const std::filesystem::path& file, const std::vector<float>& samples)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
}

std::vector<float> makeClip(const std::string& command, int rate, const std::filesystem::path& folder)
{
    // Counts over the whole process, so clips made in one folder do not replace each other.
    static int count = 0;
    const std::filesystem::path out = folder / ("clip-" + std::to_string(++count) + ".f32");
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OUT"), QString::fromStdString(out.string()));
    environment.insert(QStringLiteral("RATE"), QString::number(rate));
    environment.insert(QStringLiteral("DIR"), QString::fromStdString(folder.string()));
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromStdString(command) });
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(shell.waitForFinished(120'000));
    EXPECT_EQ(shell.exitCode(), 0) << command << "\n" << shell.readAllStandardError().toStdString();
    return readSamples(out);
}

std::vector<float> speech(const std::string& text, int rate, const std::filesystem::path& folder)
{
    const std::filesystem::path script = folder / "text.txt";
    // Passing the text in a file keeps its quotes and dollar signs from the shell. The temporary
    // stream closes at the end of this statement, before the command reads the file.
    std::ofstream(script) << text;
    return makeClip("espeak-ng -v en-us -f \"$DIR/text.txt\" -w \"$DIR/speech.wav\""
                    " && sox \"$DIR/speech.wav\" -r \"$RATE\" -c 1 -e float -b 32 -t raw \"$OUT\"",
        rate, folder);
}

std::vector<ReferenceResult> reference(const std::filesystem::path& model, const std::vector<ReferenceWindow>& windows,
    const std::filesystem::path& folder, std::size_t featureCount)
{
    const std::filesystem::path source(VELMIO_WHISPER_SOURCE_DIR);
    nlohmann::json jobs = nlohmann::json::array();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const std::filesystem::path file = folder / ("window-" + std::to_string(i) + ".f32");
        writeSamples(file, windows[i].sound);
        // An empty prompt and a limit of 0 are written as null.
        jobs.push_back({ { "clip", file.string() },
            { "prompt", windows[i].prompt.empty() ? nlohmann::json() : nlohmann::json(windows[i].prompt) },
            { "max_new_tokens", windows[i].tokenLimit > 0 ? nlohmann::json(windows[i].tokenLimit) : nlohmann::json() } });
    }
    std::ofstream(folder / "jobs.json") << jobs.dump();
    const QStringList arguments { QString::fromStdString((source / "tests/whisper/whisper_reference.mjs").string()),
        QString::fromStdString((source / "tools/npm").string()), QString::fromStdString(model.string()),
        QString::fromStdString(folder.string()), QString::fromStdString((folder / "jobs.json").string()) };
    QProcess node;
    node.start(QStringLiteral("node"), arguments);
    EXPECT_TRUE(node.waitForFinished(600'000));
    const std::string output = node.readAllStandardOutput().toStdString();
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    // the results are the last line; the runtime may warn before it
    const std::size_t lastLine = output.rfind('\n', output.size() >= 2 ? output.size() - 2 : 0);
    // The search starts one character before the end to pass over the closing newline: in
    // "warn\n[]\n" it finds index 4 and "[]\n" is parsed. With false as the last argument, bad
    // JSON gives a discarded value instead of an exception, and the array check below reports it.
    const nlohmann::json json = nlohmann::json::parse(
        lastLine == std::string::npos ? output : output.substr(lastLine + 1), nullptr, false);
    std::vector<ReferenceResult> results;
    if (!json.is_array()) {
        ADD_FAILURE() << "the reference printed no results: " << output;
        return results;
    }
    for (std::size_t i = 0; i < json.size(); ++i) {
        ReferenceResult result;
        result.features = readSamples(folder / (std::to_string(i) + ".features.f32"));
        EXPECT_EQ(result.features.size(), featureCount);
        result.tokens = json[i]["tokens"].get<std::vector<int>>();
        results.push_back(std::move(result));
    }
    return results;
}

}
