/*
 * Writes the files the voice tests load and supplies the helpers that read results back.
 * writeVerifiedPack builds on writeVoiceFolder, which calls one writer for each of the three
 * files. The writers report trouble through fatal assertions, which leave just the function they
 * stand in, so SuiteFolder::ready asks the test framework afterwards whether one failed.
 * decodeEcho undoes the echo model's output layout, and StubPhonemizer answers from a Shared
 * object that the test keeps and may change after an engine is built.
 */
#include "KokoroFixture.h"

#include "CancellationError.h"
#include "Files.h"
#include "ModelManifest.h"
#include "PinnedAssets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

namespace KokoroFixture {

float styleValue(int speaker, int row, int component)
{
    // Speaker 53, row 509 gives 53509 plus the fraction: 16 bits for the whole part and 8 for the
    // 256ths, which just fits a float's 24-bit significand. Speaker 3, row 3, component 128 gives
    // 3003.5.
    return float(speaker * 1000 + row) + float(component) / 256.0f;
}

void writeStyles(const QString& path, qint64 size)
{
    QByteArray bytes(size, '\0');
    // Rounds down to whole floats and stops at the table's end. One byte short therefore loses the
    // last float and leaves three zero bytes in its place, while one byte over adds a single zero.
    const qint64 whole = std::min(size, KokoroONNX::styleBytes) / 4;
    auto* values = reinterpret_cast<float*>(bytes.data());
    for (qint64 i = 0; i < whole; ++i) {
        const int component = int(i % KokoroONNX::styleWidth);
        const qint64 row = i / KokoroONNX::styleWidth;
        values[i] = styleValue(int(row / KokoroONNX::styleRows), int(row % KokoroONNX::styleRows), component);
    }
    writeText(path, bytes);
}

void writeText(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(Files::createFolders(QFileInfo(path).absolutePath()).succeeded());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void writeModel(const QString& path, const QString& variant)
{
    ASSERT_TRUE(Files::createFolders(QFileInfo(path).absolutePath()).succeeded());
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_kokoro_model.py"), path, variant });
    // False on a timeout of 60 seconds and also when the process could not start, so the exit code
    // is read only from a finished run.
    ASSERT_TRUE(generator.waitForFinished(60'000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
}

QByteArray vocabulary()
{
    QByteArray lines;
    for (char letter = 'a'; letter <= 'z'; ++letter)
        lines += QByteArray(1, letter) + ' ' + QByteArray::number(letter - 'a' + 1) + '\n';
    lines += "\xCB\x88 27\n";  // "ˈ"
    lines += "\xC9\x99 28\n";  // "ə"
    // The first space is the symbol and the second is the separator before the id.
    lines += "  16\n";         // the space
    return lines;
}

void writeVoiceFolder(const QString& folder, const QString& variant)
{
    writeStyles(folder + QStringLiteral("/voices.bin"));
    writeText(folder + QStringLiteral("/tokens.txt"), vocabulary());
    writeModel(folder + QStringLiteral("/model.onnx"), variant);
}

void writeVerifiedPack(const QString& folder)
{
    writeVoiceFolder(folder);
    ModelManifest manifest { PinnedAssets::kokoroRevision, {} };
    // The sizes are taken from disk, so the files must already be written when the manifest is
    // built.
    for (const QString& name : { QStringLiteral("model.onnx"), QStringLiteral("voices.bin"), QStringLiteral("tokens.txt") })
        manifest.siblings.push_back(
            { .rfilename = name, .blobId = QStringLiteral("00"), .size = QFileInfo(folder + u'/' + name).size() });
    writeText(folder + QStringLiteral("/verified-manifest.json"), manifest.encoded());
}

bool SuiteFolder::ready(const std::function<void(const QString& folder)>& write)
{
    // The folder object is kept even when writing fails, so later calls return the stored result
    // instead of trying again.
    if (!folder_) {
        folder_ = std::make_unique<QTemporaryDir>();
        write(folder_->path());
        written_ = !::testing::Test::HasFatalFailure();
    }
    return written_;
}

void SuiteFolder::reset()
{
    folder_.reset();
    written_ = false;
}

std::string failure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

Echo decodeEcho(const QByteArray& samples, std::size_t tokenCount)
{
    const std::size_t count = std::size_t(samples.size()) / 4;
    std::vector<float> values(count);
    std::memcpy(values.data(), samples.constData(), count * 4);
    Echo echo;
    // Five tokens need 5 + 256 + 1 = 262 values. Any other count is recorded as a failure and
    // returns an empty Echo, so callers check sizes before indexing.
    if (count != tokenCount + KokoroONNX::styleWidth + 1) {
        ADD_FAILURE() << "echo of " << count << " values for " << tokenCount << " tokens";
        return echo;
    }
    for (std::size_t i = 0; i < tokenCount; ++i)
        echo.tokens.push_back(std::int64_t(values[i]));
    echo.style.assign(values.begin() + std::ptrdiff_t(tokenCount), values.end() - 1);
    echo.speed = values.back();
    return echo;
}

StubPhonemizer::StubPhonemizer(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared))
{
}

std::vector<KokoroPhonemizer::Token> StubPhonemizer::tokens(const std::string& text)
{
    if (shared_->onTokens)
        shared_->onTokens();
    // A separate flag lets an empty script stand for a phrase without tokens.
    if (shared_->scripted)
        return shared_->script;
    if (text.empty())
        return {};
    return { Token { text, text, "" } };
}

std::optional<std::string> StubPhonemizer::spell(const std::string& word)
{
    const auto found = shared_->spellings.find(word);
    if (found == shared_->spellings.end())
        return std::nullopt;
    return found->second;
}

KokoroONNX::PhonemizerFactory StubPhonemizer::factory(const std::shared_ptr<Shared>& shared)
{
    // The lambda holds its own shared pointer, so the state lives as long as the factory does.
    return [shared] { return std::make_unique<StubPhonemizer>(shared); };
}

}
