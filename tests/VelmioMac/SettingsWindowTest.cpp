/*
 * Opens the settings window from a loaded main window and walks it through its sections in both
 * appearances, then through the licences sheet and a close and reopen. The test sets the section
 * on the application's settings state and polls the heading in the window, which shows that the
 * change has reached the QML side. Pictures are saved along the way only when a folder is named in
 * the environment.
 */
#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "FakeModelEngine.h"
#include "ManualClock.h"
#include "Preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The settings window of the application over a store in a temporary folder. With
// VELMIO_SETTINGS_SCREENSHOTS naming a folder, the walk through the sections saves a picture
// of each on light and dark paper there.
class SettingsWindowTest : public ::testing::Test {
protected:
    SettingsWindowTest()
    {
        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(folder.path(), clock);
        auto engine = std::make_unique<FakeModelEngine>();
        parts.model = std::make_unique<LocalModelService>(preferences, *engine, [](const ChatModel&) { return false; });
        parts.engine = std::move(engine);
        app = std::make_unique<VelmioMacApp>(std::move(parts));
    }

    QQuickWindow* openSettings()
    {
        EXPECT_TRUE(loadMainWindow(engine, *app));
        auto* main = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        // The settings window is looked up as a child object of the main window, so the main
        // window has to be loaded first.
        auto* settings = main ? main->findChild<QQuickWindow*>(QStringLiteral("settingsWindow")) : nullptr;
        EXPECT_NE(settings, nullptr);
        if (!settings)
            return nullptr;
        settings->show();
        // Being visible is not enough, as the content may come later; a heading with text shows
        // that the section is there to be read.
        EXPECT_TRUE(QTest::qWaitFor([&] { return settings->isVisible() && !heading(settings).isEmpty(); }, 5000));
        return settings;
    }

    // Gives an empty string while the heading item does not exist, so the waits can call it at any
    // time.
    static QString heading(QQuickWindow* window)
    {
        auto* item = window->findChild<QQuickItem*>(QStringLiteral("settingsHeading"));
        return item ? item->property("text").toString() : QString();
    }

    QTemporaryDir folder;
    ManualClock clock;
    Preferences preferences;
    std::unique_ptr<VelmioMacApp> app;
    QQmlApplicationEngine engine;
};

TEST_F(SettingsWindowTest, OpensOnGeneralAndShowsEverySectionUnderItsHeading)
{
    QQuickWindow* window = openSettings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(780, 620));
    EXPECT_EQ(window->transientParent(), engine.rootObjects().value(0));
    EXPECT_EQ(heading(window), QStringLiteral("General"));

    const QString shots = qEnvironmentVariable("VELMIO_SETTINGS_SCREENSHOTS");
    SettingsState* settings = app->settings();
    // Dark comes last on purpose: the application stays dark after the loop, which the licences
    // picture further down has in its name.
    for (const bool light : { true, false }) {
        app->store().editData([&](AppData& d) { d.lightAppearance = light; });
        for (const QString& section : SettingsState::sectionNames) {
            settings->setSection(section);
            EXPECT_TRUE(QTest::qWaitFor([&] { return heading(window) == section; }, 5000)) << section.toStdString();
            if (!shots.isEmpty()) {
                // The heading can change before the new section is fully drawn, so a picture waits
                // a little longer. A section called General is saved as general-light.png and
                // general-dark.png.
                QTest::qWait(200);
                window->grabWindow().save(QDir(shots).filePath(
                    QStringLiteral("%1-%2.png").arg(section.toLower(), light ? "light" : "dark")));
            }
        }
    }
    // Asking for Sound has to end on About, and the version line is then looked up from there.
    settings->setSection(QStringLiteral("Sound"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(window) == QStringLiteral("About"); }, 5000));
    auto* version = window->findChild<QQuickItem*>(QStringLiteral("versionLine"));
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->property("text").toString().startsWith(QStringLiteral("Version 1.0 (")));

    // The licences sheet shows the first notice once loaded.
    settings->about()->setLicenses(true);
    // The sheet's text is loaded after it opens, so the notice is checked only once loading is
    // reported as done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->about()->sheet()->loaded(); }, 5000));
    EXPECT_TRUE(settings->about()->sheet()->showsNotice());
    if (!shots.isEmpty()) {
        QTest::qWait(300);
        window->grabWindow().save(QDir(shots).filePath(QStringLiteral("licenses-dark.png")));
    }
    settings->about()->setLicenses(false);

    // Closing hides the window without destroying it, so the same pointer can be shown again. The
    // heading last read was About, so General shows that reopening starts from the first section.
    window->close();
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(window) == QStringLiteral("General"); }, 5000));
}

}
