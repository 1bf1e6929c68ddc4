#include "MainActor.h"

#include <QCoreApplication>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace {

#if defined(__SANITIZE_THREAD__)
// Qt hands posted work to the main thread under its queue's lock, which ThreadSanitizer does
// not see (Qt is not built with it). A lock of ours, held while the work is queued and taken
// before it runs or is dropped, states the same order where the checker sees it.
std::recursive_mutex queueLock;

struct HandedOver {
    std::function<void()> work;
    explicit HandedOver(std::function<void()> work)
        : work(std::move(work))
    {
    }
    HandedOver(HandedOver&&) = default;
    HandedOver(const HandedOver&) = default;
    void operator()() const
    {
        {
            const std::lock_guard lock(queueLock);
        }
        work();
    }
    // Qt may drop work while it holds its own lock: only a free lock is taken here.
    ~HandedOver()
    {
        if (queueLock.try_lock())
            queueLock.unlock();
    }
};

void queue(QCoreApplication* app, std::function<void()> work)
{
    const std::lock_guard lock(queueLock);
    QMetaObject::invokeMethod(app, HandedOver { std::move(work) }, Qt::QueuedConnection);
}
#else
void queue(QCoreApplication* app, std::function<void()> work)
{
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}
#endif

}

void MainActor::post(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        queue(app, std::move(work));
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
