#pragma once

#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "FakeModelEngine.h"
#include "ManualClock.h"
#include "Preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The application over a store in a temporary folder, in-memory settings and the fake chat
// engine, with its main window loaded offscreen, and the steps that drive a window as a user
// would. The application is made on first use, so a test can first say that the chat model is
// installed. With VELMIO_WINDOW_SCREENSHOTS naming a folder, screenshot() saves pictures there.
class AppWindowFixture : public ::testing::Test {
protected:
    ~AppWindowFixture() override
    {
        qml.reset();
        app.reset();
    }

    VelmioMacApp& application()
    {
        if (!app) {
            VelmioMacApp::Parts parts;
            parts.store = std::make_unique<AppStore>(folder.path(), clock);
            auto fake = std::make_unique<FakeModelEngine>();
            engine = fake.get();
            parts.model = std::make_unique<LocalModelService>(
                preferences, *parts.store, *fake, [this](const ChatModel&) { return modelInstalled; });
            parts.engine = std::move(fake);
            app = std::make_unique<VelmioMacApp>(std::move(parts));
        }
        return *app;
    }

    // Loads the main window and waits until it is shown and active (shortcuts reach the active
    // window only).
    QQuickWindow* loadMainWindow()
    {
        qml = std::make_unique<QQmlApplicationEngine>();
        EXPECT_TRUE(::loadMainWindow(*qml, application()));
        window = qobject_cast<QQuickWindow*>(qml->rootObjects().value(0));
        EXPECT_NE(window, nullptr);
        if (!window)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        activate(window);
        return window;
    }

    static void activate(QQuickWindow* shown)
    {
        shown->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
    }

    // Loads the chat model, which the test has said is installed (the window may have started
    // restoring it already).
    void makeModelReady()
    {
        LocalModelService& model = application().model();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.isWorking(); }, 5000));
        if (model.state() != LocalModelService::State::ready)
            model.load();
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.state() == LocalModelService::State::ready; }, 5000));
    }

    // A new conversation in the store holding one message.
    QUuid conversationWith(Message::Role role, const QString& text)
    {
        AppStore& store = application().store();
        const QUuid id = store.newConversation();
        store.updateConversation(id, [&](Conversation& c) {
            Message m;
            m.role = role;
            m.text = text;
            c.messages.push_back(m);
        });
        return id;
    }

    // Lets `shown` lay itself out and draw a frame.
    static void settle(QQuickWindow* shown)
    {
        QSignalSpy drawn(shown, &QQuickWindow::frameSwapped);
        shown->update();
        EXPECT_TRUE(drawn.wait(5000));
    }

    template <typename T = QQuickItem>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // The shown items of that name in the window's scene, popups and delegates of views included
    // (they have no parent object to be found through).
    QList<QQuickItem*> shown(const char* name, QQuickWindow* in = nullptr) const
    {
        QList<QQuickItem*> found;
        collect((in ? in : window)->contentItem(), QString::fromLatin1(name), found);
        return found;
    }

    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
    {
        if (!item || !item->isVisible())
            return;
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, name, found);
    }

    static QString text(const QObject* object) { return object->property("text").toString(); }

    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(target->window(), button, Qt::NoModifier, centre.toPoint());
    }

    // Key by key into the focused item (QTest types whole strings into widgets only).
    void type(const QString& typed)
    {
        for (const QChar c : typed)
            QTest::keyClick(window, c.toLatin1());
    }

    void screenshot(QQuickWindow* shown, const QString& name)
    {
        const QString folderName = qEnvironmentVariable("VELMIO_WINDOW_SCREENSHOTS");
        if (folderName.isEmpty())
            return;
        settle(shown);
        QTest::qWait(150);
        // On a real display the screen's own pixels, window frame and all; offscreen the scene.
        const QImage picture = QGuiApplication::platformName() == u"xcb"
            ? shown->screen()->grabWindow(0, shown->frameGeometry().x(), shown->frameGeometry().y(),
                shown->frameGeometry().width(), shown->frameGeometry().height()).toImage()
            : shown->grabWindow();
        picture.save(QDir(folderName).filePath(name + QStringLiteral(".png")));
    }

    QTemporaryDir folder;
    ManualClock clock;
    Preferences preferences;
    bool modelInstalled = false;
    FakeModelEngine* engine = nullptr;
    std::unique_ptr<VelmioMacApp> app;
    std::unique_ptr<QQmlApplicationEngine> qml;
    QQuickWindow* window = nullptr;
};
