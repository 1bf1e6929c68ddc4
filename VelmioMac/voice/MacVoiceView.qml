import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelmioMac

// The voice conversation sheet: the phase, the captions and the words being heard, and the
// buttons that start, pause and hurry the conversation. Hiding the sheet by any means ends it.
ColumnLayout {
    id: sheet
    signal dismissed()

    readonly property VoiceViewState state: VelmioMacApp.voiceView
    property bool wasShown: false

    implicitWidth: 640
    implicitHeight: 620
    spacing: 0
    onVisibleChanged: {
        if (visible)
            wasShown = true
        else if (wasShown) {
            wasShown = false
            state.models = false
            state.closed()
        }
    }

    MacSheetHeader {
        Layout.fillWidth: true
        title: "Voice conversation"
        onDismissed: sheet.dismissed()
    }
    MacIcon {
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: 20
        name: "waveform"
        ink: VelmioMacApp.paper.accent
        scale: 42 / 17
    }
    Text {
        objectName: "voicePhase"
        Layout.alignment: Qt.AlignHCenter
        text: sheet.state.phase
        color: VelmioMacApp.paper.ink
        font: VelmioMacApp.paper.lightFont(27)
    }
    TextEdit {
        objectName: "voiceError"
        Layout.fillWidth: true
        Layout.margins: 8
        visible: sheet.state.errorMessage !== ""
        text: sheet.state.errorMessage
        color: VelmioMacApp.paper.destructive
        font: VelmioMacApp.paper.body
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        readOnly: true
        selectByMouse: true
    }
    Flickable {
        id: captions
        objectName: "voiceCaptions"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentWidth: width
        contentHeight: lines.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // Opens, and stays, at the newest line.
        function toEnd() { contentY = Math.max(0, contentHeight - height) }
        onContentHeightChanged: toEnd()
        onHeightChanged: toEnd()

        Column {
            id: lines
            x: 24
            y: 24
            width: captions.width - 48
            spacing: 18
            Repeater {
                model: sheet.state.captions
                delegate: Column {
                    required property string speaker
                    required property string text
                    width: parent ? parent.width : 0
                    spacing: 5
                    Text {
                        text: parent.speaker
                        color: VelmioMacApp.paper.mutedInk
                        font: VelmioMacApp.paper.caption
                    }
                    TextEdit {
                        objectName: "voiceCaptionText"
                        width: parent.width
                        text: parent.text
                        color: VelmioMacApp.paper.ink
                        font: VelmioMacApp.paper.body
                        wrapMode: Text.Wrap
                        readOnly: true
                        selectByMouse: true
                    }
                }
            }
            Text {
                objectName: "voiceTranscript"
                width: lines.width
                visible: sheet.state.transcript !== ""
                text: sheet.state.transcript
                color: VelmioMacApp.paper.mutedInk
                font: VelmioMacApp.paper.body
                wrapMode: Text.Wrap
            }
        }
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: 16
        spacing: 14
        MacPaperButton {
            objectName: "downloadModelsButton"
            visible: sheet.state.offersModels
            prominent: true
            text: "Download models\u2026"
            onClicked: sheet.state.models = true
        }
        MacPaperButton {
            id: start
            objectName: "startListeningButton"
            visible: sheet.state.showsStart
            prominent: true
            text: "Start listening"
            contentItem: Row {
                spacing: 6
                MacIcon { name: "mic"; ink: VelmioMacApp.paper.onAccent; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: start.text
                    font: start.font
                    color: VelmioMacApp.paper.onAccent
                }
            }
            onClicked: sheet.state.start()
        }
        MacPaperButton {
            id: pause
            objectName: "pauseButton"
            visible: sheet.state.showsPause
            text: "Pause"
            contentItem: Row {
                spacing: 6
                MacIcon { name: "pause"; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: pause.text
                    font: pause.font
                    color: VelmioMacApp.paper.ink
                }
            }
            onClicked: sheet.state.pause()
        }
        MacPaperButton {
            objectName: "sendNowButton"
            visible: sheet.state.showsSendNow
            text: "Send now"
            onClicked: sheet.state.sendNow()
        }
    }
    Text {
        objectName: "voiceRecognizerNote"
        Layout.fillWidth: true
        Layout.leftMargin: 30
        Layout.rightMargin: 30
        Layout.bottomMargin: 6
        text: sheet.state.recognizerNote
        color: VelmioMacApp.paper.mutedInk
        font: VelmioMacApp.paper.caption
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "voiceNote"
        Layout.fillWidth: true
        Layout.leftMargin: 30
        Layout.rightMargin: 30
        Layout.bottomMargin: 22
        text: sheet.state.note
        color: VelmioMacApp.paper.mutedInk
        font: VelmioMacApp.paper.caption
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Popup {
        objectName: "voiceModelsSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // 760 × 650, shrunk to fit: a popup cannot grow past its window as a sheet grows it.
        width: Math.min(760, (parent ? parent.width : 800) - 80)
        height: Math.min(650, (parent ? parent.height : 730) - 80)
        modal: true
        visible: sheet.state.models
        onClosed: sheet.state.models = false
        background: Rectangle { color: VelmioMacApp.paper.paper; radius: 14; border.color: VelmioMacApp.paper.line }
        MacModelsView {
            anchors.fill: parent
            onDismissed: sheet.state.models = false
        }
    }
}
