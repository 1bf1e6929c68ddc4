import QtQuick
import QtQuick.Controls
import VelmioMac

// The paper button: plain, or filled with the accent when `prominent`. A `destructive` one
// (deleting, removing) writes its title and border in the paper's red, so it never reads as
// the harmless choice beside it.
Button {
    id: button
    property bool prominent: false
    property bool destructive: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 9
    bottomPadding: 9
    font: VelmioMacApp.paper.lightFont(16)
    opacity: !enabled ? 0.4 : down ? 0.75 : 1

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.prominent ? VelmioMacApp.paper.onAccent
            : button.destructive ? VelmioMacApp.paper.destructive : VelmioMacApp.paper.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 12
        color: button.prominent ? VelmioMacApp.paper.accent
            : Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, button.down ? 0.14 : 0.055)
        border.width: button.prominent ? 0 : 1
        border.color: button.destructive && !button.prominent
            ? Qt.rgba(VelmioMacApp.paper.destructive.r, VelmioMacApp.paper.destructive.g, VelmioMacApp.paper.destructive.b, 0.55)
            : VelmioMacApp.paper.line
        FocusRing { objectName: "focusRing"; control: button }
    }
}
