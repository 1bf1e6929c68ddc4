import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The read-aloud bar below the header: the reading voice, a spinner while the next audio is
// prepared, any playback error, the position, seeking by ten seconds, pause or resume and
// closing. At most 808 wide with its outer padding, centred in the full width.
Item {
    id: bar
    readonly property PlaybackBarState playback: VelmioMacApp.playbackBar

    implicitHeight: strip.implicitHeight + 8

    Rectangle {
        id: strip
        objectName: "playbackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(0, Math.min(bar.width, 808) - 48)
        implicitHeight: row.implicitHeight + 24
        radius: 16
        color: VelmioMacApp.paper.card

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 12

            MacIcon {
                name: "speaker.wave.2"
            }
            Text {
                objectName: "playbackVoice"
                text: bar.playback.voiceName
                color: VelmioMacApp.paper.ink
                font: VelmioMacApp.paper.body
            }
            BusyIndicator {
                objectName: "playbackBuffering"
                visible: bar.playback.buffering
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            Text {
                objectName: "playbackError"
                visible: bar.playback.errorMessage !== ""
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: bar.playback.errorMessage
                color: VelmioMacApp.paper.destructive
                font: VelmioMacApp.paper.caption
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                objectName: "playbackPosition"
                text: bar.playback.positionText
                color: VelmioMacApp.paper.ink
                font.family: "monospace"
                font.pixelSize: 15
            }
            MacIconButton {
                objectName: "playbackBack"
                title: "Back 10 seconds"
                iconName: "gobackward.10"
                onClicked: bar.playback.back()
            }
            MacIconButton {
                objectName: "playbackPause"
                title: "Pause or resume"
                iconName: bar.playback.pauseIcon
                onClicked: bar.playback.togglePause()
            }
            MacIconButton {
                objectName: "playbackForward"
                title: "Forward 10 seconds"
                iconName: "goforward.10"
                onClicked: bar.playback.forward()
            }
            MacIconButton {
                objectName: "playbackClose"
                title: "Close playback"
                iconName: "xmark"
                onClicked: bar.playback.close()
            }
        }
    }
}
