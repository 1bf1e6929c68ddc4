#pragma once

#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "LoopbackHub.h"

#include "Preferences.h"

#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// The application with real engines and installers over a store and a data home in temporary
// folders, a hub on loopback serving what the test lays out under `hubRoot_`, and its main
// window loaded offscreen. The window is used as a person would, through its items (found by
// object name).
class HubWindowFixture : public ::testing::Test {
protected:
    HubWindowFixture()
        : previousHome_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.path()));
    }

    void TearDown() override
    {
        qml_.reset();
        app_.reset();
        qputenv("XDG_DATA_HOME", previousHome_);
    }

    // The chat-model service over `store` and `engine`, installing from the loopback hub.
    std::unique_ptr<LocalModelService> hubChatModel(AppStore& store, AIModelEngine& engine)
    {
        const QUrl origin(hub_.origin());
        return std::make_unique<LocalModelService>(preferences_, store, engine, &LocalModelService::isInstalled,
            LocalModelService::Surroundings { .makeDownloader = [origin](const ModelAsset& asset) {
                return std::make_unique<ModelDownload>(asset, std::make_unique<ResumableTransfer>(),
                    ModelDownload::Options {
                        .hubOrigin = origin, .resourceFolder = QStringLiteral(":/Services"), .availableCapacity = {} });
            } });
    }

    // Loads the main window of `app_` and waits until it is shown, active (keyboard shortcuts
    // reach the active window only) and drawn.
    void showMainWindow()
    {
        qml_ = std::make_unique<QQmlApplicationEngine>();
        ASSERT_TRUE(loadMainWindow(*qml_, *app_));
        window_ = qobject_cast<QQuickWindow*>(qml_->rootObjects().value(0));
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        window_->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        settle();
    }

    // Lets the window lay itself out and draw a frame.
    void settle()
    {
        QSignalSpy drawn(window_, &QQuickWindow::frameSwapped);
        window_->update();
        ASSERT_TRUE(drawn.wait(5'000));
    }

    QQuickItem* item(const char* name) const { return window_->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    // The shown items of that name in the window's scene, popups and delegates of views included
    // (they have no parent object to be found through).
    QList<QQuickItem*> shown(const char* name) const
    {
        QList<QQuickItem*> found;
        collect(window_->contentItem(), QString::fromLatin1(name), found);
        return found;
    }

    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
    {
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, name, found);
    }

    QQuickItem* one(const char* name) const
    {
        const QList<QQuickItem*> found = shown(name);
        EXPECT_EQ(found.size(), 1) << name;
        return found.value(0);
    }

    static QString text(const QObject* object) { return object ? object->property("text").toString() : QString(); }

    // The message rows in transcript order.
    QList<QQuickItem*> messageRows() const
    {
        QList<QQuickItem*> rows = shown("messageRow");
        std::sort(rows.begin(), rows.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
        return rows;
    }

    // What a row's text shows, as plain text.
    static QString shownText(QQuickItem* row)
    {
        auto* edit = row->findChild<QQuickItem*>(QStringLiteral("messageText"));
        QString plain;
        QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
            Q_ARG(int, edit->property("length").toInt()));
        return plain;
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
    QTemporaryDir hubRoot_;
    LoopbackHub hub_ { hubRoot_.path() };
    QTemporaryDir storeFolder_;
    Preferences preferences_;
    std::unique_ptr<VelmioMacApp> app_;
    std::unique_ptr<QQmlApplicationEngine> qml_;
    QQuickWindow* window_ = nullptr;
};
