/*
 * Tracks the text editor that edit actions apply to and what it can do at the moment. A focus
 * change in the followed window selects the target, whose property notifications then drive
 * refresh. Actions go through perform, which checks the stored flag, calls the editor's method by
 * name and reads the state again.
 */
#include "MacEditCommands.h"

#include "Observable.h"


namespace {

// The properties of an editor that decide what it can do; each notifies its changes.
constexpr const char* watchedProperties[] = { "canUndo", "canRedo", "canPaste", "selectedText", "readOnly", "length" };

// Popups (menus, dialogs) lie on the window's overlay; the focus they take is lent, not moved.
bool isInPopup(const QQuickItem* item)
{
    // Climbs the chain of visual parents. Without an item the answer is false, so losing the focus
    // altogether clears the target.
    for (; item; item = item->parentItem()) {
        if (item->inherits("QQuickOverlay"))
            return true;
    }
    return false;
}

}

// Compares class names, so controls derived from these two types count as well.
bool MacEditCommands::isTextEditor(const QQuickItem* item)
{
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

void MacEditCommands::follow(QQuickWindow* window)
{
    // Without this, focus changes in the previous window would still move the target.
    if (window_)
        disconnect(window_, nullptr, this, nullptr);
    window_ = window;
    if (window_)
        connect(window_, &QQuickWindow::activeFocusItemChanged, this, &MacEditCommands::focusChanged);
    focusChanged();
}

void MacEditCommands::focusChanged()
{
    QQuickItem* focused = window_ ? window_->activeFocusItem() : nullptr;
    // Focus inside a popup matches neither branch unless it is on an editor, so the earlier target
    // stays and a menu item can still act on it.
    if (isTextEditor(focused))
        setTarget(focused);
    else if (!isInPopup(focused))
        setTarget(nullptr);
}

void MacEditCommands::setTarget(QQuickItem* item)
{
    if (target_ == item)
        return;
    for (const auto& connection : std::as_const(targetConnections_))
        disconnect(connection);
    targetConnections_.clear();
    target_ = item;
    if (target_) {
        // The notify signals are known only at run time, so the connection needs a meta-method.
        // The lookup by name requires refresh to remain a slot without parameters.
        const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfSlot("refresh()"));
        const QMetaObject* type = target_->metaObject();
        for (const char* name : watchedProperties) {
            const QMetaProperty property = type->property(type->indexOfProperty(name));
            // A property the editor lacks comes back invalid and has no notify signal, so it is
            // skipped.
            if (property.hasNotifySignal())
                targetConnections_.append(connect(target_, property.notifySignal(), this, refreshSlot));
        }
        // Qt clears the QPointer before it emits destroyed, so refresh finds no target and
        // disables everything.
        targetConnections_.append(connect(target_, &QObject::destroyed, this, &MacEditCommands::refresh));
    }
    refresh();
}

void MacEditCommands::refresh()
{
    Enabled enabled;
    if (target_) {
        const auto read = [&](const char* name) { return target_->property(name); };
        const bool editable = !read("readOnly").toBool();
        const bool selection = !read("selectedText").toString().isEmpty();
        // A read-only field with a selection still allows copying and selecting all, but nothing
        // that changes its text.
        enabled = { .undo = editable && read("canUndo").toBool(),
            .redo = editable && read("canRedo").toBool(),
            .cut = editable && selection,
            .copy = selection,
            .paste = editable && read("canPaste").toBool(),
            .selectAll = read("length").toInt() > 0 };
    }
    if (assignIfChanged(enabled_, enabled))
        emit enabledChanged();
}

void MacEditCommands::perform(bool enabled, const char* method)
{
    if (!enabled || !target_)
        return;
    QMetaObject::invokeMethod(target_, method);
    refresh();
}

void MacEditCommands::undo() { perform(enabled_.undo, "undo"); }
void MacEditCommands::redo() { perform(enabled_.redo, "redo"); }
void MacEditCommands::cut() { perform(enabled_.cut, "cut"); }
void MacEditCommands::copy() { perform(enabled_.copy, "copy"); }
void MacEditCommands::paste() { perform(enabled_.paste, "paste"); }
void MacEditCommands::selectAll() { perform(enabled_.selectAll, "selectAll"); }
