// Quitting while a reply is written, through the application's own quit: the test program
// starts itself again as the application (its Child test), which sends a message, says when the
// reply stands where the case wants it, and is then ended as a desktop ends it at logout. The
// saved data is read once that process has gone.
#include "VelmioMacApp.h"

#include "FakeModelEngine.h"
#include "TerminationSignals.h"

#include "AppStore.h"
#include "LocalModelService.h"
#include "Preferences.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr int patience = 120'000; // ms: a start under a sanitizer on a loaded machine is slow
constexpr const char* folderVariable = "VELMIO_QUIT_TEST_FOLDER";
constexpr const char* caseVariable = "VELMIO_QUIT_TEST_CASE";
constexpr const char* readyLine = "velmio-quit-test: reply in progress";
// Saved whole, its last word too, which the reply still held back when the quit came.
const QString partialText = QStringLiteral("The first words of a longer answer");

}

TEST(QuitDuringReplyTest, Child)
{
    const QString folder = qEnvironmentVariable(folderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the other tests of this suite only";
    const bool streaming = qEnvironmentVariable(caseVariable) == u"streaming";

    Preferences preferences;
    VelmioMacApp::Parts parts;
    parts.store = std::make_unique<AppStore>(folder);
    auto fake = std::make_unique<FakeModelEngine>();
    FakeModelEngine& engine = *fake;
    parts.model = std::make_unique<LocalModelService>(
        preferences, *parts.store, *fake, [](const ChatModel&) { return true; });
    parts.engine = std::move(fake);
    VelmioMacApp app(std::move(parts));
    app.followLifecycle(*qGuiApp);
    TerminationSignals::quitOnTermination();

    LocalModelService& model = app.model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isWorking(); }, patience));
    if (model.state() != LocalModelService::State::ready)
        model.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.state() == LocalModelService::State::ready; }, patience));
    ASSERT_TRUE(model.send({ .text = QStringLiteral("Tell me a story") }));
    if (streaming) {
        // Shown up to its last space: the last word waits for what follows it.
        engine.chunk(partialText);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !app.store().data().conversations.front().messages.back().text.isEmpty();
        }, patience));
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine.requests().size() == 1; }, patience));
    }
    std::printf("%s\n", readyLine);
    std::fflush(stdout);
    EXPECT_EQ(QGuiApplication::exec(), 0);
}

TEST(QuitDuringReplyTest, AQuitBeforeTheFirstWordsOrWhileTheyStreamSavesTheReplyAsInterrupted)
{
    struct Case {
        const char* name;
        QString savedText;
    };
    const Case cases[] = { { "before", QString() }, { "streaming", partialText } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(folderVariable), folder.path());
        environment.insert(QString::fromLatin1(caseVariable), QString::fromLatin1(c.name));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=QuitDuringReplyTest.Child") });
        ASSERT_TRUE(child.waitForStarted(patience));
        QByteArray output;
        while (!output.contains(readyLine) && child.state() == QProcess::Running) {
            child.waitForReadyRead(patience);
            output += child.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains(readyLine)) << output.toStdString();

        child.terminate();
        ASSERT_TRUE(child.waitForFinished(patience));
        output += child.readAllStandardOutput();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

        const AppStore saved(folder.path());
        ASSERT_EQ(saved.data().conversations.size(), 1U);
        const std::vector<Message>& messages = saved.data().conversations.front().messages;
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_EQ(messages.back().role, Message::Role::assistant);
        EXPECT_EQ(messages.back().text, c.savedText);
        EXPECT_TRUE(messages.back().interrupted) << "a reply cut short by the quit is not saved as complete";
    }
}
