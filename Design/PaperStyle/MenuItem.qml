import QtQuick
import QtQuick.Templates as T
import PaperStyle

// A menu item: its title, and at its right the key sequence of its action as this desktop
// writes it (Ctrl+N, Ctrl+Shift+O). The highlighted item lies on the accent in the text colour
// drawn on it; a disabled item is dimmed and never highlighted.
T.MenuItem {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)

    topPadding: 6
    bottomPadding: 6
    leftPadding: 14
    rightPadding: 14
    spacing: 28

    readonly property bool lit: (control.highlighted || control.down) && control.enabled
    readonly property color ink: lit ? control.palette.highlightedText : control.palette.windowText
    readonly property string keys: control.action ? KeySequenceText.of(control.action.shortcut) : ""

    // The title at the left, the shortcut at the right.
    contentItem: Item {
        objectName: "menuItemContent"
        implicitWidth: children[0].implicitWidth + (control.keys !== "" ? control.spacing + children[1].implicitWidth : 0)
        implicitHeight: Math.max(children[0].implicitHeight, children[1].implicitHeight)
        opacity: control.enabled ? 1 : 0.4

        Text {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.ink
        }
        Text {
            objectName: "menuItemShortcut"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: control.keys
            font: control.font
            color: control.ink
            opacity: control.lit ? 0.85 : 0.6
        }
    }

    background: Rectangle {
        implicitWidth: 220
        implicitHeight: 30
        radius: 6
        color: control.lit ? control.palette.highlight : "transparent"
    }
}
