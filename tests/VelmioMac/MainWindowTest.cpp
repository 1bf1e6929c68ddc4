#include "MainWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

TEST(MainWindow, OpensAWindowTitledVelmioAndQuitsCleanly)
{
    int argc = 1;
    char name[] = "MainWindowTest";
    char* argv[] = { name, nullptr };
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    ASSERT_TRUE(loadMainWindow(engine));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Velmio"));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));

    QObject::connect(&engine, &QQmlApplicationEngine::quit, &app, &QGuiApplication::quit);
    QMetaObject::invokeMethod(&engine, &QQmlApplicationEngine::quit, Qt::QueuedConnection);
    EXPECT_EQ(QGuiApplication::exec(), 0);
}
