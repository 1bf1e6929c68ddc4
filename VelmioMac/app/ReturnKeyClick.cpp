/*
 * Swallows a plain Return or Enter sent to a Quick window whose focused item is a button, and
 * sends that window a Space event of the same type instead.
 */
#include "ReturnKeyClick.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

void ReturnKeyClick::install()
{
    static ReturnKeyClick* filter = nullptr;
    if (filter)
        return;
    filter = new ReturnKeyClick;
    filter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

bool ReturnKeyClick::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (!window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad's Enter carries KeypadModifier, so that one is ignored; with Shift, Control or
    // another modifier the key passes through untouched.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QQuickItem* focused = window->activeFocusItem();
    if (!focused || !focused->inherits("QQuickAbstractButton"))
        return false;
    // The same key as Space, delivered as the window delivers keys, so that the button's own
    // handling (press, release, click) runs.
    QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    // This event passes through the filter too, but its key is Space, so it isn't replaced again.
    QCoreApplication::sendEvent(window, &space);
    return true;
}
