import QtQuick
import QtQuick.Controls
import VelmioMac

// A 40 x 40 borderless icon button; its title is its tooltip and accessibility label.
AbstractButton {
    id: button
    property string title
    property string iconName
    property color ink: VelmioMacApp.paper.ink
    // A filled circle behind the icon, for the composer's send and voice buttons.
    property color fill: "transparent"

    implicitWidth: 40
    implicitHeight: 40
    // Dimmed once when disabled, circle and icon together.
    opacity: enabled ? 1 : 0.4
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    ToolTip.visible: hovered && title !== ""
    ToolTip.text: title
    ToolTip.delay: 600
    Accessible.name: title

    background: Rectangle {
        anchors.centerIn: parent
        width: 34
        height: 34
        radius: 17
        color: button.fill
        FocusRing { objectName: "focusRing"; control: button }
    }
    contentItem: Item {
        MacIcon {
            anchors.centerIn: parent
            name: button.iconName
            ink: button.ink
        }
    }
}
