#include "MainActor.h"

#include <QCoreApplication>
#include <QThread>

void MainActor::post(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void MainActor::post(QPointer<QObject> owner, std::function<void()> work)
{
    post([owner = std::move(owner), work = std::move(work)] {
        if (owner)
            work();
    });
}

bool MainActor::isCurrent()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool MainActor::isAvailable()
{
    return QCoreApplication::instance() != nullptr;
}
