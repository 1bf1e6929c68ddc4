#include "MainActor.h"

#include <QCoreApplication>
#include <QThread>

void MainActor::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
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
