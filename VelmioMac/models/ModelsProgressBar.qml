import QtQuick
import QtQuick.Controls
import VelmioMac

// The models sheet's progress bar in ink and accent: filled to its value, or, while
// indeterminate, a segment that runs across it.
ProgressBar {
    id: bar
    readonly property real runnerWidth: width * 0.3

    implicitWidth: 110
    implicitHeight: 6
    background: Rectangle {
        radius: 3
        color: Qt.rgba(VelmioMacApp.paper.ink.r, VelmioMacApp.paper.ink.g, VelmioMacApp.paper.ink.b, 0.14)
    }
    contentItem: Item {
        clip: true
        Rectangle {
            visible: !bar.indeterminate
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: 3
            color: VelmioMacApp.paper.accent
        }
        Rectangle {
            visible: bar.indeterminate
            width: bar.runnerWidth
            height: parent.height
            radius: 3
            color: VelmioMacApp.paper.accent
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible
                loops: Animation.Infinite
                from: -bar.runnerWidth
                to: bar.width
                duration: 1200
            }
        }
    }
}
