import QtQuick
import QtQuick.Templates as T

// A menu's title in the menu bar; the open or highlighted one lies on the accent.
T.MenuBarItem {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)

    topPadding: 4
    bottomPadding: 4
    leftPadding: 12
    rightPadding: 12

    // Lit while its menu is open, under the pointer or reached by the keyboard in the bar; the
    // bar's own highlight can outlast all three.
    readonly property bool lit: control.down || control.highlighted
        && (control.hovered || (control.menu && control.menu.visible) || (control.menuBar && control.menuBar.activeFocus))

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.lit ? control.palette.highlightedText : control.palette.windowText
        opacity: control.enabled ? 1 : 0.4
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 28
        radius: 6
        color: control.lit ? control.palette.highlight : "transparent"
    }
}
