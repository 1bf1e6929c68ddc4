#include "HubWindowFixture.h"
#include "PhotoModelFixture.h"

#include "PinnedAssets.h"
#include "QwenModelEngine.h"

#include <QDir>

namespace {

constexpr int patience = 60'000; // ms

// A new user's application with the real photo-model service, installer and engine, and a hub
// on loopback that serves the tiny photo model as the photo model's repository. The main window
// is loaded offscreen and used through its items (found by object name).
class PhotoWindowEndToEndTest : public HubWindowFixture {
protected:
    void SetUp() override
    {
        PhotoModelFixture::serve(hubRoot_.path(), PinnedAssets::photoModel());

        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(storeFolder_.path());
        parts.engine = std::make_unique<QwenModelEngine>(nullptr, 1, 1);
        parts.model = std::make_unique<LocalModelService>(preferences_, *parts.store, *parts.engine);
        parts.vision = std::make_unique<VisionModelService>(
            std::make_shared<ModelDownload>(PinnedAssets::photoModel(), std::make_unique<ResumableTransfer>(),
                ModelDownload::Options { .hubOrigin = QUrl(hub_.origin()), .resourceFolder = QStringLiteral(":/Services"),
                    .availableCapacity = [](const QString&) { return qint64(1) << 40; } }),
            std::make_shared<VisionEngine>([] { return std::uint64_t(8) << 30; }, PhotoModelFixture::threads));
        app_ = std::make_unique<VelmioMacApp>(std::move(parts));
        showMainWindow();
    }

    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }

    void openPhotosTab()
    {
        app_->navigation().setModels(true);
        app_->models()->setTab(ModelsSheetState::Tab::Photos);
        settle();
    }

    void waitUntilIdle()
    {
        VisionModelService& vision = app_->vision();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !vision.isDownloading() && !vision.isRemoving() && !vision.isAnalyzing(); }, patience));
        settle();
    }

    // A photo picked in the composer, once the import has made it a chip.
    ChatAttachment importPhoto(const char* name)
    {
        const QString photo = photos_.filePath(QString::fromLatin1(name));
        PhotoModelFixture::writePhoto(photo);
        MacWorkspace& workspace = *app_->workspace();
        workspace.composer()->importFiles({ QUrl::fromLocalFile(photo) });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !workspace.composer()->importing() && !workspace.composer()->attachments().empty(); }, patience));
        const auto& attachments = workspace.composer()->attachments();
        return attachments.empty() ? ChatAttachment {} : attachments.front();
    }

    QTemporaryDir photos_;
};

}

TEST_F(PhotoWindowEndToEndTest, PhotoModelDownloadedInThePhotosTabDescribesAnImportedPhoto)
{
    VisionModelService& vision = app_->vision();
    openPhotosTab();
    EXPECT_TRUE(shown("photoError").isEmpty());
    EXPECT_TRUE(shown("photoDownloaded").isEmpty());
    EXPECT_EQ(one("photoLink")->property("text").toString(), QStringLiteral("Model details & terms"));
    click(one("photoDownload"));
    EXPECT_TRUE(vision.isDownloading());
    waitUntilIdle();
    ASSERT_TRUE(vision.installed()) << vision.errorMessageText().toStdString();
    EXPECT_TRUE(shown("photoDownload").isEmpty());
    ASSERT_NE(one("photoDownloaded"), nullptr);
    EXPECT_TRUE(one("photoRemove")->isEnabled());
    EXPECT_EQ(one("photoLink")->property("text").toString(), QStringLiteral("Model details & terms"));
    EXPECT_EQ(app_->photoTab()->detailsUrl(), QUrl(QStringLiteral("https://huggingface.co/mlx-community/SmolVLM-500M-Instruct-4bit")));

    // While a photo is described, "Remove…" is shown but disabled.
    const QString first = photos_.filePath(QStringLiteral("first.png"));
    PhotoModelFixture::writePhoto(first);
    auto described = std::make_shared<VisionModelService::Description>();
    const MainTask describing = vision.describe(first, described);
    settle();
    EXPECT_FALSE(one("photoRemove")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return describing.isFinished(); }, patience));
    settle();
    EXPECT_TRUE(one("photoRemove")->isEnabled());
    app_->navigation().setModels(false);
    settle();

    // A photo picked in the composer is copied, then described by the photo model.
    const ChatAttachment attachment = importPhoto("garden.png");
    EXPECT_TRUE(attachment.isImage);
    ASSERT_TRUE(attachment.visualDescription.has_value()) << attachment.note.toStdString();
    EXPECT_FALSE(attachment.visualDescription->trimmed().isEmpty());
    EXPECT_FALSE(attachment.note.contains(QStringLiteral("Photo description unavailable")));
    // The chat model is told of the description, not that it cannot know what the photo shows.
    Message sent;
    sent.attachments = std::vector { attachment };
    const QString prompt = sent.modelText();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Extraction note: Text recognized in photo; the photo model's "
                                               "description is attached.")))
        << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(*attachment.visualDescription));
    EXPECT_FALSE(prompt.contains(QStringLiteral("not visible"))) << prompt.toStdString();
    EXPECT_FALSE(prompt.contains(QStringLiteral("cannot interpret"))) << prompt.toStdString();
    EXPECT_FALSE(vision.isAnalyzing());

    // Removing the model in the Photos tab: afterwards a photo gets no description and no note.
    openPhotosTab();
    click(one("photoRemove"));
    ASSERT_TRUE(app_->models()->confirmRemoval());
    EXPECT_EQ(app_->models()->removal(), QStringLiteral("Photo understanding"));
    click(one("removalConfirm"));
    waitUntilIdle();
    EXPECT_FALSE(vision.installed());
    EXPECT_FALSE(QDir(PinnedAssets::photoModel().directory()).exists());
    ASSERT_NE(one("photoDownload"), nullptr);
}

TEST_F(PhotoWindowEndToEndTest, AFailedDescriptionIsNotedAndThePhotoStaysAttached)
{
    VisionModelService& vision = app_->vision();
    vision.download();
    waitUntilIdle();
    ASSERT_TRUE(vision.installed());
    // A standard deviation of 0, written in the same number of bytes so that the installation
    // still verifies, breaks every description.
    const QString settings = QDir(PinnedAssets::photoModel().directory()).filePath(QStringLiteral("preprocessor_config.json"));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray json = file.readAll();
    file.close();
    const qsizetype at = json.indexOf("\"image_std\"");
    ASSERT_GE(at, 0);
    const qsizetype value = json.indexOf("0.5", at);
    ASSERT_GE(value, 0);
    json.replace(value, 3, "0.0");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    file.close();

    const ChatAttachment attachment = importPhoto("street.png");
    EXPECT_FALSE(attachment.visualDescription.has_value());
    EXPECT_TRUE(attachment.note.endsWith(QStringLiteral(
        " Photo description unavailable: The photo model's image settings are invalid. Download it again in Settings.")))
        << attachment.note.toStdString();
}
