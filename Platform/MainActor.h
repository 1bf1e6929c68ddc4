#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

// The main actor is the GUI thread's event loop; all observable state lives there.
namespace MainActor {

// Runs `work` on the main thread's event loop, later, from any thread. Without an application
// there is no loop to run it: `work` is dropped at once, on the calling thread. Work still queued
// when the application goes is dropped on the main thread.
void post(std::function<void()> work);

// As post(), but drops `work` when `owner` is gone by the time it would run.
// Create the QPointer on the main thread (where `owner` lives); copying it elsewhere is fine.
void post(QPointer<QObject> owner, std::function<void()> work);

[[nodiscard]] bool isCurrent();
// Whether there is an application whose event loop post() hands work to.
[[nodiscard]] bool isAvailable();

}
