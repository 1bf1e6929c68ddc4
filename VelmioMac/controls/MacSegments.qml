import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// A row of mutually exclusive choices; the option equal to `selection` is shown selected.
RowLayout {
    id: segments
    property var options: []
    property string selection
    signal chosen(string option)

    spacing: 8
    Repeater {
        model: segments.options
        AbstractButton {
            id: segment
            required property string modelData
            // Qt 6.4's qmllint does not see the file's ids from inside a delegate.
            readonly property bool selected: segments.selection === modelData // qmllint disable unqualified

            Layout.fillWidth: true
            Layout.preferredWidth: 1
            topPadding: 10
            bottomPadding: 10
            text: modelData
            focusPolicy: Qt.TabFocus
            Accessible.name: modelData
            Accessible.selected: selected
            onClicked: segments.chosen(modelData) // qmllint disable unqualified

            contentItem: Text {
                text: segment.text
                horizontalAlignment: Text.AlignHCenter
                color: segment.selected ? VelmioMacApp.paper.onAccent : VelmioMacApp.paper.ink
                font: VelmioMacApp.paper.body
            }
            background: Rectangle {
                radius: 13
                color: segment.selected ? VelmioMacApp.paper.accent : VelmioMacApp.paper.card
                border.width: segment.selected ? 0 : 1
                border.color: VelmioMacApp.paper.line
                FocusRing { objectName: "focusRing"; control: segment }
            }
        }
    }
}
