import QtQuick
import VelmioMac

// Three accent dots pulsing in a wave from left to right while a reply is written; the wave
// starts when the dots are made. With the desktop's animations turned off they stand still,
// fully opaque.
Row {
    id: dots
    readonly property double started: Date.now()
    readonly property bool reduceMotion: VelmioMacApp.paper.reduceMotion
    property double seconds: 0
    readonly property var opacities: [VelmioMacApp.paper.dotOpacity(0, seconds, reduceMotion),
        VelmioMacApp.paper.dotOpacity(1, seconds, reduceMotion), VelmioMacApp.paper.dotOpacity(2, seconds, reduceMotion)]

    height: 24
    spacing: 6
    Accessible.role: Accessible.Indicator
    Accessible.name: "Writing a reply"

    Timer {
        objectName: "dotsTimeline"
        interval: 1000 / 24
        repeat: true
        running: dots.visible && !dots.reduceMotion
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
