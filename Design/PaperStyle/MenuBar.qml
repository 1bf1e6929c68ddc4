import QtQuick
import QtQuick.Templates as T

// The window's menu bar on the paper, a hairline under it.
T.MenuBar {
    id: control

    // The control that had the keyboard before a menu opened gets it back once the menu closes,
    // by whatever means, unless what the menu did put the keyboard elsewhere.
    property Item focusBeforeMenu: null
    // A title was pressed since the last menu opened.
    property bool titlePressed: false

    function holds(item: Item): bool {
        for (let at = item; at; at = at.parent) {
            if (at === control)
                return true
        }
        return false
    }
    function inPopup(item: Item): bool {
        for (let at = item; at; at = at.parent) {
            if (at === T.Overlay.overlay)
                return true
        }
        return false
    }
    // A menu closed while the pointer rests on its title (by Escape, say) leaves the bar in its
    // open-menu state: the title stays lit and the next title the pointer crosses opens. A trigger
    // of the title ends that state, as a second click on it does; a press on the title, which is
    // that second click, is left to do it. The trigger takes the keyboard, which then goes back.
    function menuClosed() {
        for (let i = 0; i < control.count; ++i) {
            const title = control.itemAt(i) as T.MenuBarItem
            if (title && title.highlighted && !control.titlePressed && title.menu && !title.menu.visible)
                title.triggered()
        }
        const window = control.Window.window
        if (!window || !control.focusBeforeMenu)
            return
        const now = window.activeFocusItem
        if (!now || now === window.contentItem || control.holds(now))
            control.focusBeforeMenu.forceActiveFocus()
    }

    Connections {
        target: control.Window.window
        function onActiveFocusItemChanged() {
            const item = control.Window.activeFocusItem
            if (item && !control.holds(item) && !control.inPopup(item))
                control.focusBeforeMenu = item
        }
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)

    leftPadding: 6
    topPadding: 3
    bottomPadding: 3
    spacing: 2

    // Runs once the press or key that closed a menu has been handled.
    Timer {
        id: afterClose
        interval: 0
        onTriggered: control.menuClosed()
    }

    // Qt 6.4's qmllint does not see the file's ids from inside the delegate.
    delegate: MenuBarItem {
        id: title
        onPressed: control.titlePressed = true // qmllint disable unqualified
        Connections {
            target: title.menu
            function onOpened() { control.titlePressed = false } // qmllint disable unqualified
            function onClosed() { afterClose.restart() } // qmllint disable unqualified
        }
    }

    contentItem: Row {
        spacing: control.spacing
        Repeater {
            model: control.contentModel
        }
    }

    background: Rectangle {
        implicitHeight: 34
        color: control.palette.window
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: control.palette.midlight
        }
    }
}
