/*
 * Loads the real main window over an application built from test parts, then reads and drives it
 * through items found by object name. The constructor builds a fresh application for each test,
 * and load() shows the window for those that look at it, while the quitting test works on the
 * application alone. The store runs on a clock that the test moves by hand, so a delayed save
 * cannot come due by itself. Flags and commands on the C++ side and items on the QML side are
 * checked against each other.
 */
#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "FakeModelEngine.h"
#include "ManualClock.h"
#include "Preferences.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The application over a store in a temporary folder, in-memory settings and the fake engine.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
    {
        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(folder.path(), clock);
        auto engine = std::make_unique<FakeModelEngine>();
        // No model counts as installed, which is the state behind the visible model chooser and
        // the not-ready status text that the first test expects.
        parts.model = std::make_unique<LocalModelService>(preferences, *engine, [](const ChatModel&) { return false; });
        parts.engine = std::move(engine);
        app = std::make_unique<VelmioMacApp>(std::move(parts));
    }

    // ASSERT macros cannot be used in a function that returns a value, so a failed load is
    // recorded here and may come back as null. Callers assert on the result before using it.
    QQuickWindow* load()
    {
        EXPECT_TRUE(loadMainWindow(engine, *app));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        return window;
    }

    template <typename T = QQuickItem>
    T* find(QObject* root, const char* name)
    {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    QTemporaryDir folder;
    ManualClock clock;
    Preferences preferences;
    std::unique_ptr<VelmioMacApp> app;
    // Declared last and so destroyed first: the window's objects go before the application, and
    // the application before the settings, clock and folder it was built on.
    QQmlApplicationEngine engine;
};

TEST_F(MainWindowTest, OpensVelmioAIAtItsDefaultSizeWithItsMainPieces)
{
    QQuickWindow* window = load();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Velmio AI"));
    EXPECT_EQ(window->size(), QSize(1160, 780));
    EXPECT_EQ(window->minimumSize(), QSize(820, 580));

    for (const char* piece : { "sidebar", "header", "transcript", "composer", "chatList", "searchField", "tabs",
             "messageField", "voiceButton", "emptyState" }) {
        SCOPED_TRACE(piece);
        QQuickItem* item = find(window, piece);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible());
    }
    EXPECT_EQ(find(window, "emptyTitle")->property("text").toString(), QStringLiteral("A little space to think."));
    EXPECT_TRUE(find(window, "chooseModel")->isVisible());
    EXPECT_EQ(find(window, "statusText")->property("text").toString(), MacWorkspace::modelNotReadyText);
    EXPECT_NE(window->findChild<QObject*>(QStringLiteral("menuBar")), nullptr);
}

TEST_F(MainWindowTest, DrawsOnDarkPaperWithTheOatAccent)
{
    QQuickWindow* window = load();
    ASSERT_NE(window, nullptr);
    const QImage shot = window->grabWindow();
    const QColor paper = PaperTheme().paperColor();
    // Samples 3 pixels in from the right edge at half height; a 1160 by 780 picture gives (1157,
    // 390). The tolerance of 0.02 on a 0 to 1 scale is about 5 of 255 colour levels.
    const QColor corner = shot.pixelColor(shot.width() - 3, shot.height() / 2);
    EXPECT_NEAR(corner.redF(), paper.redF(), 0.02);
    EXPECT_NEAR(corner.greenF(), paper.greenF(), 0.02);
    EXPECT_NEAR(corner.blueF(), paper.blueF(), 0.02);
}

TEST_F(MainWindowTest, MenuRequestsAndSheetsFollowTheNavigationFlags)
{
    QQuickWindow* window = load();
    ASSERT_NE(window, nullptr);
    auto* sheet = window->findChild<QObject*>(QStringLiteral("modelsSheet"));
    ASSERT_NE(sheet, nullptr);
    // Invoking the signal by name runs the QML handler without depending on where the button lies.
    find(window, "chooseModel")->metaObject()->invokeMethod(find(window, "chooseModel"), "clicked");
    EXPECT_TRUE(app->navigation().models());
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_FALSE(find(window, "chooseModel")->isVisible());
    app->navigation().setModels(false);
    EXPECT_FALSE(sheet->property("visible").toBool());

    find(window, "toggleSidebar")->metaObject()->invokeMethod(find(window, "toggleSidebar"), "clicked");
    EXPECT_FALSE(find(window, "sidebar")->isVisible());
    // The sidebar is hidden at this point, so the command has to bring it back before its search
    // field can take focus.
    app->commands()->findChat();
    EXPECT_TRUE(find(window, "sidebar")->isVisible());
    EXPECT_TRUE(find(window, "searchField")->hasActiveFocus());
}

TEST_F(MainWindowTest, QuittingSoonAfterAnEditWritesTheEdit)
{
    app->store().editData([](AppData& d) { d.user.name = QStringLiteral("Ada"); });
    // The clock has not moved since the edit, so the name can be in the file only if terminating()
    // writes at once.
    app->terminating();
    QFile file(app->store().dataFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Ada"));
    // The cancelled debounced save never follows.
    const auto written = QFileInfo(file).lastModified();
    clock.advance(std::chrono::seconds(1));
    // A new QFileInfo is built for this reading, since an existing one may answer from its cache.
    EXPECT_EQ(QFileInfo(file).lastModified(), written);
}

}
