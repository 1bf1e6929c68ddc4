/*
 * Builds the complete app from test parts and gives tests its real main window to search and
 * operate. load() must come first, because the other helpers work on the app and window it sets.
 * Tests then find items by object name, emit their clicked signal and read the results from QML
 * properties or from the app's own state.
 */
#pragma once

// The main window over a voice service with fake engines and packs installed in a temporary
// folder. With VELMIO_SCREENSHOTS set to a folder, saveScreenshot() saves what it drew there.
#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "FakeModelEngine.h"
#include "Preferences.h"
#include "VoiceFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

class VoiceWindowFixture : public testing::Test, protected VoiceFixture {
protected:
    // With `heard`, replies play through the real player (see VoiceFixture::makeVoice).
    QQuickWindow* load(bool withPocket, bool withKokoro, std::optional<std::uint32_t> stored = std::nullopt, bool heard = false)
    {
        installPacks(withPocket, withKokoro);
        VelmioMacApp::Parts parts;
        parts.store = std::make_unique<AppStore>(folder.path(), clock);
        parts.store->editData([stored](AppData& data) { data.voiceID = stored; });
        // The model service takes the engine by reference before the pointer moves into the parts.
        // Moving a unique_ptr leaves the object where it is, so that reference stays valid.
        auto engine = std::make_unique<FakeModelEngine>();
        parts.model = std::make_unique<LocalModelService>(preferences, *parts.store, *engine, [](const ChatModel&) { return false; });
        parts.engine = std::move(engine);
        parts.voice = makeVoice(heard);
        app = std::make_unique<VelmioMacApp>(std::move(parts));
        EXPECT_TRUE(loadMainWindow(qml, *app));
        window = qobject_cast<QQuickWindow*>(qml.rootObjects().value(0));
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        return window;
    }

    // The first item called `name` below `root` in the item tree (popups included).
    static QQuickItem* findIn(QQuickItem* root, const QString& name)
    {
        // A null root gives null, so findUnder() on an item that was not found also ends in null.
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        // The search goes depth first, so a match deep in an earlier child wins over a later
        // sibling.
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* find(const char* name) const { return findIn(window->contentItem(), QString::fromLatin1(name)); }
    QQuickItem* findUnder(QQuickItem* root, const char* name) const { return findIn(root, QString::fromLatin1(name)); }

    void openVoiceTab()
    {
        app->navigation().setModels(true);
        app->models()->setTab(ModelsSheetState::Tab::Voice);
        QTest::qWait(50);
    }

    // Emits the signal directly, without mouse input, so neither visibility nor the enabled state
    // stops it. Tests check those separately.
    void click(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked"); }

    void saveScreenshot(const char* name)
    {
        const QByteArray folderName = qgetenv("VELMIO_SCREENSHOTS");
        if (folderName.isEmpty())
            return;
        QTest::qWait(200);
        QDir().mkpath(QString::fromLocal8Bit(folderName));
        window->grabWindow().save(QString::fromLocal8Bit(folderName) + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
    }

    // The QML engine is declared after the app and therefore destroyed before it, so the window
    // goes before the objects it shows. The engine owns the window; the raw pointer only refers to
    // it.
    QTemporaryDir folder;
    Preferences preferences;
    std::unique_ptr<VelmioMacApp> app;
    QQmlApplicationEngine qml;
    QQuickWindow* window = nullptr;
};
