import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The composer: model status, error line, import note, attachment chips, the input row
// (attach, message field, stop / send / voice) and the footer.
ColumnLayout {
    spacing: 10

    RowLayout {
        objectName: "modelStatus"
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 8
        visible: workspace.statusShown
        spacing: 10
        BusyIndicator {
            visible: workspace.statusBusy
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
        Text {
            objectName: "statusText"
            text: workspace.statusText
            color: paper.mutedInk
            font.family: paper.fontFamily
            font.weight: Font.Light
            font.pixelSize: paper.captionSize
        }
        Item { Layout.fillWidth: true }
        AbstractButton {
            objectName: "statusModels"
            onClicked: workspace.openModels()
            contentItem: Text {
                text: "Models"
                color: paper.mutedInk
                font.family: paper.fontFamily
                font.weight: Font.Light
                font.pixelSize: paper.captionSize
                font.underline: parent.hovered
            }
        }
    }

    TextEdit {
        objectName: "errorLine"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        visible: workspace.errorLine !== ""
        text: workspace.errorLine
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: "red"
        font.family: paper.fontFamily
        font.weight: Font.Light
        font.pixelSize: paper.captionSize
    }

    RowLayout {
        Layout.leftMargin: 24
        visible: workspace.importing
        BusyIndicator {
            running: parent.visible
            implicitWidth: 18
            implicitHeight: 18
        }
        Text {
            text: "Reading attachment on this Mac\u2026"
            color: paper.ink
            font.family: paper.fontFamily
            font.weight: Font.Light
            font.pixelSize: paper.captionSize
        }
    }

    ListView {
        objectName: "chips"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.preferredHeight: 40
        visible: workspace.attachments.length > 0
        orientation: ListView.Horizontal
        spacing: 6
        model: workspace.attachments
        delegate: Rectangle {
            required property var modelData
            radius: 8
            color: paper.card
            implicitWidth: chip.implicitWidth + 16
            implicitHeight: chip.implicitHeight + 16
            RowLayout {
                id: chip
                x: 8
                y: 8
                MacIcon { name: modelData.icon }
                Text {
                    text: modelData.name
                    color: paper.ink
                    maximumLineCount: 1
                    font.family: paper.fontFamily
                    font.weight: Font.Light
                    font.pixelSize: paper.captionSize
                }
                AbstractButton {
                    implicitWidth: 22
                    implicitHeight: 22
                    Accessible.name: "Remove " + modelData.name
                    onClicked: workspace.removeAttachment(modelData.id)
                    contentItem: MacIcon { name: "xmark.circle.fill"; knockout: paper.card }
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        implicitHeight: input.implicitHeight + 24
        radius: 20
        color: paper.card

        RowLayout {
            id: input
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            MacIconButton {
                objectName: "attach"
                Layout.alignment: Qt.AlignBottom
                title: "Attach files (\u21e7\u2318O)"
                iconName: "plus"
                enabled: workspace.canAttach
                onClicked: workspace.attach()
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                Layout.preferredHeight: Math.min(field.implicitHeight, 6 * field.font.pixelSize * 1.3 + 14)
                TextArea {
                    id: field
                    objectName: "messageField"
                    topPadding: 7
                    bottomPadding: 7
                    leftPadding: 0
                    rightPadding: 0
                    background: null
                    wrapMode: TextEdit.Wrap
                    color: paper.ink
                    placeholderText: workspace.placeholder
                    placeholderTextColor: paper.mutedInk
                    text: workspace.draft
                    onTextChanged: if (text !== workspace.draft) workspace.draft = text
                    onActiveFocusChanged: workspace.composerFocused = activeFocus
                    Keys.onReturnPressed: event => {
                        if (event.modifiers & Qt.ShiftModifier) {
                            event.accepted = false
                        } else {
                            workspace.send()
                        }
                    }
                    Keys.onEnterPressed: event => workspace.send()
                    Connections {
                        target: workspace
                        function onComposerFocusedChanged() {
                            if (workspace.composerFocused)
                                field.forceActiveFocus()
                        }
                    }
                }
            }

            MacIconButton {
                objectName: "stopButton"
                Layout.alignment: Qt.AlignBottom
                visible: workspace.actionButton === "stop"
                title: "Stop reply (\u2318.)"
                iconName: "stop.fill"
                onClicked: workspace.stopReply()
            }
            MacIconButton {
                objectName: "sendButton"
                Layout.alignment: Qt.AlignBottom
                visible: workspace.actionButton === "send"
                title: "Send message (\u2318Return)"
                iconName: "arrow.up"
                enabled: workspace.canSend
                ink: paper.onAccent
                fill: paper.accent
                fillOpacity: workspace.canSend ? 1 : 0.4
                onClicked: workspace.send()
                Shortcut {
                    sequence: "Ctrl+Return"
                    enabled: workspace.canSend
                    onActivated: workspace.send()
                }
            }
            MacIconButton {
                objectName: "voiceButton"
                Layout.alignment: Qt.AlignBottom
                visible: workspace.actionButton === "voice"
                title: "Voice conversation"
                iconName: "waveform"
                ink: paper.onAccent
                fill: paper.accent
                onClicked: workspace.openVoice()
            }
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.bottomMargin: 18
        horizontalAlignment: Text.AlignHCenter
        text: "AI can make mistakes.  \u2022  Return to send \u00b7 Shift\u2013Return for a new line"
        color: paper.mutedInk
        font.pixelSize: 11
    }
}
