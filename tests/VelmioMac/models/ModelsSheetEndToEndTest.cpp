#include "HubWindowFixture.h"
#include "TinyChatModel.h"

#include "QwenModelEngine.h"

#include <QDir>

using State = LocalModelService::State;

namespace {

constexpr int patience = 30'000; // ms

// A new user's application: nothing installed, the default chat model selected, the real chat
// engine and installer, and a hub on loopback that serves the tiny chat model as that model's
// repository. The main window is loaded offscreen and used through its items (found by object
// name). With VELMIO_WINDOW_SCREENSHOTS naming a folder, the sheet's states are saved there.
class ModelsSheetEndToEndTest : public HubWindowFixture {
protected:
    void SetUp() override
    {
        TinyChatModel::serve(hubRoot_.path(), model());

        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(storeFolder_.path());
        parts.store->editData([](AppData& data) { data.ai.responseLength = QStringLiteral("Brief"); });
        parts.engine = std::make_unique<QwenModelEngine>(nullptr, TinyChatModel::threads, TinyChatModel::threads);
        parts.model = hubChatModel(*parts.store, *parts.engine);
        app_ = std::make_unique<VelmioMacApp>(std::move(parts));
        showMainWindow();
    }

    static const ChatModel& model() { return ChatModel::original(); }

    // The card of a catalogue row, and a shown control in it (none when hidden).
    QQuickItem* card(const ChatModel& row) const
    {
        for (QQuickItem* candidate : shown("chatCard")) {
            if (candidate->property("modelId").toString() == row.id)
                return candidate;
        }
        ADD_FAILURE() << "no card for " << row.id.toStdString();
        return nullptr;
    }

    QQuickItem* control(const ChatModel& row, const char* name) const
    {
        QQuickItem* found = card(row)->findChild<QQuickItem*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found : nullptr;
    }

    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }

    // Shows the card of the selected model in the sheet's scrolled area.
    void scrollTo(const ChatModel& row)
    {
        QQuickItem* shownCard = card(row);
        auto* flickable = one("modelsScroller")->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(flickable, nullptr);
        const double top = shownCard->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF()).y();
        flickable->setProperty("contentY", std::max(0.0, top - 24));
        settle();
    }

    void waitUntilIdle()
    {
        LocalModelService& service = app_->model();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isWorking() && !service.isGenerating(); }, patience));
        settle();
    }

    void screenshot(const char* name)
    {
        const QByteArray folder = qgetenv("VELMIO_WINDOW_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        settle();
        EXPECT_TRUE(window_->grabWindow().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name))));
    }

    QString weightsPath() const
    {
        const QString served = model().repository + QStringLiteral("/resolve/") + model().revision;
        const QStringList weights = QDir(hubRoot_.filePath(served)).entryList({ QStringLiteral("*.safetensors") });
        EXPECT_EQ(weights.size(), 1);
        return u'/' + served + u'/' + weights.value(0);
    }
};

}

TEST_F(ModelsSheetEndToEndTest, ANewUserDownloadsLoadsChatsUnloadsReloadsAndRemovesTheModelFromTheSheet)
{
    LocalModelService& service = app_->model();
    ASSERT_EQ(service.state(), State::notDownloaded);
    const ChatModel& other = ChatModel::all().front();

    // The first-run prompt opens the sheet on its Chat tab.
    click(one("chooseModel"));
    ASSERT_TRUE(app_->navigation().models());
    EXPECT_EQ(app_->models()->tab(), ModelsSheetState::Tab::Chat);
    EXPECT_TRUE(text(one("memoryLine")).endsWith(u" GB memory \u00b7 Download once, then chat offline."));
    EXPECT_TRUE(shown("chatBanner").isEmpty());
    EXPECT_EQ(shown("chatCard").size(), static_cast<qsizetype>(ChatModel::all().size()));
    EXPECT_EQ(text(control(model(), "cardBadge")), QStringLiteral("Not downloaded"));
    EXPECT_EQ(text(control(model(), "cardAction")), QStringLiteral("Download model"));
    EXPECT_EQ(control(model(), "cardRemove"), nullptr);
    EXPECT_EQ(text(control(other, "cardBadge")), QStringLiteral("Lightweight"));
    EXPECT_EQ(one("modelsTabs")->width(), 420);
    screenshot("models-not-downloaded.png");
    scrollTo(model());

    // The weights stall after their first KiB: the banner and the card show the download, and
    // the speed falls to zero while no byte arrives.
    hub_.addFault({ { "path", weightsPath() }, { "kind", "stall" }, { "seconds", 20 }, { "times", 50 } });
    click(control(model(), "cardAction"));
    // The setup files pass through downloading and verifying one after the other; the state to
    // check is the weights' transfer, which holds still while it stalls.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return service.state() == State::downloading && service.downloadDetail() == QStringLiteral("Downloading your AI")
            && text(one("bannerTitle")) == QStringLiteral("Qwen3 \u00b7 8B \u00b7 Downloading");
    }, patience)) << LocalModelService::label(service.state()).toStdString();
    EXPECT_GT(service.downloaded(), 0);
    settle();
    EXPECT_EQ(text(one("bannerTitle")), QStringLiteral("Qwen3 \u00b7 8B \u00b7 Downloading"));
    EXPECT_TRUE(one("bannerCancel"));
    EXPECT_FALSE(one("bannerProgress")->property("indeterminate").toBool());
    ASSERT_NE(control(model(), "cardProgress"), nullptr);
    ASSERT_NE(control(model(), "cardCancel"), nullptr);
    EXPECT_EQ(control(model(), "cardAction"), nullptr);
    EXPECT_FALSE(control(other, "cardAction")->isEnabled()) << "no other model while one downloads";
    EXPECT_EQ(text(control(model(), "cardDetail")), service.downloadDetail());
    EXPECT_TRUE(text(control(model(), "cardTransfer")).contains(u" of ")) << text(control(model(), "cardTransfer")).toStdString();
    screenshot("models-downloading.png");
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(control(model(), "cardTransfer")).endsWith(u" \u00b7 Zero KB/s"); }, 8'000))
        << text(control(model(), "cardTransfer")).toStdString();

    // Cancelling ends the download without a message.
    click(control(model(), "cardCancel"));
    waitUntilIdle();
    EXPECT_EQ(service.state(), State::notDownloaded);
    EXPECT_EQ(service.errorMessage(), std::nullopt);
    EXPECT_TRUE(shown("chatError").isEmpty());
    EXPECT_TRUE(shown("chatBanner").isEmpty());
    EXPECT_EQ(text(control(model(), "cardAction")), QStringLiteral("Download model"));

    // Downloaded again, the model is verified and loaded.
    hub_.clear();
    click(control(model(), "cardAction"));
    waitUntilIdle();
    ASSERT_EQ(service.state(), State::ready) << service.errorMessageText().toStdString();
    EXPECT_EQ(text(control(model(), "cardBadge")), QStringLiteral("Ready"));
    EXPECT_EQ(text(control(model(), "cardAction")), QStringLiteral("Unload from memory"));
    EXPECT_NE(control(model(), "cardRemove"), nullptr);
    screenshot("models-ready.png");

    // Escape closes the sheet; the model answers in the main window.
    app_->models()->setTab(ModelsSheetState::Tab::Voice);
    QTest::keyClick(window_, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(app_->navigation().models());
    QQuickItem* field = one("messageField");
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    for (const QChar c : QStringLiteral("Hello there"))
        QTest::keyClick(window_, c.toLatin1());
    ASSERT_EQ(text(field), QStringLiteral("Hello there"));
    QTest::keyClick(window_, Qt::Key_Return);
    const auto& conversations = app_->store().data().conversations;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversations.empty() && !service.isGenerating(); }, patience));
    waitUntilIdle();
    const std::vector<Message>& messages = conversations.front().messages;
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_FALSE(messages.back().text.isEmpty()) << "the model answered";

    // The sidebar's Models item opens the sheet on Chat again; unloaded, the model loads again.
    click(one("modelsEntry"));
    ASSERT_TRUE(app_->navigation().models());
    EXPECT_EQ(app_->models()->tab(), ModelsSheetState::Tab::Chat);
    scrollTo(model());
    click(control(model(), "cardAction"));
    waitUntilIdle();
    ASSERT_EQ(service.state(), State::installed);
    EXPECT_EQ(text(control(model(), "cardBadge")), QStringLiteral("Installed"));
    EXPECT_EQ(text(control(model(), "cardAction")), QStringLiteral("Load model"));
    click(control(model(), "cardAction"));
    waitUntilIdle();
    ASSERT_EQ(service.state(), State::ready);

    // "Remove…" asks first; "Cancel" keeps the model, "Remove downloaded model" removes it.
    auto* dialog = window_->findChild<QObject*>(QStringLiteral("removalDialog"));
    ASSERT_NE(dialog, nullptr);
    click(control(model(), "cardRemove"));
    EXPECT_TRUE(dialog->property("opened").toBool());
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Remove Qwen3 \u00b7 8B?"));
    EXPECT_EQ(text(one("removalMessage")),
        QStringLiteral("Your conversations are kept. You can download this model again later."));
    EXPECT_EQ(text(one("removalConfirm")), QStringLiteral("Remove downloaded model"));
    screenshot("models-removal-confirmation.png");
    click(one("removalCancel"));
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_EQ(service.state(), State::ready);
    click(control(model(), "cardRemove"));
    QTest::keyClick(window_, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(dialog->property("visible").toBool()) << "Escape dismisses the confirmation";
    EXPECT_TRUE(app_->navigation().models()) << "and leaves the sheet open";
    EXPECT_FALSE(app_->models()->confirmRemoval());
    EXPECT_EQ(service.state(), State::ready);

    click(control(model(), "cardRemove"));
    click(one("removalConfirm"));
    EXPECT_FALSE(dialog->property("visible").toBool());
    waitUntilIdle();
    EXPECT_EQ(service.state(), State::notDownloaded);
    EXPECT_FALSE(LocalModelService::isInstalled(model()));
    EXPECT_EQ(text(control(model(), "cardAction")), QStringLiteral("Download model"));
    EXPECT_EQ(control(model(), "cardRemove"), nullptr);
    EXPECT_TRUE(app_->navigation().models()) << "the sheet stays open";
    EXPECT_EQ(app_->store().data().conversations.front().messages.size(), 2U) << "the conversation is kept";
}
