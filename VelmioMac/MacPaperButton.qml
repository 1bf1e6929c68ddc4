import QtQuick
import QtQuick.Controls
import VelmioMac

// The paper button: plain, or filled with the accent when `prominent`.
Button {
    id: button
    property bool prominent: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 9
    bottomPadding: 9
    font: VelmioMacApp.paper.lightFont(16)
    opacity: !enabled ? 0.4 : down ? 0.75 : 1

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.prominent ? VelmioMacApp.paper.onAccent : VelmioMacApp.paper.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 12
        color: button.prominent ? VelmioMacApp.paper.accent
            : Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, button.down ? 0.14 : 0.055)
        border.width: button.prominent ? 0 : 1
        border.color: VelmioMacApp.paper.line
    }
}
