/*
 * Opens the settings window beneath the loaded main window and checks its section headings, its
 * destructive buttons and the keys that close it. The tests change the store or the settings
 * object directly, then poll the window until its items have followed, because the bindings may
 * need some passes of the event loop. Each test begins with the same helper, which needs the main
 * window first, as the settings window is looked up by object name under it.
 */
#include "AppWindowFixture.h"

namespace {

// The settings window of the application, a child window of the main one. With
// VELMIO_SETTINGS_SCREENSHOTS naming a folder, the walk through the sections saves a picture
// of each on light and dark paper there.
class SettingsWindowTest : public AppWindowFixture {
protected:
    // Returns null when loading or the lookup fails, so callers assert on the result before using
    // it. The final wait is needed because an exposed window may not yet have its heading text.
    QQuickWindow* openSettings()
    {
        if (!loadMainWindow())
            return nullptr;
        auto* settings = window->findChild<QQuickWindow*>(QStringLiteral("settingsWindow"));
        EXPECT_NE(settings, nullptr);
        if (!settings)
            return nullptr;
        settings->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(settings));
        activate(settings);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !heading(settings).isEmpty(); }, 5000));
        return settings;
    }

    // A missing item and an empty text both give an empty string, which lets the waits poll this
    // without a null check.
    static QString heading(QQuickWindow* window)
    {
        auto* item = window->findChild<QQuickItem*>(QStringLiteral("settingsHeading"));
        return item ? item->property("text").toString() : QString();
    }
};

TEST_F(SettingsWindowTest, OpensOnGeneralAndShowsEverySectionUnderItsHeading)
{
    QQuickWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_EQ(settingsWindow->size(), QSize(780, 620));
    EXPECT_EQ(settingsWindow->transientParent(), window);
    EXPECT_EQ(heading(settingsWindow), QStringLiteral("General"));

    const QString shots = qEnvironmentVariable("VELMIO_SETTINGS_SCREENSHOTS");
    SettingsState* settings = app->settings();
    // Light goes first so that the loop ends in dark appearance, which the licences picture taken
    // later carries in its file name.
    for (const bool light : { true, false }) {
        app->store().editData([&](AppData& d) { d.lightAppearance = light; });
        for (const QString& section : SettingsState::sectionNames) {
            settings->setSection(section);
            EXPECT_TRUE(QTest::qWaitFor([&] { return heading(settingsWindow) == section; }, 5000)) << section.toStdString();
            if (!shots.isEmpty()) {
                // The heading property can match before the new section is painted, so a picture
                // waits a little; runs without a folder skip the delay.
                QTest::qWait(200);
                settingsWindow->grabWindow().save(QDir(shots).filePath(
                    QStringLiteral("%1-%2.png").arg(section.toLower(), light ? "light" : "dark")));
            }
        }
    }
    // The loop above showed each listed section under its own name, so "Sound" is not a listed
    // one: such a name lands on "About".
    settings->setSection(QStringLiteral("Sound"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(settingsWindow) == QStringLiteral("About"); }, 5000));
    auto* version = settingsWindow->findChild<QQuickItem*>(QStringLiteral("versionLine"));
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->property("text").toString().startsWith(QStringLiteral("Version 1.0 (")));

    // The licences sheet shows the first notice once loaded.
    settings->about()->setLicenses(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->about()->sheet()->loaded(); }, 5000));
    EXPECT_TRUE(settings->about()->sheet()->showsNotice());
    if (!shots.isEmpty()) {
        QTest::qWait(300);
        settingsWindow->grabWindow().save(QDir(shots).filePath(QStringLiteral("licenses-dark.png")));
    }
    settings->about()->setLicenses(false);

    // The section was left away from "General", so this shows that reopening starts over and does
    // not keep the last section.
    settingsWindow->close();
    settingsWindow->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return heading(settingsWindow) == QStringLiteral("General"); }, 5000));
}

TEST_F(SettingsWindowTest, RemovingAMemoryAndDeletingAllChatsAreShownAsDestructive)
{
    QQuickWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    // The added memory gives the section a row that can be removed, for the "removeMemory" lookup
    // below.
    app->store().editData([](AppData& d) { d.memories.push_back({ .text = QStringLiteral("Likes tea") }); });
    app->settings()->setSection(QStringLiteral("Memory"));
    for (const char* name : { "removeMemory", "deleteAllChats" }) {
        SCOPED_TRACE(name);
        // This has to be an ASSERT, because first() on an empty list is not allowed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(name, settingsWindow).size() == 1; }, 5000));
        EXPECT_TRUE(shown(name, settingsWindow).first()->property("destructive").toBool());
    }
}

TEST_F(SettingsWindowTest, ClosesWithEscapeAndTheDesktopsCloseKeys)
{
    QQuickWindow* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->transientParent(), window);
    EXPECT_TRUE(settings->flags().testFlag(Qt::Dialog));
    screenshot(window, QStringLiteral("settings-window-over-main"));
    struct Keys {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Keys closers[] = {
        { "Escape", Qt::Key_Escape, Qt::NoModifier },
        { "Ctrl+W", Qt::Key_W, Qt::ControlModifier },
    };
    for (const Keys& keys : closers) {
        SCOPED_TRACE(keys.name);
        // The previous pass closed the window, so each key starts from a window that is shown and
        // active again.
        settings->show();
        activate(settings);
        QTest::keyClick(settings, keys.key, keys.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 2000));
    }

    // While the licences sheet is open, Escape closes the sheet and leaves the window.
    settings->show();
    activate(settings);
    app->settings()->about()->setLicenses(true);
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(settings->isVisible());
    app->settings()->about()->setLicenses(false);
}

}
