import QtQuick
import QtQuick.Controls
import VelmioMac

// A multi-line text field: at least `lines` lines, at most the larger of `lines` and 5, then scrolling.
ScrollView {
    id: field
    property string title
    property alias text: area.text
    property int lines: 1
    readonly property real lineHeight: area.font.pixelSize * 1.25

    implicitHeight: Math.min(Math.max(area.implicitHeight, lines * lineHeight + 24), Math.max(lines, 5) * lineHeight + 24)
    background: Rectangle {
        radius: 10
        color: Qt.rgba(VelmioMacApp.paper.paper.r, VelmioMacApp.paper.paper.g, VelmioMacApp.paper.paper.b, 0.5)
        border.width: 1
        border.color: VelmioMacApp.paper.line
    }
    TextArea {
        id: area
        padding: 12
        placeholderText: field.title
        placeholderTextColor: VelmioMacApp.paper.mutedInk
        color: VelmioMacApp.paper.ink
        wrapMode: TextEdit.Wrap
        font: VelmioMacApp.paper.body
        background: null
        Accessible.name: field.title
    }
}
