// The Gemma 4 E2B catalogue row in the main window: a tiny random Gemma 4 model with a
// Gemma tokenizer and turn template, installed by the real installer from a hub on
// loopback under the row's folder, loaded through the chat engine's checks, answers a
// message typed into the window.
#include "HubWindowFixture.h"
#include "TinyChatModel.h"

#include "Files.h"
#include "QwenModelEngine.h"

#include <QFileInfo>
#include <QProcess>

using State = LocalModelService::State;

namespace {

constexpr int patience = 30'000; // ms

const ChatModel& gemma4E2B() { return ChatModel::find(QStringLiteral("Gemma4-E2B")); }

// Lays out the tiny Gemma chat model under `hubRoot` as the hub serves `model`'s repository
// at its revision: the files under resolve/, the revision manifest under api/models/.
void serveTinyGemma(const QString& hubRoot, const ChatModel& model)
{
    const QString served = hubRoot + u'/' + model.repository + QStringLiteral("/resolve/") + model.revision + u'/';
    ASSERT_TRUE(Files::createFolders(served).succeeded());
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_tiny_gemma_chat_model.py"), served });
    ASSERT_TRUE(generator.waitForFinished(60'000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    TinyChatModel::publishManifest(hubRoot, model.repository, TinyChatModel::manifest(served, model.revision));
}

class GemmaWindowEndToEndTest : public HubWindowFixture {
protected:
    void SetUp() override
    {
        serveTinyGemma(hubRoot_.path(), gemma4E2B());
        preferences_.setValue(LocalModelService::selectedModelKey, gemma4E2B().id);

        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(storeFolder_.path());
        parts.store->editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
        parts.engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads, TinyChatModel::threads);
        parts.model = hubChatModel(*parts.store, *parts.engine);
        app_ = std::make_unique<VelmioMacApp>(std::move(parts));

        LocalModelService& model = app_->model();
        model.download();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isWorking(); }, patience));
        ASSERT_EQ(model.state(), State::ready) << model.errorMessageText().toStdString();
        showMainWindow();
    }

    // Types `typed` into the composer as a person does and presses Return.
    void send(const QString& typed)
    {
        QQuickItem* field = item("messageField");
        ASSERT_NE(field, nullptr);
        const QPointF centre = field->mapToScene(QPointF(field->width() / 2, field->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        ASSERT_TRUE(field->hasActiveFocus());
        for (const QChar c : typed)
            QTest::keyClick(window_, c.toLatin1());
        QTest::keyClick(window_, Qt::Key_Return);
    }
};

}

TEST_F(GemmaWindowEndToEndTest, TheGemmaModelInstalledUnderItsCatalogueFolderAnswersATypedMessage)
{
    LocalModelService& model = app_->model();
    const QString folder = LocalModelService::asset(gemma4E2B()).directory();
    EXPECT_EQ(QFileInfo(QDir::cleanPath(folder)).fileName(), QStringLiteral("Gemma4-E2B"));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("model.safetensors"))));
    EXPECT_TRUE(item("emptyState")->isVisible());

    // Two turns: the second reuses what the first left in the model's cache.
    std::size_t expected = 0;
    for (const QString& question : { QStringLiteral("Hello there"), QStringLiteral("Tell me more") }) {
        SCOPED_TRACE(question.toStdString());
        send(question);
        expected += 2;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto& all = app_->store().data().conversations;
            return !model.isGenerating() && !all.empty() && all.front().messages.size() == expected;
        }, patience));
        settle();
        EXPECT_EQ(model.errorMessage(), std::nullopt);
        const std::vector<Message>& messages = app_->store().data().conversations.front().messages;
        ASSERT_GE(messages.size(), 2U);
        EXPECT_EQ(messages[messages.size() - 2].text, question);
        const Message& reply = messages.back();
        EXPECT_EQ(reply.role, Message::Role::assistant);
        EXPECT_FALSE(reply.interrupted);
        EXPECT_FALSE(reply.text.isEmpty()) << "the model answered";
        EXPECT_FALSE(reply.text.contains(QStringLiteral("<turn|>"))) << "the end of the turn stops the reply";
        const QList<QQuickItem*> rows = messageRows();
        ASSERT_EQ(rows.size(), static_cast<qsizetype>(messages.size()));
        EXPECT_FALSE(shownText(rows.back()).isEmpty()) << "the window shows the reply";
        EXPECT_EQ(shownText(rows[rows.size() - 2]), question);
    }
}
