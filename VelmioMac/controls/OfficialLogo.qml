import QtQuick
import VelmioMac

// The product logo in a rounded square with corners of a quarter of its edge.
Item {
    id: logo
    property real size: 84

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "Velmio AI logo"

    Image {
        anchors.fill: parent
        source: VelmioMacApp.paper.logoSource
        sourceSize.width: logo.size * 2
        sourceSize.height: logo.size * 2
        smooth: true
    }
    Rectangle {
        anchors.fill: parent
        visible: VelmioMacApp.paper.light
        radius: logo.size * 0.25
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, 0.3)
    }
}
