import QtQuick
import VelmioMac

// Three accent dots pulsing in a wave from left to right while a reply is written.
Row {
    id: dots
    readonly property double started: Date.now()
    property double seconds: 0
    readonly property var opacities: [VelmioMacApp.paper.dotOpacity(0, seconds, false),
        VelmioMacApp.paper.dotOpacity(1, seconds, false), VelmioMacApp.paper.dotOpacity(2, seconds, false)]

    height: 24
    spacing: 6
    Accessible.role: Accessible.Indicator
    Accessible.name: "Writing a reply"

    Timer {
        interval: 1000 / 24
        repeat: true
        running: dots.visible
        onTriggered: dots.seconds = (Date.now() - dots.started) / 1000
    }
    Repeater {
        model: dots.opacities
        Rectangle {
            required property real modelData
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: VelmioMacApp.paper.accent
            opacity: modelData
        }
    }
}
