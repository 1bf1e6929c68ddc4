import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The paper switch: its label, a flexible space and a 42 x 25 track with a 19-point knob.
RowLayout {
    id: toggle
    property string label
    property bool checked
    signal toggled(bool checked)

    Text {
        text: toggle.label
        color: VelmioMacApp.paper.ink
        font: VelmioMacApp.paper.body
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 18
    }
    AbstractButton {
        id: track
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        implicitWidth: 42
        implicitHeight: 25
        Accessible.name: toggle.checked ? "On" : "Off"
        onClicked: toggle.toggled(!toggle.checked)
        background: Rectangle {
            radius: height / 2
            color: toggle.checked ? VelmioMacApp.paper.accent : Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, 0.2)
            FocusRing { objectName: "focusRing"; control: track }
        }
        contentItem: Item {
            Rectangle {
                width: 19
                height: 19
                radius: 9.5
                y: 3
                x: toggle.checked ? track.width - width - 3 : 3
                color: toggle.checked ? VelmioMacApp.paper.onAccent : VelmioMacApp.paper.ink
            }
        }
    }
}
