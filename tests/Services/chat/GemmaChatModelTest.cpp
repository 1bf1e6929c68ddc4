// The Gemma 4 E2B catalogue row end to end: a tiny random Gemma 4 model with a Gemma
// tokenizer and turn template, installed under the row's folder, passes the engine's load
// checks and streams a reply.
#include "QwenModelEngine.h"

#include "LocalModelService.h"
#include "TinyChatModel.h"

#include "Files.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Finds the row by its id, so the test does not depend on the order of the catalogue.
const ChatModel& gemma4E2B()
{
    const auto& rows = ChatModel::all();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const ChatModel& model) { return model.id == "Gemma4-E2B"; });
    EXPECT_NE(row, rows.end());
    return *row;
}

TEST(GemmaChatModelTest, TheTinyGemmaModelUnderItsCatalogueFolderLoadsAndStreamsAReply)
{
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    // Set before the folder is asked for, so that a path derived from the data home falls inside
    // the temporary directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString folder = LocalModelService::asset(gemma4E2B()).directory();
    // cleanPath() drops a trailing slash, with which fileName() would be empty.
    EXPECT_EQ(QFileInfo(QDir::cleanPath(folder)).fileName(), QStringLiteral("Gemma4-E2B"));
    ASSERT_TRUE(Files::createFolders(folder).succeeded());
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_tiny_gemma_chat_model.py"), folder });
    ASSERT_TRUE(generator.waitForFinished(60'000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    TinyChatModel::markVerified(folder, gemma4E2B());

    constexpr std::uint64_t plenty = std::uint64_t { 64 } << 30;
    // A fixed figure of 64 times 2^30 stands in for one measured on the machine, so the result is
    // the same wherever the test runs.
    QwenModelEngine engine([] { return plenty; }, TinyChatModel::threads, TinyChatModel::threads);
    engine.load(folder);
    Message message;
    message.text = QStringLiteral("Hello there");
    QString reply;
    int chunks = 0;
    // The callback writes to locals by reference and they are read right after, so this relies on
    // generate() returning only when the reply is over. The default stop token has no source and
    // never asks for a stop.
    engine.generate(QStringLiteral("Answer briefly."), { message }, 24,
        [&](const QString& chunk) {
            reply += chunk;
            ++chunks;
        },
        {});
    EXPECT_GT(chunks, 0);
    EXPECT_FALSE(reply.isEmpty());
    EXPECT_FALSE(reply.contains(QStringLiteral("<turn|>")));
    // A variable that was unset comes back as an empty one, which the XDG rules treat as unset.
    qputenv("XDG_DATA_HOME", previousHome);
}

}
