#pragma once

#include <QMetaObject>
#include <QObject>

#include <future>
#include <mutex>
#include <type_traits>

// Runs `work` on the thread of `target`'s event loop and waits for its result, as Qt's blocking
// queued call does. That call hands the work over under Qt's own lock, which ThreadSanitizer does
// not see (Qt is not built with it); here a lock held while the work is queued and taken before it
// runs, and a promise for the result, state the same order where the checker sees it. The lock is
// one for every call, so that the queued work takes it before it reads anything of its own.
// Never call it on `target`'s own thread: it would wait for itself.
inline std::mutex queuedCallLock;

template <typename Work>
auto callAndWait(QObject* target, Work work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    std::promise<Result> result;
    {
        const std::lock_guard lock(queuedCallLock);
        QMetaObject::invokeMethod(target, [&] {
            {
                const std::lock_guard ordered(queuedCallLock);
            }
            if constexpr (std::is_void_v<Result>) {
                work();
                result.set_value();
            } else {
                result.set_value(work());
            }
        }, Qt::QueuedConnection);
    }
    return result.get_future().get();
}
