// The Gemma 4 E2B catalogue row in the main window: a tiny random Gemma 4 model with a
// Gemma tokenizer and turn template, installed by the real installer from a hub on
// loopback under the row's folder, loaded through the chat engine's checks, answers a
// message typed into the window.
#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "LoopbackHub.h"
#include "TinyChatModel.h"

#include "Files.h"
#include "Preferences.h"
#include "QwenModelEngine.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using State = LocalModelService::State;

namespace {

// The download and each reply wait up to this long. The waits poll and return as soon as their
// condition holds, so only a failing run takes the full 30 seconds.
constexpr int patience = 30'000; // ms

const ChatModel& gemma4E2B() { return ChatModel::find(QStringLiteral("Gemma4-E2B")); }

// Lays out the tiny Gemma chat model under `hubRoot` as the hub serves `model`'s repository
// at its revision: the files under resolve/, the revision manifest under api/models/.
void serveTinyGemma(const QString& hubRoot, const ChatModel& model)
{
    // The trailing slash makes this a folder path, and the same string goes to the generator
    // script as its output folder and to the manifest as the folder to describe.
    const QString served = hubRoot + u'/' + model.repository + QStringLiteral("/resolve/") + model.revision + u'/';
    ASSERT_TRUE(Files::createFolders(served).succeeded());
    QProcess generator;
    generator.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(VELMIO_SOURCE_DIR "/tests/Services/fixtures/make_tiny_gemma_chat_model.py"), served });
    // ASSERT macros return from the function they stand in, which is why this helper returns void.
    // The exit code means something only once the process has finished, so the wait comes first.
    ASSERT_TRUE(generator.waitForFinished(60'000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    // The manifest is a file named by the revision itself, so the folder to create is this path
    // without its last part.
    const QString manifestPath
        = hubRoot + QStringLiteral("/api/models/") + model.repository + QStringLiteral("/revision/") + model.revision;
    ASSERT_TRUE(Files::createFolders(QFileInfo(manifestPath).absolutePath()).succeeded());
    // The manifest is made from the served folder, so this has to follow the generator's
    // successful end.
    ASSERT_TRUE(Files::writeAtomically(manifestPath, TinyChatModel::manifest(served, model.revision).encoded())
                    .succeeded());
}

class GemmaWindowEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is kept for TearDown. The data home moves to the temporary folder before
        // the service exists, so the model is installed there and not in the user's own data.
        previousHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
        serveTinyGemma(hubRoot_.path(), gemma4E2B());
        preferences_.setValue(LocalModelService::selectedModelKey, gemma4E2B().id);

        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(storeFolder_.path());
        parts.store->editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
        // The service takes the engine by reference while the application takes ownership, so the
        // engine is made first and moved into the parts afterwards. Moving the pointer leaves the
        // object at its address, and the reference stays good.
        auto engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads);
        // The factory below captures this by value because the service keeps it, and it can be
        // called after this local has gone.
        const QUrl origin(hub_.origin());
        parts.model = std::make_unique<LocalModelService>(preferences_, *engine, &LocalModelService::isInstalled,
            LocalModelService::Surroundings { .makeDownloader = [origin](const ModelAsset& asset) {
                return std::make_unique<ModelDownload>(asset, std::make_unique<ResumableTransfer>(),
                    ModelDownload::Options {
                        .hubOrigin = origin, .resourceFolder = QStringLiteral(":/Services"), .availableCapacity = {} });
            } });
        parts.engine = std::move(engine);
        app_ = std::make_unique<VelmioMacApp>(std::move(parts));

        LocalModelService& model = app_->model();
        model.download();
        // No longer working means only that the download and load have ended, well or badly. The
        // state check on the next line tells the two apart and prints the model's error.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isWorking(); }, patience));
        ASSERT_EQ(model.state(), State::ready) << model.errorMessageText().toStdString();

        qml_ = std::make_unique<QQmlApplicationEngine>();
        ASSERT_TRUE(loadMainWindow(*qml_, *app_));
        window_ = qobject_cast<QQuickWindow*>(qml_->rootObjects().value(0));
        ASSERT_NE(window_, nullptr);
        // Exposure comes before activation, and activation is only a request that the window
        // system answers later. Without the second wait the composer could fail to take focus when
        // it is clicked.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        window_->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        settle();
    }

    void TearDown() override
    {
        // The window's QML objects use the application, so they go first. The application goes
        // before the environment is put back, and window_ must not be used after this point.
        qml_.reset();
        app_.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    void settle()
    {
        // The spy is connected before the update is asked for, so the frame cannot slip by
        // uncounted. The update forces a frame even when nothing in the scene has changed.
        QSignalSpy drawn(window_, &QQuickWindow::frameSwapped);
        window_->update();
        ASSERT_TRUE(drawn.wait(5'000));
    }

    QQuickItem* item(const char* name) const { return window_->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    // The shown message rows, in transcript order.
    QList<QQuickItem*> messageRows() const
    {
        // Rows are gathered through the visual tree because delegates made by a view need not be
        // found as child objects of the window. The order of child items is not the order on
        // screen, hence the sort by y.
        QList<QQuickItem*> rows;
        collect(window_->contentItem(), rows);
        std::sort(rows.begin(), rows.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
        return rows;
    }

    static void collect(QQuickItem* item, QList<QQuickItem*>& rows)
    {
        // A hidden item ends the walk for its whole subtree, so rows inside a hidden view are not
        // counted.
        if (!item->isVisible())
            return;
        if (item->objectName() == QLatin1String("messageRow"))
            rows.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, rows);
    }

    // What a row's text shows, as plain text.
    static QString shownText(QQuickItem* row)
    {
        auto* edit = row->findChild<QQuickItem*>(QStringLiteral("messageText"));
        // The text property of a rich text item can hold markup. Calling getText from 0 to the
        // length gives the characters without formatting, so the result can be compared with what
        // was typed.
        QString plain;
        QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
            Q_ARG(int, edit->property("length").toInt()));
        return plain;
    }

    // Types `typed` into the composer as a person does and presses Return.
    void send(const QString& typed)
    {
        QQuickItem* field = item("messageField");
        ASSERT_NE(field, nullptr);
        // The click needs window coordinates: an item 400 wide and 40 high gives the local point
        // (200, 20), which is then mapped into the scene.
        const QPointF centre = field->mapToScene(QPointF(field->width() / 2, field->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        ASSERT_TRUE(field->hasActiveFocus());
        // Keys go to whichever item has focus, so the focus check above comes first. The
        // conversion works for Latin-1 characters only, so the questions must stay within them.
        for (const QChar c : typed)
            QTest::keyClick(window_, c.toLatin1());
        QTest::keyClick(window_, Qt::Key_Return);
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    // Declared after hubRoot_ because it is built from that path. Members are destroyed in reverse
    // order, so the hub also stops before its folder is removed.
    LoopbackHub hub_ { hubRoot_.path() };
    QTemporaryDir storeFolder_;
    Preferences preferences_;
    std::unique_ptr<VelmioMacApp> app_;
    std::unique_ptr<QQmlApplicationEngine> qml_;
    QQuickWindow* window_ = nullptr;
};

}

TEST_F(GemmaWindowEndToEndTest, TheGemmaModelInstalledUnderItsCatalogueFolderAnswersATypedMessage)
{
    LocalModelService& model = app_->model();
    const QString folder = LocalModelService::asset(gemma4E2B()).directory();
    // For a path ending in a slash fileName() is empty, so cleanPath removes the slash before the
    // last part is compared.
    EXPECT_EQ(QFileInfo(QDir::cleanPath(folder)).fileName(), QStringLiteral("Gemma4-E2B"));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("model.safetensors"))));
    EXPECT_TRUE(item("emptyState")->isVisible());

    // Two turns: the second reuses what the first left in the model's cache.
    std::size_t expected = 0;
    for (const QString& question : { QStringLiteral("Hello there"), QStringLiteral("Tell me more") }) {
        SCOPED_TRACE(question.toStdString());
        send(question);
        // Each turn adds a question and a reply, so the conversation holds 2 messages after the
        // first pass and 4 after the second.
        expected += 2;
        // Generation is also off before it has begun, so the message count is checked as well.
        // Looking at the front conversation shows that both turns land in the same one.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto& all = app_->store().data().conversations;
            return !model.isGenerating() && !all.empty() && all.front().messages.size() == expected;
        }, patience));
        settle();
        EXPECT_EQ(model.errorMessage(), std::nullopt);
        // The reference is taken after the waits, since events handled while waiting may change
        // the store and move the messages.
        const std::vector<Message>& messages = app_->store().data().conversations.front().messages;
        ASSERT_GE(messages.size(), 2U);
        EXPECT_EQ(messages[messages.size() - 2].text, question);
        const Message& reply = messages.back();
        EXPECT_EQ(reply.role, Message::Role::assistant);
        EXPECT_FALSE(reply.interrupted);
        EXPECT_FALSE(reply.text.isEmpty()) << "the model answered";
        EXPECT_FALSE(reply.text.contains(QStringLiteral("<turn|>"))) << "the end of the turn stops the reply";
        const QList<QQuickItem*> rows = messageRows();
        // One row for each message, none missing or doubled. The indexes below rely on this: with
        // 4 messages the latest question is at 2 and its reply at 3, in both lists.
        ASSERT_EQ(rows.size(), static_cast<qsizetype>(messages.size()));
        EXPECT_FALSE(shownText(rows.back()).isEmpty()) << "the window shows the reply";
        EXPECT_EQ(shownText(rows[rows.size() - 2]), question);
    }
}
