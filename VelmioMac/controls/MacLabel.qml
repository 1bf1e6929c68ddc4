import QtQuick
import QtQuick.Layouts
import VelmioMac

// An icon and a title in a row, the icon in a 22 x 22 frame.
RowLayout {
    property string title
    property string iconName
    property color ink: VelmioMacApp.paper.ink

    spacing: 10
    MacIcon {
        name: parent.iconName
        ink: parent.ink
    }
    Text {
        Layout.fillWidth: true
        text: parent.title
        color: parent.ink
        font: VelmioMacApp.paper.body
        elide: Text.ElideRight
    }
}
